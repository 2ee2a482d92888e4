#include "TMyThread.h"

#include "JobWatcher.h"
#include "StatusBarWriter.h"

#include <QCoreApplication>
#include <QProgressBar>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const char kCannotStart[] = "Concatenation failed: the system could not start a thread for the job";

} // namespace

TMyThread::TMyThread(bool createSuspended, StatusBarWriter* status, QProgressBar* progressBar, JobWatcher& watcher)
    : m_status(status), m_progressBar(progressBar), m_watcher(watcher)
{
    // The thread object lives on the GUI thread, so it is deleted there, by the
    // application object: a QObject must not be deleted from its own slot.
    connect(this, &QThread::finished, QCoreApplication::instance(), [this] {
        wait();
        delete this;
    });
    if (!createSuspended)
        start();
}

TMyThread::~TMyThread()
{
    // A failed job's last report is its failure; one that the window's status
    // bar did not show has still to reach the user.
    if (m_failed && !m_statusSeen)
        m_watcher.jobFailed(QString::fromStdString(FStatus));
    m_watcher.jobEnded(this);
}

void TMyThread::start()
{
    m_watcher.jobStarted(this, FOutputFileName);
    QThread::start();
    // Neither running nor finished: the system made no thread. A thread that
    // has already ended counts as finished.
    if (!isRunning() && !isFinished())
        QMetaObject::invokeMethod(this, &TMyThread::failToStart, Qt::QueuedConnection);
}

void TMyThread::failToStart()
{
    FFileList.clear();
    FStatus = kCannotStart;
    m_failed = true;
    m_statusIsFailure = true;
    ShowStatus();
    callOnTerminate();
    delete this;
}

void TMyThread::setOnTerminate(QObject* receiver, NotifyEvent handler)
{
    m_terminateReceiver = receiver;
    m_onTerminate = std::move(handler);
}

void TMyThread::abandonWindow()
{
    m_gui.abandon();
}

QString TMyThread::waitForUnseenFailure()
{
    wait();
    return m_failed && !m_statusSeen ? QString::fromStdString(FStatus) : QString();
}

void TMyThread::run()
{
    Execute();
    FFileList.clear();
    try {
        Synchronize(&TMyThread::callOnTerminate);
    } catch (...) {
        // The job is over and its files are closed; a thread has nobody to
        // hand the handler's failure to, and one that lets it go ends the program.
    }
}

void TMyThread::Execute()
{
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(FFileList.size()));
    for (const QString& path : std::as_const(FFileList))
        paths.push_back(path.toStdString());
    // A failure is reported as the job's last status text; the application
    // hears of it as well once the thread has ended, in case the window is gone.
    m_failed = !varnel::runConcatJob(paths, FOutputFileName.toStdString(), *this);
}

void TMyThread::reportProgress(std::int32_t maximum, std::int32_t step)
{
    reportProgressWhile(maximum, step, {});
}

void TMyThread::reportProgressWhile(std::int32_t maximum, std::int32_t step, const std::function<void()>& meanwhile)
{
    FProgressMax = maximum;
    FProgressStep = step;
    Synchronize(&TMyThread::ShowProgress, meanwhile);
}

void TMyThread::reportStatus(const std::string& text)
{
    reportStatusWhile(text, {});
}

void TMyThread::reportStatusWhile(const std::string& text, const std::function<void()>& meanwhile)
{
    FStatus = text;
    Synchronize(&TMyThread::ShowStatus, meanwhile);
}

void TMyThread::reportFailure(const std::string& text)
{
    m_statusIsFailure = true;
    reportStatus(text);
}

void TMyThread::ShowStatus()
{
    // Once the window is gone a report has nowhere to go; the job still finishes.
    m_statusSeen = m_status && m_status->showJobReport(QString::fromStdString(FStatus), m_statusIsFailure);
}

void TMyThread::ShowProgress()
{
    QProgressBar* bar = m_progressBar;
    if (!bar)
        return;
    // The position stays between the minimum and this job's maximum. It is
    // moved there before the maximum changes: QProgressBar empties itself when
    // its maximum drops below its position, as when a job of fewer files
    // reports while another job's progress is further on. It holds minimum - 1
    // until a value is first set.
    const int maximum = std::max(FProgressMax, bar->minimum());
    const int from = std::clamp(bar->value(), bar->minimum(), maximum);
    bar->setValue(from);
    // With its maximum at its minimum QProgressBar turns into a busy animation,
    // which would tell the user that an empty job is still at work. Such a job
    // gets a range of one step instead, and the bar stays empty.
    bar->setMaximum(std::max(maximum, bar->minimum() + 1));
    // QProgressBar ignores a value outside its range instead of stopping at the end.
    bar->setValue(static_cast<int>(std::clamp<qint64>(qint64(from) + FProgressStep, bar->minimum(), maximum)));
}

void TMyThread::callOnTerminate()
{
    if (m_terminateReceiver && m_onTerminate)
        m_onTerminate(this);
}

void TMyThread::Synchronize(void (TMyThread::*method)(), const std::function<void()>& meanwhile)
{
    // Dropped once the window can no longer be served: no window shows what
    // the job reports from then on. The GUI thread reads this only once the
    // job has ended.
    if (!m_gui.run([this, method] { (this->*method)(); },
            [&meanwhile] {
                if (meanwhile)
                    meanwhile();
            }))
        m_statusSeen = false;
}
