/*
 * Checks how TSessionDocument turns bytes into a document and back, comparing whole outputs byte
 * for byte. The input goes through fromBytes(), which gives a document or, failing that, an error
 * text; the document then goes through toBytes(), which gives nothing when the content cannot be
 * written. The table-driven tests are independent rows, while sizeLimit() and valuesOnly() alter
 * one buffer or document step by step, so the order of their statements matters. Everything stays
 * in memory, and no session file is opened.
 */
#include "TSessionDocument.h"

#include <QStringDecoder>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The first line of the written form, whatever encoding the input declared. It has no line break
// of its own, so the expected texts add one.
const QByteArray kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)"_ba;

// Gives the text as a UTF-16 file would hold it, byte order mark first. The units are copied in
// the machine's own byte order, so they match the FF FE mark on a little-endian host.
QByteArray utf16le(const QString& text)
{
    QByteArray bytes("\xFF\xFE");
    // The size is counted in UTF-16 units of two bytes each, so a lone surrogate passes through
    // unchanged, which unreadable_data() relies on.
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return bytes;
}

// The path starts below the document element, whose name is not part of it: the same path serves
// under CONFIG and under S.
const QStringList kPath = { u"TApplication"_s, u"MainForm"_s };

} // namespace

class tst_SessionDocument : public QObject
{
    Q_OBJECT

private slots:
    void writtenBack_data();
    void writtenBack();
    void unreadable_data();
    void unreadable();
    void sizeLimit();
    void valuesOnly();
    void newDocument();
    void xmlCanHold_data();
    void xmlCanHold();
};

void tst_SessionDocument::writtenBack_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("written");

    // A declaration's internal subset exactly as it was written: the
    // reader's own text of it has the references resolved, which no longer parses.
    QTest::newRow("subset with an entity reference")
        << R"(<!DOCTYPE CONFIG [<!ATTLIST CONFIG a CDATA "&amp;">]><CONFIG/>)"_ba
        << kDeclaration + "\n<!DOCTYPE CONFIG [<!ATTLIST CONFIG a CDATA \"&amp;\">]>\n<CONFIG/>\n";
    QTest::newRow("subset with a character reference")
        << R"(<!DOCTYPE CONFIG [<!ATTLIST CONFIG a CDATA "&#60;">]><CONFIG/>)"_ba
        << kDeclaration + "\n<!DOCTYPE CONFIG [<!ATTLIST CONFIG a CDATA \"&#60;\">]>\n<CONFIG/>\n";
    // Comments and instructions inside the subset once, inside it; the ones
    // before the declaration stay before it.
    QTest::newRow("subset with a comment and an instruction")
        << "<!-- before --><!DOCTYPE C [<!-- inside --><?p data?><!ENTITY e \"x\">]><C>&e;</C>"_ba
        << kDeclaration + "\n<!-- before -->\n<!DOCTYPE C [<!-- inside --><?p data?><!ENTITY e \"x\">]>\n<C>x</C>\n";
    QTest::newRow("whitespace before the declaration")
        << "<?xml version=\"1.0\"?>\n\n   <!DOCTYPE C>\n\n<C/>"_ba << kDeclaration + "\n<!DOCTYPE C>\n<C/>\n";
    // Nothing declares ext in the input itself, so there is no text to put in its place, and the
    // reference has to be written again as a reference.
    QTest::newRow("external declaration, reference left unresolved")
        << "<!DOCTYPE C SYSTEM \"c.dtd\"><C>&ext;</C>"_ba
        << kDeclaration + "\n<!DOCTYPE C SYSTEM \"c.dtd\">\n<C>&ext;</C>\n";
    // Supplied by the declaration, not by the file.
    QTest::newRow("default attribute not added")
        << "<!DOCTYPE C [<!ATTLIST C d CDATA \"1\">]><C a=\"2\"/>"_ba
        << kDeclaration + "\n<!DOCTYPE C [<!ATTLIST C d CDATA \"1\">]>\n<C a=\"2\"/>\n";
    QTest::newRow("standalone kept") << "<?xml version='1.0' standalone='yes'?><C/>"_ba
                                     << R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                                        "\n<C/>\n"_ba;
    // Beside text, whitespace is part of it; only between elements is it layout.
    QTest::newRow("mixed content") << "<C>\n <a/> x <b/>\n</C>"_ba << kDeclaration + "\n<C>\n <a/> x <b/>\n</C>\n";
    // Blanks and tabs between the elements are dropped, and each level is indented by two spaces
    // instead: a ends up two deep, b four.
    QTest::newRow("layout between elements")
        << "<C>  <a>  <b/>\t</a></C>"_ba << kDeclaration + "\n<C>\n  <a>\n    <b/>\n  </a>\n</C>\n";
    // What the reader would turn into something else if written as it is.
    QTest::newRow("carriage return in text")
        << "<C>a&#13;b&#xD;&#10;</C>"_ba << kDeclaration + "\n<C>a&#13;b&#13;\n</C>\n";
    // A raw line break or tab in an attribute is read back as a blank, so these are written as
    // character references. Values are always put in double quotes here, so the quote inside b
    // needs its reference too.
    QTest::newRow("line breaks and tabs in an attribute")
        << "<C a=\"x&#10;y&#9;z&#13;\" b='&quot;&lt;&amp;&gt;'/>"_ba
        << kDeclaration + "\n<C a=\"x&#10;y&#9;z&#13;\" b=\"&quot;&lt;&amp;&gt;\"/>\n";
    // The CDATA section counts as text beside the comment and the instruction, so no line breaks
    // are put between them. Of the instruction, only the gap after its target shrinks to one
    // blank; the blank at the end belongs to its data.
    QTest::newRow("CDATA, comment, instruction") << "<C><![CDATA[<raw> ]]><!--c--><?p  d ?></C>"_ba
                                                 << kDeclaration + "\n<C><![CDATA[<raw> ]]><!--c--><?p d ?></C>\n";
    QTest::newRow("UTF-16 becomes UTF-8")
        << utf16le(u"<C a=\"café 日本\"/>"_s) << kDeclaration + "\n<C a=\"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\"/>\n";
    // The single byte E9 is é in ISO-8859-1 and becomes the two bytes C3 A9. The declaration must
    // change with it, or the next reader would decode the bytes wrongly.
    QTest::newRow("declared ISO-8859-1") << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><C a=\"caf\xE9\"/>"_ba
                                         << kDeclaration + "\n<C a=\"caf\xC3\xA9\"/>\n";
}

void tst_SessionDocument::writtenBack()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, written);

    TSessionDocument::Read read = TSessionDocument::fromBytes(input);
    QVERIFY2(read.document, qPrintable(read.error));
    const std::optional<QByteArray> bytes = read.document->toBytes();
    QVERIFY(bytes);
    QCOMPARE(*bytes, written);

    // What was written reads back as the same document, and is written the same again.
    TSessionDocument::Read again = TSessionDocument::fromBytes(*bytes);
    QVERIFY2(again.document, qPrintable(again.error));
    // The two compare equal although the written bytes may have other indentation than the input,
    // so layout between elements is no part of a document's content.
    QVERIFY(*again.document == *read.document);
    QCOMPARE(again.document->toBytes(), bytes);
}

void tst_SessionDocument::unreadable_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("error");

    // The XML reader takes them; nothing could write them.
    QTest::newRow("lone surrogate in UTF-16")
        << utf16le(u"<C a=\""_s + QChar(0xD800) + u"\"/>"_s) << u"unpaired surrogate, U+D800"_s;
    // A Qt without ICU (the one for Windows) knows no UTF-7: unreadable all the same.
    QTest::newRow("lone surrogate from UTF-7")
        << "<?xml version=\"1.0\" encoding=\"UTF-7\"?><C a=\"+2Bw-\"/>"_ba
        << (QStringDecoder("UTF-7").isValid() ? u"unpaired surrogate, U+D81C"_s : u"UTF-7 is unsupported"_s);
    // In UTF-8, E9 opens a sequence of three bytes, but the closing quote follows it.
    QTest::newRow("bytes that are not UTF-8") << "<C a=\"caf\xE9\"/>"_ba << u"not correctly encoded in UTF-8"_s;
    // The element is complete, and only the stray first byte of a two-byte sequence follows, so
    // the decoder's state at the end of the input has to be looked at as well.
    QTest::newRow("UTF-8 cut off at the end") << "<C/>\xC3"_ba << u"not correctly encoded in UTF-8"_s;
    QTest::newRow("unknown encoding") << "<?xml version=\"1.0\" encoding=\"x-none\"?><C/>"_ba << u"x-none"_s;
    QTest::newRow("two byte order marks") << "\xEF\xBB\xBF\xEF\xBB\xBF<C/>"_ba << u"two byte order marks"_s;
    QTest::newRow("not well-formed") << "<C><a></C>"_ba << u"line 1"_s;
    QTest::newRow("no document element") << "<!-- only -->"_ba << u"line 1"_s;
    // The 1000 d elements lie inside C, which makes 1001 levels, one more than the error text
    // allows.
    QTest::newRow("too deep") << "<C>"_ba + "<d>"_ba.repeated(1000) + "</d>"_ba.repeated(1000) + "</C>"_ba
                              << u"nested more than 1000 deep"_s;
}

void tst_SessionDocument::unreadable()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, error);
    const TSessionDocument::Read read = TSessionDocument::fromBytes(input);
    QVERIFY(!read.document);
    // The expected text is only a part of the message, so the wording around it may differ.
    QVERIFY2(read.error.contains(error), qPrintable(read.error));
}

void tst_SessionDocument::sizeLimit()
{
    // As the store writes it, so that it is written back the same size: a
    // file whose written form would be larger than the limit is not used either.
    const QByteArray start
        = kDeclaration + "\n<CONFIG>\n  <TApplication>\n    <MainForm MainForm_Left=\"5\"/>\n  </TApplication>\n  <!--";
    const QByteArray end = "-->\n</CONFIG>\n";
    // The comment's filler takes up whatever the fixed parts leave, so the input has exactly
    // kMaxBytes bytes.
    QByteArray atLimit = start + QByteArray(TSessionDocument::kMaxBytes - start.size() - end.size(), 'x') + end;
    QCOMPARE(atLimit.size(), TSessionDocument::kMaxBytes);
    const TSessionDocument::Read read = TSessionDocument::fromBytes(atLimit);
    QVERIFY2(read.document, qPrintable(read.error));
    QCOMPARE(read.document->value(kPath, u"MainForm_Left"_s), u"5"_s);
    QCOMPARE(read.document->toBytes(), atLimit);
    // Both strings are seven bytes long, so the input stays at the limit. But the comment now
    // follows the end tag directly, and writing it on its own indented line takes three bytes
    // more, a line break and two blanks, which exceeds the limit.
    atLimit.replace("\n  <!--", "<!--xxx");
    QCOMPARE(atLimit.size(), TSessionDocument::kMaxBytes);
    const TSessionDocument::Read laidOut = TSessionDocument::fromBytes(atLimit);
    QVERIFY(!laidOut.document);
    QVERIFY2(laidOut.error.contains(u"larger than 1 MiB"_s), qPrintable(laidOut.error));

    // The replacement kept all offsets, so this lands inside the comment: the input is still
    // well-formed and is one byte over the limit by itself.
    atLimit.insert(start.size(), 'x');
    const TSessionDocument::Read over = TSessionDocument::fromBytes(atLimit);
    QVERIFY(!over.document);
    QVERIFY2(over.error.contains(u"larger than 1 MiB"_s), qPrintable(over.error));
}

void tst_SessionDocument::valuesOnly()
{
    // Setting a value changes it and nothing else; setting it again changes nothing.
    const QByteArray input = "<?xml version='1.0'?><!DOCTYPE S [<!ENTITY e 'v'>]><!--c--><S z='1'><TApplication>"
                             "<MainForm Other='&e;' MainForm_Left='3'>t</MainForm></TApplication></S><?end?>";
    TSessionDocument::Read read = TSessionDocument::fromBytes(input);
    QVERIFY2(read.document, qPrintable(read.error));
    TSessionDocument& document = *read.document;
    // The result of setValue() tells whether the document changed, so storing the value it already
    // has gives false.
    QVERIFY(!document.setValue(kPath, u"MainForm_Left"_s, u"3"_s));
    QVERIFY(document.setValue(kPath, u"MainForm_Left"_s, u"4"_s));
    // The attribute does not exist yet and is added after the others. The value is passed as plain
    // text; the ampersand is escaped only in the written bytes.
    QVERIFY(document.setValue(kPath, u"OD1_InitialDir"_s, u"/a&b/"_s));
    QVERIFY(!document.setValue(kPath, u"OD1_InitialDir"_s, u"/a&b/"_s));
    const std::optional<QByteArray> bytes = document.toBytes();
    QVERIFY(bytes);
    // Entity e is resolved in the attribute, giving v, but its declaration keeps its single
    // quotes, as the subset is copied verbatim. The instruction after the document element stays
    // there.
    QCOMPARE(*bytes,
        kDeclaration
            + "\n<!DOCTYPE S [<!ENTITY e 'v'>]>\n<!--c-->\n<S z=\"1\">\n  <TApplication>\n    <MainForm Other=\"v\" "
              "MainForm_Left=\"4\" OD1_InitialDir=\"/a&amp;b/\">t</MainForm>\n  </TApplication>\n</S>\n<?end?>\n");
    TSessionDocument::Read again = TSessionDocument::fromBytes(*bytes);
    QVERIFY(again.document);
    QCOMPARE(again.document->value(kPath, u"OD1_InitialDir"_s), u"/a&b/"_s);
    QCOMPARE(again.document->value(kPath, u"Other"_s), u"v"_s);
    // Only the element at the end of the path is asked: MainForm, one level further down, has this
    // attribute, and TApplication does not.
    QCOMPARE(again.document->value({ u"TApplication"_s }, u"MainForm_Left"_s), std::nullopt);

    // A value XML cannot hold leaves no bytes to write, rather than bytes that lose it.
    QVERIFY(document.setValue(kPath, u"OD1_InitialDir"_s, u"/a\u0001/"_s));
    // setValue() accepted the control character; the refusal comes on writing and covers the whole
    // document, the good values included.
    QCOMPARE(document.toBytes(), std::nullopt);
}

void tst_SessionDocument::newDocument()
{
    TSessionDocument document;
    // Looking up a path whose elements do not exist gives no value; setting one below creates the
    // elements on the way, under a document element named CONFIG.
    QCOMPARE(document.value(kPath, u"MainForm_Left"_s), std::nullopt);
    QVERIFY(document.setValue(kPath, u"MainForm_Left"_s, u"-7"_s));
    QCOMPARE(document.toBytes(),
        kDeclaration
            + "\n<CONFIG>\n  <TApplication>\n    <MainForm MainForm_Left=\"-7\"/>\n  </TApplication>\n</CONFIG>\n");
}

void tst_SessionDocument::xmlCanHold_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");

    QTest::newRow("folder") << u"/home/ana/logs/"_s << true;
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("tab, newline, carriage return") << u"a\tb\nc\rd"_s << true;
    // The last character lies beyond U+FFFF and is stored as the pair D834 DD1E, which must be
    // judged together, not as two lone surrogates.
    QTest::newRow("other scripts and a pair") << u"/données/日本/𝄞/"_s << true;
    QTest::newRow("U+FEFF") << u"\uFEFF/x/"_s << true;
    QTest::newRow("last BMP character") << u"\uFFFD"_s << true;
    QTest::newRow("U+10FFFF") << QString::fromUcs4(U"\U0010FFFF") << true;
    // A string of length one, unlike the empty string above, which is accepted.
    QTest::newRow("NUL") << QString(QChar(0)) << false;
    QTest::newRow("control 0x01") << u"a\u0001"_s << false;
    QTest::newRow("escape 0x1B") << u"a\u001B[0m"_s << false;
    QTest::newRow("DEL is allowed") << u"a\u007F"_s << true;
    QTest::newRow("U+FFFE") << u"\uFFFE"_s << false;
    QTest::newRow("U+FFFF") << u"\uFFFF"_s << false;
    QTest::newRow("high surrogate alone") << u"a"_s + QChar(0xD800) + u"b"_s << false;
    // There is no unit after this one, so a check that looks for the second half must stop at the
    // end of the text.
    QTest::newRow("high surrogate at the end") << u"a"_s + QChar(0xDBFF) << false;
    QTest::newRow("low surrogate alone") << QString(QChar(0xDC00)) << false;
    // Two surrogates side by side are not enough: the low one comes first, so neither has its
    // partner.
    QTest::newRow("pair in the wrong order") << QString(QChar(0xDC00)) + QChar(0xD800) << false;
}

void tst_SessionDocument::xmlCanHold()
{
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(TSessionDocument::xmlCanHold(text), expected);
}

// Runs the tests with a core application only, so they need no display.
QTEST_GUILESS_MAIN(tst_SessionDocument)

#include "tst_sessiondocument.moc"
