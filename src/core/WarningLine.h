#pragma once

#include <string>

namespace varnel {

// Writes one of the program's warnings, a line of UTF-8 without its line
// break, where a user can find it. On POSIX systems, standard error. On
// Windows, standard error when it is a real handle (a file or a pipe it was
// redirected to, or a console); a program started from the desktop has none,
// and the line goes to the debugger channel (OutputDebugString) instead.
void writeWarningLine(const std::string& line);

} // namespace varnel
