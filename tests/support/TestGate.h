#pragma once

#include <QFile>
#include <QString>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A named pipe listed as an input holds a job at its open until someone opens
// the other end, so a test can act while the job is known to be running. Its
// size is 0: it adds no bytes. POSIX only.
namespace TestGate {

inline QString makeGate(const QString& path)
{
    if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
        qFatal("cannot make the named pipe %s", qPrintable(path));
    return path;
}

// Lets the job that waits at `path` go on; false when no job came to wait there.
inline bool openGate(const QString& path)
{
    for (int attempt = 0; attempt < 500; ++attempt) {
        // Without a reader a non-blocking open fails at once instead of waiting for ever.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        QTest::qWait(10);
    }
    return false;
}

} // namespace TestGate
