/*
 * Decodes the version numbers held in a raw version resource and formats them as dotted text.
 * parseFileVersion checks sizes, key and signature before it reads a number, and versionText turns
 * a rejected block into an empty string. The byte readers check no bounds themselves, so they rely
 * on the size test that parseFileVersion makes first.
 */
#include "VersionInfo.h"

#include <string_view>

namespace varnel {

namespace {

constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr std::size_t kFixedFileInfoSize = 13 * 4;
constexpr std::u16string_view kRootKey = u"VS_VERSION_INFO";

// Low byte first, put together byte by byte, so neither alignment nor host byte order matters:
// 0x34 0x12 gives 0x1234.
std::uint16_t readU16(std::span<const std::byte> bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(
        std::to_integer<unsigned>(bytes[at]) | (std::to_integer<unsigned>(bytes[at + 1]) << 8));
}

std::uint32_t readU32(std::span<const std::byte> bytes, std::size_t at)
{
    return std::uint32_t(readU16(bytes, at)) | (std::uint32_t(readU16(bytes, at + 2)) << 16);
}

} // namespace

std::optional<FileVersion> parseFileVersion(std::span<const std::byte> resource)
{
    // Header: wLength, wValueLength, wType, then the NUL-terminated UTF-16 key,
    // padded to a 32-bit boundary, then VS_FIXEDFILEINFO.
    constexpr std::size_t kKeyAt = 6;
    constexpr std::size_t kKeyEnd = kKeyAt + (kRootKey.size() + 1) * 2;
    // Rounds up to a multiple of four: the key ends at 6 + 16 * 2 = 38, so the value starts at 40.
    constexpr std::size_t kValueAt = (kKeyEnd + 3) & ~std::size_t(3);

    if (resource.size() < kValueAt + kFixedFileInfoSize)
        return std::nullopt;
    const std::size_t length = readU16(resource, 0);
    const std::size_t valueLength = readU16(resource, 2);
    // Bytes after the block are accepted, but a block claiming more than the span holds is not.
    if (length < kValueAt + kFixedFileInfoSize || length > resource.size() || valueLength < kFixedFileInfoSize)
        return std::nullopt;
    // Runs one step past the key to compare its NUL too, so a longer key with the same beginning
    // fails.
    for (std::size_t i = 0; i <= kRootKey.size(); ++i) {
        const char16_t expected = i < kRootKey.size() ? kRootKey[i] : u'\0';
        if (readU16(resource, kKeyAt + 2 * i) != expected)
            return std::nullopt;
    }
    if (readU32(resource, kValueAt) != kFixedFileInfoSignature)
        return std::nullopt;

    // Each word packs two parts, the high half first: 0x00010002 is major 1, minor 2.
    const std::uint32_t versionMs = readU32(resource, kValueAt + 8);
    const std::uint32_t versionLs = readU32(resource, kValueAt + 12);
    return FileVersion{ static_cast<std::uint16_t>(versionMs >> 16), static_cast<std::uint16_t>(versionMs & 0xFFFF),
        static_cast<std::uint16_t>(versionLs >> 16), static_cast<std::uint16_t>(versionLs & 0xFFFF) };
}

std::string versionText(std::span<const std::byte> resource)
{
    const std::optional<FileVersion> version = parseFileVersion(resource);
    if (!version)
        return {};
    // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict for
    // `" " + std::string` (its bug 105329).
    std::string text = " ";
    for (const std::uint16_t part : { version->major, version->minor, version->release, version->build }) {
        // Only the leading blank is there before the first part, so dots fall between parts only.
        if (text.size() > 1)
            text += '.';
        text += std::to_string(part);
    }
    return text;
}

} // namespace varnel
