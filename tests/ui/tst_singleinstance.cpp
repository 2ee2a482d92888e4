#include "FileListModel.h"
#include "FileListView.h"
#include "TApplication.h"
#include "TUniqueInstance.h"
#include "uMain.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>
#include <vector>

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

    Receiver()
    {
        guard.setIdentifier(kIdentifier);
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
    void garbageIsDropped_data();
    void garbageIsDropped();
    void releaseWithClientsConnected();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_executable;
    QString m_home;
    std::vector<std::unique_ptr<QProcess>> m_copies;

    QString endpoint() const;
    QProcess* startCopy(const QStringList& arguments = {});
    QProcess* startRunningCopy();
    void verifyEndsQuietly(QProcess* copy);
};

void tst_SingleInstance::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // A copy of the program of its own, so its session file lands here.
    m_executable = m_dir->filePath(u"Varnel"_s);
    QVERIFY(QFile::copy(QStringLiteral(VARNEL_EXECUTABLE), m_executable));
    m_home = m_dir->filePath(u"home"_s);
    QVERIFY(QDir().mkpath(m_home));
    QVERIFY(!QFile::exists(endpoint()));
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

QProcess* tst_SingleInstance::startCopy(const QStringList& arguments)
{
    auto copy = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"HOME"_s, m_home);
    copy->setProcessEnvironment(environment);
    copy->setProgram(m_executable);
    copy->setArguments(arguments);
    copy->start();
    m_copies.push_back(std::move(copy));
    return m_copies.back().get();
}

QProcess* tst_SingleInstance::startRunningCopy()
{
    QProcess* copy = startCopy();
    if (!QTest::qWaitFor([&] { return QFile::exists(endpoint()) || copy->state() == QProcess::NotRunning; }, 10000))
        qWarning("the first copy made no endpoint");
    return copy;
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
    QVERIFY(form.UniqueInstance1()->isListening());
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
                .arg(m_home)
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
    QVERIFY(QFile::exists(endpoint()));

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
    QVERIFY(!running.guard.isListening());
    QTRY_COMPARE(stalled.state(), QLocalSocket::UnconnectedState);
    QTest::qWait(1200);
    // The queued message went with the endpoint.
    QCOMPARE(running.calls.size(), std::size_t(0));
}

int main(int argc, char* argv[])
{
    TApplication application(argc, argv);
    tst_SingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
