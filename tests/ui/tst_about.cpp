#include "FileListModel.h"
#include "FileListView.h"
#include "TECLink.h"
#include "TestSupport.h"
#include "uMain.h"
#include "uabout.h"

#include <QDesktopServices>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScopeGuard>
#include <QStatusBar>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;

// Takes the URLs the program hands to the desktop, in place of a mail program.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    // Kept in order of arrival and never merged, so a link that opened twice for one click would
    // show as two entries.
    QList<QUrl> urls;

public slots:
    // QDesktopServices calls this by its name, "open", through the meta-object, so it has to stay
    // a slot with this signature.
    void open(const QUrl& url) { urls << url; }
};

namespace {

// Clicks `target` through its window, as a user's click comes: modality holds
// there, while QTest's widget overloads hand the event to the widget directly.
void clickThroughWindow(QWidget* target, QPoint at = {})
{
    // A null point stands for the centre of the target. QPoint(0, 0) is null too, so the top left
    // corner can't be asked for this way.
    QWidget* top = target->window();
    const QPoint local = at.isNull() ? target->rect().center() : at;
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, target->mapTo(top, local));
}

// WCAG's relative luminance and contrast ratio.
double luminance(QRgb colour)
{
    const auto channel = [](int value) {
        const double v = value / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) + 0.0722 * channel(qBlue(colour));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of the text drawn in `area` with the ground it stands on: the
// ground is the colour most of its pixels have, the text's the one that stands
// out most from it (the core of the strokes, not their smoothed edges).
double textContrast(const QImage& area)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < area.height(); ++y) {
        for (int x = 0; x < area.width(); ++x)
            ++counts[area.pixel(x, y) | 0xff000000];
    }
    QRgb ground = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            ground = it.key();
        }
    }
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrast(it.key(), ground));
    return best;
}

// A dark desktop theme as Qt takes it from the platform: light text on dark grey.
QPalette darkPalette()
{
    QPalette dark(QColor(50, 50, 50), QColor(50, 50, 50));
    dark.setColor(QPalette::WindowText, QColor(238, 238, 236));
    dark.setColor(QPalette::ButtonText, QColor(238, 238, 236));
    dark.setColor(QPalette::Text, QColor(238, 238, 236));
    dark.setColor(QPalette::Base, QColor(45, 45, 45));
    return dark;
}

} // namespace

class tst_About : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void content();
    void centredOverMainFormEachTime();
    void mainFormRefusesInputWhileOpen();
    void closes_data();
    void closes();
    void linkStartsMail();
    void linkHoverAndClick();
    void readableInLightAndDarkPalettes_data();
    void readableInLightAndDarkPalettes();

private:
    // Clicks the main window's "?" label, runs `whileOpen` once the About
    // window is up, and closes it with OK if `whileOpen` left it open.
    void openAbout(const std::function<void(Tfmabout*)>& whileOpen);
    void makeWindows();

    std::unique_ptr<TMainForm> m_form;
    // Owns the window that fmabout points at. cleanup() destroys it before the main form.
    std::unique_ptr<Tfmabout> m_about;
};

void tst_About::init()
{
    makeWindows();
}

void tst_About::makeWindows()
{
    m_about.reset();
    m_form.reset();
    m_form = std::make_unique<TMainForm>();
    m_about = std::make_unique<Tfmabout>();
    fmabout = m_about.get();
    m_form->move(40, 60);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void tst_About::cleanup()
{
    m_about.reset();
    m_form.reset();
    // Nothing here clears fmabout by hand: the check holds only if destroying the window resets
    // the global.
    QVERIFY(!fmabout);
}

// The watcher is set first because the click doesn't return until the dialog has closed; the
// locals it captures by reference are still alive when it runs. A check that fails in here returns
// from this helper only, and the calling test goes on.
void tst_About::openAbout(const std::function<void(Tfmabout*)>& whileOpen)
{
    bool opened = false;
    TestSupport::whenModalAppears([&](QWidget* modal) {
        opened = modal == m_about.get();
        if (opened)
            whileOpen(m_about.get());
        if (modal->isVisible())
            modal->findChild<QPushButton*>(u"Button1"_s)->click();
    });
    QTest::mouseClick(m_form->findChild<QLabel*>(u"Label1"_s), Qt::LeftButton);
    QVERIFY(opened);
    QVERIFY(!m_about->isVisible());
}

void tst_About::content()
{
    QCOMPARE(m_about->windowTitle(), u"About:"_s);
    QCOMPARE(m_about->size(), QSize(291, 211));
    // Equal limits mean the user can't resize the window.
    QCOMPARE(m_about->minimumSize(), m_about->maximumSize());
    const Qt::WindowFlags flags = m_about->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));

    const QStringList paragraphs = m_about->findChild<QLabel*>(u"Label1"_s)->text().split(u"\n\n"_s);
    QCOMPARE(paragraphs.size(), 3);
    QCOMPARE(paragraphs[0], u"A text file concatenator.  Useful for concatenating GNSS strings, tide logs etc.."_s);
    QVERIFY(paragraphs[1].contains(u"warranty"_s, Qt::CaseInsensitive));
    // The text is split at blank lines, so a single line break would still be inside the
    // paragraph; there must be none.
    QVERIFY(!paragraphs[1].contains(u'\n'));
    QCOMPARE(paragraphs[2], u"For more info contact Brannoc at:"_s);

    auto* link = m_about->findChild<TECLink*>(u"ECLink1"_s);
    QVERIFY(link);
    QCOMPARE(link->text(), QStringLiteral(VARNEL_CONTACT_EMAIL));
    QCOMPARE(link->link(), QStringLiteral(VARNEL_CONTACT_EMAIL));
    QCOMPARE(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
    QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(m_about->palette().color(QPalette::WindowText), QColor(Qt::blue));
}

void tst_About::centredOverMainFormEachTime()
{
    // Several places in a row, so that a position worked out once and kept from the first opening
    // fails at the second.
    const QList<QPoint> places = { QPoint(40, 60), QPoint(250, 330), QPoint(600, 20) };
    for (const QPoint& place : places) {
        m_form->move(place);
        // A move may take effect only after the event loop has run, so the position is polled.
        QTRY_COMPARE(m_form->pos(), place);
        QPoint centre;
        Tfmabout* shown = nullptr;
        openAbout([&](Tfmabout* about) {
            shown = about;
            centre = about->geometry().center();
        });
        // Also stops the test if the window never came up, as shown is then still null.
        QCOMPARE(shown, fmabout);
        const QPoint offset = centre - m_form->geometry().center();
        // Centres are whole pixels, so an offset of one pixel along one axis passes: (1, 0) has
        // length 1, while (1, 1) has length 2 and fails.
        QVERIFY2(offset.manhattanLength() <= 1,
            qPrintable(u"main window at %1,%2: About window off centre by %3,%4"_s.arg(place.x())
                           .arg(place.y())
                           .arg(offset.x())
                           .arg(offset.y())));
    }
}

void tst_About::mainFormRefusesInputWhileOpen()
{
    FileListView* list = m_form->ListView1();
    list->rows()->appendRows({ { u"a.txt"_s, u"1 Bytes"_s, u"/logs/"_s }, { u"b.txt"_s, u"2 Bytes"_s, u"/logs/"_s } });
    // With the second row selected, each input below would leave a trace: the Up button would put
    // b.txt first, a click on row 0 would change the selection, Ctrl+X would empty the list and
    // Ctrl+Q would close the window.
    list->selectOnly(1);
    m_form->SB1()->showMessage(u"before"_s);

    bool blocked = false;
    bool stillOpen = false;
    openAbout([&](Tfmabout* about) {
        blocked = QApplication::activeModalWidget() == about;
        clickThroughWindow(m_form->findChild<QToolButton*>(u"SBut_Up"_s));
        clickThroughWindow(list->viewport(), list->visualRect(list->rows()->index(0, 0)).center());
        QTest::keyClick(m_form->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
        QTest::keyClick(m_form->windowHandle(), Qt::Key_X, Qt::ControlModifier);
        // Gives anything the input has queued time to run before the window is looked at.
        QTest::qWait(50);
        stillOpen = about->isVisible();
    });

    // Checked out here because a failing QVERIFY inside the lambda would only leave the lambda.
    QVERIFY(blocked);
    QVERIFY(stillOpen);
    QVERIFY(m_form->isVisible());
    QCOMPARE(list->rows()->rowCount(), 2);
    QCOMPARE(list->rows()->row(0).name, u"a.txt"_s);
    QCOMPARE(list->selectedIndex(), 1);
    QCOMPARE(m_form->SB1()->currentMessage(), u"before"_s);
}

void tst_About::closes_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("OK button") << u"button"_s;
    QTest::newRow("Alt+O") << u"mnemonic"_s;
    QTest::newRow("close box") << u"close box"_s;
}

void tst_About::closes()
{
    QFETCH(QString, way);

    // Twice, since the same window must open again after it has been closed.
    for (int round = 0; round < 2; ++round) {
        // Neither Rejected (0) nor Accepted (1), so a dialog that did not close by itself fails
        // the comparison below.
        int result = -1;
        bool wasOpen = false;
        TestSupport::whenModalAppears([&](QWidget* modal) {
            wasOpen = modal == m_about.get();
            if (way == u"button")
                QTest::mouseClick(modal->findChild<QPushButton*>(u"Button1"_s), Qt::LeftButton);
            else if (way == u"mnemonic") {
                QTest::keyClick(modal->windowHandle(), Qt::Key_O, Qt::AltModifier);
                // A mnemonic presses the button visibly: the click comes a moment later.
                (void)QTest::qWaitFor([modal] { return !modal->isVisible(); }, 2000);
            } else
                modal->windowHandle()->close(); // as the window system does for the close box
            if (modal->isVisible()) {
                // Leave no dialog behind; the checks below then fail.
                static_cast<QDialog*>(modal)->reject();
            } else {
                result = static_cast<QDialog*>(modal)->result();
            }
        });
        QTest::mouseClick(m_form->findChild<QLabel*>(u"Label1"_s), Qt::LeftButton);
        QVERIFY(wasOpen);
        // All three ways count as Rejected, the OK button included.
        QCOMPARE(result, int(QDialog::Rejected));
        QVERIFY(!m_about->isVisible());
        QCOMPARE(fmabout, m_about.get());
    }

    // The main window takes input again.
    QVERIFY(!QApplication::activeModalWidget());
    FileListView* list = m_form->ListView1();
    list->rows()->appendRows({ { u"a.txt"_s, u"1 Bytes"_s, u"/logs/"_s }, { u"b.txt"_s, u"2 Bytes"_s, u"/logs/"_s } });
    list->selectOnly(1);
    // The same click changes nothing while the About window is open; here it moves b.txt from row
    // 1 to row 0.
    clickThroughWindow(m_form->findChild<QToolButton*>(u"SBut_Up"_s));
    QCOMPARE(list->rows()->row(0).name, u"b.txt"_s);
}

void tst_About::linkStartsMail()
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(u"mailto"_s, &catcher, "open");
    openAbout([](Tfmabout* about) { clickThroughWindow(about->findChild<TECLink*>(u"ECLink1"_s)); });
    // Taken off before the checks, since a failing one returns at once and the catcher is a local.
    QDesktopServices::unsetUrlHandler(u"mailto"_s);

    QCOMPARE(catcher.urls, QList<QUrl>{ QUrl(u"mailto:"_s + QStringLiteral(VARNEL_CONTACT_EMAIL)) });
    QVERIFY(m_about->findChild<TECLink*>(u"ECLink1"_s)->visited());
}

void tst_About::linkHoverAndClick()
{
    // On a window of its own: offscreen sends the pointer to the first window
    // under it, which for the About window is the main window beneath.
    m_form->hide();
    TECLink link;
    link.setText(u"someone@example.org"_s);
    link.setLink(u"someone@example.org"_s);
    link.adjustSize();
    link.move(300, 300);
    link.show();
    QVERIFY(QTest::qWaitForWindowExposed(&link));
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(u"mailto"_s, &catcher, "open");

    QTest::mouseMove(&link);
    QVERIFY(link.font().underline());
    // A press dragged off the link before its release is no click.
    QTest::mousePress(link.windowHandle(), Qt::LeftButton, {}, link.rect().center());
    // Negative coordinates lie outside the link's own window.
    QTest::mouseMove(link.windowHandle(), QPoint(-20, -20));
    QTest::mouseRelease(link.windowHandle(), Qt::LeftButton, {}, QPoint(-20, -20));
    QVERIFY(catcher.urls.isEmpty());
    QTest::mouseMove(&link, QPoint(-30, -30));
    QVERIFY(!link.font().underline());
    // Hovering and the abandoned press must not mark the link; only the real click below does.
    QVERIFY(!link.visited());

    clickThroughWindow(&link);
    QDesktopServices::unsetUrlHandler(u"mailto"_s);
    QCOMPARE(catcher.urls, QList<QUrl>{ QUrl(u"mailto:someone@example.org"_s) });
    QVERIFY(link.visited());
}

void tst_About::readableInLightAndDarkPalettes_data()
{
    QTest::addColumn<QPalette>("desktop");
    QTest::addColumn<QString>("control");

    const QPalette light = QApplication::style()->standardPalette();
    for (const QString& control : { u"About text"_s, u"mail link"_s, u"OK button"_s, u"question mark"_s }) {
        QTest::addRow("light, %s", qPrintable(control)) << light << control;
        QTest::addRow("dark, %s", qPrintable(control)) << darkPalette() << control;
    }
}

// What a reader sees, from the pixels of the windows as drawn: the blue of the
// design stands out from its ground whatever the desktop's colours.
void tst_About::readableInLightAndDarkPalettes()
{
    QFETCH(QPalette, desktop);
    QFETCH(QString, control);
    const QPalette before = QApplication::palette();
    QApplication::setPalette(desktop);
    const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
    // As at a start in that theme: the windows are made under its colours.
    makeWindows();
    if (QTest::currentTestFailed())
        return;

    QImage area;
    if (control == u"question mark"_s) {
        auto* label = m_form->findChild<QLabel*>(u"Label1"_s);
        area = m_form->grab(QRect(label->mapTo(m_form.get(), QPoint()), label->size())).toImage();
    } else {
        openAbout([&](Tfmabout* about) {
            const auto placeOf = [about](const QString& name) {
                const QWidget* widget = about->findChild<QWidget*>(name);
                return QRect(widget->mapTo(about, QPoint()), widget->size());
            };
            QRect place;
            if (control == u"About text"_s)
                place = placeOf(u"Label1"_s).intersected(QRect(0, 0, about->width(), placeOf(u"ECLink1"_s).top()));
            else if (control == u"mail link"_s)
                place = placeOf(u"ECLink1"_s);
            else // the caption, inside the button's bevel
                place = placeOf(u"Button1"_s).adjusted(4, 4, -4, -4);
            area = about->grab(place).toImage();
        });
    }
    QVERIFY(!area.isNull());
    const double ratio = textContrast(area);
    QVERIFY2(ratio >= 4.5, qPrintable(u"contrast %1:1"_s.arg(ratio, 0, 'f', 2)));
}

VARNEL_TEST_MAIN(tst_About)
#include "tst_about.moc"
