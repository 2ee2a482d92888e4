#include "FileListModel.h"
#include "FileListView.h"
#include "Locale.h"
#include "TFileDialog.h"
#include "TestFiles.h"
#include "TestSupport.h"
#include "VersionResourceBytes.h"
#include "uMain.h"
#include "uabout.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Sets the size without writing content, as the tests that use it look at names and sizes only. A
// name may hold a subfolder, such as "logs/day1.txt", but that folder must exist already. QVERIFY
// cannot be used in a function that returns a value, hence qFatal, which ends the whole run.
QString makeFile(const QTemporaryDir& dir, const QString& name, qint64 size)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        qFatal("cannot make the test file %s", qPrintable(file.fileName()));
    return file.fileName();
}

// The caption with the program's own version: two blanks after the colons,
// the one of " :: " and the one the version text starts with.
QString programCaption()
{
    return u"Varnel ::  "_s + QStringLiteral(VARNEL_VERSION) + u"_x64"_s;
}

// Where text is drawn in `area`: the first and last pixel column holding a
// pixel that stands out from its row's ground (the colour most of the row
// has, so a header's vertical gradient is ground too). Empty without text.
std::pair<int, int> inkSpan(const QImage& area)
{
    int first = area.width();
    int last = -1;
    for (int y = 0; y < area.height(); ++y) {
        QHash<QRgb, int> counts;
        for (int x = 0; x < area.width(); ++x)
            ++counts[area.pixel(x, y)];
        const QRgb ground = std::max_element(counts.cbegin(), counts.cend()).key();
        for (int x = 0; x < area.width(); ++x) {
            if (std::abs(qGray(area.pixel(x, y)) - qGray(ground)) > 60) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    return { first, last };
}

// Looks an action up by its object name. The callers use the result unchecked, so an action
// renamed in the form has to be renamed in these tests too.
QAction* action(TMainForm& form, const char* name)
{
    return form.findChild<QAction*>(QString::fromLatin1(name));
}

} // namespace

class tst_MainForm : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and each data row, so files made for one row are not there
    // for the next.
    void init();
    void cleanup();

    void caption_data();
    void caption();
    void captionFromTheProgramsOwnVersion();
    void startState();
    void columnWidths_data();
    void columnWidths();
    void columnAlignment_data();
    void columnAlignment();
    void selectFilesAppendsRowsAndTotal();
    void pathsWithThePlatformsSeparator();
    void cancelOnEmptyList();
    void namesInAnyScript();
    void colonAndBackslashBelongToTheName();
    void figureTooLargeIsReported();
    void totalFollowsMovesAndClearing();
    void clearEntries();
    void shortcutsWithListFocused();
    void disabledConcatenateLeavesClipboardAlone();
    void quitAndCloseBoxCloseTheWindow();
    void questionLabel();

private:
    // Outlives cleanup(): the directory is deleted when the next init() replaces it, or with the
    // test object.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Null until a test builds the form. Most go through showForm(); the caption tests construct
    // it without showing it.
    std::unique_ptr<TMainForm> m_form;

    void showForm();
    void selectFiles(const QStringList& paths);
    QString selectReportingError(const QStringList& paths);
    QStringList rowTexts(int row) const;
};

void tst_MainForm::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Also runs after a test that failed halfway. The form has to be destroyed before the two
// comparisons, because they check what its destruction leaves: no override cursor and a null
// MainForm. The version path is static and would otherwise carry over into the next test.
void tst_MainForm::cleanup()
{
    TestSupport::stopWatching();
    m_form.reset();
    TMainForm::setVersionResourcePath(QString());
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    QCOMPARE(MainForm, nullptr);
}

void tst_MainForm::showForm()
{
    m_form = std::make_unique<TMainForm>();
    m_form->show();
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
}

// The callback is set up first because trigger() returns only after the dialog has closed. For the
// same reason it may capture paths by reference, and callers can check the rows straight away.
void tst_MainForm::selectFiles(const QStringList& paths)
{
    TestSupport::whenModalAppears([&](QWidget* dialog) { TestSupport::chooseFiles(dialog, paths); });
    action(*m_form, "MMSelectFiles")->trigger();
}

// Runs "Select Files" with the dialog answered with `paths` (cancelled when
// empty), and gives the text of the error box it brought up, if any.
QString tst_MainForm::selectReportingError(const QStringList& paths)
{
    QString message;
    TestSupport::whenModalAppears([&](QWidget* dialog) {
        TestSupport::whenModalAppears([&](QWidget* box) {
            if (auto* messageBox = qobject_cast<QMessageBox*>(box))
                message = messageBox->text();
            static_cast<QDialog*>(box)->reject();
        });
        if (paths.isEmpty())
            TestSupport::cancelDialog(dialog);
        else
            TestSupport::chooseFiles(dialog, paths);
    });
    action(*m_form, "MMSelectFiles")->trigger();
    // The box's watcher, when no box came.
    TestSupport::stopWatching();
    return message;
}

// Texts in column order: 0 is the name, 1 the padded size, 2 the folder with its closing
// separator.
QStringList tst_MainForm::rowTexts(int row) const
{
    const FileRow& fileRow = m_form->ListView1()->rows()->row(row);
    return { fileRow.name, fileRow.sizeText, fileRow.folder };
}

void tst_MainForm::caption_data()
{
    QTest::addColumn<QByteArray>("resource");
    QTest::addColumn<QString>("caption");

    using VersionResourceBytes::fixedFileInfo;
    QTest::newRow("program version") << fixedFileInfo(VARNEL_VERSION_PARTS) << programCaption();
    // Zeros are kept and nothing is padded or grouped; 65535 is the largest value a 16-bit part
    // can hold.
    QTest::newRow("parts print plainly") << fixedFileInfo(0, 10, 65535, 0) << u"Varnel ::  0.10.65535.0_x64"_s;
    // Without a usable version its leading blank goes too, so one blank is left between "::" and
    // "_x64".
    QTest::newRow("garbled") << QByteArray(92, '\x11') << u"Varnel :: _x64"_s;
    QTest::newRow("missing") << QByteArray() << u"Varnel :: _x64"_s;
}

void tst_MainForm::caption()
{
#ifdef Q_OS_WIN
    QSKIP("Windows reads the version from the executable's own resource, not from a file");
#endif
    QFETCH(QByteArray, resource);
    QFETCH(QString, caption);
    QString path = m_dir->filePath(u"version.bin"_s);
    // An empty resource stands for a missing file: the path then names a file that is not created.
    if (resource.isEmpty()) {
        path = m_dir->filePath(u"absent.bin"_s);
    } else {
        // The inner scope matters: the file is flushed and closed at its end, before the form
        // reads it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(resource);
    }
    // Must come before the construction, since the title is compared right after the constructor,
    // with no show() between.
    TMainForm::setVersionResourcePath(path);
    m_form = std::make_unique<TMainForm>();
    QCOMPARE(m_form->windowTitle(), caption);
}

void tst_MainForm::captionFromTheProgramsOwnVersion()
{
    m_form = std::make_unique<TMainForm>();
    QCOMPARE(m_form->windowTitle(), programCaption());
    QCOMPARE(m_form->GetVersionString(), u" "_s + QStringLiteral(VARNEL_VERSION));
}

void tst_MainForm::startState()
{
    showForm();
    QVERIFY(!action(*m_form, "MMConcatFiles")->isEnabled());
    QVERIFY(action(*m_form, "MMSelectFiles")->isEnabled());
    QVERIFY(action(*m_form, "MMClearItems")->isEnabled());
    QCOMPARE(m_form->PB1()->value(), 0);
    QCOMPARE(m_form->PB1()->maximum(), 100);
    QCOMPARE(m_form->SB1()->currentMessage(), QString());
    QCOMPARE(m_form->minimumSize(), QSize(369, 159));
    QCOMPARE(m_form->ListView1()->rows()->rowCount(), 0);
    // The home directory stands here without a closing separator; after a selection the folder
    // does end with one.
    QCOMPARE(m_form->OD1()->initialDir(), QDir::toNativeSeparators(QDir::homePath()));

    const QHeaderView* header = m_form->ListView1()->horizontalHeader();
    const FileListModel* rows = m_form->ListView1()->rows();
    QCOMPARE(rows->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), u"File Name"_s);
    QCOMPARE(rows->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), u"Size"_s);
    QCOMPARE(rows->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), u"File Path"_s);
    // A header that takes no clicks offers no sorting, so the rows stay in the order they were
    // added.
    QVERIFY(!header->sectionsClickable());
}

void tst_MainForm::columnWidths_data()
{
    QTest::addColumn<int>("windowWidth");
    QTest::addColumn<int>("folderWidth");

    // 369 is the minimum width checked in startState(). The list is 44 narrower, 325; less 150 and
    // 75 for the fixed columns that leaves 100, and the folder column takes 95 of it. The other
    // rows leave the same 5 over: 537 gives 268 and 263, 800 gives 531 and 526.
    QTest::newRow("minimum width") << 369 << 95;
    QTest::newRow("design width") << 537 << 263;
    QTest::newRow("wide") << 800 << 526;
}

void tst_MainForm::columnWidths()
{
    QFETCH(int, windowWidth);
    QFETCH(int, folderWidth);
    showForm();
    QHeaderView* header = m_form->ListView1()->horizontalHeader();

    m_form->resize(windowWidth, 363);
    QTRY_COMPARE(m_form->ListView1()->width(), windowWidth - 44);
    QCOMPARE(header->sectionSize(0), 150);
    QCOMPARE(header->sectionSize(1), 75);
    QCOMPARE(header->sectionSize(2), folderWidth);

    // A divider the user dragged goes back at the next resize.
    header->resizeSection(0, 240);
    // Only the height changes, from 363 to 300, so this shows that the widths are set again on a
    // resize that leaves the width alone.
    m_form->resize(windowWidth, 300);
    QTRY_COMPARE(header->sectionSize(0), 150);
    QCOMPARE(header->sectionSize(2), folderWidth);
}

void tst_MainForm::columnAlignment_data()
{
    QTest::addColumn<bool>("header");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("right");
    for (const bool header : { true, false }) {
        const char* where = header ? "heading" : "cell";
        QTest::addRow("File Name %s", where) << header << 0 << false;
        QTest::addRow("Size %s", where) << header << 1 << true;
        QTest::addRow("File Path %s", where) << header << 2 << false;
    }
}

// Each column's text stands where a reader looks for it, as drawn on screen:
// the sizes and their heading against the right edge, the others left.
void tst_MainForm::columnAlignment()
{
    QFETCH(bool, header);
    QFETCH(int, column);
    QFETCH(bool, right);
    showForm();
    // Wide enough for every text to fit its column with room to spare.
    m_form->resize(900, 363);
    selectFiles({ makeFile(*m_dir, u"a.txt"_s, 1024) });
    FileListView* list = m_form->ListView1();
    if (!list->fontMetrics().inFont(u'a'))
        QSKIP("no font with Latin letters here (wine without fonts): every character is drawn as a box");
    list->clearSelection();
    list->setCurrentIndex({});
    list->clearFocus();
    QHeaderView* headings = list->horizontalHeader();
    QTRY_COMPARE(headings->sectionSize(2), 900 - 44 - 150 - 75 - 5);

    QRect cell;
    QImage drawn;
    if (header) {
        cell = QRect(headings->sectionViewportPosition(column), 0, headings->sectionSize(column), headings->height());
        drawn = headings->grab().toImage();
    } else {
        cell = list->visualRect(list->rows()->index(0, column));
        drawn = list->viewport()->grab().toImage();
    }
    // Inside the grid lines and the headings' dividers.
    cell.adjust(3, 2, -3, -2);
    const auto [first, last] = inkSpan(drawn.copy(cell));
    QVERIFY2(first <= last, "no text drawn");
    const int leftGap = first;
    const int rightGap = cell.width() - 1 - last;
    const QString where = u"text from %1 to %2 of %3"_s.arg(first).arg(last).arg(cell.width());
    if (right)
        QVERIFY2(rightGap <= 6 && leftGap > rightGap, qPrintable(where));
    else
        QVERIFY2(leftGap <= 6 && rightGap > leftGap, qPrintable(where));
}

void tst_MainForm::selectFilesAppendsRowsAndTotal()
{
    showForm();
    const QString b = makeFile(*m_dir, u"b.txt"_s, 512);
    const QString a = makeFile(*m_dir, u"a.xyz"_s, 512);
    const QString c = makeFile(*m_dir, u"c.csv"_s, 512);
    const QString folder = QDir::toNativeSeparators(m_dir->path() + u'/');

    // A value other than 0, so that the reset by the selection can be seen.
    m_form->PB1()->setValue(40);
    // The order b, a, c is not alphabetical, so a list that sorted its rows would fail below.
    selectFiles({ b, a, c });
    QCOMPARE(m_form->PB1()->value(), 0);
    QCOMPARE(m_form->ListView1()->rows()->rowCount(), 3);
    // Rows keep the dialog's order; three 512-byte files show 1 KB each and total 3.
    QCOMPARE(rowTexts(0), (QStringList{ u"b.txt"_s, u"       1KB"_s, folder }));
    QCOMPARE(rowTexts(1), (QStringList{ u"a.xyz"_s, u"       1KB"_s, folder }));
    QCOMPARE(rowTexts(2), (QStringList{ u"c.csv"_s, u"       1KB"_s, folder }));
    QCOMPARE(m_form->SB1()->currentMessage(), u" Total size selected:        3KB"_s);
    QVERIFY(action(*m_form, "MMConcatFiles")->isEnabled());
    QCOMPARE(m_form->OD1()->initialDir(), folder);

    // A second selection from another folder appends, duplicates included, and
    // the total covers every row.
    QTemporaryDir other;
    QFile big(other.filePath(u"big.asc"_s));
    QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(1048576));
    big.close();
    // big.asc has 1048576 bytes, which is 1024 KB. With the three rows of 1 KB already there and
    // b.txt once more, the total is 3 + 1024 + 1 = 1028.
    selectFiles({ big.fileName(), b });
    QCOMPARE(m_form->ListView1()->rows()->rowCount(), 5);
    // The user's thousands separator: none in the C locale the tests run in on
    // Linux; Windows has no such locale (wine's default one groups with ",").
    const QString separator = QString::fromStdString(varnel::thousandsSeparator());
    const QString otherFolder = QDir::toNativeSeparators(other.path() + u'/');
    // Number and "KB" together are right-justified to 10 characters, separator included: "1024KB"
    // gets four blanks, "1,024KB" three.
    QCOMPARE(
        rowTexts(3), (QStringList{ u"big.asc"_s, (u"1"_s + separator + u"024KB"_s).rightJustified(10), otherFolder }));
    QCOMPARE(rowTexts(4), rowTexts(0));
    QCOMPARE(m_form->SB1()->currentMessage(),
        u" Total size selected: "_s + (u"1"_s + separator + u"028KB"_s).rightJustified(10));
    QCOMPARE(m_form->OD1()->initialDir(), otherFolder);
}

// Qt's dialogs answer with "/" everywhere; the list, the job's messages and the
// dialog's next folder show the platform's own separator ("\" on Windows).
void tst_MainForm::pathsWithThePlatformsSeparator()
{
    showForm();
    QVERIFY(QDir(m_dir->path()).mkdir(u"logs"_s));
    const QString a = makeFile(*m_dir, u"logs/day1.txt"_s, 512);
    const QString b = makeFile(*m_dir, u"logs/day2.txt"_s, 600);
    const QString output = m_dir->filePath(u"joined.txt"_s);
    const QString folder = QDir::toNativeSeparators(m_dir->filePath(u"logs/"_s));
#ifdef Q_OS_WIN
    QVERIFY2(folder.endsWith(u'\\') && !folder.contains(u'/'), qPrintable(folder));
#else
    QCOMPARE(folder, m_dir->filePath(u"logs/"_s));
#endif

    selectFiles({ a, b });
    QCOMPARE(rowTexts(0), (QStringList{ u"day1.txt"_s, u"       1KB"_s, folder }));
    QCOMPARE(rowTexts(1), (QStringList{ u"day2.txt"_s, u"       1KB"_s, folder }));
    QCOMPARE(m_form->OD1()->initialDir(), folder);

    // The spy has to listen before the job starts: the "Writing" messages replace one another, and
    // the wait below looks only for the last one.
    QSignalSpy messages(m_form->SB1(), &QStatusBar::messageChanged);
    // The save dialog's answer is set in advance, so no callback for a modal window is needed
    // here.
    m_form->SD1()->setNextChoice({ output });
    action(*m_form, "MMConcatFiles")->trigger();
    const QString done = u"Wrote concatenated file: "_s + QDir::toNativeSeparators(output);
    QTRY_COMPARE(m_form->SB1()->currentMessage(), done);
    QStringList shown;
    for (const QList<QVariant>& message : std::as_const(messages)) {
        const QString text = message.at(0).toString();
        // Other status messages may come in between; only those naming a file are compared, in
        // their order.
        if (text.startsWith(u"Writing "_s) || text.startsWith(u"Wrote "_s))
            shown << text;
    }
    QCOMPARE(
        shown, (QStringList{ u"Writing "_s + folder + u"day1.txt"_s, u"Writing "_s + folder + u"day2.txt"_s, done }));
}

void tst_MainForm::cancelOnEmptyList()
{
    showForm();
    const QString before = m_form->OD1()->initialDir();
    TestSupport::whenModalAppears(&TestSupport::cancelDialog);
    action(*m_form, "MMSelectFiles")->trigger();
    QCOMPARE(m_form->ListView1()->rows()->rowCount(), 0);
    // Cancelling still refreshes the status text, which was empty at the start, and still enables
    // "Concatenate", though the list has no rows.
    QCOMPARE(m_form->SB1()->currentMessage(), u" Total size selected:        0KB"_s);
    QVERIFY(action(*m_form, "MMConcatFiles")->isEnabled());
    QCOMPARE(m_form->OD1()->initialDir(), before);
}

void tst_MainForm::namesInAnyScript()
{
    showForm();
    QStringList paths;
    // Cyrillic, Chinese characters with kana, right-to-left Arabic, and an emoji that takes two
    // UTF-16 units in a QString.
    const QStringList names{ u"журнал.txt"_s, u"測量データ.csv"_s, u"سجل.xyz"_s, u"🌊tide.asc"_s };
    // Sizes of 1, 2, 3 and 4 KB tie each size to its name and add up to 10.
    for (int i = 0; i < names.size(); ++i)
        paths << makeFile(*m_dir, names[i], qint64(i + 1) * 1024);
    selectFiles(paths);
    QCOMPARE(m_form->ListView1()->rows()->rowCount(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(rowTexts(i).at(0), names[i]);
        QCOMPARE(rowTexts(i).at(1), u"       %1KB"_s.arg(i + 1));
    }
    QCOMPARE(m_form->SB1()->currentMessage(), u" Total size selected:       10KB"_s);
}

// On Linux a colon or a backslash is part of a name: the row must show the
// whole name, and the job must find the file again from folder + name.
void tst_MainForm::colonAndBackslashBelongToTheName()
{
#ifdef Q_OS_WIN
    QSKIP("Windows names hold neither a colon nor a backslash");
#else
    showForm();
    // The folder's own name holds a colon and ends with a backslash, so only the last "/" may
    // separate folder and name.
    const QString folder = m_dir->path() + u"/at 12:00\\"_s;
    QVERIFY(QDir().mkdir(folder));
    const QString colon = TestFiles::writeFile(folder + u"/run 12:30.txt"_s, "12:30 fix\n");
    const QString backslash = TestFiles::writeFile(folder + u"/tide\\2.csv"_s, "tide 2\n");
    selectFiles({ colon, backslash });
    // The file has 10 bytes, which shows as 0 KB, whereas 512 bytes show as 1.
    QCOMPARE(rowTexts(0), (QStringList{ u"run 12:30.txt"_s, u"       0KB"_s, folder + u'/' }));
    QCOMPARE(rowTexts(1), (QStringList{ u"tide\\2.csv"_s, u"       0KB"_s, folder + u'/' }));
    QCOMPARE(m_form->OD1()->initialDir(), folder + u'/');

    const QString output = m_dir->filePath(u"joined 12:31.txt"_s);
    m_form->SD1()->setNextChoice({ output });
    action(*m_form, "MMConcatFiles")->trigger();
    QTRY_COMPARE(m_form->SB1()->currentMessage(), u"Wrote concatenated file: "_s + output);
    QCOMPARE(TestFiles::readFile(output), QByteArray("12:30 fix\ntide 2\n"));
#endif
}

void tst_MainForm::figureTooLargeIsReported()
{
    showForm();
    const QString small = makeFile(*m_dir, u"small.txt"_s, 2048);
    // Sparse: 2 TiB of size, no blocks on disk.
    const QString huge = makeFile(*m_dir, u"huge.xyz"_s, qint64(2) << 40);

    m_form->SB1()->showMessage(u"before"_s);
    QCOMPARE(selectReportingError({ small, huge }), u"\"2147483648\" is an invalid integer"_s);
    // The rows stay, the status text keeps its value and "Concatenate" stays as it was.
    QCOMPARE(m_form->ListView1()->rows()->rowCount(), 2);
    const QString separator = QString::fromStdString(varnel::thousandsSeparator());
    QCOMPARE(rowTexts(1).at(1), QStringList({ u"2"_s, u"147"_s, u"483"_s, u"648KB"_s }).join(separator));
    QCOMPARE(m_form->SB1()->currentMessage(), u"before"_s);
    QVERIFY(!action(*m_form, "MMConcatFiles")->isEnabled());
}

// The total is kept as rows come, move and go: a move changes no figure, and
// an unreadable figure is named by the first such row in the list's order of
// the moment, until the list is cleared.
void tst_MainForm::totalFollowsMovesAndClearing()
{
    showForm();
    const QString one = makeFile(*m_dir, u"one.txt"_s, 1024);
    const QString two = makeFile(*m_dir, u"two.txt"_s, 2048);
    const QString twoTiB = makeFile(*m_dir, u"two.xyz"_s, qint64(2) << 40);
    const QString threeTiB = makeFile(*m_dir, u"three.xyz"_s, qint64(3) << 40);
    FileListView* list = m_form->ListView1();
    const auto moveUp = [&](int row, int times) {
        list->selectOnly(row);
        for (int i = 0; i < times; ++i)
            m_form->SBut_UpClick();
    };

    selectFiles({ one, two });
    moveUp(1, 2);
    list->selectOnly(0);
    m_form->SBut_DownClick();
    QCOMPARE(selectReportingError({}), QString());
    QCOMPARE(m_form->SB1()->currentMessage(), u" Total size selected:        3KB"_s);

    QCOMPARE(selectReportingError({ twoTiB, threeTiB }), u"\"2147483648\" is an invalid integer"_s);
    // one, two, 3 TiB, 2 TiB
    moveUp(3, 1);
    QCOMPARE(selectReportingError({}), u"\"3221225472\" is an invalid integer"_s);
    // 2 TiB, one, two, 3 TiB
    moveUp(3, 3);
    QCOMPARE(selectReportingError({}), u"\"2147483648\" is an invalid integer"_s);

    action(*m_form, "MMClearItems")->trigger();
    selectFiles({ two });
    QCOMPARE(m_form->SB1()->currentMessage(), u" Total size selected:        2KB"_s);
}

void tst_MainForm::clearEntries()
{
    showForm();
    selectFiles({ makeFile(*m_dir, u"a.txt"_s, 10) });
    QVERIFY(action(*m_form, "MMConcatFiles")->isEnabled());
    m_form->PB1()->setValue(50);
    action(*m_form, "MMClearItems")->trigger();
    QCOMPARE(m_form->ListView1()->rows()->rowCount(), 0);
    QCOMPARE(m_form->SB1()->currentMessage(), QString());
    QCOMPARE(m_form->PB1()->value(), 0);
    QVERIFY(!action(*m_form, "MMConcatFiles")->isEnabled());

    // Again on the empty list: the same, and nothing else.
    action(*m_form, "MMClearItems")->trigger();
    QCOMPARE(m_form->SB1()->currentMessage(), QString());
    QVERIFY(!action(*m_form, "MMConcatFiles")->isEnabled());
}

void tst_MainForm::shortcutsWithListFocused()
{
    showForm();
    FileListView* list = m_form->ListView1();
    list->setFocus();
    QTRY_VERIFY(list->hasFocus());

    bool dialogSeen = false;
    TestSupport::whenModalAppears([&](QWidget* dialog) {
        dialogSeen = dialog->windowTitle() == u"Open existing file"_s;
        TestSupport::chooseFiles(dialog, { makeFile(*m_dir, u"a.txt"_s, 10), makeFile(*m_dir, u"b.txt"_s, 10) });
    });
    QTest::keyClick(list, Qt::Key_S, Qt::ControlModifier);
    QVERIFY(dialogSeen);
    QCOMPARE(list->rows()->rowCount(), 2);

    QSignalSpy concatenate(action(*m_form, "MMConcatFiles"), &QAction::triggered);
    TestSupport::whenModalAppears(&TestSupport::cancelDialog, 3000);
    // The offscreen platform does not hand activation back when a dialog closes.
    m_form->activateWindow();
    QTRY_VERIFY(m_form->isActiveWindow());
    list->setFocus();
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(concatenate.count(), 1);

    // "Concatenate" ran its save dialog: take activation back again.
    m_form->activateWindow();
    QTRY_VERIFY(m_form->isActiveWindow());
    list->setFocus();
    QTest::keyClick(list, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(list->rows()->rowCount(), 0);

    QTest::keyClick(list, Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY(!m_form->isVisible());
}

// Qt's item views copy the current cell on Ctrl+C themselves. While the action is disabled its
// shortcut does not take the key, so the key could reach the list and overwrite the clipboard.
void tst_MainForm::disabledConcatenateLeavesClipboardAlone()
{
    showForm();
    // A current row, as after a click, while "Concatenate" is still off.
    QVERIFY(!action(*m_form, "MMConcatFiles")->isEnabled());
    // Added straight to the model, past the file dialog, because a selection would enable
    // "Concatenate".
    m_form->ListView1()->rows()->appendRows({ { u"row.txt"_s, u"       1KB"_s, u"/x/"_s } });
    m_form->ListView1()->selectOnly(0);

    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(u"sentinel"_s);
    QSignalSpy concatenate(action(*m_form, "MMConcatFiles"), &QAction::triggered);
    m_form->ListView1()->setFocus();
    QTest::keyClick(m_form->ListView1(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(concatenate.count(), 0);
    QCOMPARE(clipboard->text(), u"sentinel"_s);
}

void tst_MainForm::quitAndCloseBoxCloseTheWindow()
{
    showForm();
    action(*m_form, "MMMenuQuit")->trigger();
    QVERIFY(!m_form->isVisible());

    // A new form, so that close() is tested on a visible window.
    showForm();
    QVERIFY(m_form->close());
    QVERIFY(!m_form->isVisible());
}

void tst_MainForm::questionLabel()
{
    showForm();
    Tfmabout about;
    // The click on the label opens the dialog fmabout points to, so the test can recognise its own
    // instance by address.
    fmabout = &about;
    auto* label = m_form->findChild<QLabel*>(u"Label1"_s);
    QVERIFY(label);
    QCOMPARE(label->text(), u"?"_s);

    QTest::mouseMove(label, label->rect().center());
    QTRY_VERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
    // Leaving the label must take the override cursor back, as it applies to the whole application
    // and not just to the label.
    QTest::mouseMove(m_form->ListView1(), m_form->ListView1()->rect().center());
    QTRY_COMPARE(QGuiApplication::overrideCursor(), nullptr);

    QWidget* shown = nullptr;
    TestSupport::whenModalAppears([&](QWidget* modal) {
        shown = modal;
        static_cast<QDialog*>(modal)->reject();
    });
    QTest::mouseClick(label, Qt::LeftButton, {}, label->rect().center());
    QCOMPARE(shown, &about);
    // The click left the pointer on the label, so it has to move away again before cleanup()
    // checks the cursor.
    QTest::mouseMove(m_form->ListView1(), m_form->ListView1()->rect().center());
    QTRY_COMPARE(QGuiApplication::overrideCursor(), nullptr);
    fmabout = nullptr;
}

// A class with Q_OBJECT in a .cpp file needs its .moc file included at the end, or its meta-object
// is undefined at link time.
VARNEL_TEST_MAIN(tst_MainForm)
#include "tst_mainform.moc"
