#pragma once

#include <QString>

class QStatusBar;

// The jobs share the window's status bar, and a job's failure stays there
// only until something is written over it. Written over by one of the user's
// own commands, it has been seen. Written over by another job's report, it
// may never have been read: it is then shown the way a failure after the
// window has closed is (TApplication::jobFailed), so that none goes unseen.
// GUI thread only.
namespace FailureNotice {

// A job's failure has just become the text of `bar`, in a window on screen.
void shown(QStatusBar* bar, const QString& failure);
// A job's report is about to be written over whatever `bar` shows.
void overwrittenByJob(QStatusBar* bar);
// The user's own command is about to write over it, or the window closes
// with it on show.
void seen(QStatusBar* bar);

} // namespace FailureNotice
