#include "VersionInfoWriter.h"

#include <limits>
#include <stdexcept>

namespace varnel {

namespace {

constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr std::uint32_t kFixedFileInfoStructVersion = 0x00010000;
constexpr std::uint16_t kBinaryValue = 0;
constexpr std::uint16_t kTextValue = 1;

std::u16string utf16(const std::string& text)
{
    std::u16string out;
    std::size_t i = 0;
    const auto byteAt = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const auto continuation = [&](std::size_t at) {
        if (at >= text.size() || (byteAt(at) & 0xC0) != 0x80)
            throw std::invalid_argument("not UTF-8: " + text);
        return char32_t(byteAt(at) & 0x3F);
    };
    while (i < text.size()) {
        const unsigned char lead = byteAt(i);
        char32_t point = 0;
        std::size_t length = 1;
        char32_t least = 0;
        if (lead < 0x80) {
            point = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            point = lead & 0x1F;
            length = 2;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            point = lead & 0x0F;
            length = 3;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            point = lead & 0x07;
            length = 4;
            least = 0x10000;
        } else {
            throw std::invalid_argument("not UTF-8: " + text);
        }
        for (std::size_t k = 1; k < length; ++k)
            point = (point << 6) | continuation(i + k);
        if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            throw std::invalid_argument("not UTF-8: " + text);
        if (point >= 0x10000) {
            point -= 0x10000;
            out.push_back(char16_t(0xD800 + (point >> 10)));
            out.push_back(char16_t(0xDC00 + (point & 0x3FF)));
        } else {
            out.push_back(char16_t(point));
        }
        i += length;
    }
    return out;
}

class BlockWriter
{
public:
    std::vector<std::byte> take() { return std::move(m_bytes); }

    // Starts a block: its header and key, padded; returns where it starts.
    std::size_t open(const std::u16string& key, std::uint16_t valueLength, std::uint16_t type)
    {
        align();
        const std::size_t start = m_bytes.size();
        putU16(0); // patched by close()
        putU16(valueLength);
        putU16(type);
        putText(key);
        align();
        return start;
    }

    void close(std::size_t start)
    {
        const std::size_t length = m_bytes.size() - start;
        if (length > std::numeric_limits<std::uint16_t>::max())
            throw std::length_error("version resource block too long");
        m_bytes[start] = std::byte(length & 0xFF);
        m_bytes[start + 1] = std::byte(length >> 8);
    }

    void putU16(std::uint16_t value)
    {
        m_bytes.push_back(std::byte(value & 0xFF));
        m_bytes.push_back(std::byte(value >> 8));
    }

    void putU32(std::uint32_t value)
    {
        putU16(std::uint16_t(value & 0xFFFF));
        putU16(std::uint16_t(value >> 16));
    }

    // The text and its terminating NUL.
    void putText(const std::u16string& text)
    {
        for (char16_t c : text)
            putU16(std::uint16_t(c));
        putU16(0);
    }

private:
    // Offsets are from the start of the resource, which the loader keeps
    // aligned, so this is also alignment in memory.
    void align()
    {
        while (m_bytes.size() % 4)
            m_bytes.push_back(std::byte{ 0 });
    }

    std::vector<std::byte> m_bytes;
};

std::uint32_t mostSignificant(const FileVersion& version)
{
    return (std::uint32_t(version.major) << 16) | version.minor;
}

std::uint32_t leastSignificant(const FileVersion& version)
{
    return (std::uint32_t(version.release) << 16) | version.build;
}

std::u16string hex4(std::uint16_t value)
{
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string out;
    for (int shift = 12; shift >= 0; shift -= 4)
        out.push_back(kDigits[(value >> shift) & 0xF]);
    return out;
}

} // namespace

std::vector<std::byte> buildVersionResource(const VersionResourceFields& fields)
{
    constexpr std::uint16_t kFixedFileInfoSize = 13 * 4;
    BlockWriter out;

    const std::size_t root = out.open(u"VS_VERSION_INFO", kFixedFileInfoSize, kBinaryValue);
    out.putU32(kFixedFileInfoSignature);
    out.putU32(kFixedFileInfoStructVersion);
    out.putU32(mostSignificant(fields.fileVersion));
    out.putU32(leastSignificant(fields.fileVersion));
    out.putU32(mostSignificant(fields.productVersion));
    out.putU32(leastSignificant(fields.productVersion));
    out.putU32(fields.fileFlagsMask);
    out.putU32(fields.fileFlags);
    out.putU32(fields.fileOs);
    out.putU32(fields.fileType);
    out.putU32(fields.fileSubtype);
    out.putU32(0); // file date, never set by a resource script
    out.putU32(0);

    const std::size_t stringFileInfo = out.open(u"StringFileInfo", 0, kTextValue);
    const std::size_t table = out.open(hex4(fields.language) + hex4(fields.codePage), 0, kTextValue);
    for (const auto& [name, value] : fields.strings) {
        const std::u16string text = utf16(value);
        // The length counts characters, the terminating NUL included.
        const std::size_t entry = out.open(utf16(name), static_cast<std::uint16_t>(text.size() + 1), kTextValue);
        out.putText(text);
        out.close(entry);
    }
    out.close(table);
    out.close(stringFileInfo);

    const std::size_t varFileInfo = out.open(u"VarFileInfo", 0, kTextValue);
    const std::size_t translation = out.open(u"Translation", 4, kBinaryValue);
    out.putU16(fields.language);
    out.putU16(fields.codePage);
    out.close(translation);
    out.close(varFileInfo);

    out.close(root);
    return out.take();
}

} // namespace varnel
