#include "ProgramIcon.h"
#include "uMain.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <QtEndian>

using namespace Qt::StringLiterals;

class tst_Pictures : public QObject
{
    Q_OBJECT

private slots:
    void controlPictures_data();
    void controlPictures();
    void programIconSizes();
    void windowIconOnceShown();
    void windowsIconFile();
};

void tst_Pictures::controlPictures_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<int>("size");

    QTest::newRow("Select Files") << u"MMSelectFiles"_s << u"select-files"_s << 16;
    QTest::newRow("Concatenate") << u"MMConcatFiles"_s << u"concatenate"_s << 16;
    QTest::newRow("Clear Entries") << u"MMClearItems"_s << u"clear-entries"_s << 16;
    QTest::newRow("Quit") << u"MMMenuQuit"_s << u"quit"_s << 16;
    QTest::newRow("up button") << u"SBut_Up"_s << u"up"_s << 32;
    QTest::newRow("down button") << u"SBut_Down"_s << u"down"_s << 32;
}

// Each control shows its own drawing, and a screen at 200% gets the drawing
// made for twice the size, not the small one blown up.
void tst_Pictures::controlPictures()
{
    QFETCH(QString, control);
    QFETCH(QString, picture);
    QFETCH(int, size);

    TMainForm form;
    QIcon icon;
    if (auto* action = form.findChild<QAction*>(control))
        icon = action->icon();
    else if (auto* button = form.findChild<QToolButton*>(control))
        icon = button->icon();
    QVERIFY2(!icon.isNull(), qPrintable(control));

    const QImage normal = icon.pixmap(QSize(size, size), 1.0).toImage();
    QCOMPARE(normal.size(), QSize(size, size));
    const QImage sharp = icon.pixmap(QSize(size, size), 2.0).toImage();
    QCOMPARE(sharp.size(), QSize(2 * size, 2 * size));
    const QImage drawn(u":/icons/"_s + picture + u".png"_s);
    const QImage drawnLarge(u":/icons/"_s + picture + u"@2x.png"_s);
    QCOMPARE(drawn.size(), QSize(size, size));
    QCOMPARE(normal, drawn.convertToFormat(normal.format()));
    QCOMPARE(sharp, drawnLarge.convertToFormat(sharp.format()));
}

void tst_Pictures::programIconSizes()
{
    const QIcon icon = ProgramIcon::icon();
    for (const int size : { 16, 32, 48, 64, 128, 256 }) {
        QVERIFY2(icon.availableSizes().contains(QSize(size, size)), qPrintable(QString::number(size)));
        const QImage image = icon.pixmap(QSize(size, size), 1.0).toImage();
        QCOMPARE(image.size(), QSize(size, size));
        // A round button: the corners are see-through, the middle is not.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
    }
}

// The window maps with the small images and carries every size once it is on
// screen, the same images the whole icon has.
void tst_Pictures::windowIconOnceShown()
{
    TMainForm form;
    ProgramIcon::setForApplication(&form);
    QCOMPARE(form.windowIcon().availableSizes(), (QList<QSize>{ QSize(16, 16), QSize(32, 32) }));

    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QIcon full = ProgramIcon::icon();
    QTRY_COMPARE(form.windowHandle()->icon().availableSizes(), full.availableSizes());
    for (const QSize& size : full.availableSizes()) {
        QCOMPARE(form.windowHandle()->icon().pixmap(size, 1.0).toImage(), full.pixmap(size, 1.0).toImage());
        // A window made later takes it too.
        QWidget later;
        QCOMPARE(later.windowIcon().pixmap(size, 1.0).toImage(), full.pixmap(size, 1.0).toImage());
    }
}

// The .ico that the Windows executable carries: every size, the 256 one as PNG
// and the others as 32-bit bitmaps with their mask.
void tst_Pictures::windowsIconFile()
{
    QFile file(QStringLiteral(VARNEL_ICONS_DIR "/varnel.ico"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray ico = file.readAll();
    const auto* bytes = reinterpret_cast<const uchar*>(ico.constData());
    QVERIFY(ico.size() > 6);
    QCOMPARE(qFromLittleEndian<quint16>(bytes + 2), quint16(1));
    const int count = qFromLittleEndian<quint16>(bytes + 4);
    QCOMPARE(count, 6);

    QList<int> sizes;
    for (int i = 0; i < count; ++i) {
        const uchar* entry = bytes + 6 + 16 * i;
        const int side = entry[0] == 0 ? 256 : entry[0];
        sizes << side;
        QCOMPARE(int(entry[1] == 0 ? 256 : entry[1]), side);
        const quint32 length = qFromLittleEndian<quint32>(entry + 8);
        const quint32 offset = qFromLittleEndian<quint32>(entry + 12);
        QVERIFY(qsizetype(offset) + qsizetype(length) <= ico.size());
        const QByteArray image = ico.mid(offset, length);
        if (side == 256) {
            QVERIFY(image.startsWith("\x89PNG\r\n\x1a\n"));
            QCOMPARE(QImage::fromData(image).size(), QSize(256, 256));
        } else {
            const auto* header = reinterpret_cast<const uchar*>(image.constData());
            QCOMPARE(qFromLittleEndian<quint32>(header), quint32(40));
            QCOMPARE(qFromLittleEndian<qint32>(header + 4), side);
            QCOMPARE(qFromLittleEndian<qint32>(header + 8), 2 * side); // the colours and the mask
            QCOMPARE(qFromLittleEndian<quint16>(header + 14), quint16(32));
            const int maskStride = (side + 31) / 32 * 4;
            QCOMPARE(qsizetype(length), qsizetype(40 + side * side * 4 + maskStride * side));
        }
    }
    std::sort(sizes.begin(), sizes.end());
    QCOMPARE(sizes, (QList<int>{ 16, 32, 48, 64, 128, 256 }));
}

int main(int argc, char* argv[])
{
    // Qt looks for the @2x files of an icon when it loads it, and only if a
    // screen is scaled by 2 or more then: give the whole run such a screen.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication application(argc, argv);
    tst_Pictures test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_pictures.moc"
