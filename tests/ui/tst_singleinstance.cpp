#include "ConcatJob.h"
#include "FileListModel.h"
#include "FileListView.h"
#include "SharedJobs.h"
#include "TApplication.h"
#include "TUniqueInstance.h"
#include "TestFiles.h"
#include "TestGate.h"
#include "uMain.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#ifdef Q_OS_WIN
#include "WinApi.h"
#else
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

const QString kIdentifier = u"{0E16336C-3DC3-4074-8057-83D96A24954A}"_s;

QByteArray header(const char* magic, qint32 count, quint32 length)
{
    QByteArray bytes(magic, 4);
    char field[4];
    qToBigEndian(count, field);
    bytes.append(field, 4);
    qToBigEndian(length, field);
    bytes.append(field, 4);
    return bytes;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

#ifndef Q_OS_WIN

QString userName()
{
    const passwd* account = ::getpwuid(::geteuid());
    return account ? QFile::decodeName(account->pw_name) : QString::number(::geteuid());
}

// Every entry below `folder`, symbolic links listed but not followed.
QStringList entriesBelow(const QString& folder)
{
    QStringList entries;
    QDirIterator it(
        folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << it.next();
    entries.sort();
    return entries;
}

QStringList endpointsIn(const QString& folder)
{
    return QDir(folder).entryList(
        { u"tuniqueinstance_*"_s }, QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name);
}

constexpr auto kPrivateMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// Where the copies look for each other when `base` stands for /tmp.
QString sharedFolderIn(const QString& base)
{
    return base + u"/varnel-"_s + QString::number(::geteuid());
}

// Puts at `path` what another user, or a mistake, could have left there: a
// file, a link to the private folder `target` (made here), another user's
// private folder, or a folder of this user's open to others.
void plant(const QString& path, const QString& kind, const QString& target)
{
    if (kind == u"file"_s) {
        TestFiles::writeFile(path, "taken");
    } else if (kind == u"link"_s) {
        QDir().mkdir(target, kPrivateMode);
        QFile::link(target, path);
    } else if (kind == u"foreign"_s) {
        QDir().mkdir(path, kPrivateMode);
        if (::chown(QFile::encodeName(path).constData(), 65534, 65534) != 0)
            qFatal("cannot give %s to another user", qPrintable(path));
    } else if (kind == u"open"_s) {
        QDir().mkdir(path, kPrivateMode | QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    }
}

// What a copy said on standard error, Qt's own notes on folders aside.
QList<QByteArray> guardLines(QProcess* copy)
{
    QList<QByteArray> lines = copy->readAllStandardError().split('\n');
    lines.removeIf([](const QByteArray& line) { return line.isEmpty() || line.startsWith("QStandardPaths: "); });
    return lines;
}

#endif

// The guard as the running copy has it, held by the test process itself: a
// real second start of the program hands it its arguments.
struct Receiver
{
    struct Call
    {
        qint32 count;
        QStringList parameters;
    };

    TUniqueInstance guard{ nullptr };
    std::vector<Call> calls;

    explicit Receiver(int updateInterval = 1000)
    {
        guard.setIdentifier(kIdentifier);
        guard.setUpdateInterval(updateInterval);
        guard.setOnOtherInstance([this](TUniqueInstance*, qint32 count, const QStringList& parameters) {
            calls.push_back({ count, parameters });
        });
    }
};

} // namespace

class tst_SingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void secondStartHandsArguments_data();
    void secondStartHandsArguments();
    void messageOnTheWire_data();
    void messageOnTheWire();
    void runningCopyTakesSecondStart();
    void runningWindowUnchanged();
    void secondStartCreatesSessionFile();
    void staleEndpointAfterKill();
    void tenAtOnce();
    void stalledRunningCopyTakesEveryStart();
    void startWaitsInAFullQueue();
    void startsBeyondTheBoundsWait();
    void idleClientsDoNotKeepStartsOut();
    void waitingClientsDoNotDelayAStart_data();
    void waitingClientsDoNotDelayAStart();
    void decodeMessage_data();
    void decodeMessage();
    void garbageIsDropped_data();
    void garbageIsDropped();
    void releaseWithClientsConnected();
    void noPrivateFolder_data();
    void noPrivateFolder();
    void plantedSharedFolder_data();
    void plantedSharedFolder();
    void sharedFolderIsMade();
    void twoEnvironmentsSeeEachOther();
    void startLockIsDroppedWithItsHolder();
    void earlierReleaseBesideThisOne();
    void otherSessionsAreNotReached();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_executable;
    QString m_home;
    std::vector<std::unique_ptr<QProcess>> m_copies;

    QString endpoint() const;
    bool endpointAnswers() const;
    QProcessEnvironment copyEnvironment() const;
    QProcess* startCopy(const QStringList& arguments = {});
    QProcess* startCopy(const QStringList& arguments, const QProcessEnvironment& environment);
    QProcess* startRunningCopy();
    QProcess* startJob(const QString& runtime, const QString& output, const QStringList& inputs);
    void verifyEndsQuietly(QProcess* copy);
};

void tst_SingleInstance::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // A copy of the program of its own, so its session file lands here.
    m_executable = m_dir->filePath(QFileInfo(QStringLiteral(VARNEL_EXECUTABLE)).fileName());
    QVERIFY(QFile::copy(QStringLiteral(VARNEL_EXECUTABLE), m_executable));
#ifdef Q_OS_WIN
    // Qt reads the home folder from the user's profile there, not from the environment.
    m_home = QDir::homePath();
#else
    m_home = m_dir->filePath(u"home"_s);
    QVERIFY(QDir().mkpath(m_home));
#endif
    QVERIFY(!endpointAnswers());
}

void tst_SingleInstance::cleanup()
{
    for (const auto& copy : m_copies) {
        copy->kill();
        copy->waitForFinished(5000);
    }
    m_copies.clear();
    // The next test starts with no endpoint, also after a copy was killed.
    QLocalServer::removeServer(endpoint());
}

QString tst_SingleInstance::endpoint() const
{
    // The test and its copies share the runtime folder the test was given.
    TUniqueInstance guard(nullptr);
    guard.setIdentifier(kIdentifier);
    return guard.serverName();
}

// On Windows a pipe is no file to look for: a connection tells, there and
// elsewhere. The running copy drops it as soon as it ends.
bool tst_SingleInstance::endpointAnswers() const
{
    QLocalSocket probe;
    probe.connectToServer(endpoint());
    const bool connected = probe.waitForConnected(2000);
    probe.abort();
    return connected;
}

QProcessEnvironment tst_SingleInstance::copyEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"HOME"_s, m_home);
    return environment;
}

QProcess* tst_SingleInstance::startCopy(const QStringList& arguments)
{
    return startCopy(arguments, copyEnvironment());
}

QProcess* tst_SingleInstance::startCopy(const QStringList& arguments, const QProcessEnvironment& environment)
{
    auto copy = std::make_unique<QProcess>();
    copy->setProcessEnvironment(environment);
    copy->setProgram(m_executable);
    copy->setArguments(arguments);
    copy->setWorkingDirectory(m_dir->path());
    copy->start();
    m_copies.push_back(std::move(copy));
    return m_copies.back().get();
}

QProcess* tst_SingleInstance::startRunningCopy()
{
    QProcess* copy = startCopy();
    if (!QTest::qWaitFor([&] { return endpointAnswers() || copy->state() == QProcess::NotRunning; }, 20000))
        qWarning("the first copy made no endpoint");
    return copy;
}

// A job of a copy whose XDG_RUNTIME_DIR is `runtime` (empty: unset), which
// shares this test's stand-in for /tmp; see jobMain().
QProcess* tst_SingleInstance::startJob(const QString& runtime, const QString& output, const QStringList& inputs)
{
    auto job = std::make_unique<QProcess>();
    job->start(QCoreApplication::applicationFilePath(),
        QStringList{ u"--job"_s, qEnvironmentVariable("VARNEL_TEST_TMP"), runtime, output } + inputs);
    if (!job->waitForStarted(30000))
        qFatal("cannot start a job process of the test");
    m_copies.push_back(std::move(job));
    return m_copies.back().get();
}

// A second start: it ends by itself, without a window to close, and has
// nothing to complain about.
void tst_SingleInstance::verifyEndsQuietly(QProcess* copy)
{
    QTRY_COMPARE_WITH_TIMEOUT(copy->state(), QProcess::NotRunning, 15000);
    QCOMPARE(copy->exitStatus(), QProcess::NormalExit);
    QCOMPARE(copy->exitCode(), 0);
    QCOMPARE(copy->readAllStandardError(), QByteArray());
}

void tst_SingleInstance::secondStartHandsArguments_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("two files") << QStringList({ u"a.txt"_s, u"b.txt"_s });
    QTest::newRow("no arguments") << QStringList();
    QTest::newRow("blanks, other scripts, empty") << QStringList({ u"tide log ü 日本.txt"_s, QString(), u"-x"_s });
    // A leading U+FEFF is a character of a name, not a byte order mark.
    QTest::newRow("leading U+FEFF") << QStringList(
        { u"\uFEFFa.txt"_s, u"\uFEFF"_s, u"b\uFEFF.txt"_s, u"\uFEFF\uFEFFc"_s });
}

void tst_SingleInstance::secondStartHandsArguments()
{
    QFETCH(QStringList, arguments);
    Receiver running;
    QCOMPARE(running.guard.check({}), TUniqueInstance::Outcome::FirstCopy);

    QProcess* second = startCopy(arguments);
    verifyEndsQuietly(second);
    // Taken from the queue at the next tick of the running copy's timer.
    QTRY_COMPARE_WITH_TIMEOUT(running.calls.size(), std::size_t(1), 5000);
    QCOMPARE(running.calls[0].count, arguments.size());
    QCOMPARE(running.calls[0].parameters, arguments);
}

void tst_SingleInstance::messageOnTheWire_data()
{
    QTest::addColumn<bool>("answer");
    QTest::newRow("answered") << true;
    QTest::newRow("not answered") << false;
}

void tst_SingleInstance::messageOnTheWire()
{
    QFETCH(bool, answer);
    QLocalServer server;
    QVERIFY(server.listen(endpoint()));

    QProcess* second = startCopy({ u"a.txt"_s, u"b.txt"_s });
    QVERIFY(server.waitForNewConnection(10000));
    QLocalSocket* socket = server.nextPendingConnection();
    const QByteArray expected = header("TUI1", 2, 12) + "a.txt\rb.txt\r";
    QByteArray received;
    while (received.size() < expected.size() && socket->waitForReadyRead(5000))
        received += socket->readAll();
    QCOMPARE(received, expected);

    // The second start waits until the running copy says it has the message.
    QTest::qWait(300);
    QCOMPARE(second->state(), QProcess::Running);
    if (answer) {
        socket->write("\x06", 1);
        socket->flush();
        verifyEndsQuietly(second);
    } else {
        socket->abort();
        QTRY_COMPARE_WITH_TIMEOUT(second->state(), QProcess::NotRunning, 15000);
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 1);
        QVERIFY(second->readAllStandardError().contains("did not take"));
        // It never became a running copy of its own.
        QVERIFY(server.isListening());
    }
}

void tst_SingleInstance::runningCopyTakesSecondStart()
{
    QProcess* first = startRunningCopy();
    QCOMPARE(first->state(), QProcess::Running);
    verifyEndsQuietly(startCopy({ u"a.txt"_s, u"b.txt"_s }));
    verifyEndsQuietly(startCopy());
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(first->readAllStandardError(), QByteArray());
}

void tst_SingleInstance::runningWindowUnchanged()
{
    TMainForm form;
    QCOMPARE(form.guardOutcome(), TUniqueInstance::Outcome::FirstCopy);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QRect frame = form.frameGeometry();
    const QString title = form.windowTitle();

    verifyEndsQuietly(startCopy({ u"a.txt"_s, u"b.txt"_s }));
    // Past the running copy's next tick, when the arguments reach the window.
    QTest::qWait(1500);
    QCOMPARE(form.frameGeometry(), frame);
    QCOMPARE(form.windowTitle(), title);
    QCOMPARE(form.windowState(), Qt::WindowNoState);
    QCOMPARE(form.ListView1()->rows()->rowCount(), 0);
    QCOMPARE(form.SB1()->currentMessage(), QString());
}

void tst_SingleInstance::secondStartCreatesSessionFile()
{
    const QString session = m_dir->filePath(u"Varnel.xml"_s);
    startRunningCopy();
    verifyEndsQuietly(startCopy());

    const QByteArray saved = readAll(session);
    QVERIFY(saved.startsWith(R"(<?xml version="1.0" encoding="UTF-8"?>)"));
    QVERIFY2(
        saved.contains(
            uR"(<MainForm MainForm_Height="363" MainForm_Left="694" MainForm_Top="218" MainForm_Width="537" OD1_InitialDir="%1"/>)"_s
                .arg(QDir::toNativeSeparators(m_home))
                .toUtf8()),
        saved.constData());

    // The next second start reads the same values and leaves the file alone.
    verifyEndsQuietly(startCopy());
    QCOMPARE(readAll(session), saved);
}

void tst_SingleInstance::staleEndpointAfterKill()
{
    QProcess* killed = startRunningCopy();
    killed->kill();
    QVERIFY(killed->waitForFinished(5000));
#ifndef Q_OS_WIN
    // The socket file stays behind (a pipe goes with its process).
    QVERIFY(QFile::exists(endpoint()));
#endif

    QProcess* next = startCopy();
    // It takes the endpoint over and runs: a later start hands over to it.
    QTest::qWait(1000);
    QCOMPARE(next->state(), QProcess::Running);
    verifyEndsQuietly(startCopy({ u"c.txt"_s }));
    QCOMPARE(next->state(), QProcess::Running);
}

void tst_SingleInstance::tenAtOnce()
{
    std::vector<QProcess*> copies;
    for (int i = 0; i < 10; ++i)
        copies.push_back(startCopy());
    for (QProcess* copy : copies)
        QVERIFY(copy->waitForStarted(5000));
    auto running = [&] {
        return std::count_if(
            copies.begin(), copies.end(), [](const QProcess* copy) { return copy->state() != QProcess::NotRunning; });
    };
    QTRY_COMPARE_WITH_TIMEOUT(running(), 1, 30000);
    // Stay a moment longer: a late second running copy would show here.
    QTest::qWait(500);
    QCOMPARE(running(), 1);
    for (QProcess* copy : copies) {
        if (copy->state() == QProcess::NotRunning) {
            QCOMPARE(copy->exitCode(), 0);
            QCOMPARE(copy->readAllStandardError(), QByteArray());
        }
    }
    verifyEndsQuietly(startCopy());
}

// A running copy that does not get to its event loop for a while (still
// starting up, or starved on a loaded machine) while many starts come at once.
void tst_SingleInstance::stalledRunningCopyTakesEveryStart()
{
#ifdef Q_OS_WIN
    QSKIP("needs a way to stop a process from outside");
#else
    QProcess* running = startRunningCopy();
    QCOMPARE(running->state(), QProcess::Running);
    QCOMPARE(::kill(pid_t(running->processId()), SIGSTOP), 0);
    std::vector<QProcess*> starts;
    for (int i = 0; i < 9; ++i)
        starts.push_back(startCopy({ QString::number(i) }));
    // Longer than a start used to wait for its answer.
    QTest::qWait(6000);
    QCOMPARE(::kill(pid_t(running->processId()), SIGCONT), 0);
    for (QProcess* start : starts)
        verifyEndsQuietly(start);
    QCOMPARE(running->state(), QProcess::Running);
#endif
}

// A running copy that takes no connection for a while, with its queue of
// waiting connections full: a start waits for room instead of giving up or
// taking over, and hands over once it is let in.
void tst_SingleInstance::startWaitsInAFullQueue()
{
#ifdef Q_OS_WIN
    QSKIP("a pipe has no queue of connections to fill");
#else
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(endpoint());
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    std::vector<int> fds{ server };
    const auto closeAll = qScopeGuard([&] {
        for (const int fd : fds)
            ::close(fd);
    });
    QCOMPARE(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    QCOMPARE(::listen(server, 0), 0);
    for (bool room = true; room;) {
        const int filler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        fds.push_back(filler);
        room = ::connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        QVERIFY(fds.size() < 100);
    }

    QProcess* start = startCopy({ u"a.txt"_s });
    QTest::qWait(1500);
    QCOMPARE(start->state(), QProcess::Running);
    // Room: the connections are taken one by one; the start's says what it came for.
    const QByteArray expected = TUniqueInstance::encodeMessage({ u"a.txt"_s });
    QByteArray received;
    QDeadlineTimer deadline(15000);
    while (received.size() < expected.size() && !deadline.hasExpired()) {
        pollfd waiting = { server, POLLIN, 0 };
        if (::poll(&waiting, 1, 200) <= 0)
            continue;
        const int connection = ::accept(server, nullptr, nullptr);
        fds.push_back(connection);
        received.clear();
        pollfd readable = { connection, POLLIN, 0 };
        char bytes[256];
        ssize_t got = 0;
        while (received.size() < expected.size() && ::poll(&readable, 1, 300) > 0
            && (got = ::read(connection, bytes, sizeof bytes)) > 0)
            received.append(bytes, qsizetype(got));
        if (received == expected)
            QCOMPARE(::write(connection, "\x06", 1), ssize_t(1));
    }
    QCOMPARE(received, expected);
    verifyEndsQuietly(start);
#endif
}

// More starts at once than the running copy reads or queues: the ones beyond
// wait their turn, connected and unanswered, and every message arrives.
void tst_SingleInstance::startsBeyondTheBoundsWait()
{
    // Nothing is taken from the queue until the test says so.
    Receiver running(3600 * 1000);
    QCOMPARE(running.guard.check({}), TUniqueInstance::Outcome::FirstCopy);
    const int total = int(TUniqueInstance::kMaxQueued + TUniqueInstance::kMaxClients + 4);
    std::vector<std::unique_ptr<QLocalSocket>> starts;
    for (int i = 0; i < total; ++i) {
        starts.push_back(std::make_unique<QLocalSocket>());
        starts.back()->connectToServer(endpoint());
        starts.back()->write(TUniqueInstance::encodeMessage({ QString::number(i) }));
    }
    auto answered = [&] {
        return std::count_if(
            starts.begin(), starts.end(), [](const auto& start) { return start->bytesAvailable() > 0; });
    };
    // Some starts are answered and end; the others stay waiting, none refused.
    QTRY_VERIFY(answered() > 0);
    QTest::qWait(500);
    QVERIFY2(answered() < total, "every start was answered while the window took no message");
    for (const auto& start : starts)
        QVERIFY(start->bytesAvailable() > 0 || start->state() == QLocalSocket::ConnectedState);

    running.guard.setUpdateInterval(5);
    QTRY_COMPARE(running.calls.size(), std::size_t(total));
    QCOMPARE(answered(), total);
    QStringList received;
    for (const Receiver::Call& call : running.calls)
        received += call.parameters;
    received.sort();
    QStringList sent;
    for (int i = 0; i < total; ++i)
        sent << QString::number(i);
    sent.sort();
    QCOMPARE(received, sent);
}

// Local programs that connect and say nothing hold the running copy's places
// only until they are cut off; a real start meanwhile waits and gets through.
void tst_SingleInstance::idleClientsDoNotKeepStartsOut()
{
    QProcess* running = startRunningCopy();
    std::vector<std::unique_ptr<QLocalSocket>> idle;
    for (qsizetype i = 0; i < TUniqueInstance::kMaxClients; ++i) {
        idle.push_back(std::make_unique<QLocalSocket>());
        idle.back()->connectToServer(endpoint());
        QVERIFY(idle.back()->waitForConnected(5000));
    }
    // Long enough for the running copy to have taken all of them up.
    QTest::qWait(500);
    QProcess* start = startCopy({ u"a.txt"_s });
    verifyEndsQuietly(start);
    for (const auto& client : idle)
        QTRY_COMPARE(client->state(), QLocalSocket::UnconnectedState);
    QCOMPARE(running->state(), QProcess::Running);
}

void tst_SingleInstance::waitingClientsDoNotDelayAStart_data()
{
    // Connections that wait, beyond the ones that fill the running copy's
    // places, each made in one of these ways.
    QTest::addColumn<int>("idle");
    QTest::addColumn<int>("gone");
    QTest::addColumn<int>("stalled");
    QTest::addColumn<int>("goneWhole");

    QTest::newRow("forty idle") << 40 << 0 << 0 << 0;
    QTest::newRow("forty gone before being taken up") << 0 << 40 << 0 << 0;
    QTest::newRow("forty stalled in their message") << 0 << 0 << 40 << 0;
    QTest::newRow("gone after a whole message") << 0 << 0 << 0 << 4;
    QTest::newRow("all kinds") << 20 << 20 << 20 << 4;
}

// Many connections wait and none of them will send a whole message: a real
// start connecting behind them is still served at once, far within the time
// a start waits before it gives up.
void tst_SingleInstance::waitingClientsDoNotDelayAStart()
{
    QFETCH(int, idle);
    QFETCH(int, gone);
    QFETCH(int, stalled);
    QFETCH(int, goneWhole);

    // Messages are passed on as soon as they are queued.
    Receiver running(10);
    QCOMPARE(running.guard.check({}), TUniqueInstance::Outcome::FirstCopy);
    std::vector<std::unique_ptr<QLocalSocket>> clients;
    auto connectClient = [&](const QByteArray& bytes) -> QLocalSocket* {
        clients.push_back(std::make_unique<QLocalSocket>());
        QLocalSocket* client = clients.back().get();
        client->connectToServer(endpoint());
        if (!client->waitForConnected(5000))
            return nullptr;
        // The running copy takes connections up and reads them from its event
        // loop, which is this one: a pipe takes a write only once it is read.
        client->write(bytes);
        if (!QTest::qWaitFor([&] { return client->bytesToWrite() == 0; }, 5000))
            return nullptr;
        QCoreApplication::processEvents();
        return client;
    };
    // The running copy's places, taken up by clients that say nothing.
    for (qsizetype i = 0; i < TUniqueInstance::kMaxClients; ++i)
        QVERIFY(connectClient({}));
    QTest::qWait(200);
    for (int i = 0; i < idle; ++i)
        QVERIFY(connectClient({}));
    for (int i = 0; i < stalled; ++i)
        QVERIFY(connectClient(header("TUI1", 1, 10) + "a.t"));
    for (int i = 0; i < gone; ++i) {
        QLocalSocket* client = connectClient(i % 2 ? "TUI"_ba : QByteArray());
        QVERIFY(client);
        client->abort();
    }
    for (int i = 0; i < goneWhole; ++i) {
        QLocalSocket* client = connectClient(TUniqueInstance::encodeMessage({ u"gone"_s }));
        QVERIFY(client);
        client->abort();
    }

    QElapsedTimer clock;
    clock.start();
    QProcess* start = startCopy({ u"a.txt"_s });
    verifyEndsQuietly(start);
    // A second start gives up after 30 s; these clients used to hold one up for
    // five seconds per eight of them.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(u"the start took %1 ms"_s.arg(clock.elapsed())));
    QTRY_COMPARE_WITH_TIMEOUT(running.calls.size(), std::size_t(1 + goneWhole), 5000);
    QStringList received;
    for (const Receiver::Call& call : running.calls)
        received += call.parameters;
    QCOMPARE(received.count(u"a.txt"_s), 1);
    QCOMPARE(received.count(u"gone"_s), goneWhole);
}

void tst_SingleInstance::garbageIsDropped_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("text") << "hello, Varnel\n"_ba;
    QTest::newRow("wrong magic") << header("XUI1", 0, 0);
    QTest::newRow("negative count") << header("TUI1", -1, 0);
    QTest::newRow("count beyond the body") << header("TUI1", 3, 2) + "a\r";
    QTest::newRow("body over the bound") << header("TUI1", 1, quint32(TUniqueInstance::kMaxBody + 1));
    QTest::newRow("largest length") << header("TUI1", 1, 0xFFFFFFFF);
    // Cut off by the running copy's timeout for a client that stalls.
    QTest::newRow("truncated body") << header("TUI1", 1, 10) + "a.t";
    QTest::newRow("truncated header") << "TUI"_ba;
    QTest::newRow("more carriage returns than the count") << header("TUI1", 1, 4) + "a\rb\r";
    QTest::newRow("not UTF-8") << header("TUI1", 1, 2) + "\xFF\r";
}

void tst_SingleInstance::decodeMessage_data()
{
    using Status = TUniqueInstance::Decoded::Status;
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("arguments");

    const QByteArray two = TUniqueInstance::encodeMessage({ u"a.txt"_s, u"b.txt"_s });
    QTest::newRow("nothing yet") << QByteArray() << int(Status::Incomplete) << QStringList();
    QTest::newRow("part of the magic") << "TU"_ba << int(Status::Incomplete) << QStringList();
    QTest::newRow("wrong magic, seen early") << "TX"_ba << int(Status::Malformed) << QStringList();
    QTest::newRow("header without body") << two.first(12) << int(Status::Incomplete) << QStringList();
    QTest::newRow("one byte short") << two.chopped(1) << int(Status::Incomplete) << QStringList();
    QTest::newRow("two arguments") << two << int(Status::Complete) << QStringList({ u"a.txt"_s, u"b.txt"_s });
    QTest::newRow("bytes after the message")
        << two + "TUI1" << int(Status::Complete) << QStringList({ u"a.txt"_s, u"b.txt"_s });
    QTest::newRow("no arguments") << TUniqueInstance::encodeMessage({}) << int(Status::Complete) << QStringList();
    QTest::newRow("empty and non-ASCII arguments")
        << TUniqueInstance::encodeMessage({ QString(), u"日本.txt"_s }) << int(Status::Complete)
        << QStringList({ QString(), u"日本.txt"_s });
    QTest::newRow("negative count") << header("TUI1", -1, 0) << int(Status::Malformed) << QStringList();
    QTest::newRow("body over the bound") << header("TUI1", 0, quint32(TUniqueInstance::kMaxBody + 1))
                                         << int(Status::Malformed) << QStringList();
    QTest::newRow("count beyond the length") << header("TUI1", 3, 2) << int(Status::Malformed) << QStringList();
    QTest::newRow("fewer carriage returns than the count")
        << header("TUI1", 2, 4) + "a\rbc" << int(Status::Malformed) << QStringList();
    QTest::newRow("text after the last carriage return")
        << header("TUI1", 1, 4) + "a\rbc" << int(Status::Malformed) << QStringList();
    QTest::newRow("not UTF-8") << header("TUI1", 1, 2) + "\xC3\r" << int(Status::Malformed) << QStringList();
    QTest::newRow("leading U+FEFF kept, every argument") << header("TUI1", 3, 14)
            + "\xEF\xBB\xBF\r\xEF\xBB\xBF"
              "a\rb\xEF\xBB\xBF\r" << int(Status::Complete)
                                                         << QStringList({ u"\uFEFF"_s, u"\uFEFFa"_s, u"b\uFEFF"_s });
}

void tst_SingleInstance::decodeMessage()
{
    QFETCH(QByteArray, received);
    QFETCH(int, status);
    QFETCH(QStringList, arguments);

    const TUniqueInstance::Decoded decoded = TUniqueInstance::decodeMessage(received);
    QCOMPARE(int(decoded.status), status);
    QCOMPARE(decoded.arguments, arguments);
}

void tst_SingleInstance::garbageIsDropped()
{
    QFETCH(QByteArray, bytes);
    QProcess* running = startRunningCopy();

    QLocalSocket socket;
    socket.connectToServer(endpoint());
    QVERIFY(socket.waitForConnected(5000));
    socket.write(bytes);
    QVERIFY(socket.waitForBytesWritten(5000));
    QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QLocalSocket::UnconnectedState, 15000);
    QCOMPARE(socket.readAll(), QByteArray());

    QCOMPARE(running->state(), QProcess::Running);
    verifyEndsQuietly(startCopy({ u"a.txt"_s }));
    QCOMPARE(running->state(), QProcess::Running);
}

void tst_SingleInstance::releaseWithClientsConnected()
{
    // Closing the window while other starts are still connected.
    Receiver running;
    QCOMPARE(running.guard.check({}), TUniqueInstance::Outcome::FirstCopy);
    QLocalSocket stalled;
    QLocalSocket complete;
    stalled.connectToServer(endpoint());
    complete.connectToServer(endpoint());
    QVERIFY(stalled.waitForConnected(5000) && complete.waitForConnected(5000));
    stalled.write("TUI");
    complete.write(TUniqueInstance::encodeMessage({ u"a.txt"_s }));
    QTRY_COMPARE(complete.bytesAvailable(), 1);
    running.guard.release();
    QVERIFY(!endpointAnswers());
    QTRY_COMPARE(stalled.state(), QLocalSocket::UnconnectedState);
    QTest::qWait(1200);
    // The queued message went with the endpoint.
    QCOMPARE(running.calls.size(), std::size_t(0));
}

void tst_SingleInstance::noPrivateFolder_data()
{
    // XDG_RUNTIME_DIR for the copies (empty: unset), and what stands where
    // Qt's fallback folder goes. The shared folder is taken by a file.
    QTest::addColumn<QString>("runtime");
    QTest::addColumn<QString>("fallback");

    QTest::newRow("unset, fallback a file") << QString() << u"file"_s;
    QTest::newRow("unset, fallback a link to a private folder") << QString() << u"link"_s;
    QTest::newRow("unset, fallback another user's") << QString() << u"foreign"_s;
    QTest::newRow("relative, fallback a file") << u"scratch/run"_s << u"file"_s;
    // QDir::tempPath() is then empty, and the fallback would lie at the root.
    QTest::newRow("unset, no temporary folder") << QString() << u"no temporary folder"_s;
}

void tst_SingleInstance::noPrivateFolder()
{
#ifdef Q_OS_WIN
    QSKIP("the runtime folder is a POSIX matter");
#else
    QFETCH(QString, runtime);
    QFETCH(QString, fallback);
    if (fallback == u"foreign"_s && ::geteuid() != 0)
        QSKIP("only root can give a folder to another user");

    const QString scratch = m_dir->filePath(u"scratch"_s);
    QString temp = scratch + u"/tmp"_s;
    QVERIFY(QDir().mkpath(temp));
    const QString shared = sharedFolderIn(scratch);
    QVERIFY(TestFiles::writeFile(shared, "taken").size() > 0);
    const QString fallbackPath = temp + u"/runtime-"_s + userName();
    // Qt's own start-up makes its fallback folder, at the root when there is no
    // temporary folder; the program must not take it. Removed again after the test.
    const QString atRoot = u"/runtime-"_s + userName();
    const bool wasAtRoot = QFileInfo::exists(atRoot);
    const auto removeAtRoot = qScopeGuard([&] {
        if (!wasAtRoot)
            QDir().rmdir(atRoot);
    });
    if (fallback == u"no temporary folder"_s)
        temp = scratch + u"/missing"_s;
    else
        plant(fallbackPath, fallback, scratch + u"/private"_s);

    QProcessEnvironment environment = copyEnvironment();
    environment.insert(u"VARNEL_TEST_TMP"_s, scratch);
    environment.remove(u"XDG_RUNTIME_DIR"_s);
    environment.insert(u"TMPDIR"_s, temp);
    if (!runtime.isEmpty()) {
        // A private folder by that name below the copies' working folder: a
        // relative name still does not count.
        QVERIFY(QDir().mkdir(m_dir->filePath(runtime), kPrivateMode));
        environment.insert(u"XDG_RUNTIME_DIR"_s, runtime);
    }
    const QStringList before = entriesBelow(scratch);

    const std::vector<QProcess*> copies{ startCopy({}, environment), startCopy({}, environment) };
    for (QProcess* copy : copies) {
        copy->setReadChannel(QProcess::StandardError);
        QTRY_VERIFY_WITH_TIMEOUT(copy->canReadLine() || copy->state() == QProcess::NotRunning, 20000);
    }
    // Time for a second start to have ended, had it found the first.
    QTest::qWait(1000);
    for (QProcess* copy : copies) {
        QCOMPARE(copy->state(), QProcess::Running);
        const QList<QByteArray> lines = guardLines(copy);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(
                     "Varnel: no private runtime folder (cannot use " + QFile::encodeName(shared) + " (not a folder), ")
                && lines[0].endsWith("running without a single-instance guard"),
            lines[0].constData());
    }
    QCOMPARE(entriesBelow(scratch), before);
    QCOMPARE(endpointsIn(u"/"_s), QStringList());
    QCOMPARE(endpointsIn(m_dir->path()), QStringList());
    QCOMPARE(endpointsIn(QDir::tempPath()), QStringList());
#endif
}

void tst_SingleInstance::plantedSharedFolder_data()
{
    // What another user (or a mistake) left where the shared folder goes, and
    // the reason a copy gives for not using it.
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QByteArray>("reason");

    QTest::newRow("a link to a private folder") << u"link"_s << "a symbolic link"_ba;
    QTest::newRow("another user's folder") << u"foreign"_s << "owned by another user"_ba;
    QTest::newRow("a folder open to others") << u"open"_s << "open to other users"_ba;
    QTest::newRow("a file") << u"file"_s << "not a folder"_ba;
}

// The shared folder cannot be used: a copy says so once and finds the others
// where it did before, in the runtime folder; nothing is made in or through
// what was planted.
void tst_SingleInstance::plantedSharedFolder()
{
#ifdef Q_OS_WIN
    QSKIP("the shared folder is a POSIX matter");
#else
    QFETCH(QString, planted);
    QFETCH(QByteArray, reason);
    if (planted == u"foreign"_s && ::geteuid() != 0)
        QSKIP("only root can give a folder to another user");

    const QString base = m_dir->filePath(u"tmp"_s);
    QVERIFY(QDir().mkdir(base));
    const QString shared = sharedFolderIn(base);
    const QString target = m_dir->filePath(u"target"_s);
    plant(shared, planted, target);
    const QString runtime = m_dir->filePath(u"run"_s);
    QVERIFY(QDir().mkdir(runtime, kPrivateMode));
    QProcessEnvironment environment = copyEnvironment();
    environment.insert(u"VARNEL_TEST_TMP"_s, base);
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime);
    const QStringList before = entriesBelow(m_dir->filePath(u"tmp"_s)) + entriesBelow(target);

    QProcess* running = startCopy({}, environment);
    QTRY_VERIFY_WITH_TIMEOUT(!endpointsIn(runtime).isEmpty() || running->state() == QProcess::NotRunning, 20000);
    QProcess* second = startCopy({ u"a.txt"_s }, environment);
    QTRY_COMPARE_WITH_TIMEOUT(second->state(), QProcess::NotRunning, 15000);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(running->state(), QProcess::Running);
    const QByteArray line = "Varnel: cannot use " + QFile::encodeName(shared) + " (" + reason
        + "); copies of the program started in another environment do not see this one";
    QCOMPARE(guardLines(running), QList<QByteArray>({ line }));
    QCOMPARE(guardLines(second), QList<QByteArray>({ line }));
    QCOMPARE(entriesBelow(m_dir->filePath(u"tmp"_s)) + entriesBelow(target), before);
#endif
}

void tst_SingleInstance::sharedFolderIsMade()
{
#ifdef Q_OS_WIN
    QSKIP("the shared folder is a POSIX matter");
#else
    const QString base = m_dir->filePath(u"tmp"_s);
    QVERIFY(QDir().mkdir(base));
    QProcessEnvironment environment = copyEnvironment();
    environment.insert(u"VARNEL_TEST_TMP"_s, base);
    const QString folder = sharedFolderIn(base);
    TUniqueInstance guard(nullptr);
    guard.setIdentifier(kIdentifier);
    const QString socket = folder + u'/' + guard.endpointName();

    QProcess* running = startCopy({}, environment);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket) || running->state() == QProcess::NotRunning, 20000);
    QCOMPARE(running->state(), QProcess::Running);
    struct stat status = {};
    QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &status), 0);
    QVERIFY(S_ISDIR(status.st_mode));
    QCOMPARE(status.st_mode & 07777, mode_t(0700));
    QCOMPARE(status.st_uid, ::geteuid());
    // The start's lock writes nothing.
    QCOMPARE(QFileInfo(folder + u'/' + guard.endpointName() + u".flock"_s).size(), 0);

    QProcess* second = startCopy({ u"a.txt"_s }, environment);
    verifyEndsQuietly(second);
    QCOMPARE(running->state(), QProcess::Running);
    QCOMPARE(guardLines(running), QList<QByteArray>());
#endif
}

// A copy started in a login session and one started without XDG_RUNTIME_DIR
// (su, sudo, cron) are copies of the same user: the second hands over to the
// first, and a job of one keeps out of what a job of the other has yet to read.
void tst_SingleInstance::twoEnvironmentsSeeEachOther()
{
#ifdef Q_OS_WIN
    QSKIP("the environment has no say in the folder there");
#else
    const QString runtime = m_dir->filePath(u"run"_s);
    QVERIFY(QDir().mkdir(runtime, kPrivateMode));
    QProcessEnvironment desktop = copyEnvironment();
    desktop.insert(u"XDG_RUNTIME_DIR"_s, runtime);
    QProcessEnvironment bare = copyEnvironment();
    bare.remove(u"XDG_RUNTIME_DIR"_s);
    bare.insert(u"TMPDIR"_s, m_dir->path());

    for (const auto& [first, second] : { std::pair(desktop, bare), std::pair(bare, desktop) }) {
        QProcess* running = startCopy({}, first);
        QTRY_VERIFY_WITH_TIMEOUT(endpointAnswers() || running->state() == QProcess::NotRunning, 20000);
        QProcess* start = startCopy({ u"a.txt"_s }, second);
        QTRY_COMPARE_WITH_TIMEOUT(start->state(), QProcess::NotRunning, 15000);
        QCOMPARE(start->exitCode(), 0);
        // Qt notes the missing XDG_RUNTIME_DIR; the program has nothing to say.
        QCOMPARE(guardLines(start), QList<QByteArray>());
        QCOMPARE(running->state(), QProcess::Running);
        running->kill();
        QVERIFY(running->waitForFinished(5000));
    }

    const QString a = TestFiles::writeFile(m_dir->filePath(u"a"_s), "AAA");
    const QString gate = TestGate::makeGate(m_dir->filePath(u"gate"_s));
    const QString c = TestFiles::writeFile(m_dir->filePath(u"c"_s), "CCC");
    const QString x = TestFiles::writeFile(m_dir->filePath(u"x"_s), "XXX");
    QProcess* first = startJob(runtime, m_dir->filePath(u"out"_s), { a, gate, c });
    QVERIFY(TestGate::waitForArrival(gate));
    QProcess* second = startJob(QString(), c, { x });
    QVERIFY(second->waitForFinished(30000));
    QCOMPARE(second->exitCode(), 1);
    QCOMPARE(second->readAllStandardOutput(),
        "Concatenation failed: " + c.toUtf8() + ": the file is an input that a running job has yet to read\n");
    QCOMPARE(TestFiles::readFile(c), QByteArray("CCC"));
    QVERIFY(TestGate::openGate(gate));
    QVERIFY(first->waitForFinished(30000));
    QCOMPARE(first->exitCode(), 0);
    QCOMPARE(TestFiles::readFile(m_dir->filePath(u"out"_s)), QByteArray("AAACCC"));
#endif
}

// A start holds its lock for milliseconds; one killed while it holds it keeps
// no later start waiting.
void tst_SingleInstance::startLockIsDroppedWithItsHolder()
{
#ifdef Q_OS_WIN
    QSKIP("the lock there is Qt's lock file");
#else
    TUniqueInstance guard(nullptr);
    guard.setIdentifier(kIdentifier);
    const QString lock = TUniqueInstance::privateFolder() + u'/' + guard.endpointName() + u".flock"_s;
    // One process that takes the lock and keeps it until it is killed.
    QProcess holder;
    holder.start(u"/bin/sh"_s, { u"-c"_s, u"exec 9>>\"$0\" && flock 9 && echo held && exec sleep 600"_s, lock });
    QVERIFY(holder.waitForStarted());
    QVERIFY(holder.waitForReadyRead(10000));
    // Held: a start waits for it.
    QProcess* waiting = startCopy();
    QTest::qWait(1500);
    QCOMPARE(waiting->state(), QProcess::Running);
    QVERIFY(!endpointAnswers());

    ::kill(pid_t(holder.processId()), SIGKILL);
    QVERIFY(holder.waitForFinished(5000));
    QTRY_VERIFY_WITH_TIMEOUT(endpointAnswers(), 10000);
    QCOMPARE(waiting->state(), QProcess::Running);
    verifyEndsQuietly(startCopy({ u"a.txt"_s }));
#endif
}

// The release before this one took a QLockFile by another name around its
// connect-or-listen: beside this release neither keeps the other's start waiting.
void tst_SingleInstance::earlierReleaseBesideThisOne()
{
#ifdef Q_OS_WIN
    QSKIP("the lock file there is as it was");
#else
    TUniqueInstance guard(nullptr);
    guard.setIdentifier(kIdentifier);
    const QString folder = TUniqueInstance::privateFolder();
    QLockFile earlier(folder + u'/' + guard.endpointName() + u".lock"_s);
    earlier.setStaleLockTime(0);
    // An earlier release's start, in the middle of its claim.
    QVERIFY(earlier.tryLock(0));
    QProcess* running = startRunningCopy();
    QCOMPARE(running->state(), QProcess::Running);
    earlier.unlock();
    // What this release leaves in the folder keeps an earlier one's start from nothing.
    QVERIFY(earlier.tryLock(0));
    earlier.unlock();
    verifyEndsQuietly(startCopy({ u"a.txt"_s }));
    QCOMPARE(guardLines(running), QList<QByteArray>());
#endif
}

// Pipe names are one namespace for the whole machine: a copy in another
// desktop session, or one listening on the bare endpoint name, is not the
// running copy of this user's session.
void tst_SingleInstance::otherSessionsAreNotReached()
{
#ifndef Q_OS_WIN
    QSKIP("the runtime folder keeps users apart there");
#else
    DWORD session = 0;
    QVERIFY(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    const QString name = endpoint();
    const QString suffix = u'_' + QString::number(session);
    QVERIFY2(
        name.startsWith(u"tuniqueinstance_"_s + kIdentifier + u"_S-1-"_s) && name.endsWith(suffix), qPrintable(name));

    QLocalServer bare;
    QLocalServer otherSession;
    QVERIFY(bare.listen(u"tuniqueinstance_"_s + kIdentifier));
    QVERIFY(otherSession.listen(name.left(name.size() - suffix.size()) + u'_' + QString::number(session + 1)));
    QProcess* copy = startRunningCopy();
    QCOMPARE(copy->state(), QProcess::Running);
    QVERIFY(endpointAnswers());
    QVERIFY(!bare.hasPendingConnections());
    QVERIFY(!otherSession.hasPendingConnections());
    verifyEndsQuietly(startCopy({ u"a.txt"_s }));
    QCOMPARE(copy->state(), QProcess::Running);
#endif
}

// `--job <base> <runtime> <output> <inputs...>`: a job listed where a copy of
// the program lists it whose VARNEL_TEST_TMP is `base` and XDG_RUNTIME_DIR
// `runtime` (empty: unset). It stops at the gates among its inputs, writes its
// last status text on standard output, and ends with 0 when it finished.
int jobMain(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 5)
        return 2;
    qputenv("VARNEL_TEST_TMP", QFile::encodeName(arguments[2]));
    if (arguments[3].isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(arguments[3]));
    varnel::setSharedJobFolder(TUniqueInstance::privateFolder().toStdString());
    TestGate::install();

    struct LastStatus final : varnel::ConcatReporter
    {
        void reportProgress(std::int32_t, std::int32_t) override { }
        void reportStatus(const std::string& text) override { last = text; }
        std::string last;
    } reporter;
    std::vector<std::string> inputs;
    for (const QString& input : arguments.mid(5))
        inputs.push_back(input.toStdString());
    const bool finished = varnel::runConcatJob(inputs, arguments[4].toStdString(), reporter);
    std::printf("%s\n", reporter.last.c_str());
    return finished ? 0 : 1;
}

int main(int argc, char* argv[])
{
    if (argc >= 2 && qstrcmp(argv[1], "--job") == 0)
        return jobMain(argc, argv);
    TApplication application(argc, argv);
    tst_SingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
