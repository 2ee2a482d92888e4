#pragma once

#include "ConcatJob.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

// A gate holds a job that reaches it until the test opens it, so a test can act
// while the job is known to be running. It is an empty file listed as an input,
// adding no bytes. The job's input hook, just before the job opens that file,
// leaves a mark beside it that it has arrived and waits for a second mark that
// lets it go on. Plain files, so it works on every system and across processes:
// the children a test starts from its own program install the same hook.
namespace TestGate {

// Beside the gate: what makes the empty file a gate, the job's mark that it
// has arrived, and the test's mark that it may go on.
inline QString gateMark(const QString& gate)
{
    return gate + QStringLiteral(".gate");
}

inline QString arrivedMark(const QString& gate)
{
    return gate + QStringLiteral(".arrived");
}

inline QString openMark(const QString& gate)
{
    return gate + QStringLiteral(".open");
}

inline bool touch(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

inline QString makeGate(const QString& path)
{
    QFile::remove(arrivedMark(path));
    QFile::remove(openMark(path));
    if (!touch(path) || !touch(gateMark(path)))
        qFatal("cannot make the gate %s", qPrintable(path));
    return path;
}

// The longest a job is held: beyond a test function's timeout. A test that
// failed before it opened its gate then still lets its program end.
constexpr std::chrono::seconds kHoldLimit(90);

// The job's input hook: waits at a gate; any other input passes at once. Runs
// on the writer thread, so it must not touch Qt's event loop.
inline void waitAtGate(const std::string& input)
{
    const QString gate = QString::fromStdString(input);
    if (!QFile::exists(gateMark(gate)))
        return;
    const QString arrived = arrivedMark(gate);
    touch(arrived);
    const auto deadline = std::chrono::steady_clock::now() + kHoldLimit;
    while (!QFile::exists(openMark(gate))) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "TestGate: nobody opened the gate %s within %lld s; the job goes on\n", input.c_str(),
                static_cast<long long>(kHoldLimit.count()));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Every job of the test program, and of the children it starts from itself,
// then stops at the gates listed among its inputs.
inline void install()
{
    varnel::setInputHookForTests(&waitAtGate);
}

// Whether a job has come to wait at `path`, waiting up to 10 s for one; a
// warning names the gate when none came. The window has then shown every
// report the job made before: it opens an input while its last report is
// shown, so that report may still be waiting among the posted events.
inline bool waitForArrival(const QString& path)
{
    if (QTest::qWaitFor([&] { return QFile::exists(arrivedMark(path)); }, 10000)) {
        QCoreApplication::processEvents();
        return true;
    }
    qWarning("TestGate: no job came to the gate %s within 10 s", qPrintable(path));
    return false;
}

// Lets the job that waits at `path` go on; false when no job came to wait there.
inline bool openGate(const QString& path)
{
    const bool arrived = waitForArrival(path);
    touch(openMark(path));
    return arrived;
}

} // namespace TestGate
