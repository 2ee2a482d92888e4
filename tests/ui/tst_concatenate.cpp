#include "ConcatJob.h"
#include "FileIo.h"
#include "FileListModel.h"
#include "FileListView.h"
#include "TApplication.h"
#include "TFileDialog.h"
#include "TUniqueInstance.h"
#include "TestFiles.h"
#include "TestGate.h"
#include "TestSupport.h"
#include "uMain.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#ifdef __linux__
#include <sched.h>
#endif
#ifdef _WIN32
#include "WinApi.h"
#else
#include <sys/stat.h>
#endif

using namespace Qt::StringLiterals;
using TestFiles::readFile;
using TestFiles::writeFile;
using TestGate::makeGate;
using TestGate::openGate;

namespace {

#ifdef __linux__
// Keeps the calling thread, and the threads it starts from now on, on the
// processor it runs on, until destroyed.
class OneProcessor
{
public:
    OneProcessor()
    {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        m_pinned = sched_getaffinity(0, sizeof m_saved, &m_saved) == 0 && sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OneProcessor()
    {
        if (m_pinned)
            sched_setaffinity(0, sizeof m_saved, &m_saved);
    }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;
    bool pinned() const { return m_pinned; }

private:
    cpu_set_t m_saved;
    bool m_pinned = false;
};
#elif defined(_WIN32)
// The same for the whole process, whose threads all take its affinity.
class OneProcessor
{
public:
    OneProcessor()
    {
        DWORD_PTR system = 0;
        const DWORD_PTR one = DWORD_PTR(1) << GetCurrentProcessorNumber();
        m_pinned = GetProcessAffinityMask(GetCurrentProcess(), &m_saved, &system)
            && SetProcessAffinityMask(GetCurrentProcess(), one);
    }
    ~OneProcessor()
    {
        if (m_pinned)
            SetProcessAffinityMask(GetCurrentProcess(), m_saved);
    }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;
    bool pinned() const { return m_pinned; }

private:
    DWORD_PTR m_saved = 0;
    bool m_pinned = false;
};
#endif

void addRows(TMainForm& form, const QStringList& paths)
{
    form.OD1()->setNextChoice(paths);
    form.findChild<QAction*>(u"MMSelectFiles"_s)->trigger();
}

// Puts `paths` into the list, then starts the job in the child process that the
// close-while-running test runs, closes the window at once and says so.
int closeWhileRunningChild(int argc, char** argv)
{
    TApplication application(argc, argv);
    TMainForm form;
    const QStringList arguments = application.arguments();
    addRows(form, arguments.mid(3));
    form.SD1()->setNextChoice({ arguments.at(2) });
    QTimer::singleShot(0, &form, [&form] {
        form.findChild<QAction*>(u"MMConcatFiles"_s)->trigger();
        form.close();
        std::printf("closed %lld\n", static_cast<long long>(TApplication::instance()->runningJobs()));
        std::fflush(stdout);
    });
    return application.Run(form);
}

// A job started from a window under a plain QApplication, in the child
// process of the application test: the jobs would go untracked, so the
// program ends at once, saying why.
int plainApplicationChild(int argc, char** argv)
{
    QApplication application(argc, argv);
    TMainForm form;
    const QStringList arguments = QApplication::arguments();
    addRows(form, arguments.mid(3));
    form.SD1()->setNextChoice({ arguments.at(2) });
    form.findChild<QAction*>(u"MMConcatFiles"_s)->trigger();
    std::printf("the job started\n");
    return 0;
}

} // namespace

class tst_Concatenate : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void requestJoinsRowsInOrder_data();
    void requestJoinsRowsInOrder();
    void joinsInTheOrderTheRowsWereMovedTo();
    void cancelStartsNothing();
    void failureIsShown();
    void namedPipeFailsTheJobAtOnce_data();
    void namedPipeFailsTheJobAtOnce();
    void secondJobWhileOneRuns();
    void openingAnInputHoldsNothingBack();
    void failureReplacedByAnotherJob_data();
    void failureReplacedByAnotherJob();
    void everyReportReachesTheWindowInOrder_data();
    void everyReportReachesTheWindowInOrder();
    void windowDestroyedWhileRunning();
    void closeWhileRunningFinishesTheFile();
    void jobUnderAnotherApplicationEndsTheProgram();

private:
    // What the save dialog showed, recorded while it was up.
    struct DialogSeen
    {
        bool shown = false;
        QString status;
        bool busyCursor = false;
        QString title;
        QStringList filters;
    };
    DialogSeen requestAndAnswer(const QString& output);
    // A job through the window over a.txt, a gate and b.txt, into `output`.
    struct HeldJob
    {
        QString a;
        QString gate;
        QString b;
        QString output;
    };
    // Starts that job and returns once it has written a.txt and waits at its
    // gate; nothing when it does not get there.
    std::optional<HeldJob> startHeldJob(const QByteArray& aBytes, const QByteArray& bBytes, const QString& output);
    void waitForJobs();
    // The failures shown in message boxes of their own, in the order they came.
    static QStringList failureBoxes();
    static void closeFailureBoxes();
    // A file of the test's folder, in the form the file dialogs give and the
    // status bar shows: with backslashes on Windows.
    QString at(const QString& name) const { return QDir::toNativeSeparators(m_dir->filePath(name)); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TMainForm> m_form;
};

void tst_Concatenate::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_form = std::make_unique<TMainForm>();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void tst_Concatenate::cleanup()
{
    waitForJobs();
    closeFailureBoxes();
    m_form.reset();
    QVERIFY(!QGuiApplication::overrideCursor());
}

void tst_Concatenate::waitForJobs()
{
    QTRY_COMPARE_WITH_TIMEOUT(TApplication::instance()->runningJobs(), 0, 10000);
}

QStringList tst_Concatenate::failureBoxes()
{
    QStringList texts;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && box->objectName() == u"JobFailedMessageBox"_s)
            texts << box->text();
    }
    return texts;
}

void tst_Concatenate::closeFailureBoxes()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->objectName() == u"JobFailedMessageBox"_s)
            box->close();
    }
    QTRY_VERIFY(failureBoxes().isEmpty());
}

// Runs the request through the menu command and answers its save dialog with
// `output`, or cancels it when `output` is empty.
tst_Concatenate::DialogSeen tst_Concatenate::requestAndAnswer(const QString& output)
{
    DialogSeen seen;
    TestSupport::whenModalAppears([&](QWidget* modal) {
        seen.shown = true;
        seen.status = m_form->SB1()->currentMessage();
        seen.busyCursor
            = QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
        seen.title = modal->windowTitle();
        if (auto* dialog = qobject_cast<QFileDialog*>(modal))
            seen.filters = dialog->nameFilters();
        if (output.isEmpty())
            TestSupport::cancelDialog(modal);
        else
            TestSupport::chooseFiles(modal, { output });
    });
    m_form->findChild<QAction*>(u"MMConcatFiles"_s)->trigger();
    return seen;
}

std::optional<tst_Concatenate::HeldJob> tst_Concatenate::startHeldJob(
    const QByteArray& aBytes, const QByteArray& bBytes, const QString& output)
{
    HeldJob job{ writeFile(at(u"a.txt"_s), aBytes), makeGate(at(u"gate"_s)), writeFile(at(u"b.txt"_s), bBytes),
        output };
    addRows(*m_form, { job.a, job.gate, job.b });
    if (!requestAndAnswer(output).shown) {
        qWarning("the save dialog did not come up");
        return std::nullopt;
    }
    if (!QTest::qWaitFor([&] { return m_form->SB1()->currentMessage() == u"Writing "_s + job.a; }, 5000)) {
        qWarning(
            "the job did not reach its gate; the status bar says \"%s\"", qPrintable(m_form->SB1()->currentMessage()));
        return std::nullopt;
    }
    if (!TestGate::waitForArrival(job.gate))
        return std::nullopt;
    return job;
}

void tst_Concatenate::requestJoinsRowsInOrder_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("statusWhileAsked");

    QTest::newRow("three rows, one twice") << QStringList{ u"b.txt"_s, u"a.txt"_s, u"b.txt"_s } << u"2"_s;
    QTest::newRow("one row") << QStringList{ u"a.txt"_s } << u"0"_s;
    QTest::newRow("no rows") << QStringList() << u"-1"_s;
}

void tst_Concatenate::requestJoinsRowsInOrder()
{
    QFETCH(QStringList, names);
    QFETCH(QString, statusWhileAsked);

    writeFile(at(u"a.txt"_s), "alpha\n");
    writeFile(at(u"b.txt"_s), "beta");
    QStringList paths;
    QByteArray expected;
    for (const QString& name : names) {
        paths << at(name);
        expected += readFile(paths.last());
    }
    if (!paths.isEmpty())
        addRows(*m_form, paths);
    else // an empty list can only be had with the command enabled by a cancelled selection
        addRows(*m_form, {});
    QCOMPARE(m_form->ListView1()->rows()->rowCount(), names.size());
    const QString output = at(u"joined"_s);

    const DialogSeen seen = requestAndAnswer(output);
    QVERIFY(seen.shown);
    QCOMPARE(seen.status, statusWhileAsked);
    QVERIFY(seen.busyCursor);
    QCOMPARE(seen.title, u"Save concatenated file as"_s);
    QCOMPARE(seen.filters, QStringList({ u"Text (*.txt)"_s, u"XYZ (*.xyz)"_s, u"CSV (*.csv)"_s, u"ASC (*.asc)"_s }));
    // The cursor is back as soon as the job has started, not when it ends.
    QVERIFY(!QGuiApplication::overrideCursor());
    // Rows cleared after the start do not change what the job writes.
    m_form->findChild<QAction*>(u"MMClearItems"_s)->trigger();

    const QString finalText = u"Wrote concatenated file: "_s + output;
    QTRY_COMPARE(m_form->SB1()->currentMessage(), finalText);
    QCOMPARE(m_form->SB1()->toolTip(), finalText);
    // An empty job leaves an empty bar, not a busy one.
    QCOMPARE(m_form->PB1()->maximum(), std::max<int>(names.size(), 1));
    QCOMPARE(m_form->PB1()->value(), names.size());
    waitForJobs();
    // No suffix is added to the chosen name.
    QCOMPARE(readFile(output), expected);
}

void tst_Concatenate::joinsInTheOrderTheRowsWereMovedTo()
{
    const QString a = writeFile(at(u"a.txt"_s), "first\n");
    const QString b = writeFile(at(u"b.txt"_s), "second\n");
    const QString c = writeFile(at(u"c.txt"_s), "third");
    addRows(*m_form, { a, b, c });

    // c to the top, then a to the bottom, through the buttons: c, b, a.
    auto* up = m_form->findChild<QToolButton*>(u"SBut_Up"_s);
    auto* down = m_form->findChild<QToolButton*>(u"SBut_Down"_s);
    m_form->ListView1()->selectOnly(2);
    up->click();
    up->click();
    m_form->ListView1()->selectOnly(1);
    down->click();

    const QString output = at(u"joined.txt"_s);
    QVERIFY(requestAndAnswer(output).shown);
    QTRY_COMPARE(m_form->SB1()->currentMessage(), u"Wrote concatenated file: "_s + output);
    waitForJobs();
    QCOMPARE(readFile(output), QByteArray("thirdsecond\nfirst\n"));
}

void tst_Concatenate::cancelStartsNothing()
{
    const QStringList paths{ writeFile(at(u"a.txt"_s), "a"), writeFile(at(u"b.txt"_s), "b"),
        writeFile(at(u"c.txt"_s), "c") };
    addRows(*m_form, paths);
    m_form->PB1()->setValue(1);

    const DialogSeen seen = requestAndAnswer(QString());
    QVERIFY(seen.shown);
    QCOMPARE(seen.status, u"2"_s);

    QCOMPARE(TApplication::instance()->runningJobs(), 0);
    QCOMPARE(m_form->SB1()->currentMessage(), u"2"_s);
    QCOMPARE(m_form->PB1()->value(), 0);
    QCOMPARE(m_form->SB1()->toolTip(), QString());
    QVERIFY(!QGuiApplication::overrideCursor());
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::NoDotAndDotDot),
        QStringList({ u"a.txt"_s, u"b.txt"_s, u"c.txt"_s }));
}

void tst_Concatenate::failureIsShown()
{
    const QString gone = writeFile(at(u"gone.txt"_s), "listed, then deleted");
    const QString kept = writeFile(at(u"kept.txt"_s), "kept");
    addRows(*m_form, { gone, kept });
    QVERIFY(QFile::remove(gone));
    const QString output = at(u"out.txt"_s);

    QVERIFY(requestAndAnswer(output).shown);

    const QString failure = u"Concatenation failed: "_s + gone + u": "_s
        + TestFiles::systemMessage(ENOENT, TestFiles::WinError::FileNotFound);
    QTRY_COMPARE(m_form->SB1()->currentMessage(), failure);
    QCOMPARE(m_form->SB1()->toolTip(), failure);
    QCOMPARE(m_form->PB1()->maximum(), 2);
    QCOMPARE(m_form->PB1()->value(), 0);
    waitForJobs();
    QCOMPARE(readFile(output), QByteArray());
}

void tst_Concatenate::namedPipeFailsTheJobAtOnce_data()
{
    QTest::addColumn<bool>("asOutput");

    QTest::newRow("input") << false;
    QTest::newRow("output") << true;
}

// Nobody has the pipe open: a job that waited for the other end would never end.
void tst_Concatenate::namedPipeFailsTheJobAtOnce()
{
#ifdef _WIN32
    QSKIP("Windows has no named pipes in its file system");
#else
    QFETCH(bool, asOutput);

    const QString a = writeFile(at(u"a.txt"_s), "first");
    const QString pipe = at(u"pipe"_s);
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString output = asOutput ? pipe : at(u"out.txt"_s);
    addRows(*m_form, asOutput ? QStringList{ a } : QStringList{ a, pipe, a });
    m_form->SD1()->setNextChoice({ output });
    m_form->findChild<QAction*>(u"MMConcatFiles"_s)->trigger();

    const QString failure = u"Concatenation failed: "_s + pipe + u": the file is a named pipe, not a regular file"_s;
    QTRY_COMPARE(m_form->SB1()->currentMessage(), failure);
    QCOMPARE(m_form->SB1()->toolTip(), failure);
    waitForJobs();
    if (!asOutput)
        QCOMPARE(readFile(output), QByteArray("first"));
#endif
}

void tst_Concatenate::secondJobWhileOneRuns()
{
    const std::optional<HeldJob> first = startHeldJob("first ", "job", at(u"first.out"_s));
    QVERIFY(first);
    const auto& [a, gate, b, firstOutput] = *first;
    QCOMPARE(TApplication::instance()->runningJobs(), 1);

    // The first job waits at its gate; the second runs past it, through the same bars.
    m_form->findChild<QAction*>(u"MMClearItems"_s)->trigger();
    addRows(*m_form, { b, a });
    const QString secondOutput = at(u"second.out"_s);
    QVERIFY(requestAndAnswer(secondOutput).shown);
    QTRY_COMPARE(m_form->SB1()->currentMessage(), u"Wrote concatenated file: "_s + secondOutput);
    QCOMPARE(m_form->PB1()->maximum(), 2);
    QTRY_COMPARE(TApplication::instance()->runningJobs(), 1);
    QCOMPARE(readFile(secondOutput), QByteArray("jobfirst "));

    // Nor may a job write into "b", which the first job has yet to read.
    m_form->findChild<QAction*>(u"MMClearItems"_s)->trigger();
    addRows(*m_form, { secondOutput });
    m_form->SD1()->setNextChoice({ b });
    m_form->findChild<QAction*>(u"MMConcatFiles"_s)->trigger();
    const QString refused
        = u"Concatenation failed: "_s + b + u": the file is an input that a running job has yet to read"_s;
    QTRY_COMPARE(m_form->SB1()->currentMessage(), refused);
    QCOMPARE(m_form->SB1()->toolTip(), refused);
    QTRY_COMPARE(TApplication::instance()->runningJobs(), 1);

    QVERIFY(openGate(gate));
    QTRY_COMPARE(m_form->SB1()->currentMessage(), u"Wrote concatenated file: "_s + firstOutput);
    QCOMPARE(m_form->PB1()->maximum(), 3);
    waitForJobs();
    QCOMPARE(readFile(firstOutput), QByteArray("first job"));
    // The first job's next report replaced the refusal in the status bar.
    QCOMPARE(failureBoxes(), QStringList{ refused });
}

// An input can take long to open, on a network share say. Meanwhile the window
// already shows the input before it as written, and no longer holds it.
void tst_Concatenate::openingAnInputHoldsNothingBack()
{
    const std::optional<HeldJob> job = startHeldJob("tide ", "log", at(u"out.txt"_s));
    QVERIFY(job);
    QCOMPARE(m_form->SB1()->currentMessage(), u"Writing "_s + job->a);
    QCOMPARE(m_form->SB1()->toolTip(), u"Writing "_s + job->a);
    QCOMPARE(m_form->PB1()->maximum(), 3);
    QCOMPARE(m_form->PB1()->value(), 1);
    // Another program may take the file for itself.
    const auto takes = [](const QString& path) {
        try {
            return varnel::ExclusiveFile::openInput(path.toStdString()).isOpen();
        } catch (const varnel::FileError&) {
            return false;
        }
    };
    QVERIFY(takes(job->a));

    QVERIFY(openGate(job->gate));
    QTRY_COMPARE(m_form->SB1()->currentMessage(), u"Wrote concatenated file: "_s + job->output);
    QCOMPARE(m_form->PB1()->value(), 3);
    waitForJobs();
    QCOMPARE(readFile(job->output), QByteArray("tide log"));
}

void tst_Concatenate::failureReplacedByAnotherJob_data()
{
    // What comes between the second job's failure and the first job's next report.
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("boxed");

    QTest::newRow("nothing") << QString() << true;
    QTest::newRow("Select Files") << u"MMSelectFiles"_s << false;
    QTest::newRow("Clear Entries") << u"MMClearItems"_s << false;
    QTest::newRow("a move") << u"SBut_Up"_s << false;
    QTest::newRow("Concatenate, cancelled") << u"MMConcatFiles"_s << false;
}

// Two jobs share the status bar. One fails at once while the other waits at its
// gate; the other's next report replaces the failure, which must not vanish
// unread: it comes up in a message box of its own, unless the user wrote over
// it first with a command of their own.
void tst_Concatenate::failureReplacedByAnotherJob()
{
    QFETCH(QString, command);
    QFETCH(bool, boxed);

    const std::optional<HeldJob> first = startHeldJob("long ", "job", at(u"first.out"_s));
    QVERIFY(first);
    const auto& [a, gate, b, firstOutput] = *first;

    const QString gone = at(u"gone/out.txt"_s);
    QVERIFY(requestAndAnswer(gone).shown);
    const QString failure = u"Concatenation failed: "_s + gone + u": "_s
        + TestFiles::systemMessage(ENOENT, TestFiles::WinError::PathNotFound);
    QTRY_COMPARE(m_form->SB1()->currentMessage(), failure);
    QTRY_COMPARE(TApplication::instance()->runningJobs(), 1);
    // On show in the window, it needs no box of its own.
    QVERIFY(failureBoxes().isEmpty());

    if (command == u"MMSelectFiles"_s) {
        addRows(*m_form, { b });
    } else if (command == u"MMConcatFiles"_s) {
        QVERIFY(requestAndAnswer(QString()).shown);
    } else if (command == u"SBut_Up"_s) {
        m_form->ListView1()->selectOnly(1);
        QTest::mouseClick(m_form->findChild<QToolButton*>(u"SBut_Up"_s), Qt::LeftButton);
    } else if (!command.isEmpty()) {
        m_form->findChild<QAction*>(command)->trigger();
    }
    if (!command.isEmpty())
        QVERIFY(m_form->SB1()->currentMessage() != failure);

    QVERIFY(openGate(gate));
    QTRY_COMPARE(m_form->SB1()->currentMessage(), u"Wrote concatenated file: "_s + firstOutput);
    waitForJobs();
    QCOMPARE(failureBoxes(), boxed ? QStringList{ failure } : QStringList());
    QCOMPARE(readFile(firstOutput), QByteArray("long job"));
}

void tst_Concatenate::everyReportReachesTheWindowInOrder_data()
{
    QTest::addColumn<bool>("oneProcessor");
    QTest::newRow("processors as the system gives them") << false;
    // The writers and the GUI thread can then only sleep and wake each other.
    QTest::newRow("one processor for all threads") << true;
}

// Two jobs of many small files at once: every message and every step of each
// reaches the window once, in the job's order, with its own text.
void tst_Concatenate::everyReportReachesTheWindowInOrder()
{
    QFETCH(bool, oneProcessor);
#if defined(__linux__) || defined(_WIN32)
    std::optional<OneProcessor> pin;
    if (oneProcessor) {
        pin.emplace();
        QVERIFY(pin->pinned());
    }
#else
    if (oneProcessor)
        QSKIP("pins threads with Linux's or Windows's affinity calls");
#endif
    constexpr int kFiles = 400;
    QStringList seen;
    connect(m_form->SB1(), &QStatusBar::messageChanged, this, [&](const QString& text) { seen << text; });
    int steps = 0;
    connect(m_form->PB1(), &QProgressBar::valueChanged, this, [&] { ++steps; });

    QList<QStringList> expected;
    QStringList outputs;
    for (const QString& job : { u"one"_s, u"two"_s }) {
        QVERIFY(QDir(m_dir->path()).mkdir(job));
        QStringList paths;
        QByteArray bytes;
        for (int i = 0; i < kFiles; ++i) {
            const QByteArray line = QByteArray::number(i) + ' ' + job.toLatin1() + '\n';
            paths << writeFile(at(u"%1/%2.txt"_s.arg(job).arg(i)), line);
            bytes += line;
        }
        outputs << at(job + u".out"_s);
        QStringList messages;
        for (const QString& path : paths)
            messages << u"Writing "_s + path;
        messages << u"Wrote concatenated file: "_s + outputs.last();
        expected << messages;

        m_form->findChild<QAction*>(u"MMClearItems"_s)->trigger();
        addRows(*m_form, paths);
        m_form->SD1()->setNextChoice({ outputs.last() });
        m_form->findChild<QAction*>(u"MMConcatFiles"_s)->trigger();
        // Let the second job start while the first one still runs.
    }
    waitForJobs();

    for (int job = 0; job < 2; ++job) {
        const QString folder = at(job == 0 ? u"one/"_s : u"two/"_s);
        QStringList ofThisJob;
        for (const QString& text : std::as_const(seen)) {
            if (text.startsWith(u"Writing "_s + folder) || text == expected[job].last())
                ofThisJob << text;
        }
        QCOMPARE(ofThisJob, expected[job]);
        QCOMPARE(readFile(outputs[job]).count('\n'), kFiles);
    }
    // The two jobs' start messages may come one right after the other, and the
    // status bar signals a repeated text only once.
    QVERIFY(seen.contains(u"Write thread starting..."_s));
    QVERIFY(seen.contains(u"Robocopy started"_s));
    // The bar is reset by the second request, then stops at its maximum.
    QVERIFY(steps >= kFiles && steps <= 2 * kFiles + 1);
    QCOMPARE(m_form->PB1()->value(), kFiles);
}

void tst_Concatenate::windowDestroyedWhileRunning()
{
    const std::optional<HeldJob> job = startHeldJob("before ", "after", at(u"out.txt"_s));
    QVERIFY(job);

    // The reports still to come have no window to go to; they change nothing.
    m_form.reset();
    QVERIFY(!MainForm);
    QVERIFY(openGate(job->gate));
    waitForJobs();
    QCOMPARE(readFile(job->output), QByteArray("before after"));
}

void tst_Concatenate::closeWhileRunningFinishesTheFile()
{
    const QByteArray big(8 * 1024 * 1024, 'x');
    const QString a = writeFile(at(u"a.txt"_s), big);
    const QString gate = makeGate(at(u"gate"_s));
    const QString b = writeFile(at(u"b.txt"_s), "end\n");
    const QString output = at(u"out.txt"_s);

    // A runtime folder of its own, so this process's window is not taken for a running copy.
    const QString runtime = at(u"runtime"_s);
    QVERIFY(QDir().mkdir(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime);
#ifdef Q_OS_WIN
    // There the endpoint is the user's and the session's, whatever the folder:
    // this window lets go of it, or the child would hand over to it and end.
    m_form->UniqueInstance1()->release();
#endif

    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Text: the child's C library ends its lines with CR LF on Windows.
    child.start(QCoreApplication::applicationFilePath(), { u"--close-while-running"_s, output, a, gate, b },
        QIODevice::ReadWrite | QIODevice::Text);
    QVERIFY(child.waitForStarted());
    QVERIFY(child.waitForReadyRead(10000));
    QCOMPARE(child.readAllStandardOutput(), QByteArray("closed 1\n"));

    // The window is closed; the job waits at its gate and the program waits for the job.
    QVERIFY(!child.waitForFinished(300));
    QCOMPARE(child.state(), QProcess::Running);
    QVERIFY(openGate(gate));
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(readFile(output), big + "end\n");
}

void tst_Concatenate::jobUnderAnotherApplicationEndsTheProgram()
{
#ifdef Q_OS_WIN
    QSKIP("a program that aborts may bring up the system's error dialog there");
#endif
    const QString a = writeFile(at(u"a.txt"_s), "a");
    const QString output = at(u"out.txt"_s);
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), { u"--plain-application"_s, output, a });
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(child.readAllStandardOutput(), QByteArray());
    QVERIFY2(child.readAllStandardError().contains("the application object is not a TApplication"),
        "no word of why the program ended");
    QVERIFY(!QFile::exists(output));
}

int main(int argc, char** argv)
{
    TestGate::install();
    if (argc >= 2 && qstrcmp(argv[1], "--close-while-running") == 0)
        return closeWhileRunningChild(argc, argv);
    if (argc >= 2 && qstrcmp(argv[1], "--plain-application") == 0)
        return plainApplicationChild(argc, argv);
    TApplication application(argc, argv);
    tst_Concatenate test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_concatenate.moc"
