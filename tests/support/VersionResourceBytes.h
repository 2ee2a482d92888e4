#pragma once

#include "VersionInfo.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <span>

// The root block of a VS_VERSIONINFO resource as far as its fixed file info,
// built by hand for the tests of the version text: the key, the signature, the
// file version's four parts, a product version, and zeros for the rest.
namespace VersionResourceBytes {

constexpr quint32 kSignature = 0xFEEF04BD;

inline void putU16(QByteArray& bytes, quint16 value)
{
    bytes.append(char(value & 0xFF));
    bytes.append(char(value >> 8));
}

inline void putU32(QByteArray& bytes, quint32 value)
{
    putU16(bytes, quint16(value & 0xFFFF));
    putU16(bytes, quint16(value >> 16));
}

inline QByteArray fixedFileInfo(
    quint16 major, quint16 minor, quint16 release, quint16 build, quint32 signature = kSignature)
{
    QByteArray bytes;
    putU16(bytes, 0); // length, patched below
    putU16(bytes, 52);
    putU16(bytes, 0);
    for (char16_t c : u"VS_VERSION_INFO")
        putU16(bytes, c); // includes the terminating NUL
    while (bytes.size() % 4)
        bytes.append('\0');
    putU32(bytes, signature);
    putU32(bytes, 0x00010000);
    putU32(bytes, (quint32(major) << 16) | minor);
    putU32(bytes, (quint32(release) << 16) | build);
    // The product version, not read: unlike any file version of the tests, so
    // that a reader taking it in place of the file version shows.
    putU32(bytes, 0xFFFFFFFF);
    putU32(bytes, 0xFFFFFFFF);
    for (int i = 0; i < 7; ++i)
        putU32(bytes, 0);
    bytes[0] = char(bytes.size() & 0xFF);
    bytes[1] = char(bytes.size() >> 8);
    return bytes;
}

// The version text the program makes of a resource's bytes.
inline QString versionTextOf(const QByteArray& bytes)
{
    return QString::fromStdString(
        varnel::versionText(std::as_bytes(std::span(bytes.constData(), std::size_t(bytes.size())))));
}

} // namespace VersionResourceBytes
