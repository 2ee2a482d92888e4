#pragma once

#include "BlockingCall.h"
#include "ConcatJob.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <cstdint>
#include <functional>
#include <string>

class JobWatcher;
class QProgressBar;
class StatusBarWriter;

// The writer thread: runs one concatenation job off the GUI thread, shows
// its reports in the status and progress bars it is given, and tells the
// watcher it is given of its start, its end and a failure nobody saw. It
// never touches a control itself: it fills its fields and has the GUI thread
// run ShowStatus() or ShowProgress(), waiting until that has run, so the GUI
// thread only reads the fields while the writer leaves them alone (at most it
// closes or opens an input meanwhile). Frees itself once the job has ended and
// its termination handler has run.
class TMyThread final : public QThread, private varnel::ConcatReporter
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TMyThread)

public:
    using NotifyEvent = std::function<void(QObject* sender)>;

    // With `createSuspended` false the job starts at once, before any field
    // can be set; the request always passes true and calls start() itself.
    // The bars belong to the window; once they are gone the reports have
    // nowhere to go, and the job still finishes. `watcher` outlives the job.
    TMyThread(bool createSuspended, StatusBarWriter* status, QProgressBar* progressBar, JobWatcher& watcher);
    ~TMyThread() override;

    // Starts the job. QThread::start() only prints a warning when the system
    // makes no thread (a full process limit): the job then fails as any job
    // fails, from the event loop, and frees itself, so nothing waits for it.
    void start();

    // The termination handler, run on the GUI thread once the job has ended,
    // finished or failed; skipped when `receiver` is gone by then.
    void setOnTerminate(QObject* receiver, NotifyEvent handler);

    // When the window can no longer be served (the display has gone and the
    // process is exiting): the job's reports and its termination handler are
    // dropped from now on, and its calls waiting for the GUI thread return.
    // On the GUI thread, outside any report.
    void abandonWindow();
    // Then: waits for the job to end and returns its failure if no window
    // showed it; empty when it finished.
    QString waitForUnseenFailure();

    // Run on the GUI thread only, while the writer waits.
    void ShowStatus();
    void ShowProgress();

    // Set by the request before start(); from then on only the thread touches them.
    QStringList FFileList;
    QString FOutputFileName;

protected:
    void run() override;
    // The job itself.
    void Execute();

private:
    void reportProgress(std::int32_t maximum, std::int32_t step) override;
    void reportProgressWhile(std::int32_t maximum, std::int32_t step, const std::function<void()>& meanwhile) override;
    void reportStatus(const std::string& text) override;
    void reportStatusWhile(const std::string& text, const std::function<void()>& meanwhile) override;
    void reportFailure(const std::string& text) override;
    void callOnTerminate();
    void failToStart();
    // Runs `method` on the GUI thread, and `meanwhile` on this one while it
    // runs there; returns once both have run.
    void Synchronize(void (TMyThread::*method)(), const std::function<void()>& meanwhile = {});

    // Written by the job, read on the GUI thread inside Synchronize(). The text
    // stays as the job made it, UTF-8, in a buffer the job reuses: the GUI
    // thread makes its own QString of it, so a report moves the fewest bytes
    // between the processors and neither thread frees what the other made.
    std::string FStatus;
    std::int32_t FProgressMax = 0;
    std::int32_t FProgressStep = 0;
    BlockingCall m_gui;

    QPointer<StatusBarWriter> m_status;
    QPointer<QProgressBar> m_progressBar;
    JobWatcher& m_watcher;
    QPointer<QObject> m_terminateReceiver;
    NotifyEvent m_onTerminate;
    // Written by the job; read on the GUI thread once the thread has ended.
    bool m_failed = false;
    // Whether the last status text was shown in a window on screen; GUI thread
    // only, but for the job's own reports dropped once the window is abandoned.
    bool m_statusSeen = false;
    // Whether FStatus is the job's failure; written by the job before ShowStatus().
    bool m_statusIsFailure = false;
};
