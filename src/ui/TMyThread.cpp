#include "TMyThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QProgressBar>
#include <QStatusBar>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#ifdef _MSC_VER
#include <intrin.h>
#endif

#include "TApplication.h"
#include "uMain.h"

namespace {

// A call that Synchronize() hands to a GUI thread that is not listening.
const QEvent::Type kCallEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// How long each side watches for the other before it sleeps. A report takes the
// GUI thread a few microseconds, but a sleeping thread takes the scheduler tens
// of microseconds to wake; with two wake-ups per report that dominated jobs of
// many small files.
constexpr auto kWriterWatch = std::chrono::microseconds(200);
constexpr auto kGuiWatch = std::chrono::microseconds(100);
// The GUI thread returns to its event loop at least this often while serving.
constexpr auto kGuiServeLimit = std::chrono::milliseconds(2);

inline void relaxCpu()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(_M_X64) || defined(_M_IX86)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace

TMyThread::TMyThread(bool createSuspended)
{
    // The thread object lives on the GUI thread, so it is deleted there, by the
    // application object: a QObject must not be deleted from its own slot.
    connect(this, &QThread::finished, QCoreApplication::instance(), [this] {
        wait();
        delete this;
    });
    if (auto* application = qobject_cast<TApplication*>(QCoreApplication::instance()))
        application->jobStarted(this);
    if (!createSuspended)
        start();
}

TMyThread::~TMyThread()
{
    if (auto* application = qobject_cast<TApplication*>(QCoreApplication::instance())) {
        // A failed job's last report is its failure; one that the window's
        // status bar did not show has still to reach the user.
        if (m_failed && !m_statusSeen)
            application->jobFailed(FStatus);
        application->jobEnded(this);
    }
}

void TMyThread::setOnTerminate(QObject* receiver, NotifyEvent handler)
{
    m_terminateReceiver = receiver;
    m_onTerminate = std::move(handler);
}

void TMyThread::run()
{
    Execute();
    FFileList.clear();
    Synchronize(&TMyThread::callOnTerminate);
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
    FProgressMax = maximum;
    FProgressStep = step;
    Synchronize(&TMyThread::ShowProgress);
}

void TMyThread::reportStatus(const std::string& text)
{
    FStatus = QString::fromStdString(text);
    Synchronize(&TMyThread::ShowStatus);
}

void TMyThread::ShowStatus()
{
    // Once the window is gone a report has nowhere to go; the job still finishes.
    m_statusSeen = MainForm && MainForm->isVisible();
    if (!MainForm)
        return;
    MainForm->SB1()->showMessage(FStatus);
    MainForm->SB1()->setToolTip(FStatus);
}

void TMyThread::ShowProgress()
{
    if (!MainForm)
        return;
    QProgressBar* bar = MainForm->PB1();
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

bool TMyThread::event(QEvent* event)
{
    if (event->type() == kCallEvent) {
        serveCalls();
        return true;
    }
    return QThread::event(event);
}

// The writer's half of a blocking call into the GUI thread. The fields it has
// written are published by the exchange and read by the GUI thread only until
// it marks the call done, so they need no lock.
void TMyThread::Synchronize(void (TMyThread::*method)())
{
    using Clock = std::chrono::steady_clock;
    m_call = method;
    if (m_slot.exchange(Requested, std::memory_order_acq_rel) == Parked)
        QCoreApplication::postEvent(this, new QEvent(kCallEvent));
    const auto watchUntil = Clock::now() + kWriterWatch;
    while (m_slot.load(std::memory_order_acquire) == Requested) {
        if (Clock::now() < watchUntil) {
            relaxCpu();
        } else {
            m_slot.wait(Requested, std::memory_order_acquire);
        }
    }
}

void TMyThread::serveCalls()
{
    using Clock = std::chrono::steady_clock;
    const auto servingSince = Clock::now();
    auto lastCall = servingSince;
    for (;;) {
        const int slot = m_slot.load(std::memory_order_acquire);
        if (slot == Parked)
            return;
        if (slot == Requested) {
            try {
                (this->*m_call)();
            } catch (...) {
                // The writer waits for the call whatever happens in it.
            }
            m_slot.store(Listening, std::memory_order_release);
            m_slot.notify_one();
            lastCall = Clock::now();
        } else {
            relaxCpu();
        }
        const auto now = Clock::now();
        if (now - lastCall > kGuiWatch || now - servingSince > kGuiServeLimit) {
            int listening = Listening;
            // Fails only when a call has just come in: serve it first.
            if (m_slot.compare_exchange_strong(listening, Parked, std::memory_order_acq_rel))
                return;
        }
    }
}
