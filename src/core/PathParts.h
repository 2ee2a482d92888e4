#pragma once

#include <string>
#include <string_view>

namespace varnel {

// A chosen path cut into the two texts a file row shows. `folder` keeps its
// trailing delimiter, so folder + name gives back the path unchanged.
struct PathParts
{
    std::string folder;
    std::string name;
};

// Cuts after the last separator of the system the program runs on: "/" on
// POSIX, where "\" and ":" are ordinary characters of a name; "\" or "/" on
// Windows, or the colon of a drive ("D:tide.csv") where neither comes after it.
// A path without any is all name. Works on UTF-8 bytes: no separator can occur
// inside a multi-byte character.
PathParts splitPath(std::string_view path);

} // namespace varnel
