#include "FileListView.h"
#include "TApplication.h"
#include "TFileDialog.h"
#include "TMyThread.h"
#include "TestFiles.h"
#include "TestGate.h"
#include "uMain.h"

#include <QAccessible>
#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <memory>

using namespace Qt::StringLiterals;
using TestFiles::writeFile;
using TestGate::makeGate;
using TestGate::openGate;

// The main window's status bar and progress bar as the user meets them: the
// text stays while menus are used, and the bar keeps a position in its range
// whatever the jobs report.
class tst_StatusBars : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void statusTextSurvivesTheMenu_data();
    void statusTextSurvivesTheMenu();
    void progressStaysInRange_data();
    void progressStaysInRange();
    void progressBarShowsAndReadsAsQtDoes_data();
    void progressBarShowsAndReadsAsQtDoes();
    void lastReportIsDrawn();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TMainForm> m_form;
};

void tst_StatusBars::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_form = std::make_unique<TMainForm>();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void tst_StatusBars::cleanup()
{
    QTRY_COMPARE_WITH_TIMEOUT(TApplication::instance()->runningJobs(), 0, 10000);
    m_form.reset();
}

void tst_StatusBars::statusTextSurvivesTheMenu_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("byKeyboard");

    QTest::newRow("total, menu clicked") << u"total"_s << false;
    QTest::newRow("total, Alt+F") << u"total"_s << true;
    QTest::newRow("job written, menu clicked") << u"written"_s << false;
    QTest::newRow("job failed, Alt+F") << u"failed"_s << true;
}

void tst_StatusBars::statusTextSurvivesTheMenu()
{
    QFETCH(QString, source);
    QFETCH(bool, byKeyboard);

    // Native paths, as the file dialogs give them and the bar shows them.
    const QString input = writeFile(QDir::toNativeSeparators(m_dir->filePath(u"a.txt"_s)), "field log\n");
    m_form->OD1()->setNextChoice({ input });
    m_form->findChild<QAction*>(u"MMSelectFiles"_s)->trigger();
    if (source != u"total"_s) {
        if (source == u"failed"_s)
            QVERIFY(QFile::remove(input));
        const QString output = QDir::toNativeSeparators(m_dir->filePath(u"joined.txt"_s));
        m_form->SD1()->setNextChoice({ output });
        m_form->findChild<QAction*>(u"MMConcatFiles"_s)->trigger();
        const QString noFile = TestFiles::systemMessage(ENOENT, TestFiles::WinError::FileNotFound);
        const QString last = source == u"failed"_s ? u"Concatenation failed: "_s + input + u": "_s + noFile
                                                   : u"Wrote concatenated file: "_s + output;
        QTRY_COMPARE(m_form->SB1()->currentMessage(), last);
        QTRY_COMPARE_WITH_TIMEOUT(TApplication::instance()->runningJobs(), 0, 10000);
    }
    const QString text = m_form->SB1()->currentMessage();
    QVERIFY(!text.isEmpty());

    auto* bar = m_form->findChild<QMenuBar*>(u"MM1"_s);
    auto* menu = m_form->findChild<QMenu*>(u"MMFiles"_s);
    QVERIFY(bar && menu);
    // What the bar read after each step; all of them must be the text it had.
    QStringList seen;
    if (byKeyboard)
        QTest::keyClick(m_form.get(), Qt::Key_F, Qt::AltModifier);
    else
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
    QTRY_VERIFY(menu->isVisible());
    seen << m_form->SB1()->currentMessage();
    for (QAction* item : menu->actions()) {
        QTest::mouseMove(menu, menu->actionGeometry(item).center());
        QTest::qWait(20);
        seen << m_form->SB1()->currentMessage();
    }
    // Keyboard moves between the items, then the menu closes and the bar lets go.
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Up);
    seen << m_form->SB1()->currentMessage();
    QTest::keyClick(menu, Qt::Key_Escape);
    QTRY_VERIFY(!menu->isVisible());
    seen << m_form->SB1()->currentMessage();
    QTest::keyClick(bar, Qt::Key_Escape);
    // Back over the window and the bar itself.
    QTest::mouseMove(m_form->ListView1());
    QTest::mouseMove(bar, bar->actionGeometry(menu->menuAction()).center());
    QTest::qWait(20);
    seen << m_form->SB1()->currentMessage();

    QCOMPARE(seen, QStringList(seen.size(), text));
}

void tst_StatusBars::progressStaysInRange_data()
{
    QTest::addColumn<int>("maximumBefore");
    QTest::addColumn<int>("positionBefore");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("barMaximum");
    QTest::addColumn<int>("position");

    // A job of fewer files reports while another's progress is further on.
    QTest::newRow("maximum below the position") << 10 << 5 << 3 << 0 << 3 << 3;
    QTest::newRow("maximum below the position, a step") << 10 << 5 << 3 << 1 << 3 << 3;
    QTest::newRow("maximum at the position, a step") << 10 << 3 << 3 << 1 << 3 << 3;
    QTest::newRow("maximum above the position, a step") << 10 << 2 << 3 << 1 << 3 << 3;
    QTest::newRow("bar full, larger maximum") << 3 << 3 << 10 << 1 << 10 << 4;
    QTest::newRow("bar empty, first step") << 10 << 0 << 3 << 1 << 3 << 1;
    QTest::newRow("bar never set") << -1 << -1 << 3 << 0 << 3 << 0;
    // An empty job's bar is empty, not busy and not full.
    QTest::newRow("empty job over a running one") << 10 << 5 << 0 << 0 << 1 << 0;
}

// One real job, held at gates so that the bar can be set where another job
// would have left it just before this job's report of `maximum` and `step`.
void tst_StatusBars::progressStaysInRange()
{
    QFETCH(int, maximumBefore);
    QFETCH(int, positionBefore);
    QFETCH(int, maximum);
    QFETCH(int, step);
    QFETCH(int, barMaximum);
    QFETCH(int, position);

    QProgressBar* bar = m_form->PB1();
    const auto setBar = [&] {
        if (maximumBefore < 0)
            return true;
        bar->setMaximum(maximumBefore);
        bar->setValue(positionBefore);
        return bar->value() == positionBefore;
    };
    // The job reports its maximum with no step before its first input, and a
    // step after each one: a gate first holds it after the first report, and a
    // second one after the first step.
    QStringList inputs;
    QStringList gates;
    for (int i = 0; i < maximum; ++i) {
        if (i <= step)
            inputs << (gates << makeGate(m_dir->filePath(u"gate%1"_s.arg(i)))).last();
        else
            inputs << writeFile(m_dir->filePath(u"%1.txt"_s.arg(i)), "tide\n");
    }
    const QString output = m_dir->filePath(u"joined.txt"_s);

    // As the request makes it, without the request's own reset of the bar.
    auto* thread = new TMyThread(true, m_form->statusWriter(), bar, *TApplication::instance());
    thread->FFileList = inputs;
    thread->FOutputFileName = output;
    if (step == 0)
        QVERIFY(setBar());
    thread->start();
    if (step == 1) {
        QVERIFY(TestGate::waitForArrival(gates.at(0)));
        QVERIFY(setBar());
        QVERIFY(openGate(gates.at(0)));
    }
    if (gates.size() > step)
        QVERIFY(TestGate::waitForArrival(gates.at(step)));
    else
        QTRY_COMPARE(m_form->SB1()->currentMessage(), u"Wrote concatenated file: "_s + output);

    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), barMaximum);
    QCOMPARE(bar->value(), position);
    if (gates.size() > step)
        QVERIFY(openGate(gates.at(step)));
}

void tst_StatusBars::progressBarShowsAndReadsAsQtDoes_data()
{
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");

    QTest::newRow("empty") << 3 << 0;
    QTest::newRow("a third") << 3 << 1;
    QTest::newRow("full") << 3 << 3;
    QTest::newRow("many files") << 10000 << 4321;
    QTest::newRow("never set") << 100 << -1;
}

// The window's bar skips the formatting of its hidden text; it must still
// look like Qt's own bar, and read the same to a screen reader, with its text
// hidden as in the window and shown.
void tst_StatusBars::progressBarShowsAndReadsAsQtDoes()
{
    QFETCH(int, maximum);
    QFETCH(int, value);

    QProgressBar* bar = m_form->PB1();
    QProgressBar plain(bar->parentWidget());
    plain.setGeometry(bar->geometry());
    plain.setTextVisible(bar->isTextVisible());
    plain.show();
    for (QProgressBar* each : { bar, &plain }) {
        each->setMaximum(maximum);
        if (value < 0)
            each->reset();
        else
            each->setValue(value);
    }
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(bar);
    QAccessibleInterface* readPlain = QAccessible::queryAccessibleInterface(&plain);
    QVERIFY(read && read->valueInterface() && readPlain);
    QCOMPARE(read->role(), QAccessible::ProgressBar);

    for (const bool textShown : { false, true }) {
        bar->setTextVisible(textShown);
        plain.setTextVisible(textShown);
        QCOMPARE(bar->text(), plain.text());
        QCOMPARE(read->valueInterface()->currentValue(), QVariant(bar->value()));
        QCOMPARE(read->valueInterface()->maximumValue(), QVariant(maximum));
        QCOMPARE(read->valueInterface()->minimumValue(), QVariant(0));
        QCOMPARE(read->text(QAccessible::Value), readPlain->text(QAccessible::Value));
        QCOMPARE(bar->grab().toImage(), plain.grab().toImage());
    }
    bar->setTextVisible(false);
}

// The text the status bar had when it was last drawn.
class PaintLog : public QObject
{
public:
    explicit PaintLog(QStatusBar* bar) : m_bar(bar) { bar->installEventFilter(this); }
    QString lastText() const { return m_last; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_bar && event->type() == QEvent::Paint)
            m_last = m_bar->currentMessage();
        return false;
    }

private:
    QStatusBar* m_bar;
    QString m_last;
};

// A job reports far more often than a screen shows a frame, and the GUI
// thread goes back to its event loop every few milliseconds while it does:
// here each report is followed by such a pass. Whatever the window leaves
// undrawn meanwhile, the user sees the last report soon after it came, and a
// report after a quiet moment at once.
void tst_StatusBars::lastReportIsDrawn()
{
    QStatusBar* bar = m_form->SB1();
    PaintLog painted(bar);
    QTest::qWait(100);
    QElapsedTimer clock;
    clock.start();
    int reports = 0;
    while (clock.elapsed() < 250) {
        bar->showMessage(u"Writing %1.xyz"_s.arg(++reports));
        QCoreApplication::processEvents();
    }
    const QString last = u"Writing %1.xyz"_s.arg(reports);
    clock.restart();
    // A frame or two; far more leaves room for a loaded machine, and still
    // reads as the window lagging behind its job.
    QVERIFY2(QTest::qWaitFor([&] { return painted.lastText() == last; }, 500),
        qPrintable(u"the window still showed \"%1\" %2 ms after the last report"_s.arg(painted.lastText())
                       .arg(clock.elapsed())));

    QTest::qWait(100);
    bar->showMessage(u"after a quiet moment"_s);
    QCoreApplication::processEvents();
    QCOMPARE(painted.lastText(), u"after a quiet moment"_s);
}

int main(int argc, char** argv)
{
    TestGate::install();
    TApplication application(argc, argv);
    tst_StatusBars test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_statusbars.moc"
