#include "FileListModel.h"
#include "FileListView.h"
#include "TestSupport.h"
#include "uMain.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// Every row gets its own size text and folder, so a move that carried only the
// name (or mixed two rows' texts) shows up in the comparison.
std::vector<FileRow> rowsNamed(const QString& names)
{
    std::vector<FileRow> rows;
    int n = 1;
    for (const QChar name : names) {
        // The number counts rows, not letters, so even a repeated letter would get its own size.
        // "AB" gives "A.txt", "1111 Bytes", "/logs/a/" and "B.txt", "2222 Bytes", "/logs/b/".
        rows.push_back({ QString(name) + u".txt"_s, QString::number(n * 1111) + u" Bytes"_s,
            u"/logs/"_s + name.toLower() + u"/"_s });
        ++n;
    }
    return rows;
}

// Undoes rowsNamed(): the first letter of each name in model order, so rows "B.txt", "A.txt" read
// as "BA". It asks the model and not what is painted, and needs every name to be non-empty.
QString namesOf(const FileListView* list)
{
    QString names;
    for (const FileRow& row : list->rows()->rows())
        names += row.name.front();
    return names;
}

} // namespace

class tst_Reorder : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void moves_data();
    void moves();
    void withoutSelection_data();
    void withoutSelection();
    void failedExchangeEndsBatchUpdate();
    void tabMovesBetweenControls_data();
    void tabMovesBetweenControls();
    void reorderByKeyboard_data();
    void reorderByKeyboard();

private:
    void clickRow(int row);
    // A key pressed and released as the user does it: on whatever has the focus.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    QString focused() const;
    QImage listOnScreen() const;

    // Set by init() and emptied by cleanup(); the test object itself lives through the whole run.
    std::unique_ptr<TMainForm> m_form;
};

void tst_Reorder::init()
{
    m_form = std::make_unique<TMainForm>();
    m_form->show();
    // The clicks are aimed by the geometry of the cells and buttons, so the window has to be on
    // the screen before a test begins.
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void tst_Reorder::cleanup()
{
    m_form.reset();
}

void tst_Reorder::clickRow(int row)
{
    FileListView* list = m_form->ListView1();
    // visualRect() answers in the coordinates of the viewport, which is why the click goes to the
    // viewport and not to the list widget.
    const QRect cell = list->visualRect(list->rows()->index(row, FileListModel::NameColumn));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
}

void tst_Reorder::press(int key, Qt::KeyboardModifiers modifiers)
{
    QWidget* focus = QApplication::focusWidget();
    // A failed check here leaves only this helper. The calling test goes on to its next line, with
    // the failure already recorded.
    QVERIFY2(focus, "nothing has the keyboard focus");
    QTest::keyClick(focus, Qt::Key(key), modifiers);
}

QString tst_Reorder::focused() const
{
    const QWidget* focus = QApplication::focusWidget();
    return focus ? focus->objectName() : u"<none>"_s;
}

void tst_Reorder::moves_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("up");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("selectedAfter");
    QTest::addColumn<QString>("status");

    // The status is the number of rows and the index the last click started from: B at index 1 of
    // three rows gives "3 1", although it ends at 0. A click that cannot move the row still writes
    // it, as "top up" shows with "3 0".
    QTest::newRow("middle up") << u"ABC"_s << 1 << true << 1 << u"BAC"_s << 0 << u"3 1"_s;
    QTest::newRow("middle down") << u"ABC"_s << 1 << false << 1 << u"ACB"_s << 2 << u"3 1"_s;
    QTest::newRow("top up") << u"ABC"_s << 0 << true << 1 << u"ABC"_s << 0 << u"3 0"_s;
    QTest::newRow("top down") << u"ABC"_s << 0 << false << 1 << u"BAC"_s << 1 << u"3 0"_s;
    QTest::newRow("bottom down") << u"ABC"_s << 2 << false << 1 << u"ABC"_s << 2 << u"3 2"_s;
    QTest::newRow("bottom up") << u"ABC"_s << 2 << true << 1 << u"ACB"_s << 1 << u"3 2"_s;
    QTest::newRow("single row up") << u"A"_s << 0 << true << 1 << u"A"_s << 0 << u"1 0"_s;
    QTest::newRow("single row down") << u"A"_s << 0 << false << 1 << u"A"_s << 0 << u"1 0"_s;
    // The status shows the index before the last move.
    QTest::newRow("fourth row to the top") << u"ABCDE"_s << 3 << true << 3 << u"DABCE"_s << 0 << u"5 1"_s;
    // C goes from 2 to 1 to 0 in two clicks and the other two change nothing. The last one starts
    // at 0, hence "5 0".
    QTest::newRow("past the top") << u"ABCDE"_s << 2 << true << 4 << u"CABDE"_s << 0 << u"5 0"_s;
    QTest::newRow("second row to the bottom") << u"ABCDE"_s << 1 << false << 3 << u"ACDEB"_s << 4 << u"5 3"_s;
}

void tst_Reorder::moves()
{
    QFETCH(QString, start);
    QFETCH(int, selected);
    QFETCH(bool, up);
    QFETCH(int, clicks);
    QFETCH(QString, result);
    QFETCH(int, selectedAfter);
    QFETCH(QString, status);

    FileListView* list = m_form->ListView1();
    const std::vector<FileRow> original = rowsNamed(start);
    list->rows()->appendRows(original);
    clickRow(selected);
    QCOMPARE(list->selectedIndex(), selected);
    const FileRow moved = original[static_cast<std::size_t>(selected)];

    QToolButton* button = m_form->findChild<QToolButton*>(up ? u"SBut_Up"_s : u"SBut_Down"_s);
    QVERIFY(button);
    for (int click = 0; click < clicks; ++click) {
        QTest::mouseClick(button, Qt::LeftButton);
        // Repeated clicks must keep carrying the same file, all three texts together.
        QVERIFY(list->selectedIndex() >= 0);
        QCOMPARE(list->rows()->row(list->selectedIndex()), moved);
    }

    QCOMPARE(namesOf(list), result);
    QCOMPARE(list->selectedIndex(), selectedAfter);
    QCOMPARE(m_form->SB1()->currentMessage(), status);
    for (const FileRow& row : list->rows()->rows()) {
        const auto same = std::find(original.begin(), original.end(), row);
        QVERIFY2(same != original.end(), qPrintable(u"row %1 mixes texts of two files"_s.arg(row.name)));
    }
}

void tst_Reorder::withoutSelection_data()
{
    QTest::addColumn<QString>("start");
    QTest::newRow("empty list") << QString();
    QTest::newRow("no row clicked yet") << u"ABC"_s;
}

void tst_Reorder::withoutSelection()
{
    QFETCH(QString, start);

    FileListView* list = m_form->ListView1();
    list->rows()->appendRows(rowsNamed(start));
    QCOMPARE(list->selectedIndex(), -1);
    // Unlike any text a move writes, so a button that touched the status without a selection is
    // noticed below.
    const QString before = u"Total: 3,333 Bytes"_s;
    m_form->SB1()->showMessage(before);

    QTest::mouseClick(m_form->findChild<QToolButton*>(u"SBut_Up"_s), Qt::LeftButton);
    QTest::mouseClick(m_form->findChild<QToolButton*>(u"SBut_Down"_s), Qt::LeftButton);

    QCOMPARE(namesOf(list), start);
    QCOMPARE(list->selectedIndex(), -1);
    QCOMPARE(m_form->SB1()->currentMessage(), before);
}

// The list as the screen shows it: the window's last drawn frame, not what
// the list would draw if asked now.
QImage tst_Reorder::listOnScreen() const
{
    const QWidget* viewport = m_form->ListView1()->viewport();
    const QPoint corner = viewport->mapTo(m_form.get(), QPoint(0, 0));
    return m_form->screen()
        ->grabWindow(m_form->winId(), corner.x(), corner.y(), viewport->width(), viewport->height())
        .toImage();
}

// An exchange that fails half-way leaves the list drawn: the next one shows up
// on the screen. Every move, by button or key, exchanges rows this way.
void tst_Reorder::failedExchangeEndsBatchUpdate()
{
    // The rows differ only in their letters.
    QLabel text(u"A.txt"_s);
    const QImage a = text.grab().toImage();
    text.setText(u"B.txt"_s);
    if (a == text.grab().toImage())
        QSKIP("this system draws all letters alike (it has no fonts)");
    FileListView* list = m_form->ListView1();
    const std::vector<FileRow> ab = rowsNamed(u"AB"_s);
    const QImage empty = listOnScreen();
    list->rows()->appendRows({ ab[1], ab[0] });
    QTRY_VERIFY(listOnScreen() != empty);
    const QImage exchanged = listOnScreen();
    list->rows()->setRow(0, ab[0]);
    list->rows()->setRow(1, ab[1]);
    QTRY_VERIFY(listOnScreen() != exchanged);

    QVERIFY_THROWS_EXCEPTION(std::out_of_range, TMainForm::ExchangeItems(list, 0, 2));
    QCOMPARE(namesOf(list), u"AB"_s);
    TMainForm::ExchangeItems(list, 1, 0);
    QCOMPARE(namesOf(list), u"BA"_s);
    QTRY_COMPARE(listOnScreen(), exchanged);
}

void tst_Reorder::tabMovesBetweenControls_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("to");

    const int tab = Qt::Key_Tab;
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    // The three controls form a ring: list, up, down and back to the list. Shift walks it the
    // other way.
    QTest::newRow("Tab, list") << u"ListView1"_s << tab << none << u"SBut_Up"_s;
    QTest::newRow("Tab, up") << u"SBut_Up"_s << tab << none << u"SBut_Down"_s;
    QTest::newRow("Tab, down") << u"SBut_Down"_s << tab << none << u"ListView1"_s;
    QTest::newRow("Shift+Tab, list") << u"ListView1"_s << tab << shift << u"SBut_Down"_s;
    QTest::newRow("Shift+Tab, up") << u"SBut_Up"_s << tab << shift << u"ListView1"_s;
    // Shift+Tab commonly reaches a widget as the separate key Backtab with Shift still held, so
    // both forms have rows.
    QTest::newRow("Backtab, down") << u"SBut_Down"_s << int(Qt::Key_Backtab) << shift << u"SBut_Up"_s;
    // Where Tab belongs to a control, Ctrl+Tab leaves it; the list leaves on both.
    QTest::newRow("Ctrl+Tab, list") << u"ListView1"_s << tab << ctrl << u"SBut_Up"_s;
    QTest::newRow("Ctrl+Shift+Tab, list") << u"ListView1"_s << tab << (ctrl | shift) << u"SBut_Down"_s;
    QTest::newRow("Ctrl+Backtab, list") << u"ListView1"_s << int(Qt::Key_Backtab) << (ctrl | shift) << u"SBut_Down"_s;
}

// With files listed, Tab goes from the list to the next control, as in every
// desktop program, instead of walking the list's cells.
void tst_Reorder::tabMovesBetweenControls()
{
    QFETCH(QString, from);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, to);

    FileListView* list = m_form->ListView1();
    list->rows()->appendRows(rowsNamed(u"ABC"_s));
    m_form->activateWindow();
    // While the window is not active no widget in it has the keyboard focus, and press() would
    // find nothing to send the key to.
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    // The click also puts the focus on the list, so the control to start from is given the focus
    // only after it.
    clickRow(1);
    const QModelIndex current = list->currentIndex();
    m_form->findChild<QWidget*>(from)->setFocus(Qt::TabFocusReason);
    QCOMPARE(focused(), from);

    press(key, modifiers);

    QCOMPARE(focused(), to);
    // Leaving the list neither moved its cursor nor its selection.
    QCOMPARE(list->currentIndex(), current);
    QCOMPARE(list->selectedIndex(), 1);
    QCOMPARE(namesOf(list), u"ABC"_s);
}

void tst_Reorder::reorderByKeyboard_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");

    QTest::newRow("Space") << int(Qt::Key_Space) << Qt::KeyboardModifiers(Qt::NoModifier);
    QTest::newRow("Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::NoModifier);
    // Enter is the key on the number pad, which arrives with the keypad modifier; Return is the
    // one on the main block.
    QTest::newRow("Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier);
}

// A file carried through the list with the keyboard alone: picked in the list,
// then the up and down buttons reached with Tab and pressed again and again.
void tst_Reorder::reorderByKeyboard()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);

    FileListView* list = m_form->ListView1();
    list->rows()->appendRows(rowsNamed(u"ABCDE"_s));
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    list->setFocus(Qt::TabFocusReason);
    QCOMPARE(focused(), u"ListView1"_s);
    // The fourth row: three down from the top one.
    press(Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(list->selectedIndex(), 0);
    for (int step = 0; step < 3; ++step)
        press(Qt::Key_Down);
    QCOMPARE(list->selectedIndex(), 3);

    press(Qt::Key_Tab);
    QCOMPARE(focused(), u"SBut_Up"_s);
    // ABCDE becomes ABDCE, ADBCE and then DABCE. The third press starts at index 1, so the status
    // is "5 1".
    for (int expected : { 2, 1, 0 }) {
        press(key, modifiers);
        QCOMPARE(list->selectedIndex(), expected);
        QCOMPARE(list->rows()->row(expected).name, u"D.txt"_s);
    }
    QCOMPARE(namesOf(list), u"DABCE"_s);
    QCOMPARE(m_form->SB1()->currentMessage(), u"5 1"_s);
    // At the top the file stays where it is, still selected.
    press(key, modifiers);
    QCOMPARE(namesOf(list), u"DABCE"_s);
    QCOMPARE(list->selectedIndex(), 0);

    press(Qt::Key_Tab);
    QCOMPARE(focused(), u"SBut_Down"_s);
    // DABCE becomes ADBCE and then ABDCE, with D at index 2. The second press started at 1, so the
    // status is "5 1" again, this time from moving down.
    press(key, modifiers);
    press(key, modifiers);
    QCOMPARE(namesOf(list), u"ABDCE"_s);
    QCOMPARE(list->selectedIndex(), 2);
    QCOMPARE(m_form->SB1()->currentMessage(), u"5 1"_s);
    // Pressing a button leaves the focus on it.
    QCOMPARE(focused(), u"SBut_Down"_s);
}

VARNEL_TEST_MAIN(tst_Reorder)
#include "tst_reorder.moc"
