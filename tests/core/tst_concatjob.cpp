#include "ConcatJob.h"
#include "FileIo.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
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
        if (text != m_pauseAt)
            return;
        std::unique_lock lock(m_mutex);
        m_paused = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
    }
    void waitUntilPaused()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_paused; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::string m_pauseAt;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_paused = false;
    bool m_released = false;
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
    void init();

    void joinsInOrder_data();
    void joinsInOrder();
    void failureStopsWhereItStands_data();
    void failureStopsWhereItStands();
    void outputAmongInputsTouchesNothing_data();
    void outputAmongInputsTouchesNothing();
    void fileHeldByAnotherJob_data();
    void fileHeldByAnotherJob();
    void fullDisk_data();
    void fullDisk();
    void inputEndingEarlyFails_data();
    void inputEndingEarlyFails();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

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
    // Inputs: "a" and "c" exist, "missing" does not, "dir" is a folder.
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
}

void tst_ConcatJob::failureStopsWhereItStands()
{
    QFETCH(QStringList, inputs);
    QFETCH(QString, output);
    QFETCH(QByteArray, outputAfter);
    QFETCH(QString, failedFile);
    QFETCH(QString, systemMessage);

    writeFile(m_dir->filePath(u"a"_s), "AAA");
    writeFile(m_dir->filePath(u"c"_s), "CCC");
    QVERIFY(QDir(m_dir->path()).mkdir(u"dir"_s));
    QStringList paths;
    for (const QString& input : inputs)
        paths << m_dir->filePath(input);
    const QString outputPath = m_dir->filePath(output);
    const bool outputWasCreated = output == u"out"_s;

    RecordingReporter reporter;
    QVERIFY(!varnel::runConcatJob(utf8(paths), outputPath.toStdString(), reporter));

    // The reports up to the failure are those of a finished job; then one failure text.
    QStringList expected = finishedReports(paths, outputPath).mid(0, outputWasCreated ? 3 : 2);
    for (qsizetype i = 0; outputWasCreated && i < inputs.size() && inputs[i] == u"a"_s; ++i)
        expected << u"status Writing "_s + paths[i] << u"progress %1 1"_s.arg(paths.size());
    expected << u"status Concatenation failed: "_s + m_dir->filePath(failedFile) + u": "_s + systemMessage;
    QCOMPARE(reporter.events, expected);
    if (output != u"dir"_s)
        QCOMPARE(readFile(outputPath), outputAfter);
    QCOMPARE(readFile(m_dir->filePath(u"a"_s)), QByteArray("AAA"));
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

void tst_ConcatJob::fullDisk_data()
{
    QTest::addColumn<bool>("inputOnSameFileSystem");
    QTest::addColumn<bool>("toDevFull");

    // copy_file_range does the copy only within one file system; from another one
    // the kernel refuses and the buffer does it. /dev/full refuses the kernel copy too.
    QTest::newRow("kernel copy") << true << false;
    QTest::newRow("buffered copy") << false << false;
#ifndef _WIN32
    QTest::newRow("/dev/full") << false << true;
#endif
}

void tst_ConcatJob::fullDisk()
{
    QFETCH(bool, inputOnSameFileSystem);
    QFETCH(bool, toDevFull);

    SmallFileSystem small(u"size=512k"_s);
    if (!toDevFull && !small.mounted())
        QSKIP("mounting a small tmpfs needs Linux and root");

    const QByteArray bytes = randomBytes(200 * 1024);
    const QString input
        = writeFile(inputOnSameFileSystem ? small.filePath(u"in.bin"_s) : m_dir->filePath(u"in.bin"_s), bytes);
    const QString output = toDevFull ? u"/dev/full"_s : small.filePath(u"out.bin"_s);
    const QStringList inputs{ input, input, input };

    RecordingReporter reporter;
    QVERIFY(!varnel::runConcatJob(utf8(inputs), output.toStdString(), reporter));

    QCOMPARE(reporter.events.last(), u"status Concatenation failed: "_s + output + u": No space left on device"_s);
    if (toDevFull)
        return;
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

QTEST_GUILESS_MAIN(tst_ConcatJob)

#include "tst_concatjob.moc"
