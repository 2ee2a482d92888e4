#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#ifdef _WIN32
#include "WinText.h"
#else
#include <cstring>
#endif

// Files on disk for the tests, written and read back whole.
namespace TestFiles {

inline QString writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write the test file %s", qPrintable(path));
    return path;
}

// "<missing>" for a file that cannot be read, so a comparison shows why it failed.
inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

// Win32 error codes, for the tests' Windows expectations.
namespace WinError {
constexpr unsigned long FileNotFound = 2;
constexpr unsigned long PathNotFound = 3;
constexpr unsigned long AccessDenied = 5;
constexpr unsigned long SharingViolation = 32;
} // namespace WinError

// The system's own description of a failure, as a job reports it: the C
// library's on POSIX, FormatMessage's on Windows (whose texts differ between
// Windows and wine, and from language to language).
inline QString systemMessage([[maybe_unused]] int posixError, [[maybe_unused]] unsigned long windowsError)
{
#ifdef _WIN32
    return QString::fromStdString(varnel::win::errorMessage(windowsError));
#else
    return QString::fromLocal8Bit(std::strerror(posixError));
#endif
}

} // namespace TestFiles
