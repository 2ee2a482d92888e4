// Writes the VS_VERSIONINFO bytes of the program to a file, so that builds for
// systems without Windows resources can embed the very bytes a Windows build
// carries. The build passes the values it also writes into the resource
// script.
//
// Usage: varnel_versionres <output> <file version a.b.c.d> <product version a.b.c.d>
//            <flags mask> <flags> <os> <type> <subtype> <language> <code page> [Name=Value]...

#include "VersionInfoWriter.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

std::uint32_t number(const std::string& text, std::uint32_t largest)
{
    std::size_t used = 0;
    const unsigned long value = std::stoul(text, &used, 0);
    if (used != text.size() || value > largest)
        throw std::invalid_argument("not a number in range: " + text);
    return static_cast<std::uint32_t>(value);
}

varnel::FileVersion version(const std::string& text)
{
    std::uint16_t parts[4] = {};
    std::size_t from = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t dot = text.find('.', from);
        if ((dot == std::string::npos) != (i == 3))
            throw std::invalid_argument("not a version a.b.c.d: " + text);
        parts[i] = static_cast<std::uint16_t>(number(text.substr(from, dot - from), 0xFFFF));
        from = dot + 1;
    }
    return { parts[0], parts[1], parts[2], parts[3] };
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 11) {
        std::fprintf(stderr,
            "usage: %s <output> <file version> <product version> <flags mask> <flags> <os> <type> "
            "<subtype> <language> <code page> [Name=Value]...\n",
            argv[0]);
        return 2;
    }
    try {
        varnel::VersionResourceFields fields;
        fields.fileVersion = version(argv[2]);
        fields.productVersion = version(argv[3]);
        fields.fileFlagsMask = number(argv[4], 0xFFFFFFFF);
        fields.fileFlags = number(argv[5], 0xFFFFFFFF);
        fields.fileOs = number(argv[6], 0xFFFFFFFF);
        fields.fileType = number(argv[7], 0xFFFFFFFF);
        fields.fileSubtype = number(argv[8], 0xFFFFFFFF);
        fields.language = static_cast<std::uint16_t>(number(argv[9], 0xFFFF));
        fields.codePage = static_cast<std::uint16_t>(number(argv[10], 0xFFFF));
        for (int i = 11; i < argc; ++i) {
            const std::string entry = argv[i];
            const std::size_t equals = entry.find('=');
            if (equals == std::string::npos || equals == 0)
                throw std::invalid_argument("not Name=Value: " + entry);
            fields.strings.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
        }

        const std::vector<std::byte> bytes = varnel::buildVersionResource(fields);
        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out)
            throw std::runtime_error(std::string("cannot write ") + argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
    return 0;
}
