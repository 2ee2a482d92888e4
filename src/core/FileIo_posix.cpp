#include "FileIo.h"

#include <sys/stat.h>

namespace varnel {

std::int64_t directoryEntrySize(const std::string& path) noexcept
{
    struct stat entry {};
    if (::stat(path.c_str(), &entry) != 0)
        return -1;
    return static_cast<std::int64_t>(entry.st_size);
}

std::optional<FileIdentity> identityOf(const std::string& path) noexcept
{
    struct stat entry {};
    if (::stat(path.c_str(), &entry) != 0)
        return std::nullopt;
    return FileIdentity {static_cast<std::uint64_t>(entry.st_dev), static_cast<std::uint64_t>(entry.st_ino)};
}

} // namespace varnel
