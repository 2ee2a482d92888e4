#include "SharedJobs.h"
#include "TApplication.h"
#include "TFileDialog.h"
#include "TUniqueInstance.h"
#include "TestFiles.h"
#include "TestGate.h"
#include "uMain.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using TestFiles::readFile;
using TestFiles::writeFile;
using TestGate::makeGate;
using TestGate::openGate;

namespace {

void say(const QString& line)
{
    std::printf("%s\n", qUtf8Printable(line));
    std::fflush(stdout);
}

// While `action` runs the system makes no new thread or process for this one,
// as when the user's process limit is full. Root is not held to that limit:
// the process's real user then becomes one that owns nothing, and this thread
// gives up the capabilities that lift the limit; it still reaches its files as
// root. All is put back afterwards: Qt's drawing waits for ever for helper
// threads that the system did not make.
bool withoutNewThreads(const std::function<void()>& action)
{
    __user_cap_header_struct header = { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct capabilities[2] = {};
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NPROC, &limit) != 0)
        return false;
    const rlimit previous = limit;
    // Where the user cannot be changed (root of a user namespace that maps no
    // other), the limit already holds for that root.
    constexpr uid_t kUnusedUser = 65534;
    const bool root = ::geteuid() == 0 && ::syscall(SYS_capget, &header, capabilities) == 0
        && ::setresuid(kUnusedUser, uid_t(-1), uid_t(-1)) == 0;
    if (root) {
        __user_cap_data_struct limited[2] = { capabilities[0], capabilities[1] };
        for (const int capability : { CAP_SYS_RESOURCE, CAP_SYS_ADMIN })
            limited[capability / 32].effective &= ~(1u << (capability % 32));
        if (::syscall(SYS_capset, &header, limited) != 0)
            return false;
    }
    limit.rlim_cur = 0;
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0)
        return false;
    action();
    return ::setrlimit(RLIMIT_NPROC, &previous) == 0
        && (!root || (::syscall(SYS_capset, &header, capabilities) == 0 && ::setresuid(0, uid_t(-1), uid_t(-1)) == 0));
}

// The program as main() starts it, with the choices of its dialogs made in
// advance: `--child <session file> <output> <inputs...>`. It starts one job at
// once and tells its parent on standard output what the user would see: every
// status text, each failure box that comes up, and "dialog" when a modal
// dialog is up. From standard input it takes "quit" (the Quit command),
// "select" (Select Files, which opens the real file dialog now),
// "close-boxes" (OK in every failure box), "clear" (Clear Entries) and
// "job <output>|<input>|..." (a second job, through Select Files and Concatenate).
// With `--child-without-threads` the system makes no thread for the job; with
// `--child-without-threads-closing` the window closes too, before the job's
// failure can be shown in it.
int childMain(int argc, char** argv)
{
    const bool closing = qstrcmp(argv[1], "--child-without-threads-closing") == 0;
    const bool withoutThreads = closing || qstrcmp(argv[1], "--child-without-threads") == 0;
    TApplication application(argc, argv);
    application.quitOnSignals();
    varnel::setSharedJobFolder(TUniqueInstance::privateFolder().toStdString());
    // A child has a runtime folder of its own (TestIsolation); a test that
    // starts a second copy beside it gives that copy the same one.
    say(u"runtime "_s + qEnvironmentVariable("VARNEL_TEST_TMP"));
    const QStringList arguments = application.arguments();
    TMainForm::setSessionFileName(arguments.at(2));
    TMainForm form;
    QObject::connect(form.SB1(), &QStatusBar::messageChanged, [](const QString& text) { say(u"status "_s + text); });
    form.OD1()->setNextChoice(arguments.mid(4));
    form.findChild<QAction*>(u"MMSelectFiles"_s)->trigger();
    form.SD1()->setNextChoice({ arguments.at(3) });
    QTimer::singleShot(0, &form, [&form, withoutThreads, closing] {
        QAction* concatenate = form.findChild<QAction*>(u"MMConcatFiles"_s);
        if (!withoutThreads)
            concatenate->trigger();
        else if (!withoutNewThreads([concatenate] { concatenate->trigger(); }))
            qFatal("cannot fill the process limit");
        if (closing)
            form.findChild<QAction*>(u"MMMenuQuit"_s)->trigger();
    });

    auto failureBoxes = [] {
        QList<QMessageBox*> boxes;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->isVisible() && box->objectName() == u"JobFailedMessageBox"_s)
                boxes << box;
        }
        return boxes;
    };
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && !modal->property("announced").toBool()) {
            modal->setProperty("announced", true);
            say(u"dialog"_s);
        }
        for (QMessageBox* box : failureBoxes()) {
            if (!box->property("announced").toBool()) {
                box->setProperty("announced", true);
                say(u"box "_s + box->text());
            }
        }
    });
    watch.start(20);

    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char bytes[256];
        const ssize_t count = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (count <= 0) {
            commands.setEnabled(false);
            return;
        }
        pending.append(bytes, count);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray command = pending.left(end);
            pending.remove(0, end + 1);
            if (command == "quit") {
                form.findChild<QAction*>(u"MMMenuQuit"_s)->trigger();
                say(u"closed"_s);
            } else if (command == "select") {
                QTimer::singleShot(0, &form, [&form] { form.findChild<QAction*>(u"MMSelectFiles"_s)->trigger(); });
            } else if (command == "close-boxes") {
                for (QMessageBox* box : failureBoxes())
                    box->button(QMessageBox::Ok)->click();
            } else if (command == "clear") {
                form.findChild<QAction*>(u"MMClearItems"_s)->trigger();
            } else if (command.startsWith("job ")) {
                const QStringList paths = QString::fromUtf8(command.mid(4)).split(u'|');
                form.OD1()->setNextChoice(paths.mid(1));
                form.findChild<QAction*>(u"MMSelectFiles"_s)->trigger();
                form.SD1()->setNextChoice({ paths.at(0) });
                form.findChild<QAction*>(u"MMConcatFiles"_s)->trigger();
            }
        }
    });
    return application.Run(form);
}

} // namespace

class tst_Shutdown : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void signalClosesTheWindow_data();
    void signalClosesTheWindow();
    void signalDuringHandOver_data();
    void signalDuringHandOver();
    void signalLetsTheJobFinish_data();
    void signalLetsTheJobFinish();
    void oneRequestToEnd_data();
    void oneRequestToEnd();
    void threadCannotStart_data();
    void threadCannotStart();
    void failureAfterClose_data();
    void failureAfterClose();
    void closedCopysJobKeepsItsInputs_data();
    void closedCopysJobKeepsItsInputs();
    void failureReplacedByAnotherJob_data();
    void failureReplacedByAnotherJob();
    void displayLossLetsTheJobFinish_data();
    void displayLossLetsTheJobFinish();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    QStringList m_lines;

    QString endpoint() const;
    QProcess* startProgram();
    QProcess* startChild(const QStringList& inputs,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
        const QString& mode = QStringLiteral("--child"));
    bool waitForLine(const QString& line, int timeoutMs = 10000);
    void tell(const QByteArray& command);
    void signalUntilEnded(int signal);
    static QString startDisplay(QProcess& server);
};

void tst_Shutdown::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_lines.clear();
}

void tst_Shutdown::cleanup()
{
    if (m_process) {
        m_process->kill();
        m_process->waitForFinished(5000);
        m_process.reset();
    }
    QLocalServer::removeServer(endpoint());
}

QString tst_Shutdown::endpoint() const
{
    TUniqueInstance guard(nullptr);
    guard.setIdentifier(u"{0E16336C-3DC3-4074-8057-83D96A24954A}"_s);
    return guard.serverName();
}

// The real program, in a folder of its own so its session file lands there; it
// shares this test's runtime folder, so its endpoint is endpoint().
QProcess* tst_Shutdown::startProgram()
{
    const QString executable = m_dir->filePath(u"Varnel"_s);
    if (!QFile::copy(QStringLiteral(VARNEL_EXECUTABLE), executable))
        qFatal("cannot copy the program");
    m_process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, m_dir->path());
    m_process->setProcessEnvironment(environment);
    m_process->start(executable, {});
    return m_process.get();
}

QProcess* tst_Shutdown::startChild(
    const QStringList& inputs, const QProcessEnvironment& environment, const QString& mode)
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(environment);
    m_process->start(QCoreApplication::applicationFilePath(),
        QStringList{ mode, m_dir->filePath(u"Varnel.xml"_s), m_dir->filePath(u"out.txt"_s) } + inputs);
    return m_process.get();
}

// Reads the child's reports until `line` has come; all of them stay in m_lines.
bool tst_Shutdown::waitForLine(const QString& line, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        while (m_process->canReadLine())
            m_lines << QString::fromUtf8(m_process->readLine()).chopped(1);
        if (m_lines.contains(line))
            return true;
        if (deadline.hasExpired() || !m_process->waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
}

void tst_Shutdown::tell(const QByteArray& command)
{
    m_process->write(command + '\n');
    m_process->waitForBytesWritten(5000);
}

// Signals a process that keeps running after the first signal until it has
// ended. Signals that come before the first has been handled count as one.
void tst_Shutdown::signalUntilEnded(int signal)
{
    const auto pid = static_cast<pid_t>(m_process->processId());
    for (int attempt = 0; attempt < 100 && m_process->state() != QProcess::NotRunning; ++attempt) {
        ::kill(pid, signal);
        m_process->waitForFinished(100);
    }
}

void tst_Shutdown::signalClosesTheWindow_data()
{
    QTest::addColumn<int>("signal");

    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void tst_Shutdown::signalClosesTheWindow()
{
    QFETCH(int, signal);
    QProcess* program = startProgram();
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(endpoint()); }, 10000));

    ::kill(static_cast<pid_t>(program->processId()), signal);
    QVERIFY(program->waitForFinished(10000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    QCOMPARE(program->readAllStandardError(), QByteArray());
    // As after Quit: the session is saved and the endpoint is gone.
    QVERIFY(readFile(m_dir->filePath(u"Varnel.xml"_s)).contains("<MainForm "));
    QVERIFY(!QFile::exists(endpoint()));
}

void tst_Shutdown::signalDuringHandOver_data()
{
    QTest::addColumn<bool>("twice");

    QTest::newRow("one signal") << false;
    QTest::newRow("a second signal") << true;
}

// A second start that is still handing its arguments over: it never shows a window.
void tst_Shutdown::signalDuringHandOver()
{
    QFETCH(bool, twice);
    QLocalServer running;
    QVERIFY(running.listen(endpoint()));
    QProcess* second = startProgram();
    QVERIFY(running.waitForNewConnection(10000));
    QLocalSocket* socket = running.nextPendingConnection();
    const QByteArray message = TUniqueInstance::encodeMessage({});
    QByteArray received;
    while (received.size() < message.size() && socket->waitForReadyRead(5000))
        received += socket->readAll();
    QCOMPARE(received, message);

    if (twice) {
        signalUntilEnded(SIGTERM);
        QCOMPARE(second->state(), QProcess::NotRunning);
        QCOMPARE(second->exitStatus(), QProcess::CrashExit);
        return;
    }
    ::kill(static_cast<pid_t>(second->processId()), SIGTERM);
    QVERIFY(!second->waitForFinished(300));
    // The hand-over completes and the start ends as it would have.
    socket->write("\x06", 1);
    socket->flush();
    QVERIFY(second->waitForFinished(10000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(second->readAllStandardError(), QByteArray());
}

void tst_Shutdown::signalLetsTheJobFinish_data()
{
    QTest::addColumn<bool>("quitFirst");
    QTest::addColumn<bool>("dialogOpen");
    QTest::addColumn<bool>("twice");

    QTest::newRow("window open") << false << false << false;
    QTest::newRow("file dialog open") << false << true << false;
    QTest::newRow("window closed before") << true << false << false;
    QTest::newRow("a second signal") << false << false << true;
}

void tst_Shutdown::signalLetsTheJobFinish()
{
    QFETCH(bool, quitFirst);
    QFETCH(bool, dialogOpen);
    QFETCH(bool, twice);
    const QByteArray big(4 * 1024 * 1024, 'x');
    const QString a = writeFile(m_dir->filePath(u"a.txt"_s), big);
    const QString gate = makeGate(m_dir->filePath(u"gate"_s));
    const QString b = writeFile(m_dir->filePath(u"b.txt"_s), "end\n");
    const QString session = m_dir->filePath(u"Varnel.xml"_s);
    QProcess* child = startChild({ a, gate, b });
    QVERIFY(waitForLine(u"status Writing "_s + a));
    if (quitFirst) {
        tell("quit");
        QVERIFY(waitForLine(u"closed"_s));
    }
    if (dialogOpen) {
        // The user would cancel it to choose Quit; the signal does that too.
        tell("select");
        QVERIFY(waitForLine(u"dialog"_s));
    }
    if (!quitFirst)
        QVERIFY(!QFile::exists(session));

    if (twice) {
        signalUntilEnded(SIGTERM);
        QCOMPARE(child->state(), QProcess::NotRunning);
        QCOMPARE(child->exitStatus(), QProcess::CrashExit);
        return;
    }
    ::kill(static_cast<pid_t>(child->processId()), SIGTERM);
    // The window closes and saves the session; the job still waits at its gate.
    QTRY_VERIFY_WITH_TIMEOUT(readFile(session).contains("<MainForm "), 10000);
    QVERIFY(!child->waitForFinished(300));
    QVERIFY(openGate(gate));
    QVERIFY(child->waitForFinished(10000));
    QCOMPARE(child->exitStatus(), QProcess::NormalExit);
    QCOMPARE(child->exitCode(), 0);
    QCOMPARE(readFile(m_dir->filePath(u"out.txt"_s)), big + "end\n");
}

void tst_Shutdown::oneRequestToEnd_data()
{
    QTest::addColumn<QList<int>>("sent");
    // Sent back to back, as systemd stops a session, or each once the one
    // before has closed the window.
    QTest::addColumn<bool>("together");
    QTest::addColumn<bool>("cutShort");

    QTest::newRow("session stop: SIGTERM and SIGHUP") << QList<int>{ SIGTERM, SIGHUP } << true << false;
    QTest::newRow("SIGHUP and SIGTERM") << QList<int>{ SIGHUP, SIGTERM } << true << false;
    QTest::newRow("terminal closed: SIGHUP twice") << QList<int>{ SIGHUP, SIGHUP } << false << false;
    QTest::newRow("SIGHUP, then Ctrl+C twice") << QList<int>{ SIGHUP, SIGINT, SIGINT } << false << true;
    QTest::newRow("Ctrl+C twice") << QList<int>{ SIGINT, SIGINT } << false << true;
    QTest::newRow("SIGTERM, then Ctrl+C") << QList<int>{ SIGTERM, SIGINT } << false << true;
}

// Only a second SIGTERM or SIGINT cuts the job short, and then the program
// says which output is incomplete.
void tst_Shutdown::oneRequestToEnd()
{
    QFETCH(QList<int>, sent);
    QFETCH(bool, together);
    QFETCH(bool, cutShort);
    const QByteArray big(4 * 1024 * 1024, 'x');
    const QString a = writeFile(m_dir->filePath(u"a.txt"_s), big);
    const QString gate = makeGate(m_dir->filePath(u"gate"_s));
    const QString b = writeFile(m_dir->filePath(u"b.txt"_s), "end\n");
    const QString session = m_dir->filePath(u"Varnel.xml"_s);
    const QString output = m_dir->filePath(u"out.txt"_s);
    QProcess* child = startChild({ a, gate, b });
    QVERIFY(waitForLine(u"status Writing "_s + a));
    const auto pid = static_cast<pid_t>(child->processId());

    for (qsizetype k = 0; k < sent.size(); ++k) {
        ::kill(pid, sent.at(k));
        // A signal still pending when the same one comes again counts once.
        if (!together && k == 0)
            QTRY_VERIFY_WITH_TIMEOUT(readFile(session).contains("<MainForm "), 10000);
        else if (!together && k + 1 < sent.size())
            QTest::qWait(100);
    }
    if (cutShort) {
        QVERIFY(child->waitForFinished(10000));
        QCOMPARE(child->exitStatus(), QProcess::CrashExit);
        QCOMPARE(child->readAllStandardError(),
            "Varnel: " + output.toUtf8()
                + ": the file is incomplete: the program was ended before its job had finished\n");
        QCOMPARE(readFile(output), big);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(readFile(session).contains("<MainForm "), 10000);
    QVERIFY(!child->waitForFinished(300));
    QVERIFY(openGate(gate));
    QVERIFY(child->waitForFinished(10000));
    QCOMPARE(child->exitStatus(), QProcess::NormalExit);
    QCOMPARE(child->exitCode(), 0);
    QCOMPARE(child->readAllStandardError(), QByteArray());
    QCOMPARE(readFile(output), big + "end\n");
}

void tst_Shutdown::threadCannotStart_data()
{
    QTest::addColumn<bool>("windowGone");

    QTest::newRow("window open") << false;
    QTest::newRow("window closed meanwhile") << true;
}

// The user's process limit is full when the save dialog is confirmed: the job
// fails as any job fails, in the window or, once it has closed, on standard
// error and in a box of its own; and Quit ends the program.
void tst_Shutdown::threadCannotStart()
{
    QFETCH(bool, windowGone);
    const QString a = writeFile(m_dir->filePath(u"a.txt"_s), "AAA");
    const QString failure = u"Concatenation failed: the system could not start a thread for the job"_s;
    QProcess* child = startChild({ a }, QProcessEnvironment::systemEnvironment(),
        windowGone ? u"--child-without-threads-closing"_s : u"--child-without-threads"_s);
    if (windowGone) {
        QVERIFY(waitForLine(u"box "_s + failure));
        QVERIFY(!child->waitForFinished(300));
        tell("close-boxes");
    } else {
        QVERIFY(waitForLine(u"status "_s + failure));
        tell("quit");
    }
    QVERIFY(child->waitForFinished(10000));
    QCOMPARE(child->exitStatus(), QProcess::NormalExit);
    QCOMPARE(child->exitCode(), windowGone ? 1 : 0);
    QCOMPARE(child->readAllStandardError().contains("Varnel: " + failure.toUtf8() + '\n'), windowGone);
    QVERIFY(!m_lines.contains(u"status Write thread starting..."_s));
    QVERIFY(!QFile::exists(m_dir->filePath(u"out.txt"_s)));
}

void tst_Shutdown::failureAfterClose_data()
{
    QTest::addColumn<bool>("failBeforeQuit");
    QTest::addColumn<bool>("dismissBySignal");

    QTest::newRow("after close, box closed") << false << false;
    QTest::newRow("after close, box left to a signal") << false << true;
    QTest::newRow("before close") << true << false;
}

void tst_Shutdown::failureAfterClose()
{
    QFETCH(bool, failBeforeQuit);
    QFETCH(bool, dismissBySignal);
    const QString a = writeFile(m_dir->filePath(u"a.txt"_s), "kept\n");
    const QString gate = makeGate(m_dir->filePath(u"gate"_s));
    const QString b = writeFile(m_dir->filePath(u"b.txt"_s), "gone by then");
    const QString failure = u"Concatenation failed: "_s + b + u": No such file or directory"_s;
    QProcess* child = startChild({ a, gate, b });
    QVERIFY(waitForLine(u"status Writing "_s + a));
    QVERIFY(QFile::remove(b));

    if (failBeforeQuit) {
        // The status bar shows it; nothing more is due after Quit.
        QVERIFY(openGate(gate));
        QVERIFY(waitForLine(u"status "_s + failure));
        tell("quit");
        QVERIFY(child->waitForFinished(10000));
        QCOMPARE(child->exitStatus(), QProcess::NormalExit);
        QCOMPARE(child->exitCode(), 0);
        QVERIFY(waitForLine(u"closed"_s, 0));
        QVERIFY(!m_lines.contains(u"box "_s + failure));
        QVERIFY(!child->readAllStandardError().contains("Concatenation failed"));
        return;
    }

    tell("quit");
    QVERIFY(waitForLine(u"closed"_s));
    QVERIFY(openGate(gate));
    QVERIFY(waitForLine(u"box "_s + failure));
    QVERIFY(!child->waitForFinished(300));
    QByteArray errors;
    QTRY_VERIFY((errors += child->readAllStandardError()).contains(failure.toUtf8() + '\n'));
    if (dismissBySignal)
        ::kill(static_cast<pid_t>(child->processId()), SIGTERM);
    else
        tell("close-boxes");
    QVERIFY(child->waitForFinished(10000));
    QCOMPARE(child->exitStatus(), QProcess::NormalExit);
    QCOMPARE(child->exitCode(), 1);
    QCOMPARE(readFile(m_dir->filePath(u"out.txt"_s)), QByteArray("kept\n"));
}

// An X server of its own, on the display it names; empty when there is none.
QString tst_Shutdown::startDisplay(QProcess& server)
{
    const QString xvfb = QStandardPaths::findExecutable(u"Xvfb"_s);
    if (xvfb.isEmpty())
        return {};
    // It says on standard output which display it took.
    server.start(xvfb, { u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s });
    if (!server.waitForStarted() || !QTest::qWaitFor([&] { return server.canReadLine(); }, 10000))
        return {};
    return u":"_s + QString::fromLatin1(server.readLine()).trimmed();
}

void tst_Shutdown::closedCopysJobKeepsItsInputs_data()
{
    QTest::addColumn<bool>("displayLost");

    QTest::newRow("Quit") << false;
    // The session ended: no window can be shown, and the guard's endpoint would
    // keep every new start waiting for an answer that never comes.
    QTest::newRow("display lost") << true;
}

// Quit during a job, or the display gone: the job goes on, and the guard lets a
// new start run as the first copy at once. That copy's job must not write into
// what the old job has yet to read.
void tst_Shutdown::closedCopysJobKeepsItsInputs()
{
    QFETCH(bool, displayLost);
    QProcess server;
    const auto stopServer = qScopeGuard([&] {
        server.kill();
        server.waitForFinished(5000);
    });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (displayLost) {
        const QString display = startDisplay(server);
        if (display.isEmpty())
            QSKIP("no Xvfb here");
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.insert(u"DISPLAY"_s, display);
    }
    const QString a = writeFile(m_dir->filePath(u"a.txt"_s), "AAA");
    const QString gate = makeGate(m_dir->filePath(u"gate"_s));
    const QString c = writeFile(m_dir->filePath(u"c.txt"_s), "CCC");
    const QString x = writeFile(m_dir->filePath(u"x.txt"_s), "XXX");
    QProcess* child = startChild({ a, gate, c }, environment);
    QVERIFY(waitForLine(u"status Writing "_s + a));
    const QString runtime = m_lines.filter(QRegularExpression(u"^runtime "_s)).value(0).mid(8);
    QVERIFY(!runtime.isEmpty());
    const QByteArray ownRuntime = qgetenv("VARNEL_TEST_TMP");
    const auto restoreRuntime = qScopeGuard([&] {
        qputenv("VARNEL_TEST_TMP", ownRuntime);
        varnel::setSharedJobFolder(TUniqueInstance::privateFolder().toStdString());
    });
    qputenv("VARNEL_TEST_TMP", QFile::encodeName(runtime));
    const QString childEndpoint = endpoint();
    QVERIFY(QFile::exists(childEndpoint));
    if (displayLost) {
        server.terminate();
        QVERIFY(server.waitForFinished(10000));
    } else {
        tell("quit");
        QVERIFY(waitForLine(u"closed"_s));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(childEndpoint), 10000);

    // A new start, as main() makes it: the first copy now.
    varnel::setSharedJobFolder(TUniqueInstance::privateFolder().toStdString());
    TMainForm form;
    QCOMPARE(form.guardOutcome(), TUniqueInstance::Outcome::FirstCopy);
    form.show();
    QVERIFY(QFile::exists(childEndpoint));
    form.OD1()->setNextChoice({ x });
    form.findChild<QAction*>(u"MMSelectFiles"_s)->trigger();
    form.SD1()->setNextChoice({ c });
    form.findChild<QAction*>(u"MMConcatFiles"_s)->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(form.SB1()->currentMessage(),
        u"Concatenation failed: "_s + c + u": the file is an input that a running job has yet to read"_s, 10000);

    QVERIFY(openGate(gate));
    QVERIFY(child->waitForFinished(10000));
    QCOMPARE(child->exitStatus(), QProcess::NormalExit);
    QCOMPARE(child->exitCode(), 0);
    QCOMPARE(readFile(m_dir->filePath(u"out.txt"_s)), QByteArray("AAACCC"));
    QCOMPARE(readFile(c), QByteArray("CCC"));
}

void tst_Shutdown::failureReplacedByAnotherJob_data()
{
    QTest::addColumn<bool>("clearedFirst");

    QTest::newRow("replaced by the other job's report") << false;
    QTest::newRow("cleared by the user first") << true;
}

// A failure that another job's report replaced in the status bar goes to
// standard error as well as into its box, and the program ends with status 1,
// as for a failure after the window has closed.
void tst_Shutdown::failureReplacedByAnotherJob()
{
    QFETCH(bool, clearedFirst);
    const QString a = writeFile(m_dir->filePath(u"a.txt"_s), "AAA");
    const QString gate = makeGate(m_dir->filePath(u"gate"_s));
    QProcess* child = startChild({ a, gate, a });
    QVERIFY(waitForLine(u"status Writing "_s + a));
    const QString gone = m_dir->filePath(u"gone/out.txt"_s);
    const QString failure = u"Concatenation failed: "_s + gone + u": No such file or directory"_s;
    tell("job " + gone.toUtf8() + '|' + a.toUtf8());
    QVERIFY(waitForLine(u"status "_s + failure));
    if (clearedFirst) {
        tell("clear");
        QVERIFY(waitForLine(u"status "_s));
    }

    QVERIFY(openGate(gate));
    QVERIFY(waitForLine(u"status Wrote concatenated file: "_s + m_dir->filePath(u"out.txt"_s)));
    if (!clearedFirst)
        QVERIFY(waitForLine(u"box "_s + failure));
    tell("close-boxes");
    tell("quit");
    QVERIFY(child->waitForFinished(10000));
    QCOMPARE(child->exitStatus(), QProcess::NormalExit);
    QCOMPARE(child->exitCode(), clearedFirst ? 0 : 1);
    QCOMPARE(m_lines.contains(u"box "_s + failure), !clearedFirst);
    const QByteArray errors = child->readAllStandardError();
    QCOMPARE(errors.contains("Varnel: " + failure.toUtf8() + '\n'), !clearedFirst);
    QCOMPARE(readFile(m_dir->filePath(u"out.txt"_s)), QByteArray("AAAAAA"));
}

void tst_Shutdown::displayLossLetsTheJobFinish_data()
{
    QTest::addColumn<bool>("inputGone");

    QTest::newRow("job finishes") << false;
    QTest::newRow("job fails") << true;
}

// The X server goes away under a running job (the session ends, the server
// crashes, ssh -X drops): Qt's xcb plugin ends the process with exit(). The job
// must still finish its file, with nobody left to report to, and a failure
// then goes to standard error.
void tst_Shutdown::displayLossLetsTheJobFinish()
{
    QFETCH(bool, inputGone);
    QProcess server;
    const auto stopServer = qScopeGuard([&] {
        server.kill();
        server.waitForFinished(5000);
    });
    const QString display = startDisplay(server);
    if (display.isEmpty())
        QSKIP("no Xvfb here");

    const QByteArray big(4 * 1024 * 1024, 'x');
    const QString a = writeFile(m_dir->filePath(u"a.txt"_s), big);
    const QString gate = makeGate(m_dir->filePath(u"gate"_s));
    const QString b = writeFile(m_dir->filePath(u"b.txt"_s), "end\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    environment.insert(u"DISPLAY"_s, display);
    QProcess* child = startChild({ a, gate, b }, environment);
    QVERIFY(waitForLine(u"status Writing "_s + a));
    if (inputGone)
        QVERIFY(QFile::remove(b));

    server.terminate();
    QVERIFY(server.waitForFinished(10000));
    // The job waits at its gate, and the program for the job.
    QVERIFY2(!child->waitForFinished(500),
        qPrintable(u"ended with %1 (%2): "_s.arg(child->exitCode()).arg(int(child->exitStatus()))
            + QString::fromUtf8(child->readAllStandardError())));
    QVERIFY(openGate(gate));
    QVERIFY(child->waitForFinished(10000));
    QCOMPARE(child->exitStatus(), QProcess::NormalExit);
    QCOMPARE(child->exitCode(), inputGone ? 1 : 0);
    const QByteArray errors = child->readAllStandardError();
    const QByteArray failure = "Varnel: Concatenation failed: " + b.toUtf8() + ": No such file or directory\n";
    QVERIFY2(errors.contains(failure) == inputGone, errors.constData());
    QCOMPARE(readFile(m_dir->filePath(u"out.txt"_s)), inputGone ? big : big + "end\n");
}

int main(int argc, char** argv)
{
    TestGate::install();
    if (argc >= 2 && QByteArray(argv[1]).startsWith("--child"))
        return childMain(argc, argv);
    TApplication application(argc, argv);
    tst_Shutdown test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_shutdown.moc"
