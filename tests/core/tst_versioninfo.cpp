/*
 * Checks the text made from the bytes of a version resource: a space and four numbers joined by
 * dots, or an empty string when the bytes are refused. The resources are built in memory, so no
 * executable file is read. The refused ones include copies of a good resource with one detail
 * damaged, which shows that this detail alone is enough.
 */
#include "VersionResourceBytes.h"

#include <QByteArray>
#include <QTest>

using namespace Qt::StringLiterals;
using VersionResourceBytes::fixedFileInfo;
using VersionResourceBytes::versionTextOf;

class tst_VersionInfo : public QObject
{
    Q_OBJECT

private slots:
    void parts_data();
    void parts();
    void unreadable_data();
    void unreadable();
};

void tst_VersionInfo::parts_data()
{
    QTest::addColumn<QByteArray>("resource");
    QTest::addColumn<QString>("text");

    QTest::newRow("program version") << fixedFileInfo(VARNEL_VERSION_PARTS) << u" "_s + QStringLiteral(VARNEL_VERSION);
    // 65535 is the largest value a 16-bit part can hold.
    QTest::newRow("zero, ten, largest") << fixedFileInfo(0, 10, 65535, 0) << u" 0.10.65535.0"_s;
    QTest::newRow("no leading zeros") << fixedFileInfo(7, 100, 9, 1000) << u" 7.100.9.1000"_s;
    QByteArray withChildren = fixedFileInfo(1, 2, 3, 4);
    withChildren.append(QByteArray(64, 'x')); // string tables follow the fixed info
    QTest::newRow("children after the fixed info") << withChildren << u" 1.2.3.4"_s;
}

void tst_VersionInfo::parts()
{
    QFETCH(QByteArray, resource);
    QFETCH(QString, text);
    QCOMPARE(versionTextOf(resource), text);
}

void tst_VersionInfo::unreadable_data()
{
    QTest::addColumn<QByteArray>("resource");

    const QByteArray good = fixedFileInfo(VARNEL_VERSION_PARTS);
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("truncated in the header") << good.left(20);
    QTest::newRow("truncated in the fixed info") << good.left(good.size() - 1);
    QTest::newRow("wrong signature") << fixedFileInfo(VARNEL_VERSION_PARTS, VersionResourceBytes::kSignature - 1);
    QByteArray wrongKey = good;
    // The key starts at byte 6, after three 16-bit header fields.
    wrongKey[6] = 'W';
    QTest::newRow("wrong key") << wrongKey;
    QByteArray shortLength = good;
    // The first two bytes are the total length, low byte first, so this claims 40 bytes, too few
    // for the 52 bytes of fixed info.
    shortLength[0] = 40;
    shortLength[1] = 0;
    QTest::newRow("length shorter than the fixed info") << shortLength;
    QByteArray longLength = good;
    // The high byte alone raises the length to at least 32512.
    longLength[1] = 0x7F;
    QTest::newRow("length past the end") << longLength;
    QByteArray noValue = good;
    noValue[2] = 0;
    QTest::newRow("no value") << noValue;
    QTest::newRow("garbage") << QByteArray(200, '\xA5');
}

void tst_VersionInfo::unreadable()
{
    QFETCH(QByteArray, resource);
    // A null and an empty QString compare equal, so either passes.
    QCOMPARE(versionTextOf(resource), QString());
}

QTEST_APPLESS_MAIN(tst_VersionInfo)
#include "tst_versioninfo.moc"
