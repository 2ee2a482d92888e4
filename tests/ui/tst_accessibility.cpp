#include "FileListModel.h"
#include "FileListView.h"
#include "Locale.h"
#include "SizeText.h"
#include "TApplication.h"
#include "TFileDialog.h"
#include "TestFiles.h"
#include "TestSupport.h"
#include "uMain.h"
#include "uabout.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMetaEnum>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>
#include <cerrno>
#include <memory>

using namespace Qt::StringLiterals;
using TestFiles::writeFile;

namespace {

QString roleName(QAccessible::Role role)
{
    return QString::fromLatin1(QMetaEnum::fromType<QAccessible::Role>().valueToKey(role));
}

// What a screen reader can say: words, not a lone "?" or nothing at all.
bool speakable(const QString& name)
{
    return std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.isLetter(); });
}

// The elements under `parent` whose names a screen reader cannot speak, as
// paths of roles and object names. Passed over, as screen readers do: the
// plain frames that only hold other controls, a text with nothing in it yet
// (a status not written), and the cells of the list's row header, which is
// hidden but which Qt lists all the same.
void collectUnspeakable(QAccessibleInterface* parent, const QString& path, QStringList& found)
{
    for (int i = 0; i < parent->childCount(); ++i) {
        QAccessibleInterface* child = parent->child(i);
        if (!child)
            continue;
        const QAccessible::Role role = child->role();
        const QString where
            = path + u" > "_s + roleName(role) + u' ' + (child->object() ? child->object()->objectName() : QString());
        const QString name = child->text(QAccessible::Name);
        const bool passedOver = role == QAccessible::Client || role == QAccessible::Border || role == QAccessible::Pane
            || role == QAccessible::RowHeader || (role == QAccessible::StaticText && name.isEmpty());
        if (!passedOver && !speakable(name))
            found << where;
        collectUnspeakable(child, where, found);
    }
}

QAccessibleInterface* accessible(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object);
}

// The first element with `role` at or below `parent`, found by walking the
// tree as a screen reader does, not by asking for a known widget.
QAccessibleInterface* findByRole(QAccessibleInterface* parent, QAccessible::Role role)
{
    if (parent->role() == role)
        return parent;
    for (int i = 0; i < parent->childCount(); ++i) {
        if (QAccessibleInterface* child = parent->child(i)) {
            if (QAccessibleInterface* found = findByRole(child, role))
                return found;
        }
    }
    return nullptr;
}

// What a screen reader hears of each change of the status bar's name: AT-SPI's
// bridge reads the name when Qt reports the change, and sends that along.
QStringList& announcedStatus()
{
    static QStringList names;
    return names;
}

void recordStatusAnnouncement(QAccessibleEvent* event)
{
    if (event->type() == QAccessible::NameChanged && qobject_cast<QStatusBar*>(event->object()))
        announcedStatus() << event->accessibleInterface()->text(QAccessible::Name);
}

} // namespace

class tst_Accessibility : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everyElementHasSpeakableName_data();
    void everyElementHasSpeakableName();
    void controlNames_data();
    void controlNames();
    void menuThroughMenuBar();
    void buttonsPressedByScreenReader();
    void f1OpensAbout_data();
    void f1OpensAbout();
    void statusReadAsShown();
    void statusChangesAnnounced();
    void cutSizeReadWhole();

private:
    // A file of the test's folder, in the form the file dialogs give and the
    // status bar shows: with backslashes on Windows.
    QString at(const QString& name) const { return QDir::toNativeSeparators(m_dir->filePath(name)); }
    void selectFiles(const QStringList& paths);
    // Runs a job into `output` through the menu command and waits for its end.
    void concatenate(const QString& output);
    // The status bar as the window's accessible tree shows it.
    QString statusRead() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TMainForm> m_form;
    std::unique_ptr<Tfmabout> m_about;
};

void tst_Accessibility::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_form = std::make_unique<TMainForm>();
    m_about = std::make_unique<Tfmabout>();
    fmabout = m_about.get();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    selectFiles({ writeFile(at(u"a.txt"_s), QByteArray(1024, 'a')), writeFile(at(u"b.txt"_s), QByteArray(2048, 'b')) });
}

void tst_Accessibility::cleanup()
{
    TestSupport::stopWatching();
    QAccessible::installUpdateHandler(nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(TApplication::instance()->runningJobs(), 0, 10000);
    m_about.reset();
    m_form.reset();
}

void tst_Accessibility::selectFiles(const QStringList& paths)
{
    m_form->OD1()->setNextChoice(paths);
    m_form->findChild<QAction*>(u"MMSelectFiles"_s)->trigger();
}

void tst_Accessibility::concatenate(const QString& output)
{
    m_form->SD1()->setNextChoice({ output });
    m_form->findChild<QAction*>(u"MMConcatFiles"_s)->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(TApplication::instance()->runningJobs(), 0, 10000);
}

QString tst_Accessibility::statusRead() const
{
    QAccessibleInterface* window = accessible(m_form.get());
    QAccessibleInterface* status = window ? findByRole(window, QAccessible::StatusBar) : nullptr;
    return status ? status->text(QAccessible::Name) : u"<no status bar>"_s;
}

void tst_Accessibility::everyElementHasSpeakableName_data()
{
    QTest::addColumn<bool>("about");
    QTest::newRow("main window") << false;
    QTest::newRow("About window") << true;
}

void tst_Accessibility::everyElementHasSpeakableName()
{
    QFETCH(bool, about);
    QWidget* window = about ? static_cast<QWidget*>(m_about.get()) : m_form.get();
    QAccessibleInterface* root = accessible(window);
    QVERIFY(root);
    QVERIFY(speakable(root->text(QAccessible::Name)));
    QStringList unspeakable;
    collectUnspeakable(root, window->objectName(), unspeakable);
    QVERIFY2(unspeakable.isEmpty(), qPrintable(u"without a speakable name: "_s + unspeakable.join(u", "_s)));
}

void tst_Accessibility::controlNames_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");
    // The buttons' hints are the words for what they do.
    QTest::newRow("up") << u"SBut_Up"_s << QAccessible::Button << u"Move selected file upward in the list"_s;
    QTest::newRow("down") << u"SBut_Down"_s << QAccessible::Button << u"Move selected file downward in the list"_s;
    QTest::newRow("list") << u"ListView1"_s << QAccessible::Table << u"Files to concatenate"_s;
    QTest::newRow("?") << u"Label1"_s << QAccessible::StaticText << u"About Varnel"_s;
    QTest::newRow("progress") << u"PB1"_s << QAccessible::ProgressBar << u"Concatenation progress"_s;
    // The status bar is named after what it shows, here the total of the selection.
    QTest::newRow("status") << u"SB1"_s << QAccessible::StatusBar << u" Total size selected:        3KB"_s;
    QTest::newRow("menu bar") << u"MM1"_s << QAccessible::MenuBar << u"Main menu"_s;
}

void tst_Accessibility::controlNames()
{
    QFETCH(QString, control);
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, name);

    auto* widget = m_form->findChild<QWidget*>(control);
    QVERIFY(widget);
    QAccessibleInterface* iface = accessible(widget);
    QVERIFY(iface);
    QCOMPARE(iface->role(), role);
    QCOMPARE(iface->text(QAccessible::Name), name);
    // Nothing a sighted user meets changes: the "?" still reads "?", and the
    // buttons still show their hints on hover.
    if (auto* button = qobject_cast<QToolButton*>(widget)) {
        QCOMPARE(button->toolTip(), name);
        QVERIFY(button->text().isEmpty());
    }
    if (control == u"Label1")
        QCOMPARE(m_form->findChild<QLabel*>(control)->text(), u"?"_s);
}

void tst_Accessibility::menuThroughMenuBar()
{
    QAccessibleInterface* bar = accessible(m_form->findChild<QMenuBar*>(u"MM1"_s));
    QVERIFY(bar);
    QCOMPARE(bar->childCount(), 1);
    QAccessibleInterface* file = bar->child(0);
    QCOMPARE(file->role(), QAccessible::MenuItem);
    QCOMPARE(file->text(QAccessible::Name), u"File"_s);
    QCOMPARE(file->text(QAccessible::Accelerator), u"Alt+F"_s);

    QCOMPARE(file->childCount(), 1);
    QAccessibleInterface* menu = file->child(0);
    QCOMPARE(menu->role(), QAccessible::PopupMenu);
    QCOMPARE(menu->text(QAccessible::Name), u"File"_s);
    QStringList items;
    for (int i = 0; i < menu->childCount(); ++i)
        items << menu->child(i)->text(QAccessible::Name) + u' ' + menu->child(i)->text(QAccessible::Accelerator);
    QCOMPARE(items,
        QStringList(
            { u"Select Files Ctrl+S"_s, u"Concatenate Ctrl+C"_s, u"Clear Entries Ctrl+X"_s, u"Quit Ctrl+Q"_s }));
}

void tst_Accessibility::buttonsPressedByScreenReader()
{
    FileListView* list = m_form->ListView1();
    list->selectOnly(0);
    QAccessibleActionInterface* down = accessible(m_form->findChild<QToolButton*>(u"SBut_Down"_s))->actionInterface();
    QVERIFY(down);
    QVERIFY(down->actionNames().contains(QAccessibleActionInterface::pressAction()));
    down->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(list->rows()->row(0).name, u"b.txt"_s);
    QCOMPARE(list->selectedIndex(), 1);

    accessible(m_form->findChild<QToolButton*>(u"SBut_Up"_s))
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(list->rows()->row(0).name, u"a.txt"_s);
    QCOMPARE(list->selectedIndex(), 0);
}

void tst_Accessibility::f1OpensAbout_data()
{
    QTest::addColumn<QString>("focused");
    QTest::newRow("list focused") << u"ListView1"_s;
    QTest::newRow("button focused") << u"SBut_Down"_s;
}

void tst_Accessibility::f1OpensAbout()
{
    QFETCH(QString, focused);
    auto* focus = m_form->findChild<QWidget*>(focused);

    // Twice: the window opens again after it has been closed.
    for (int round = 0; round < 2; ++round) {
        // Offscreen gives the main window no focus back when the About window
        // closes, as a window manager would.
        m_form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        focus->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), focus);

        bool opened = false;
        bool modal = false;
        TestSupport::whenModalAppears([&](QWidget* shown) {
            opened = shown == m_about.get();
            modal = shown->isModal() && QApplication::activeModalWidget() == shown;
            if (shown->isVisible())
                shown->findChild<QPushButton*>(u"Button1"_s)->click();
        });
        QTest::keyClick(m_form->windowHandle(), Qt::Key_F1);
        QVERIFY2(opened, "F1 did not open the About window");
        QVERIFY(modal);
        QVERIFY(!m_about->isVisible());
        TestSupport::stopWatching();
    }
    QVERIFY(m_form->isVisible());
}

// What the window shows in its status bar is what a screen reader reads there,
// whoever wrote it: the total, a move, a job, Clear Entries, a failure.
void tst_Accessibility::statusReadAsShown()
{
    QCOMPARE(statusRead(), u" Total size selected:        3KB"_s);

    m_form->ListView1()->selectOnly(0);
    m_form->findChild<QToolButton*>(u"SBut_Down"_s)->click();
    QCOMPARE(statusRead(), u"2 0"_s);

    const QString output = at(u"out.txt"_s);
    concatenate(output);
    QCOMPARE(statusRead(), u"Wrote concatenated file: "_s + output);

    m_form->findChild<QAction*>(u"MMClearItems"_s)->trigger();
    QCOMPARE(statusRead(), QString());

    const QString gone = writeFile(at(u"gone.txt"_s), "listed, then deleted");
    selectFiles({ gone });
    QVERIFY(QFile::remove(gone));
    concatenate(output);
    QCOMPARE(statusRead(),
        u"Concatenation failed: "_s + gone + u": "_s
            + TestFiles::systemMessage(ENOENT, TestFiles::WinError::FileNotFound));
    QCOMPARE(statusRead(), m_form->SB1()->currentMessage());
}

// Each new status text reaches a screen reader as a change of the status bar's
// name, carrying that text. Qt reports changes only while an assistive
// technology listens (on Linux, an AT-SPI bus that asks for them); the
// offscreen platform has none, so this case runs itself again on an X display
// with a private accessibility bus of its own.
void tst_Accessibility::statusChangesAnnounced()
{
    if (!QAccessible::isActive() && !qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON")) {
        const TestSupport::AccessibilityBusRun run
            = TestSupport::runOnAccessibilityBus({ u"statusChangesAnnounced"_s });
        if (run.skipped)
            QSKIP(qPrintable(run.output));
        QVERIFY2(run.passed, qPrintable(run.output));
        return;
    }
    // The bridge connects to the bus from the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 10000);
    announcedStatus().clear();
    QAccessible::installUpdateHandler(recordStatusAnnouncement);

    const QString c = writeFile(at(u"c.txt"_s), QByteArray(3072, 'c'));
    selectFiles({ c });
    const QString output = at(u"out.txt"_s);
    concatenate(output);
    m_form->findChild<QAction*>(u"MMClearItems"_s)->trigger();
    const QString gone = writeFile(at(u"gone.txt"_s), "listed, then deleted");
    selectFiles({ gone });
    QVERIFY(QFile::remove(gone));
    concatenate(output);

    const QString total = u" Total size selected:        6KB"_s;
    const QStringList job
        = { u"2"_s, u"Write thread starting..."_s, u"Robocopy started"_s, u"Writing "_s + at(u"a.txt"_s),
              u"Writing "_s + at(u"b.txt"_s), u"Writing "_s + c, u"Wrote concatenated file: "_s + output };
    const QString failure = u"Concatenation failed: "_s + gone + u": "_s
        + TestFiles::systemMessage(ENOENT, TestFiles::WinError::FileNotFound);
    const QStringList expected = QStringList{ total } + job
        + QStringList{ QString(), u" Total size selected:        0KB"_s, u"0"_s, u"Write thread starting..."_s,
              u"Robocopy started"_s, failure };
    QCOMPARE(announcedStatus(), expected);
}

// The Size column keeps its width, so a long figure is cut short on screen:
// the cell's tooltip and what a screen reader reads for it give all of it.
void tst_Accessibility::cutSizeReadWhole()
{
    QFile big(at(u"big.xyz"_s));
    // Sparse: a terabyte of size, no blocks on disk.
    QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(qint64(1) << 40));
    big.close();
    selectFiles({ big.fileName() });
    const QString whole = QString::fromStdString(varnel::sizeText(qint64(1) << 40, varnel::thousandsSeparator()));

    FileListView* list = m_form->ListView1();
    const QModelIndex cell = list->rows()->index(2, FileListModel::SizeColumn);
    list->scrollTo(cell);
    const QRect shown = list->visualRect(cell);
    QVERIFY2(list->fontMetrics().horizontalAdvance(whole) > shown.width(), "the figure fits its cell");

    // Where the pointer rests on the cell.
    QHelpEvent hover(QEvent::ToolTip, shown.center(), list->viewport()->mapToGlobal(shown.center()));
    QApplication::sendEvent(list->viewport(), &hover);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), whole);
    QToolTip::hideText();

    QAccessibleTableInterface* table = accessible(list)->tableInterface();
    QVERIFY(table);
    QAccessibleInterface* read = table->cellAt(2, FileListModel::SizeColumn);
    QVERIFY(read);
    QCOMPARE(read->text(QAccessible::Name), whole);
}

VARNEL_TEST_MAIN(tst_Accessibility)
#include "tst_accessibility.moc"
