/*
 * Copies nl_langinfo's text into a string, since a later locale call may overwrite it.
 */
#include "Locale.h"

#include <langinfo.h>

namespace varnel {

std::string thousandsSeparator()
{
    const char* separator = nl_langinfo(THOUSEP);
    return separator ? std::string(separator) : std::string();
}

} // namespace varnel
