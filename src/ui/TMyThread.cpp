#include "TMyThread.h"

#include <QCoreApplication>
#include <QProgressBar>
#include <QStatusBar>
#include <algorithm>
#include <string>
#include <vector>

#include "TApplication.h"
#include "uMain.h"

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
    if (auto* application = qobject_cast<TApplication*>(QCoreApplication::instance()))
        application->jobEnded(this);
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
    // A failure is reported as the job's last status text; nothing else is to be done with it here.
    varnel::runConcatJob(paths, FOutputFileName.toStdString(), *this);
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
    bar->setMaximum(FProgressMax);
    // QProgressBar ignores a value outside its range instead of stopping at the
    // end, and holds minimum - 1 until a value is first set.
    const int from = std::max(bar->value(), bar->minimum());
    bar->setValue(static_cast<int>(std::min<qint64>(qint64(from) + FProgressStep, bar->maximum())));
}

void TMyThread::callOnTerminate()
{
    if (m_terminateReceiver && m_onTerminate)
        m_onTerminate(this);
}

void TMyThread::Synchronize(void (TMyThread::*method)())
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [this, method] { (this->*method)(); }, Qt::BlockingQueuedConnection);
}
