#pragma once

#include <QLoggingCategory>
#include <QString>

// The one way the program's Qt code writes a warning: an unreadable session
// file, one that cannot be written, a job that failed after the window closed.
// The line is a message of the category varnelWarnings, so that a test sees it
// through Qt Test's handler; in the program, install() sends it on to the
// core's varnel::writeWarningLine, where the core's own warnings go (standard
// error, or on Windows the debugger channel when there is no standard error).
namespace Warnings {

// One line, without its line break.
void writeLine(const QString& line);

// Sends the category's messages where the core's warnings go; Qt's own go
// where they went. The program calls it once at start; the tests keep Qt
// Test's handler.
void install();

} // namespace Warnings

Q_DECLARE_LOGGING_CATEGORY(varnelWarnings)
