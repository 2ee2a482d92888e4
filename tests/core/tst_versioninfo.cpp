#include "VersionInfo.h"

#include <QByteArray>
#include <QTest>

#include <span>

using namespace Qt::StringLiterals;

namespace {

void putU16(QByteArray& bytes, quint16 value)
{
    bytes.append(char(value & 0xFF));
    bytes.append(char(value >> 8));
}

void putU32(QByteArray& bytes, quint32 value)
{
    putU16(bytes, quint16(value & 0xFFFF));
    putU16(bytes, quint16(value >> 16));
}

// The root block of a VS_VERSIONINFO resource, as far as the fixed file info.
QByteArray versionResource(quint16 major, quint16 minor, quint16 release, quint16 build, quint32 signature = 0xFEEF04BD)
{
    QByteArray bytes;
    putU16(bytes, 0); // length, patched below
    putU16(bytes, 52);
    putU16(bytes, 0);
    for (char16_t c : u"VS_VERSION_INFO")
        putU16(bytes, c); // includes the terminating NUL
    while (bytes.size() % 4)
        bytes.append('\0');
    putU32(bytes, signature);
    putU32(bytes, 0x00010000);
    putU32(bytes, (quint32(major) << 16) | minor);
    putU32(bytes, (quint32(release) << 16) | build);
    putU32(bytes, (0u << 16) | 1); // product version, not read
    putU32(bytes, (1u << 16) | 20);
    for (int i = 0; i < 7; ++i)
        putU32(bytes, 0);
    bytes[0] = char(bytes.size() & 0xFF);
    bytes[1] = char(bytes.size() >> 8);
    return bytes;
}

QString textOf(const QByteArray& bytes)
{
    return QString::fromStdString(
        varnel::versionText(std::as_bytes(std::span(bytes.constData(), std::size_t(bytes.size())))));
}

} // namespace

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

    QTest::newRow("program version") << versionResource(0, 1, 1, 22) << u" 0.1.1.22"_s;
    QTest::newRow("zero, ten, largest") << versionResource(0, 10, 65535, 0) << u" 0.10.65535.0"_s;
    QTest::newRow("no leading zeros") << versionResource(7, 100, 9, 1000) << u" 7.100.9.1000"_s;
    QByteArray withChildren = versionResource(1, 2, 3, 4);
    withChildren.append(QByteArray(64, 'x')); // string tables follow the fixed info
    QTest::newRow("children after the fixed info") << withChildren << u" 1.2.3.4"_s;
}

void tst_VersionInfo::parts()
{
    QFETCH(QByteArray, resource);
    QFETCH(QString, text);
    QCOMPARE(textOf(resource), text);
}

void tst_VersionInfo::unreadable_data()
{
    QTest::addColumn<QByteArray>("resource");

    const QByteArray good = versionResource(0, 1, 1, 22);
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("truncated in the header") << good.left(20);
    QTest::newRow("truncated in the fixed info") << good.left(good.size() - 1);
    QTest::newRow("wrong signature") << versionResource(0, 1, 1, 22, 0xFEEF04BC);
    QByteArray wrongKey = good;
    wrongKey[6] = 'W';
    QTest::newRow("wrong key") << wrongKey;
    QByteArray shortLength = good;
    shortLength[0] = 40;
    shortLength[1] = 0;
    QTest::newRow("length shorter than the fixed info") << shortLength;
    QByteArray longLength = good;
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
    QCOMPARE(textOf(resource), QString());
}

QTEST_APPLESS_MAIN(tst_VersionInfo)
#include "tst_versioninfo.moc"
