#pragma once

#include <QString>

class QObject;

// What a job's thread tells whoever keeps the program running for its jobs and
// reaches the user when no window can. The thread is handed one; it knows
// nothing else of the application. Called on the GUI thread.
class JobWatcher
{
public:
    // From the job's start, before it touches a file, to its end, finished or
    // failed. `outputPath` is the file the job writes.
    virtual void jobStarted(QObject* job, const QString& outputPath) = 0;
    virtual void jobEnded(QObject* job) = 0;
    // A job that ended with `message` as its failure, which no window on
    // screen showed. Called before jobEnded().
    virtual void jobFailed(const QString& message) = 0;
    // A job's failure that a window showed only for another job's report to
    // replace it, before the user could have read it.
    virtual void failureUnseen(const QString& message) = 0;

protected:
    JobWatcher() = default;
    ~JobWatcher() = default;
    Q_DISABLE_COPY_MOVE(JobWatcher)
};
