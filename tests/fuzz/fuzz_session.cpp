// libFuzzer target of the session file's reader and writer. Beyond what the
// sanitizers catch, it checks what every save must keep, for any input:
// - a document that reads is written so that it reads again, as itself;
// - setting the five values changes them and nothing else;
// - setting them again changes nothing, and the bytes written are the same.
#include "TSessionDocument.h"

#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "session round trip: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    TSessionDocument::Read read = TSessionDocument::fromBytes(bytes);
    check(read.document.has_value() == read.error.isEmpty(), "a document or an error, never both");
    if (!read.document)
        return 0;
    TSessionDocument& document = *read.document;

    const std::optional<QByteArray> written = document.toBytes();
    check(written.has_value(), "a document that reads can be written");
    TSessionDocument::Read again = TSessionDocument::fromBytes(*written);
    check(again.document && *again.document == document, "what is written reads back as the same document");

    // A save: the five values, as the store puts them, then once more.
    const QStringList path = { QStringLiteral("TApplication"), QStringLiteral("MainForm") };
    // A folder may begin with U+FEFF, which is no byte order mark there.
    const std::pair<const char*, QStringView> values[]
        = { { "MainForm_Height", u"363" }, { "MainForm_Left", u"-694" }, { "MainForm_Top", u"218" },
              { "MainForm_Width", u"537" }, { "OD1_InitialDir", u"\uFEFF/srv/tide logs & <more>/" } };
    for (const auto& [name, value] : values)
        document.setValue(path, QString::fromLatin1(name), value.toString());
    const TSessionDocument::Written withNew = document.write();
    // A file just below the limit may grow past it with the values.
    check(withNew.bytes || withNew.tooLarge, "the values can always be written, within the limit");
    if (!withNew.bytes)
        return 0;
    const std::optional<QByteArray>& saved = withNew.bytes;
    TSessionDocument::Read reread = TSessionDocument::fromBytes(*saved);
    check(reread.document.has_value(), "a saved file reads again");
    for (const auto& [name, value] : values) {
        check(
            reread.document->value(path, QString::fromLatin1(name)) == value, "a saved file restores the values saved");
    }
    // Apart from the values, the saved document is the one read.
    TSessionDocument::Read original = TSessionDocument::fromBytes(bytes);
    TSessionDocument::Read withValues = TSessionDocument::fromBytes(*saved);
    for (const auto& [name, value] : values) {
        const std::optional<QString> before = original.document->value(path, QString::fromLatin1(name));
        withValues.document->setValue(path, QString::fromLatin1(name), before.value_or(QString()));
        original.document->setValue(path, QString::fromLatin1(name), before.value_or(QString()));
    }
    check(*withValues.document == *original.document, "a save changes only the values");

    bool changed = false;
    for (const auto& [name, value] : values)
        changed |= reread.document->setValue(path, QString::fromLatin1(name), value.toString());
    check(!changed, "saving the same values again changes nothing");
    check(reread.document->toBytes() == saved, "saving twice in a row writes the same bytes");
    return 0;
}
