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

// Cuts after the last "\", "/" or ":"; a path without any of them is all name.
// Works on UTF-8 bytes: none of the delimiters can occur inside a multi-byte character.
PathParts splitPath(std::string_view path);

} // namespace varnel
