#pragma once

#include "ConcatJob.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>

// The writer thread: runs one concatenation job off the GUI thread and shows
// its reports in the main window's status and progress bars. It never touches
// a control itself: it fills its fields and has the GUI thread run ShowStatus()
// or ShowProgress(), waiting until that has run, so the GUI thread only reads
// the fields while the writer is stopped. Frees itself once the job has ended
// and its termination handler has run.
class TMyThread final : public QThread, private varnel::ConcatReporter
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TMyThread)

public:
    using NotifyEvent = std::function<void(QObject* sender)>;

    // With `createSuspended` false the job starts at once, before any field
    // can be set; the request always passes true and calls start() itself.
    explicit TMyThread(bool createSuspended);
    ~TMyThread() override;

    // The termination handler, run on the GUI thread once the job has ended,
    // finished or failed; skipped when `receiver` is gone by then.
    void setOnTerminate(QObject* receiver, NotifyEvent handler);

    // Run on the GUI thread only, while the writer waits.
    void ShowStatus();
    void ShowProgress();
    // Fills the fields of a progress report as the job does; a hook for tests.
    void setProgressReport(std::int32_t maximum, std::int32_t step)
    {
        FProgressMax = maximum;
        FProgressStep = step;
    }

    // Set by the request before start(); from then on only the thread touches them.
    QStringList FFileList;
    QString FOutputFileName;

protected:
    bool event(QEvent* event) override;
    void run() override;
    // The job itself.
    void Execute();

private:
    void reportProgress(std::int32_t maximum, std::int32_t step) override;
    void reportStatus(const std::string& text) override;
    void reportFailure(const std::string& text) override;
    void callOnTerminate();
    // Runs `method` on the GUI thread and returns once it has run.
    void Synchronize(void (TMyThread::*method)());
    // On the GUI thread: runs the writer's pending call, and the calls that
    // follow it closely, then goes back to the event loop.
    void serveCalls();

    // The hand-over of one Synchronize() call. Parked: the GUI thread is in its
    // event loop, and a call must wake it with an event. Listening: it has just
    // run a call and is awake, watching for the next one for a short while.
    // Requested: a call waits to be run; WriterAsleep: the writer sleeps until
    // it has, and the GUI thread must wake it.
    enum Slot : int
    {
        Parked,
        Listening,
        Requested,
        WriterAsleep
    };
    // Everything a call carries from one thread to the other shares one cache
    // line with the word they meet at, so that a call crosses between
    // processors in one transfer of that line and its answer in another.
    alignas(64) std::atomic<int> m_slot{ Parked };
    // Where each side last ran: watching for a thread that shares one's
    // processor only keeps it from running.
    std::atomic<int> m_writerProcessor{ -1 };
    std::atomic<int> m_guiProcessor{ -1 };
    std::int32_t FProgressMax = 0;
    std::int32_t FProgressStep = 0;
    void (TMyThread::*m_call)() = nullptr;
    QString FStatus;

    QPointer<QObject> m_terminateReceiver;
    NotifyEvent m_onTerminate;
    // Written by the job; read on the GUI thread once the thread has ended.
    bool m_failed = false;
    // Whether the last status text was shown in a window on screen; GUI thread only.
    bool m_statusSeen = false;
    // Whether FStatus is the job's failure; written by the job before ShowStatus().
    bool m_statusIsFailure = false;
};
