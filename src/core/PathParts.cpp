#include "PathParts.h"

namespace varnel {

PathParts splitPath(std::string_view path)
{
    const std::size_t cut = path.find_last_of("\\/:");
    if (cut == std::string_view::npos)
        return { std::string(), std::string(path) };
    return { std::string(path.substr(0, cut + 1)), std::string(path.substr(cut + 1)) };
}

} // namespace varnel
