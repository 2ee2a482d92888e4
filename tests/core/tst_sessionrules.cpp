/*
 * Checks text rules of the session code on fixed inputs, without creating an application object.
 * Qt Test runs each _data function first and then calls its partner once per row, so column names
 * and types must match the QFETCH lines there. Rows hold QString, which is converted to UTF-8
 * std::string for the call and back where the result is text. The trimming test has no table and
 * works on raw bytes.
 */
#include "SessionRules.h"

#include <QTest>

using namespace Qt::StringLiterals;

class tst_SessionRules : public QObject
{
    Q_OBJECT

private slots:
    void splitSessionProperties_data();
    void splitSessionProperties();
    void sessionFileName_data();
    void sessionFileName();
    void trimControls();
    void integerFromText_data();
    void integerFromText();
};

void tst_SessionRules::splitSessionProperties_data()
{
    QTest::addColumn<QString>("list");
    // The entries as "component_property" attributes, joined with "|".
    QTest::addColumn<QString>("attributes");

    // A piece without a dot gets the default component that the test passes in, so Height becomes
    // MainForm_Height, while OD1.InitialDir keeps its own component.
    QTest::newRow("the window's list") << u"Height;Left;Top;Width;OD1.InitialDir"_s
                                       << u"MainForm_Height|MainForm_Left|MainForm_Top|MainForm_Width|OD1_InitialDir"_s;
    QTest::newRow("empty list") << QString() << QString();
    QTest::newRow("empty pieces skipped") << u";;Left;;"_s << u"MainForm_Left"_s;
    QTest::newRow("halves trimmed") << u" OD1 . InitialDir ; Top "_s << u"OD1_InitialDir|MainForm_Top"_s;
    QTest::newRow("cut at the first dot") << u"A.B.C"_s << u"A_B.C"_s;
    QTest::newRow("empty component dropped") << u".Left;Top"_s << u"MainForm_Top"_s;
    // The second piece has a blank after the dot, so its property is empty only once trimmed: the
    // check for emptiness has to come after trimming.
    QTest::newRow("empty property dropped") << u"OD1.;OD1. ;Top"_s << u"MainForm_Top"_s;
    QTest::newRow("blank piece dropped") << u" ;Top"_s << u"MainForm_Top"_s;
    QTest::newRow("window named explicitly") << u"MainForm.Left"_s << u"MainForm_Left"_s;
}

void tst_SessionRules::splitSessionProperties()
{
    QFETCH(QString, list);
    QFETCH(QString, attributes);
    QStringList names;
    for (const varnel::SessionEntry& entry : varnel::splitSessionProperties(list.toStdString(), "MainForm"))
        names << QString::fromStdString(entry.attribute());
    // Comparing the joined names also checks the order and number of entries, not just their
    // presence.
    QCOMPARE(names.join(u'|'), attributes);
}

void tst_SessionRules::sessionFileName_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("expected");

    QTest::newRow("Windows executable") << u"C:\\Tools\\Varnel.exe"_s << u"C:\\Tools\\Varnel.xml"_s;
    QTest::newRow("no extension") << u"/opt/varnel/Varnel"_s << u"/opt/varnel/Varnel.xml"_s;
    // The search for an extension must stop at the last separator, or this path would be cut to
    // /opt/varnel-0.xml.
    QTest::newRow("dot in a folder name") << u"/opt/varnel-0.1/Varnel"_s << u"/opt/varnel-0.1/Varnel.xml"_s;
    // A backslash ends a folder name too, whatever platform the test runs on.
    QTest::newRow("dot in a Windows folder") << u"C:\\v.1\\Varnel"_s << u"C:\\v.1\\Varnel.xml"_s;
    QTest::newRow("last extension only") << u"/x/Varnel.tar.gz"_s << u"/x/Varnel.tar.xml"_s;
    // A dot that begins the name starts no extension; replacing from there would leave /x/.xml.
    QTest::newRow("hidden file") << u"/x/.Varnel"_s << u"/x/.Varnel.xml"_s;
    QTest::newRow("trailing dot") << u"/x/Varnel."_s << u"/x/Varnel.xml"_s;
    QTest::newRow("non-ASCII name") << u"/x/Värnel.exe"_s << u"/x/Värnel.xml"_s;
}

void tst_SessionRules::sessionFileName()
{
    QFETCH(QString, executable);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(varnel::sessionFileName(executable.toStdString())), expected);
}

void tst_SessionRules::trimControls()
{
    std::string all;
    for (char c = 1; c <= 32; ++c)
        all += c;
    // The zero byte is added by count, because a plain "\0" literal would convert to an empty
    // string. The blank and tab between a and b must survive, as only the ends are trimmed.
    const std::string padded = std::string(1, '\0') + all + "a \t b" + all;
    QCOMPARE(varnel::trimControls(padded), std::string_view("a \t b"));
    QCOMPARE(varnel::trimControls(all), std::string_view());
    // Byte 127 and the bytes of multi-byte characters are no controls to trim.
    QCOMPARE(varnel::trimControls("\x7F"
                                  "\xC3\xA4"),
        std::string_view("\x7F"
                         "\xC3\xA4"));
}

void tst_SessionRules::integerFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");

    QTest::newRow("plain") << u"537"_s << 537;
    QTest::newRow("blanks around") << u" 120 "_s << 120;
    QTest::newRow("tabs and newlines around") << u"\t\n-218\r\n"_s << -218;
    QTest::newRow("plus sign") << u"+5"_s << 5;
    QTest::newRow("zero") << u"0"_s << 0;
    QTest::newRow("leading zeros") << u"007"_s << 7;
    QTest::newRow("int minimum") << u"-2147483648"_s << std::numeric_limits<int>::min();
    QTest::newRow("int maximum") << u"2147483647"_s << std::numeric_limits<int>::max();
    // One past either limit gives 0, neither the nearest limit nor a wrapped value.
    QTest::newRow("above int") << u"2147483648"_s << 0;
    QTest::newRow("below int") << u"-2147483649"_s << 0;
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("word") << u"wide"_s << 0;
    // The whole text must be a number; the leading 120 is not taken on its own. The resulting 0
    // looks the same as a real "0" to the caller.
    QTest::newRow("trailing text") << u"120px"_s << 0;
    QTest::newRow("blank inside") << u"1 20"_s << 0;
    QTest::newRow("fraction") << u"12.5"_s << 0;
    QTest::newRow("sign alone") << u"-"_s << 0;
    // Skipping a plus and then parsing a signed number would wrongly give -5 here.
    QTest::newRow("two signs") << u"+-5"_s << 0;
    QTest::newRow("hex") << u"0x10"_s << 0;
}

void tst_SessionRules::integerFromText()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    QCOMPARE(varnel::integerFromText(text.toStdString()), expected);
}

QTEST_APPLESS_MAIN(tst_SessionRules)
#include "tst_sessionrules.moc"
