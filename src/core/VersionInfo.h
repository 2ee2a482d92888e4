#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace varnel {

// The fixed file version of a VS_VERSIONINFO block: major, minor, release, build.
struct FileVersion
{
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t release = 0;
    std::uint16_t build = 0;

    bool operator==(const FileVersion&) const = default;
};

// Reads the fixed file version out of the bytes of a VS_VERSIONINFO resource
// (the layout Windows keeps as RT_VERSION). Nothing for bytes that are short,
// mislabelled or lack the 0xFEEF04BD signature.
std::optional<FileVersion> parseFileVersion(std::span<const std::byte> resource);

// " major.minor.release.build": the leading blank is part of the text the
// caption shows. Empty when the resource cannot be read.
std::string versionText(std::span<const std::byte> resource);

} // namespace varnel
