#pragma once

#include <QLoggingCategory>
#include <QString>

// Where the program's warnings go: an unreadable session file, one that cannot
// be written, a job that failed after the window closed.
//
// On Linux, standard error. On Windows, standard error when it is a real
// handle (a file or a pipe it was redirected to, or a console); a program
// started from the desktop has none, and the line goes to the debugger
// channel (OutputDebugString) instead.
namespace Warnings {

// One line, without its line break.
void writeLine(const QString& line);

// Sends the messages of category() (qCWarning(Warnings::category) and its
// kind) the same way; Qt's own go where they went. The program calls it once
// at start; the tests keep Qt Test's handler, which sees the same messages.
void install();

} // namespace Warnings

Q_DECLARE_LOGGING_CATEGORY(varnelWarnings)
