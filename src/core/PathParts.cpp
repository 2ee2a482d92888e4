#include "PathParts.h"

namespace varnel {

namespace {

#ifdef _WIN32
bool isDriveLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
#endif

// The index of the last byte of the folder part, or npos when there is none.
std::size_t folderEnd(std::string_view path)
{
#ifdef _WIN32
    const std::size_t separator = path.find_last_of("\\/");
    if (separator != std::string_view::npos)
        return separator;
    // Any other colon is not a separator: it would start an alternate data
    // stream's name, which belongs to the file name.
    if (path.size() >= 2 && path[1] == ':' && isDriveLetter(path[0]))
        return 1;
    return std::string_view::npos;
#else
    return path.rfind('/');
#endif
}

} // namespace

PathParts splitPath(std::string_view path)
{
    const std::size_t cut = folderEnd(path);
    if (cut == std::string_view::npos)
        return { std::string(), std::string(path) };
    return { std::string(path.substr(0, cut + 1)), std::string(path.substr(cut + 1)) };
}

} // namespace varnel
