#include "ConcatJob.h"
#include "FileIo.h"
#include "SharedJobs.h"
#include "TestFiles.h"
#include "TestGate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/inotify.h>
#endif

using namespace Qt::StringLiterals;
using TestFiles::readFile;
using TestFiles::writeFile;

namespace {

// What a job reported, one line per report, in order.
class RecordingReporter final : public varnel::ConcatReporter
{
public:
    void reportProgress(std::int32_t maximum, std::int32_t step) override
    {
        events << u"progress %1 %2"_s.arg(maximum).arg(step);
    }
    void reportStatus(const std::string& text) override { events << u"status "_s + QString::fromStdString(text); }

    QStringList events;
};

// A reporter that holds the job at one status text until released, so that a
// test can act while the job has its files open.
class PausingReporter final : public varnel::ConcatReporter
{
public:
    explicit PausingReporter(std::string pauseAt) : m_pauseAt(std::move(pauseAt)) { }
    void reportProgress(std::int32_t, std::int32_t) override { }
    void reportStatus(const std::string& text) override
    {
        std::unique_lock lock(m_mutex);
        m_lastStatus = text;
        if (text != m_pauseAt)
            return;
        m_paused = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
    }
    // Returns once the job is held, true, or has ended without reaching the text, false.
    bool waitUntilPaused()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_paused || m_ended; });
        return m_paused;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    void jobEnded()
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }
    QString lastStatus()
    {
        std::lock_guard lock(m_mutex);
        return QString::fromStdString(m_lastStatus);
    }

private:
    std::string m_pauseAt;
    std::string m_lastStatus;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_paused = false;
    bool m_released = false;
    bool m_ended = false;
};

std::vector<std::string> utf8(const QStringList& paths);

// A job on a thread of its own, held at one status text until released.
class HeldJob
{
public:
    HeldJob(const QStringList& inputs, const QString& output, const std::string& holdAt)
        : m_reporter(holdAt), m_thread([this, inputs = utf8(inputs), output = output.toStdString()] {
            m_finished = varnel::runConcatJob(inputs, output, m_reporter);
            m_reporter.jobEnded();
        })
    { }
    ~HeldJob() { releaseAndWait(); }
    HeldJob(const HeldJob&) = delete;
    HeldJob& operator=(const HeldJob&) = delete;

    bool waitUntilHeld() { return m_reporter.waitUntilPaused(); }
    QString lastStatus() { return m_reporter.lastStatus(); }
    // Whether the job finished.
    bool releaseAndWait()
    {
        m_reporter.release();
        if (m_thread.joinable())
            m_thread.join();
        return m_finished;
    }

private:
    PausingReporter m_reporter;
    bool m_finished = false;
    std::thread m_thread;
};

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(static_cast<quint32>(size));
    for (char& byte : bytes)
        byte = static_cast<char>(generator.generate() & 0xFF);
    return bytes;
}

std::vector<std::string> utf8(const QStringList& paths)
{
    std::vector<std::string> result;
    for (const QString& path : paths)
        result.push_back(path.toStdString());
    return result;
}

// The reports of a job that writes all of `inputs` into `output`.
QStringList finishedReports(const QStringList& inputs, const QString& output)
{
    const QString count = QString::number(inputs.size());
    QStringList events{ u"progress "_s + count + u" 0"_s, u"status Write thread starting..."_s,
        u"status Robocopy started"_s };
    for (const QString& input : inputs)
        events << u"status Writing "_s + input << u"progress "_s + count + u" 1"_s;
    events << u"status Wrote concatenated file: "_s + output;
    return events;
}

// A small file system of its own, so that a full disk can be had on demand.
class SmallFileSystem
{
public:
    explicit SmallFileSystem(const QString& options)
    {
#ifdef _WIN32
        Q_UNUSED(options);
#else
        if (::geteuid() != 0 || !m_dir.isValid())
            return;
        m_mounted
            = ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0, options.toLatin1().constData())
            == 0;
#endif
    }
    ~SmallFileSystem()
    {
#ifndef _WIN32
        if (m_mounted)
            ::umount(QFile::encodeName(m_dir.path()).constData());
#endif
    }
    bool mounted() const
    {
        return m_mounted;
    }
    QString filePath(const QString& name) const
    {
        return m_dir.filePath(name);
    }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

} // namespace

class tst_ConcatJob : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void joinsInOrder_data();
    void joinsInOrder();
    void failureStopsWhereItStands_data();
    void failureStopsWhereItStands();
    void specialInputSeenBeforeIsNotOpened_data();
    void specialInputSeenBeforeIsNotOpened();
    void linksToRegularFilesAreFollowed();
    void outputAmongInputsTouchesNothing_data();
    void outputAmongInputsTouchesNothing();
    void fileHeldByAnotherJob_data();
    void fileHeldByAnotherJob();
    void outputThatARunningJobHasYetToRead_data();
    void outputThatARunningJobHasYetToRead();
    void endedJobsHoldNothingBack();
    void jobsStartingTogetherSeeEachOther();
    void fullDisk_data();
    void fullDisk();
    void inputEndingEarlyFails_data();
    void inputEndingEarlyFails();
    void pathsLongerThanMaxPath_data();
    void pathsLongerThanMaxPath();
    void fileApiPath_data();
    void fileApiPath();
    void outputGoneBeforeTheEndFails_data();
    void outputGoneBeforeTheEndFails();
    void inputsReportingNoSizeAreReadToTheirEnd_data();
    void inputsReportingNoSizeAreReadToTheirEnd();
    void unreadInputOfAnotherProcess();
    void jobsOfEndedProcessesAreIgnored();
    void unusableJobList_data();
    void unusableJobList();

private:
    // Starts this program as a second process that runs one job, `runs` times,
    // with its jobs listed in `folder`; it stops at the gates among `inputs`.
    QProcess* startJobProcess(const QString& folder, const QString& output, const QStringList& inputs, int runs = 1);
    bool jobProcessEnded(QProcess* process);

    std::unique_ptr<QTemporaryDir> m_dir;
    // The list of running jobs that this process and the second ones share.
    QTemporaryDir m_jobList;
    std::unique_ptr<QProcess> m_process;
};

void tst_ConcatJob::initTestCase()
{
    QVERIFY(m_jobList.isValid());
    varnel::setSharedJobFolder(m_jobList.path().toStdString());
    TestGate::install();
}

void tst_ConcatJob::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_ConcatJob::joinsInOrder_data()
{
    // Each input as name=content; a name may come twice, for a path listed twice.
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<QByteArray>>("contents");

    QTest::newRow("no inputs") << QStringList() << QList<QByteArray>();
    QTest::newRow("one input") << QStringList{ u"a.txt"_s } << QList<QByteArray>{ "1,2,3\r\n" };
    QTest::newRow("no separator, endings kept") << QStringList{ u"a.txt"_s, u"b.xyz"_s,
        u"c.csv"_s } << QList<QByteArray>{ "no newline at end", "\r\nCRLF\r\n", QByteArray("\0bin\xff\n", 6) };
    QTest::newRow("empty input still reported")
        << QStringList{ u"a.txt"_s, u"empty.txt"_s, u"b.txt"_s } << QList<QByteArray>{ "a\n", "", "b\n" };
    QTest::newRow("path twice") << QStringList{ u"a.txt"_s, u"b.txt"_s, u"a.txt"_s }
                                << QList<QByteArray>{ "first\n", "second\n", "first\n" };
    QTest::newRow("larger than the copy buffer") << QStringList{ u"big1.asc"_s,
        u"big2.asc"_s } << QList<QByteArray>{ randomBytes(128 * 1024 + 1), randomBytes(3 * 128 * 1024 + 7) };
    QTest::newRow("names in several scripts") << QStringList{ u"données.txt"_s, u"данные.txt"_s, u"数据.csv"_s,
        u"بيانات.asc"_s, u"🙂 log.xyz"_s } << QList<QByteArray>{ "fr\n", "ru\n", "zh\n", "ar\n", "emoji\n" };
}

void tst_ConcatJob::joinsInOrder()
{
    QFETCH(QStringList, names);
    QFETCH(QList<QByteArray>, contents);

    QStringList inputs;
    QByteArray expected;
    for (qsizetype i = 0; i < names.size(); ++i) {
        inputs << writeFile(m_dir->filePath(names[i]), contents[i]);
        expected += contents[i];
    }
    // The output exists and is longer than the result: it must be replaced, not appended to.
    const QString output = writeFile(m_dir->filePath(u"out.txt"_s), QByteArray(1 << 20, 'x'));

    RecordingReporter reporter;
    QVERIFY(varnel::runConcatJob(utf8(inputs), output.toStdString(), reporter));

    QCOMPARE(reporter.events, finishedReports(inputs, output));
    QCOMPARE(readFile(output), expected);
    for (qsizetype i = 0; i < names.size(); ++i)
        QCOMPARE(readFile(inputs[i]), contents[i]);
}

void tst_ConcatJob::failureStopsWhereItStands_data()
{
    // Inputs: "a" and "c" exist, "missing" does not, "dir" is a folder, "pipe" a
    // named pipe that nobody has open, "pipe link" a link to it, "fed pipe" a
    // named pipe that the test holds open at both ends with bytes waiting in it.
    // A name with a leading "/" is used as it is.
    QTest::addColumn<QStringList>("inputs");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QByteArray>("outputAfter");
    QTest::addColumn<QString>("failedFile");
    QTest::addColumn<QString>("systemMessage");

    const QString none = u"<missing>"_s;
    const QString noFile = TestFiles::systemMessage(ENOENT, TestFiles::WinError::FileNotFound);
    const QString noFolder = TestFiles::systemMessage(ENOENT, TestFiles::WinError::PathNotFound);
    // Windows opens no folder as a file: access denied.
    const QString isFolder = TestFiles::systemMessage(EISDIR, TestFiles::WinError::AccessDenied);
    QTest::newRow("first input missing") << QStringList{ u"missing"_s, u"a"_s } << u"out"_s << QByteArray()
                                         << u"missing"_s << noFile;
    QTest::newRow("later input missing, rest not tried")
        << QStringList{ u"a"_s, u"missing"_s, u"c"_s } << u"out"_s << QByteArray("AAA") << u"missing"_s << noFile;
    QTest::newRow("input is a folder") << QStringList{ u"a"_s, u"dir"_s, u"c"_s } << u"out"_s << QByteArray("AAA")
                                       << u"dir"_s << isFolder;
    QTest::newRow("output folder missing")
        << QStringList{ u"a"_s } << u"nofolder/out"_s << QByteArray(none.toLatin1()) << u"nofolder/out"_s << noFolder;
    QTest::newRow("output is a folder") << QStringList{ u"a"_s } << u"dir"_s << QByteArray(none.toLatin1()) << u"dir"_s
                                        << isFolder;

#ifndef _WIN32
    // Neither is waited for nor taken for an empty file.
    const QString pipe = u"the file is a named pipe, not a regular file"_s;
    const QString device = u"the file is a device, not a regular file"_s;
    QTest::newRow("input is a named pipe")
        << QStringList{ u"a"_s, u"pipe"_s, u"c"_s } << u"out"_s << QByteArray("AAA") << u"pipe"_s << pipe;
    QTest::newRow("input is a link to a named pipe")
        << QStringList{ u"a"_s, u"pipe link"_s } << u"out"_s << QByteArray("AAA") << u"pipe link"_s << pipe;
    QTest::newRow("input is a named pipe with a writer")
        << QStringList{ u"a"_s, u"fed pipe"_s } << u"out"_s << QByteArray("AAA") << u"fed pipe"_s << pipe;
    QTest::newRow("input is /dev/zero") << QStringList{ u"a"_s, u"/dev/zero"_s, u"c"_s } << u"out"_s
                                        << QByteArray("AAA") << u"/dev/zero"_s << device;
    QTest::newRow("input is /dev/urandom")
        << QStringList{ u"/dev/urandom"_s } << u"out"_s << QByteArray() << u"/dev/urandom"_s << device;
    QTest::newRow("output is a named pipe") << QStringList{ u"a"_s } << u"pipe"_s << QByteArray() << u"pipe"_s << pipe;
    QTest::newRow("output is a named pipe with a reader")
        << QStringList{ u"a"_s } << u"fed pipe"_s << QByteArray() << u"fed pipe"_s << pipe;
    QTest::newRow("output is /dev/null") << QStringList{ u"a"_s } << u"/dev/null"_s << QByteArray() << u"/dev/null"_s
                                         << device;
#endif
}

void tst_ConcatJob::failureStopsWhereItStands()
{
    QFETCH(QStringList, inputs);
    QFETCH(QString, output);
    QFETCH(QByteArray, outputAfter);
    QFETCH(QString, failedFile);
    QFETCH(QString, systemMessage);

    const auto at = [&](const QString& name) { return name.startsWith(u'/') ? name : m_dir->filePath(name); };
    writeFile(at(u"a"_s), "AAA");
    writeFile(at(u"c"_s), "CCC");
    QVERIFY(QDir(m_dir->path()).mkdir(u"dir"_s));
#ifndef _WIN32
    QCOMPARE(::mkfifo(QFile::encodeName(at(u"pipe"_s)).constData(), 0600), 0);
    QVERIFY(QFile::link(at(u"pipe"_s), at(u"pipe link"_s)));
    QCOMPARE(::mkfifo(QFile::encodeName(at(u"fed pipe"_s)).constData(), 0600), 0);
    const int fed = ::open(QFile::encodeName(at(u"fed pipe"_s)).constData(), O_RDWR | O_NONBLOCK);
    QVERIFY(fed >= 0);
    const auto closeFed = qScopeGuard([fed] { ::close(fed); });
    QCOMPARE(::write(fed, "queued", 6), 6);
#endif
    QStringList paths;
    for (const QString& input : inputs)
        paths << at(input);
    const QString outputPath = at(output);
    const bool outputWasCreated = output == u"out"_s;

    RecordingReporter reporter;
    QVERIFY(!varnel::runConcatJob(utf8(paths), outputPath.toStdString(), reporter));

    // The reports up to the failure are those of a finished job; then one failure text.
    QStringList expected = finishedReports(paths, outputPath).mid(0, outputWasCreated ? 3 : 2);
    for (qsizetype i = 0; outputWasCreated && i < inputs.size() && inputs[i] == u"a"_s; ++i)
        expected << u"status Writing "_s + paths[i] << u"progress %1 1"_s.arg(paths.size());
    expected << u"status Concatenation failed: "_s + at(failedFile) + u": "_s + systemMessage;
    QCOMPARE(reporter.events, expected);
    const QFileInfo outputFile(outputPath);
    if (!outputFile.exists() || outputFile.isFile())
        QCOMPARE(readFile(outputPath), outputAfter);
    QCOMPARE(readFile(at(u"a"_s)), QByteArray("AAA"));
#ifndef _WIN32
    // The job neither read from the pipe nor wrote into it.
    char left[16];
    QCOMPARE(::read(fed, left, sizeof left), 6);
    QCOMPARE(QByteArray(left, 6), QByteArray("queued"));
#endif
}

void tst_ConcatJob::specialInputSeenBeforeIsNotOpened_data()
{
    QTest::addColumn<bool>("outputThere");

    // The job then looks at every input before it starts, to compare it with
    // the output; otherwise it looks first at the open file.
    QTest::newRow("output already there") << true;
    QTest::newRow("new output") << false;
}

// Opening a device can act on it; a job that already saw what the file is
// refuses it unopened, and either way reads nothing from it.
void tst_ConcatJob::specialInputSeenBeforeIsNotOpened()
{
#ifndef __linux__
    QSKIP("watches for the open with inotify");
#else
    QFETCH(bool, outputThere);
    const QString a = writeFile(m_dir->filePath(u"a"_s), "AAA");
    const QString pipe = m_dir->filePath(u"pipe"_s);
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString output = m_dir->filePath(u"out"_s);
    if (outputThere)
        writeFile(output, "old");
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(pipe).constData(), IN_OPEN) >= 0);

    RecordingReporter reporter;
    QVERIFY(!varnel::runConcatJob(utf8({ a, pipe }), output.toStdString(), reporter));
    QCOMPARE(reporter.events.last(),
        u"status Concatenation failed: "_s + pipe + u": the file is a named pipe, not a regular file"_s);
    QCOMPARE(readFile(output), QByteArray("AAA"));
    alignas(inotify_event) char events[4096];
    QCOMPARE(::read(watch, events, sizeof events) > 0, !outputThere);
#endif
}

void tst_ConcatJob::linksToRegularFilesAreFollowed()
{
#ifdef _WIN32
    QSKIP("QFile::link makes a shell shortcut on Windows, a file of its own, not a link");
#endif
    const QString a = writeFile(m_dir->filePath(u"a"_s), "AAA");
    const QString target = writeFile(m_dir->filePath(u"target"_s), "old contents");
    const QString inputLink = m_dir->filePath(u"input link"_s);
    const QString outputLink = m_dir->filePath(u"output link"_s);
    QVERIFY(QFile::link(a, inputLink));
    QVERIFY(QFile::link(target, outputLink));

    RecordingReporter reporter;
    QVERIFY(varnel::runConcatJob(utf8({ inputLink, a }), outputLink.toStdString(), reporter));
    QCOMPARE(reporter.events, finishedReports({ inputLink, a }, outputLink));
    QCOMPARE(readFile(target), QByteArray("AAAAAA"));
    QVERIFY(QFileInfo(outputLink).isSymLink());
}

void tst_ConcatJob::outputAmongInputsTouchesNothing_data()
{
    QTest::addColumn<QString>("outputSpelling");

    QTest::newRow("same path") << u"in2.txt"_s;
    QTest::newRow("another spelling") << u"./sub/../in2.txt"_s;
#ifndef _WIN32
    // QFile::link makes a shell shortcut on Windows: a file of its own.
    QTest::newRow("symbolic link") << u"link.txt"_s;
#endif
    QTest::newRow("hard link") << u"hard.txt"_s;
}

void tst_ConcatJob::outputAmongInputsTouchesNothing()
{
    QFETCH(QString, outputSpelling);

    QVERIFY(QDir(m_dir->path()).mkdir(u"sub"_s));
    const QString in1 = writeFile(m_dir->filePath(u"in1.txt"_s), "one\n");
    const QString in2 = writeFile(m_dir->filePath(u"in2.txt"_s), "two\n");
#ifndef _WIN32
    QVERIFY(QFile::link(in2, m_dir->filePath(u"link.txt"_s)));
#endif
    std::filesystem::create_hard_link(in2.toStdU16String(), m_dir->filePath(u"hard.txt"_s).toStdU16String());
    const QString output = m_dir->path() + u'/' + outputSpelling;

    RecordingReporter reporter;
    QVERIFY(!varnel::runConcatJob(utf8({ in1, in2 }), output.toStdString(), reporter));

    QCOMPARE(reporter.events.size(), 3);
    QCOMPARE(reporter.events[1], u"status Write thread starting..."_s);
    QVERIFY2(reporter.events[2].startsWith(u"status Concatenation failed: "_s + in2 + u": "_s),
        qPrintable(reporter.events[2]));
    QCOMPARE(readFile(in1), QByteArray("one\n"));
    QCOMPARE(readFile(in2), QByteArray("two\n"));
}

void tst_ConcatJob::fileHeldByAnotherJob_data()
{
    // What the second job does with the file the first job holds as its output.
    QTest::addColumn<bool>("asOutput");

    QTest::newRow("same output") << true;
    QTest::newRow("other job's output as input") << false;
}

void tst_ConcatJob::fileHeldByAnotherJob()
{
    QFETCH(bool, asOutput);

    const QString first = writeFile(m_dir->filePath(u"first.txt"_s), "first job\n");
    const QString second = writeFile(m_dir->filePath(u"second.txt"_s), "second job\n");
    const QString shared = writeFile(m_dir->filePath(u"shared.txt"_s), "old contents\n");

    // The first job holds its output, and later its input, while the second one runs.
    PausingReporter holder("Robocopy started");
    bool firstFinished = false;
    std::thread firstJob([&] { firstFinished = varnel::runConcatJob(utf8({ first }), shared.toStdString(), holder); });
    holder.waitUntilPaused();

    RecordingReporter reporter;
    const QStringList secondInputs = asOutput ? QStringList{ second } : QStringList{ shared };
    const QString secondOutput = asOutput ? shared : m_dir->filePath(u"out2.txt"_s);
    const bool secondFinished = varnel::runConcatJob(utf8(secondInputs), secondOutput.toStdString(), reporter);
    holder.release();
    firstJob.join();

    QVERIFY(firstFinished);
    QVERIFY(!secondFinished);
#ifdef _WIN32
    // A share mode 0 open has the system's own words for it.
    const QString inUse = TestFiles::systemMessage(0, TestFiles::WinError::SharingViolation);
#else
    const QString inUse = u"the file is in use by another job or program"_s;
#endif
    QCOMPARE(reporter.events.last(), u"status Concatenation failed: "_s + shared + u": "_s + inUse);
    // The first job's output is whole: the second job neither emptied nor wrote it.
    QCOMPARE(readFile(shared), QByteArray("first job\n"));
    if (!asOutput)
        QCOMPARE(readFile(secondOutput), QByteArray());
}

void tst_ConcatJob::outputThatARunningJobHasYetToRead_data()
{
    // The second job writes "XXX" into its output while the first job is held
    // at a status text. Files: "a", "b", "c"; "hard c" and "link c" lead to "c".
    QTest::addColumn<QStringList>("firstInputs");
    QTest::addColumn<QString>("heldAt");
    QTest::addColumn<QString>("secondOutput");
    QTest::addColumn<bool>("refused");

    const QStringList abc{ u"a"_s, u"b"_s, u"c"_s };
    const QString started = u"Robocopy started"_s;
    QTest::newRow("input still to come") << abc << started << u"c"_s << true;
    QTest::newRow("another spelling of it") << abc << started << u"sub/../c"_s << true;
    QTest::newRow("a hard link to it") << abc << started << u"hard c"_s << true;
#ifndef _WIN32
    // QFile::link makes a shell shortcut on Windows: a file of its own.
    QTest::newRow("a symbolic link to it") << abc << started << u"link c"_s << true;
#endif
    QTest::newRow("read, but listed again")
        << QStringList{ u"a"_s, u"b"_s, u"a"_s } << u"Writing b"_s << u"a"_s << true;
    QTest::newRow("read and closed") << abc << u"Writing b"_s << u"a"_s << false;
}

void tst_ConcatJob::outputThatARunningJobHasYetToRead()
{
    QFETCH(QStringList, firstInputs);
    QFETCH(QString, heldAt);
    QFETCH(QString, secondOutput);
    QFETCH(bool, refused);

    QVERIFY(QDir(m_dir->path()).mkdir(u"sub"_s));
    for (const QString& name : { u"a"_s, u"b"_s, u"c"_s })
        writeFile(m_dir->filePath(name), name.toUpper().repeated(3).toLatin1());
    std::filesystem::create_hard_link(
        m_dir->filePath(u"c"_s).toStdU16String(), m_dir->filePath(u"hard c"_s).toStdU16String());
#ifndef _WIN32
    QVERIFY(QFile::link(m_dir->filePath(u"c"_s), m_dir->filePath(u"link c"_s)));
#endif
    QStringList firstPaths;
    QByteArray firstExpected;
    for (const QString& name : firstInputs) {
        firstPaths << m_dir->filePath(name);
        firstExpected += readFile(firstPaths.last());
    }
    const QString firstOutput = m_dir->filePath(u"first.out"_s);
    const QString outputPath = m_dir->path() + u'/' + secondOutput;
    const QByteArray outputBefore = readFile(outputPath);
    if (heldAt.startsWith(u"Writing "_s))
        heldAt = u"Writing "_s + m_dir->filePath(heldAt.mid(8));

    HeldJob first(firstPaths, firstOutput, heldAt.toStdString());
    QVERIFY(first.waitUntilHeld());
    RecordingReporter reporter;
    const QString x = writeFile(m_dir->filePath(u"x"_s), "XXX");
    const bool secondFinished = varnel::runConcatJob(utf8({ x }), outputPath.toStdString(), reporter);
    QVERIFY(first.releaseAndWait());

    QCOMPARE(secondFinished, !refused);
    if (refused) {
        // Refused before its output was created or emptied.
        QCOMPARE(reporter.events,
            (QStringList{ u"progress 1 0"_s, u"status Write thread starting..."_s,
                u"status Concatenation failed: "_s + outputPath
                    + u": the file is an input that a running job has yet to read"_s }));
    }
    QCOMPARE(readFile(outputPath), refused ? outputBefore : QByteArray("XXX"));
    QCOMPARE(readFile(firstOutput), firstExpected);
}

// A job gives up its claim on its inputs however it ends: failed at an input,
// or refused at its start.
void tst_ConcatJob::endedJobsHoldNothingBack()
{
    const QString a = writeFile(m_dir->filePath(u"a"_s), "AAA");
    const QString c = writeFile(m_dir->filePath(u"c"_s), "CCC");
    const QString x = writeFile(m_dir->filePath(u"x"_s), "XXX");
    RecordingReporter reporter;
    QVERIFY(!varnel::runConcatJob(
        utf8({ a, m_dir->filePath(u"missing"_s), c }), m_dir->filePath(u"out"_s).toStdString(), reporter));
    QVERIFY(!varnel::runConcatJob(utf8({ x, a }), a.toStdString(), reporter));

    const QString z = writeFile(m_dir->filePath(u"z"_s), "ZZZ");
    for (const QString& earlierInput : { c, a, x }) {
        RecordingReporter later;
        QVERIFY2(
            varnel::runConcatJob(utf8({ z }), earlierInput.toStdString(), later), qPrintable(later.events.join(u'\n')));
    }
}

// Two jobs that start at once, each writing into the other's input: whichever
// claims its inputs second sees the other's, so exactly one gets as far as its
// output, and the other touches nothing.
void tst_ConcatJob::jobsStartingTogetherSeeEachOther()
{
    const QString x = m_dir->filePath(u"x"_s);
    const QString y = m_dir->filePath(u"y"_s);
    for (int round = 0; round < 50; ++round) {
        writeFile(x, "x");
        writeFile(y, "y");
        HeldJob toY({ x }, y, "Robocopy started");
        HeldJob toX({ y }, x, "Robocopy started");
        const bool yHeld = toY.waitUntilHeld();
        const bool xHeld = toX.waitUntilHeld();
        QCOMPARE(int(yHeld) + int(xHeld), 1);
        QCOMPARE(toY.releaseAndWait(), yHeld);
        QCOMPARE(toX.releaseAndWait(), xHeld);
        QCOMPARE(readFile(x), yHeld ? QByteArray("x") : QByteArray("y"));
        QCOMPARE(readFile(y), yHeld ? QByteArray("x") : QByteArray("y"));
    }
}

void tst_ConcatJob::fullDisk_data()
{
    QTest::addColumn<bool>("inputOnSameFileSystem");

    // copy_file_range does the copy only within one file system; from another one
    // the kernel refuses and the buffer does it.
    QTest::newRow("kernel copy") << true;
    QTest::newRow("buffered copy") << false;
}

void tst_ConcatJob::fullDisk()
{
    QFETCH(bool, inputOnSameFileSystem);

    SmallFileSystem small(u"size=512k"_s);
    if (!small.mounted())
        QSKIP("mounting a small tmpfs needs Linux and root");

    const QByteArray bytes = randomBytes(200 * 1024);
    const QString input
        = writeFile(inputOnSameFileSystem ? small.filePath(u"in.bin"_s) : m_dir->filePath(u"in.bin"_s), bytes);
    const QString output = small.filePath(u"out.bin"_s);
    const QStringList inputs{ input, input, input };

    RecordingReporter reporter;
    QVERIFY(!varnel::runConcatJob(utf8(inputs), output.toStdString(), reporter));

    QCOMPARE(reporter.events.last(), u"status Concatenation failed: "_s + output + u": No space left on device"_s);
    // The output keeps what fitted: the first input whole and a prefix of the next.
    const QByteArray written = readFile(output);
    QVERIFY2(written.size() >= bytes.size() && written.size() < 3 * bytes.size(),
        qPrintable(QString::number(written.size())));
    QVERIFY((bytes + bytes + bytes).startsWith(written));
    QCOMPARE(reporter.events.mid(0, 5),
        finishedReports(inputs, output).mid(0, 5)); // up to the first input's message and step
}

void tst_ConcatJob::inputEndingEarlyFails_data()
{
    QTest::addColumn<bool>("outputOnOtherFileSystem");

    QTest::newRow("kernel copy") << false;
    QTest::newRow("buffered copy") << true;
}

// A file that is shorter than the size taken at its opening (it shrank meanwhile)
// must fail the copy, not pass for complete.
void tst_ConcatJob::inputEndingEarlyFails()
{
    QFETCH(bool, outputOnOtherFileSystem);

    SmallFileSystem small(u"size=64k"_s);
    if (outputOnOtherFileSystem && !small.mounted())
        QSKIP("mounting a small tmpfs needs Linux and root");
    const QString inputPath = writeFile(m_dir->filePath(u"short.txt"_s), "abc");
    const QString outputPath = outputOnOtherFileSystem ? small.filePath(u"out"_s) : m_dir->filePath(u"out"_s);

    varnel::ExclusiveFile input = varnel::ExclusiveFile::openInput(inputPath.toStdString());
    varnel::ExclusiveFile output = varnel::ExclusiveFile::createOutput(outputPath.toStdString());
    try {
        varnel::appendBytes(input, output, 10);
        QFAIL("a copy past the end of the input passed");
    } catch (const varnel::FileError& error) {
        QCOMPARE(QString::fromStdString(error.path()), inputPath);
    }
    output.close();
    QCOMPARE(readFile(outputPath), QByteArray("abc"));
}

void tst_ConcatJob::pathsLongerThanMaxPath_data()
{
    QTest::addColumn<bool>("systemSeparators");

    QTest::newRow("the system's separators") << true;
    QTest::newRow("forward slashes and a \".\"") << false;
}

void tst_ConcatJob::pathsLongerThanMaxPath()
{
    QFETCH(bool, systemSeparators);
    // Three folders of 100 characters: more than 300 in all, so every file in
    // them is past MAX_PATH (260), where the plain Win32 names stop working.
    QString folder = m_dir->path();
    for (const char16_t c : { u'a', u'b', u'c' })
        folder += u'/' + QString(100, QChar(c));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(folder.size() > 300);
    const QString first = writeFile(folder + u"/first.txt"_s, "first\n");
    writeFile(folder + u"/second.txt"_s, QByteArray("second\0", 7));
    QString output = folder + u"/out.txt"_s;
    QStringList inputs{ first, folder + u"/./second.txt"_s };
    if (systemSeparators) {
        output = QDir::toNativeSeparators(output);
        for (QString& input : inputs)
            input = QDir::toNativeSeparators(input);
    }

    QCOMPARE(varnel::directoryEntrySize(inputs[1].toStdString()), 7);
    RecordingReporter reporter;
    QVERIFY(varnel::runConcatJob(utf8(inputs), output.toStdString(), reporter));
    QCOMPARE(reporter.events, finishedReports(inputs, output));
    QCOMPARE(readFile(output), QByteArray("first\nsecond\0", 13));
}

void tst_ConcatJob::fileApiPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("given");

    QTest::newRow("on a drive") << u"C:\\logs\\a.txt"_s << u"\\\\?\\C:\\logs\\a.txt"_s;
    QTest::newRow("forward slashes, . and ..") << u"C:/logs/./old/../a.txt"_s << u"\\\\?\\C:\\logs\\a.txt"_s;
    QTest::newRow("on a share") << u"\\\\server\\share\\a.txt"_s << u"\\\\?\\UNC\\server\\share\\a.txt"_s;
    QTest::newRow("extended already") << u"\\\\?\\C:\\logs\\a.txt"_s << u"\\\\?\\C:\\logs\\a.txt"_s;
    QTest::newRow("a device") << u"\\\\.\\pipe\\a"_s << u"\\\\.\\pipe\\a"_s;
    QTest::newRow("relative") << u"logs\\a.txt"_s << u"logs\\a.txt"_s;
}

void tst_ConcatJob::fileApiPath()
{
#ifdef _WIN32
    QFETCH(QString, path);
    QFETCH(QString, given);
    const std::optional<std::wstring> wide = varnel::win::toFileApiPath(path.toStdString());
    QVERIFY(wide);
    QCOMPARE(QString::fromStdWString(*wide), given);
#else
    QSKIP("the Win32 file names are Windows' own");
#endif
}

void tst_ConcatJob::outputGoneBeforeTheEndFails_data()
{
    // What happens to the output "sub/out" while the job is held after its first input.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("finished");

    QTest::newRow("nothing") << u"none"_s << true;
#ifndef _WIN32
    // Windows lets nobody rename or remove a file held with share mode 0.
    QTest::newRow("removed") << u"remove"_s << false;
    QTest::newRow("its folder removed") << u"remove folder"_s << false;
    QTest::newRow("renamed") << u"rename"_s << false;
    QTest::newRow("replaced by another file") << u"replace"_s << false;
    QTest::newRow("renamed and renamed back") << u"rename back"_s << true;
#endif
}

void tst_ConcatJob::outputGoneBeforeTheEndFails()
{
    QFETCH(QString, change);
    QFETCH(bool, finished);

    const QString a = writeFile(m_dir->filePath(u"a"_s), "AAA");
    const QString b = writeFile(m_dir->filePath(u"b"_s), "BBB");
    QVERIFY(QDir(m_dir->path()).mkpath(u"sub"_s));
    const QString output = m_dir->filePath(u"sub/out"_s);
    const QString moved = m_dir->filePath(u"moved"_s);
    const QString other = writeFile(m_dir->filePath(u"other"_s), "other file");

    HeldJob job({ a, b }, output, "Writing " + a.toStdString());
    QVERIFY(job.waitUntilHeld());
    if (change == u"remove"_s) {
        QVERIFY(QFile::remove(output));
    } else if (change == u"remove folder"_s) {
        QVERIFY(QDir(m_dir->filePath(u"sub"_s)).removeRecursively());
    } else if (change == u"rename"_s) {
        QVERIFY(QFile::rename(output, moved));
    } else if (change == u"replace"_s) {
        QCOMPARE(std::rename(QFile::encodeName(other).constData(), QFile::encodeName(output).constData()), 0);
    } else if (change == u"rename back"_s) {
        QVERIFY(QFile::rename(output, moved));
        QVERIFY(QFile::rename(moved, output));
    }
    QCOMPARE(job.releaseAndWait(), finished);

    if (finished) {
        QCOMPARE(job.lastStatus(), u"Wrote concatenated file: "_s + output);
        QCOMPARE(readFile(output), QByteArray("AAABBB"));
    } else {
        QCOMPARE(job.lastStatus(),
            u"Concatenation failed: "_s + output + u": the file was removed or replaced while it was being written"_s);
        // The bytes went where the file went; what is at the path now is not touched.
        if (change == u"rename"_s)
            QCOMPARE(readFile(moved), QByteArray("AAABBB"));
        if (change == u"replace"_s)
            QCOMPARE(readFile(output), QByteArray("other file"));
    }
}

void tst_ConcatJob::inputsReportingNoSizeAreReadToTheirEnd_data()
{
    QTest::addColumn<QString>("file");

    // Files of the kernel's that report size 0 and are made as they are read:
    // a line, and one of megabytes, read through many buffers.
    QTest::newRow("/proc/version") << u"/proc/version"_s;
    QTest::newRow("/proc/sys/kernel/ostype") << u"/proc/sys/kernel/ostype"_s;
    QTest::newRow("/proc/kallsyms") << u"/proc/kallsyms"_s;
}

void tst_ConcatJob::inputsReportingNoSizeAreReadToTheirEnd()
{
    QFETCH(QString, file);
    if (QFileInfo(file).size() != 0 || !QFileInfo(file).isFile())
        QSKIP("no such file reporting size 0 here");
    const QByteArray before = readFile(file);
    QVERIFY(!before.isEmpty());

    const QString a = writeFile(m_dir->filePath(u"a"_s), "AAA");
    const QString empty = writeFile(m_dir->filePath(u"empty"_s), "");
    const QString output = m_dir->filePath(u"out"_s);
    const QStringList inputs{ a, file, empty, a };
    RecordingReporter reporter;
    QVERIFY(varnel::runConcatJob(utf8(inputs), output.toStdString(), reporter));

    // Such a file may change between reads; compare only when it did not.
    if (readFile(file) != before)
        QSKIP("the file changed while it was read");
    QCOMPARE(reporter.events, finishedReports(inputs, output));
    QCOMPARE(readFile(output), "AAA" + before + "AAA");
}

QProcess* tst_ConcatJob::startJobProcess(
    const QString& folder, const QString& output, const QStringList& inputs, int runs)
{
    m_process = std::make_unique<QProcess>();
    m_process->start(QCoreApplication::applicationFilePath(),
        QStringList{ u"--job"_s, folder, QString::number(runs), output } + inputs);
    if (!m_process->waitForStarted(30000))
        qFatal("cannot start a second process of the test");
    return m_process.get();
}

bool tst_ConcatJob::jobProcessEnded(QProcess* process)
{
    return process->waitForFinished(60000) && process->exitStatus() == QProcess::NormalExit;
}

// A job of another process, held at a gate: what it has yet to read is kept
// from this process's jobs as from its own, until it ends.
void tst_ConcatJob::unreadInputOfAnotherProcess()
{
    const QString a = writeFile(m_dir->filePath(u"a"_s), "AAA");
    const QString c = writeFile(m_dir->filePath(u"c"_s), "CCC");
    const QString x = writeFile(m_dir->filePath(u"x"_s), "XXX");
    QVERIFY(QDir(m_dir->path()).mkdir(u"sub"_s));
    std::filesystem::create_hard_link(c.toStdU16String(), m_dir->filePath(u"hard c"_s).toStdU16String());
    const QString gate = TestGate::makeGate(m_dir->filePath(u"gate"_s));
    const QString otherOutput = m_dir->filePath(u"other.out"_s);

    QProcess* other = startJobProcess(m_jobList.path(), otherOutput, { a, gate, c });
    QVERIFY(TestGate::waitForArrival(gate));
    // It has told how far it has read: all of a. The gate is the input it
    // opens next, and a the one it needs no more.
    for (const QString& output : { gate, c, m_dir->filePath(u"sub/../c"_s), m_dir->filePath(u"hard c"_s) }) {
        RecordingReporter reporter;
        QVERIFY(!varnel::runConcatJob(utf8({ x }), output.toStdString(), reporter));
        QCOMPARE(reporter.events.last(),
            u"status Concatenation failed: "_s + output
                + u": the file is an input that a running job has yet to read"_s);
    }
    QCOMPARE(readFile(c), QByteArray("CCC"));
    RecordingReporter overA;
    QVERIFY2(varnel::runConcatJob(utf8({ x }), a.toStdString(), overA), qPrintable(overA.events.join(u'\n')));
    QVERIFY(TestGate::openGate(gate));
    QVERIFY(jobProcessEnded(other));
    QCOMPARE(other->exitCode(), 0);
    QCOMPARE(readFile(otherOutput), QByteArray("AAACCC"));

    // Ended, it holds nothing back.
    RecordingReporter reporter;
    QVERIFY2(varnel::runConcatJob(utf8({ x }), c.toStdString(), reporter), qPrintable(reporter.events.join(u'\n')));
    QCOMPARE(readFile(c), QByteArray("XXX"));
}

// A process killed in the middle of a job leaves its entry behind; it keeps
// no file from later jobs, and the first job that comes across it removes it.
void tst_ConcatJob::jobsOfEndedProcessesAreIgnored()
{
    const QString c = writeFile(m_dir->filePath(u"c"_s), "CCC");
    const QString x = writeFile(m_dir->filePath(u"x"_s), "XXX");
    const QString gate = TestGate::makeGate(m_dir->filePath(u"gate"_s));
    QTemporaryDir folder;
    const QString entries = folder.filePath(u"varnel-jobs"_s);

    QProcess* other = startJobProcess(folder.path(), m_dir->filePath(u"other.out"_s), { gate, c });
    QVERIFY(TestGate::waitForArrival(gate));
    other->kill();
    QVERIFY(other->waitForFinished(30000));
    QCOMPARE(QDir(entries).entryList({ u"*.job"_s }, QDir::Files).size(), 1);

    // This process's own entries are looked for in memory, not there: a second process.
    QProcess* next = startJobProcess(folder.path(), c, { x });
    QVERIFY(jobProcessEnded(next));
    QCOMPARE(next->exitCode(), 0);
    QCOMPARE(readFile(c), QByteArray("XXX"));
    QCOMPARE(QDir(entries).entryList({ u"*.job"_s }, QDir::Files), QStringList());
}

void tst_ConcatJob::unusableJobList_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("line");

    QTest::newRow("no private folder") << u"none"_s << u"no private folder for the list of running jobs"_s;
    QTest::newRow("a file in its place") << u"file"_s << u"cannot keep the list of running jobs in "_s;
#ifndef _WIN32
    QTest::newRow("open to others") << u"open"_s << u"cannot keep the list of running jobs in "_s;
#endif
}

// Without a list, jobs still run, checked against those of their own process,
// and the process says so once.
void tst_ConcatJob::unusableJobList()
{
    QFETCH(QString, kind);
    QFETCH(QString, line);

    QTemporaryDir folder;
    const QString entries = folder.filePath(u"varnel-jobs"_s);
    if (kind == u"file"_s)
        writeFile(entries, "not a folder");
    if (kind == u"open"_s) {
        QVERIFY(QDir(folder.path()).mkdir(u"varnel-jobs"_s));
        QVERIFY(QFile::setPermissions(entries, QFile::permissions(entries) | QFile::ReadOther | QFile::ExeOther));
    }
    const QString a = writeFile(m_dir->filePath(u"a"_s), "AAA");
    const QString output = m_dir->filePath(u"out"_s);

    QProcess* other = startJobProcess(kind == u"none"_s ? QString() : folder.path(), output, { a, a }, 2);
    QVERIFY(jobProcessEnded(other));
    QCOMPARE(other->exitCode(), 0);
    QCOMPARE(readFile(output), QByteArray("AAAAAA"));
    // Windows writes text to standard error with its own line ends.
    const QStringList lines
        = QString::fromUtf8(other->readAllStandardError()).remove(u'\r').split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(u"Varnel: "_s + line), qPrintable(lines[0]));
    QVERIFY2(lines[0].endsWith(u"; a job is checked only against the other jobs of this copy"_s), qPrintable(lines[0]));
}

// A second process of the test: `--job <folder> <runs> <output> <inputs...>`
// runs the job `runs` times with its jobs listed in the folder, and ends with
// status 0 when every run finished.
int jobProcessMain(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 5)
        return 2;
    varnel::setSharedJobFolder(arguments[2].toStdString());
    // Its progress is there to see as soon as it has read an input.
    varnel::setSharedJobPublishIntervalForTests(std::chrono::milliseconds(0));
    TestGate::install();
    const int runs = arguments[3].toInt();
    bool finished = true;
    for (int run = 0; run < runs; ++run) {
        RecordingReporter reporter;
        finished = varnel::runConcatJob(utf8(arguments.mid(5)), arguments[4].toStdString(), reporter) && finished;
    }
    return finished ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--job") == 0)
        return jobProcessMain(argc, argv);
    QCoreApplication application(argc, argv);
    tst_ConcatJob test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_concatjob.moc"
