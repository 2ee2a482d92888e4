/*
 * These tests cover both directions of the size column: bytes to a padded, grouped KB text, and
 * that text back to a number. The round trip matters because the total is built from the displayed
 * texts, so rounding happens per file and not on the sum. The same separator must be given for
 * writing and reading. Figures that cannot be read, or do not fit 32 bits, are expected to throw
 * InvalidInteger with the offending text in its message.
 */
#include "SizeText.h"

#include <QTest>

using namespace Qt::StringLiterals;

class tst_SizeText : public QObject
{
    Q_OBJECT

private slots:
    void sizeText_data();
    void sizeText();
    void figureReadsBack_data();
    void figureReadsBack();
    void invalidFigure_data();
    void invalidFigure();
    void totalIsSumOfRoundedFigures();
};

void tst_SizeText::sizeText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("expected");

    const QString comma = u","_s;
    // The figure is right-aligned in eight characters before "KB": seven blanks and the 0 here.
    QTest::newRow("0") << qint64(0) << comma << u"       0KB"_s;
    QTest::newRow("511 rounds down") << qint64(511) << comma << u"       0KB"_s;
    QTest::newRow("512 rounds half up") << qint64(512) << comma << u"       1KB"_s;
    QTest::newRow("1536 rounds half away") << qint64(1536) << comma << u"       2KB"_s;
    // 2560 / 1024 is 2.5. Rounding half to even would give 2, and the 1536 row alone would not
    // show the difference.
    QTest::newRow("2560 rounds half away, not to even") << qint64(2560) << comma << u"       3KB"_s;
    QTest::newRow("1 MiB") << qint64(1048576) << comma << u"   1,024KB"_s;
    QTest::newRow("100,000,000") << qint64(100000000) << comma << u"  97,656KB"_s;
    // 1,048,576 takes nine characters, so the text grows by one instead of losing a digit.
    QTest::newRow("1 GiB overflows the field, not cut") << qint64(1073741824) << comma << u"1,048,576KB"_s;
    QTest::newRow("full stop") << qint64(1048576) << u"."_s << u"   1.024KB"_s;
    QTest::newRow("no separator") << qint64(1073741824) << QString() << u" 1048576KB"_s;
    QTest::newRow("narrow no-break space") << qint64(1073741824) << u"\u202F"_s << u"1\u202F048\u202F576KB"_s;
    // The field counts characters, not bytes: this separator takes three bytes in UTF-8, yet two
    // blanks still pad the six characters of the figure.
    QTest::newRow("right single quote") << qint64(100000000) << u"\u2019"_s << u"  97\u2019656KB"_s;
    QTest::newRow("no directory entry") << qint64(-1) << comma << u"       0KB"_s;
    // Starting from qint64 keeps the product from overflowing int. The resulting figure is itself
    // above 32 bits.
    QTest::newRow("6 TiB") << qint64(6) * 1024 * 1024 * 1024 * 1024 << comma << u"6,442,450,944KB"_s;
}

void tst_SizeText::sizeText()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, separator);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(varnel::sizeText(bytes, separator.toStdString())), expected);
}

void tst_SizeText::figureReadsBack_data()
{
    QTest::addColumn<QString>("separator");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<int>("figure");

    for (const QString& separator : { u","_s, u"."_s, QString(), u"\u202F"_s, u"\u2019"_s, u" "_s }) {
        // The hex of the separator keeps row names distinct and printable, for example "2c 1 MiB"
        // for the comma.
        const QByteArray tag = separator.isEmpty() ? QByteArray("none") : separator.toUtf8().toHex();
        QTest::newRow(tag + " 0") << separator << qint64(0) << 0;
        QTest::newRow(tag + " 1 MiB") << separator << qint64(1048576) << 1024;
        QTest::newRow(tag + " 1 GiB") << separator << qint64(1073741824) << 1048576;
        // The largest figure that still reads back; one KB more is the first row of
        // invalidFigure_data.
        QTest::newRow(tag + " just under 2 TiB") << separator << qint64(2147483647) * 1024 << 2147483647;
    }
}

void tst_SizeText::figureReadsBack()
{
    QFETCH(QString, separator);
    QFETCH(qint64, bytes);
    QFETCH(int, figure);
    const std::string sep = separator.toStdString();
    QCOMPARE(varnel::readSizeFigure(varnel::sizeText(bytes, sep), sep), figure);
}

void tst_SizeText::invalidFigure_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    QTest::newRow("2 TiB does not fit 32 bits")
        << QString::fromStdString(varnel::sizeText(qint64(2) * 1024 * 1024 * 1024 * 1024, ","))
        << u"\"2147483648\" is an invalid integer"_s;
    QTest::newRow("empty") << u"KB"_s << u"\"\" is an invalid integer"_s;
    // Text too short to hold the suffix counts as an empty figure.
    QTest::newRow("shorter than KB") << u"K"_s << u"\"\" is an invalid integer"_s;
    QTest::newRow("letters") << u" 12a4KB"_s << u"\"12a4\" is an invalid integer"_s;
    // Blanks before the figure are dropped, but one inside it stays and makes it invalid, as the
    // separator here is a comma.
    QTest::newRow("inner blank") << u" 1 024KB"_s << u"\"1 024\" is an invalid integer"_s;
    QTest::newRow("sign only") << u"-KB"_s << u"\"-\" is an invalid integer"_s;
}

void tst_SizeText::invalidFigure()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    try {
        varnel::readSizeFigure(text.toStdString(), ",");
        // Reached only when nothing was thrown; an exception of another type is not caught here.
        QFAIL("no error for an unreadable figure");
    } catch (const varnel::InvalidInteger& error) {
        QCOMPARE(QString::fromUtf8(error.what()), message);
    }
}

void tst_SizeText::totalIsSumOfRoundedFigures()
{
    // Three 512-byte files show 1 KB each; the exact sum would be 1.5 KB.
    varnel::SizeTotal total;
    for (int i = 0; i < 3; ++i)
        total.add(varnel::sizeText(512, ","), ",");
    QCOMPARE(total.value(), qint64(3));
    QCOMPARE(QString::fromStdString(varnel::totalLine(total.value(), ",")), u" Total size selected:        3KB"_s);
    // The total is already in KB, so 1048576 is grouped but not divided again.
    QCOMPARE(QString::fromStdString(varnel::totalLine(1048576, ".")), u" Total size selected: 1.048.576KB"_s);
    // The minimum has no positive counterpart in 32 bits, so reading the digits first and negating
    // afterwards would overflow.
    QCOMPARE(varnel::readSizeFigure("-2147483648KB", ""), std::numeric_limits<std::int32_t>::min());
}

QTEST_APPLESS_MAIN(tst_SizeText)
#include "tst_sizetext.moc"
