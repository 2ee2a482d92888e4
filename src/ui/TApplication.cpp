#include "TApplication.h"

#include <QEvent>
#include <QWidget>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) { }

int TApplication::Run(QWidget& mainForm)
{
    if (m_terminated)
        return m_terminateCode;
    // Closing the window ends the program only once the running jobs have ended.
    setQuitOnLastWindowClosed(false);
    m_mainForm = &mainForm;
    mainForm.installEventFilter(this);
    if (m_showMainForm)
        mainForm.show();
    const int result = exec();
    // Ended some other way while jobs run: they still get to finish their files.
    while (!m_jobs.isEmpty())
        processEvents(QEventLoop::WaitForMoreEvents);
    return result;
}

void TApplication::jobStarted(QObject* job)
{
    m_jobs.insert(job);
}

void TApplication::jobEnded(QObject* job)
{
    m_jobs.remove(job);
    if (m_mainFormClosed && m_jobs.isEmpty())
        exit(0);
}

bool TApplication::eventFilter(QObject* watched, QEvent* event)
{
    // A close event may still be refused; look once it has been handled.
    if (watched == m_mainForm && event->type() == QEvent::Close)
        QMetaObject::invokeMethod(this, &TApplication::quitWhenIdle, Qt::QueuedConnection);
    return QApplication::eventFilter(watched, event);
}

void TApplication::quitWhenIdle()
{
    if (m_mainForm && m_mainForm->isVisible())
        return;
    m_mainFormClosed = true;
    if (m_jobs.isEmpty())
        exit(0);
}
