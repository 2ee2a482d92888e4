#pragma once

#include <QLoggingCategory>
#include <QString>

// Where the program's warnings go: an unreadable session file, one that cannot
// be written, a job that failed after the window closed. The line itself goes
// where the core's varnel::writeWarningLine puts it (standard error, or on
// Windows the debugger channel when there is no standard error), so that the
// core's own warnings and these reach the user the same way.
namespace Warnings {

// One line, without its line break.
void writeLine(const QString& line);

// Sends the messages of category() (qCWarning(Warnings::category) and its
// kind) the same way; Qt's own go where they went. The program calls it once
// at start; the tests keep Qt Test's handler, which sees the same messages.
void install();

} // namespace Warnings

Q_DECLARE_LOGGING_CATEGORY(varnelWarnings)
