/*
 * Prints the warning with its line break and flushes it at once.
 */
#include "WarningLine.h"

#include <cstdio>

namespace varnel {

void writeWarningLine(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

} // namespace varnel
