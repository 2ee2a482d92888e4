#include "ProgramResource.h"
#include "WinApi.h"

namespace varnel {

std::vector<std::byte> readOwnVersionResource()
{
    // A null module is the executable the process started from, not this library.
    HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16) /* RT_VERSION */);
    if (!found)
        return {};
    const DWORD size = ::SizeofResource(nullptr, found);
    HGLOBAL loaded = ::LoadResource(nullptr, found);
    // A loaded resource is mapped with the module and never freed: nothing to release.
    const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
    if (!bytes || size == 0)
        return {};
    const auto* first = static_cast<const std::byte*>(bytes);
    return std::vector<std::byte>(first, first + size);
}

} // namespace varnel
