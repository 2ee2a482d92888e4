#pragma once

#include "JobWatcher.h"

#include <QApplication>
#include <QHash>
#include <QPointer>
#include <QSet>

// The application object. Its class name is also the outermost step of the
// session file's element path, so it is named to match that file.
class TApplication final : public QApplication, public JobWatcher
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TApplication)

public:
    TApplication(int& argc, char** argv);

    // The one way to the application object for whatever needs it (the main
    // window, which hands it to its jobs, and the start-up code). Never null:
    // a program whose application object is of another class ends at once
    // with a message, rather than have its jobs go untracked without a word.
    static TApplication* instance();

    // Keeps the main window from being shown when Run() starts.
    void setShowMainForm(bool show) { m_showMainForm = show; }
    // Asks the event loop to end as soon as it starts, with `exitCode` as the
    // program's exit status.
    void Terminate(int exitCode = 0)
    {
        m_terminated = true;
        m_terminateCode = exitCode;
    }

    // Shows the main window (unless told not to) and processes events until
    // the application ends: once the main window has closed, no job runs and
    // no failure is left on screen.
    // When the display goes away, the platform plugin ends the process with
    // exit(): running jobs still finish their outputs then, unseen, and their
    // failures go to standard error; the exit status is as after Quit.
    int Run(QWidget& mainForm);

    // Makes SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C in a terminal, kill)
    // end the program the way Quit does: open dialogs are cancelled, the main
    // window closes and saves the session, running jobs finish their files. A
    // second SIGTERM or SIGINT ends the process at once, with a line on
    // standard error for each output left incomplete. A SIGHUP is never a
    // second request: a session's stop sends one with its SIGTERM, and a
    // closing terminal may send two. A signal that was ignored when the
    // program started stays ignored. Does nothing where there are no POSIX
    // signals. Call once, before the main window is created.
    void quitOnSignals();

    // Jobs on their own threads keep the event loop running after the main
    // window has closed, until the last of them has ended: a job killed at exit
    // would leave a truncated output, and one blocked reporting to a GUI thread
    // that no longer runs would hang. Called on the GUI thread.
    void jobStarted(QObject* job, const QString& outputPath) override;
    void jobEnded(QObject* job) override;
    // Read by tests only: they wait on it for the last job to end, which
    // nothing on screen marks once the window has closed.
    qsizetype runningJobs() const { return m_jobs.size(); }
    // Once the main window has gone nobody reads its status bar: the message
    // goes to standard error and into a message box of its own, and the
    // program's exit status becomes 1.
    void jobFailed(const QString& message) override;
    // Reported as jobFailed() reports one after the window has gone, while the
    // window is still open.
    void failureUnseen(const QString& message) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Run while exit() ends the process from inside Run().
    static void exitingDuringRun();
    [[noreturn]] void finishJobsAndExit();
    void quitWhenIdle();
    void exitWhenIdle();
    bool mainFormGone() const;
    // What a signal that ends the process at once says of the running jobs.
    void publishIncompleteOutputs();

    // The running jobs, each with the output it writes.
    QHash<QObject*, QString> m_jobs;
    QSet<QObject*> m_failureBoxes;
    QPointer<QWidget> m_mainForm;
    bool m_running = false;
    bool m_mainFormClosed = false;
    bool m_showMainForm = true;
    bool m_terminated = false;
    int m_terminateCode = 0;
    int m_exitCode = 0;
};
