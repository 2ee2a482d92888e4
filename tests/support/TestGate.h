#pragma once

#include "ConcatJob.h"

#include <QFile>
#include <QString>
#include <QTest>

#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A gate holds a job that reaches it until the test opens it, so a test can act
// while the job is known to be running. It is an empty file listed as an input,
// adding no bytes; beside it a named pipe, which the job's input hook opens and
// waits at until someone opens the other end. A job refuses a pipe as an input
// itself, so the pipe cannot be the gate. POSIX only.
namespace TestGate {

inline QByteArray gatePipe(const QString& gate)
{
    return QFile::encodeName(gate + QStringLiteral(".pipe"));
}

inline QString makeGate(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot make the gate %s", qPrintable(path));
    file.close();
    if (::mkfifo(gatePipe(path).constData(), 0600) != 0)
        qFatal("cannot make the named pipe beside %s", qPrintable(path));
    return path;
}

// The job's input hook: waits at the pipe beside a gate; any other input passes.
inline void waitAtGate(const std::string& input)
{
    const QByteArray pipe = gatePipe(QString::fromStdString(input));
    struct stat entry
    {
    };
    if (::stat(pipe.constData(), &entry) != 0 || !S_ISFIFO(entry.st_mode))
        return;
    const int fd = ::open(pipe.constData(), O_RDONLY);
    if (fd >= 0)
        ::close(fd);
}

// Every job of the test program, and of the children it starts from itself,
// then stops at the gates listed among its inputs.
inline void install()
{
    varnel::setInputHookForTests(&waitAtGate);
}

// Lets the job that waits at `path` go on; false when no job came to wait there.
inline bool openGate(const QString& path)
{
    for (int attempt = 0; attempt < 500; ++attempt) {
        // Without a reader a non-blocking open fails at once instead of waiting for ever.
        const int fd = ::open(gatePipe(path).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        QTest::qWait(10);
    }
    return false;
}

} // namespace TestGate
