#pragma once

#include <string>

namespace varnel {

// The thousands separator of the user's locale, in UTF-8; empty when the
// locale groups no digits (the C locale). On POSIX this reads the C library's
// locale, so the program must have called setlocale(LC_ALL, "") first.
std::string thousandsSeparator();

} // namespace varnel
