#include "FileListModel.h"
#include "FileListView.h"
#include "TestSupport.h"
#include "uMain.h"
#include "uabout.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLabel>
#include <QMenuBar>
#include <QMetaEnum>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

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

private:
    std::unique_ptr<TMainForm> m_form;
    std::unique_ptr<Tfmabout> m_about;
};

void tst_Accessibility::init()
{
    m_form = std::make_unique<TMainForm>();
    m_about = std::make_unique<Tfmabout>();
    fmabout = m_about.get();
    m_form->ListView1()->rows()->appendRows(
        { { u"a.txt"_s, u"1 Bytes"_s, u"/logs/"_s }, { u"b.txt"_s, u"2 Bytes"_s, u"/logs/"_s } });
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void tst_Accessibility::cleanup()
{
    TestSupport::stopWatching();
    m_about.reset();
    m_form.reset();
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
    QTest::newRow("status") << u"SB1"_s << QAccessible::StatusBar << u"Status"_s;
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

VARNEL_TEST_MAIN(tst_Accessibility)
#include "tst_accessibility.moc"
