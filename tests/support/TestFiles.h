#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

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

} // namespace TestFiles
