#pragma once

#include "VersionInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace varnel {

// What a VERSIONINFO statement of a resource script says, as values.
struct VersionResourceFields
{
    FileVersion fileVersion;
    FileVersion productVersion;
    std::uint32_t fileFlagsMask = 0;
    std::uint32_t fileFlags = 0;
    std::uint32_t fileOs = 0;
    std::uint32_t fileType = 0;
    std::uint32_t fileSubtype = 0;
    // The one string table and the one translation entry.
    std::uint16_t language = 0;
    std::uint16_t codePage = 0;
    // Name and value, in UTF-8, in the order they are to be stored.
    std::vector<std::pair<std::string, std::string>> strings;
};

// The bytes of the VS_VERSIONINFO resource for `fields`, laid out as
// mingw-w64's windres lays out the matching VERSIONINFO statement: each block
// is aligned to four bytes, its length leaves out the padding after its last
// child, and an empty string is stored as a single NUL. Throws
// std::invalid_argument for a text that is not UTF-8 and std::length_error
// when a block outgrows the format's 16-bit lengths.
std::vector<std::byte> buildVersionResource(const VersionResourceFields& fields);

} // namespace varnel
