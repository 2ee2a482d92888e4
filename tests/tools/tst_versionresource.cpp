#include "VersionResourceBytes.h"

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QTest>

using namespace Qt::StringLiterals;
using VersionResourceBytes::versionTextOf;

namespace {

quint16 u16(const QByteArray& bytes, qsizetype at)
{
    return quint16(quint8(bytes[at]) | (quint8(bytes[at + 1]) << 8));
}

quint32 u32(const QByteArray& bytes, qsizetype at)
{
    return quint32(u16(bytes, at)) | (quint32(u16(bytes, at + 2)) << 16);
}

qsizetype aligned(qsizetype at)
{
    return (at + 3) & ~qsizetype(3);
}

// Every value of a VS_VERSIONINFO tree by its path of keys ("VS_VERSION_INFO/
// StringFileInfo/080904E4/FileVersion"): a text value as its UTF-16 bytes without the NUL, a
// binary value as it stands. Read on its own here, so that it checks the
// writer rather than repeats it. Returns false on any inconsistent length.
bool readTree(
    const QByteArray& bytes, qsizetype at, qsizetype end, const QString& parent, QMap<QString, QByteArray>& values)
{
    while (at < end) {
        if (at + 6 > end)
            return false;
        const qsizetype length = u16(bytes, at);
        const qsizetype valueLength = u16(bytes, at + 2);
        const quint16 type = u16(bytes, at + 4);
        const qsizetype blockEnd = at + length;
        if (length < 6 || blockEnd > end || type > 1)
            return false;
        QString key;
        qsizetype p = at + 6;
        for (; p + 1 < blockEnd && u16(bytes, p) != 0; p += 2)
            key.append(QChar(u16(bytes, p)));
        p = aligned(p + 2);
        const qsizetype valueBytes = type == 1 ? valueLength * 2 : valueLength;
        if (p + valueBytes > blockEnd)
            return false;
        const QString path = parent.isEmpty() ? key : parent + u'/' + key;
        QByteArray value = bytes.mid(p, valueBytes);
        if (type == 1 && valueBytes > 0) {
            if (!value.endsWith(QByteArray(2, '\0')))
                return false;
            value.chop(2);
        }
        values.insert(path, value);
        if (!readTree(bytes, aligned(p + valueBytes), blockEnd, path, values))
            return false;
        at = aligned(blockEnd);
    }
    return true;
}

QByteArray utf16(const QString& text)
{
    QByteArray bytes;
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

QByteArray embeddedBytes()
{
    QFile file(u":/version/VS_VERSIONINFO"_s);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The data of the resource of numeric type `type` and name `name` in a .res
// file: entries of a header (data size, header size, type, name, padding,
// version, flags, language, two more words) and data, each padded to four.
// Unused where no windres was found to compare with.
[[maybe_unused]] QByteArray resourceData(const QByteArray& res, quint16 type, quint16 name, quint16* language)
{
    qsizetype at = 0;
    while (at + 8 <= res.size()) {
        const qsizetype dataSize = u32(res, at);
        const qsizetype headerSize = u32(res, at + 4);
        if (headerSize < 32 || at + headerSize + dataSize > res.size())
            return {};
        // Numeric type and name are 0xFFFF and the number; names are not used here.
        if (u16(res, at + 8) == 0xFFFF && u16(res, at + 10) == type && u16(res, at + 12) == 0xFFFF
            && u16(res, at + 14) == name) {
            *language = u16(res, at + 22);
            return res.mid(at + headerSize, dataSize);
        }
        at = aligned(at + headerSize + dataSize);
    }
    return {};
}

QByteArray windresBytes(quint16* language)
{
#ifdef VARNEL_WINDRES_OUTPUT
    QFile file(QStringLiteral(VARNEL_WINDRES_OUTPUT));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return resourceData(file.readAll(), 16, 1, language);
#else
    Q_UNUSED(language);
    return {};
#endif
}

} // namespace

class tst_VersionResource : public QObject
{
    Q_OBJECT

private slots:
    void theVersionOfThisRelease();
    void sameBytesAsTheResourceCompiler();
    void fixedFileInfo();
    void stringTable_data();
    void stringTable();
};

// The one test that names the version numbers the program carries; every
// other test takes them from the build. A release changes them here and at
// the top of CMakeLists.txt.
void tst_VersionResource::theVersionOfThisRelease()
{
    QCOMPARE(QStringLiteral(VARNEL_VERSION), u"0.1.1.22"_s);
    QCOMPARE(QStringLiteral(VARNEL_PRODUCT_VERSION), u"0.1.1.20"_s);
}

void tst_VersionResource::sameBytesAsTheResourceCompiler()
{
#ifndef VARNEL_WINDRES_OUTPUT
    QSKIP("built without windres");
#endif
    quint16 language = 0;
    const QByteArray compiled = windresBytes(&language);
    QVERIFY(!compiled.isEmpty());
    QCOMPARE(language, quint16(0x0809));
    QCOMPARE(embeddedBytes(), compiled);
    QCOMPARE(versionTextOf(compiled), u" "_s + QStringLiteral(VARNEL_VERSION));
}

void tst_VersionResource::fixedFileInfo()
{
    const QByteArray bytes = embeddedBytes();
    QCOMPARE(versionTextOf(bytes), u" 0.1.1.22"_s);
    QMap<QString, QByteArray> values;
    QVERIFY(readTree(bytes, 0, bytes.size(), {}, values));
    // The root block runs to the very end: nothing stray is embedded after it.
    QCOMPARE(qsizetype(u16(bytes, 0)), bytes.size());

    const QByteArray fixed = values.value(u"VS_VERSION_INFO"_s);
    QCOMPARE(fixed.size(), 52);
    QCOMPARE(u32(fixed, 0), 0xFEEF04BDu);
    QCOMPARE(u32(fixed, 8), 0x00000001u); // file version 0.1
    QCOMPARE(u32(fixed, 12), 0x00010016u); // .1.22
    QCOMPARE(u32(fixed, 16), 0x00000001u); // product version 0.1
    QCOMPARE(u32(fixed, 20), 0x00010014u); // .1.20
    QCOMPARE(u32(fixed, 24), 0x3Fu); // flags mask
    QCOMPARE(u32(fixed, 28), 0u); // flags
    QCOMPARE(u32(fixed, 32), 0x40004u); // Windows NT, 32-bit Windows
    QCOMPARE(u32(fixed, 36), 1u); // application
}

void tst_VersionResource::stringTable_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("value");

    const QString table = u"VS_VERSION_INFO/StringFileInfo/080904E4/"_s;
    QTest::newRow("description") << table + u"FileDescription"_s << utf16(u"A text file concatenator"_s);
    QTest::newRow("file version") << table + u"FileVersion"_s << utf16(u"0.1.1.22"_s);
    QTest::newRow("product version") << table + u"ProductVersion"_s << utf16(u"0.1.1.20"_s);
    QTest::newRow("internal name") << table + u"InternalName"_s << QByteArray();
    QTest::newRow("trademarks") << table + u"LegalTrademarks"_s << QByteArray();
    QTest::newRow("product name") << table + u"ProductName"_s << QByteArray();
    QTest::newRow("translation") << u"VS_VERSION_INFO/VarFileInfo/Translation"_s << QByteArray("\x09\x08\xE4\x04", 4);
}

void tst_VersionResource::stringTable()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, value);

    const QByteArray bytes = embeddedBytes();
    QMap<QString, QByteArray> values;
    QVERIFY(readTree(bytes, 0, bytes.size(), {}, values));
    QVERIFY2(values.contains(path), qPrintable(path));
    QCOMPARE(values.value(path), value);
    // One string table, no other.
    QStringList tables;
    for (const QString& key : values.keys()) {
        if (key.count(u'/') == 2 && key.startsWith(u"VS_VERSION_INFO/StringFileInfo/"_s))
            tables << key;
    }
    QCOMPARE(tables, QStringList{ u"VS_VERSION_INFO/StringFileInfo/080904E4"_s });
}

QTEST_APPLESS_MAIN(tst_VersionResource)
#include "tst_versionresource.moc"
