#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstddef>
#include <memory>
#include <optional>

// The content of a session file, apart from the file that holds it and from
// any window: reading is a function from bytes to a document (or why the bytes
// are not used), writing one from a document to bytes. Everything the file
// holds besides the values is kept, in its order: unknown elements and
// attributes, comments, processing instructions, CDATA sections and a document
// type declaration (written back as it was written). Only layout whitespace
// between elements and the form of the XML declaration are the writer's own.
//
// A document is only ever one that can be written so that it reads back as
// itself: bytes that read as anything else (a declaration whose internal
// subset the writer could not reproduce, a character UTF-8 cannot hold) are
// not used at all, so a save never loses or changes what it does not own.
class TSessionDocument final
{
public:
    // A session holds five short values; a file larger than this is not used.
    static constexpr qsizetype kMaxBytes = 1024 * 1024;
    // The session needs three levels; deeper documents are not used, which
    // keeps a damaged or hostile file from costing memory and time without end.
    static constexpr std::size_t kMaxDepth = 1000;

    struct Read;
    struct Written;

    // A new document: the document element "CONFIG" alone.
    TSessionDocument();
    ~TSessionDocument();
    TSessionDocument(TSessionDocument&& other) noexcept;
    TSessionDocument& operator=(TSessionDocument&& other) noexcept;
    TSessionDocument(const TSessionDocument&) = delete;
    TSessionDocument& operator=(const TSessionDocument&) = delete;

    // The document `bytes` hold, or why they are not used (what is wrong and
    // where, for a reader of standard error).
    static Read fromBytes(QByteArrayView bytes);
    // UTF-8 bytes that read back as this very document, or why there are none.
    Written write() const;
    // The bytes of write(), if any.
    std::optional<QByteArray> toBytes() const;

    // The attribute `name` of the element at `path` beneath the document
    // element, whatever that is called; nothing where either is missing.
    std::optional<QString> value(const QStringList& path, const QString& name) const;
    // Sets that attribute, adding it at the end of the element's attributes
    // and making missing elements. Whether anything changed.
    bool setValue(const QStringList& path, const QString& name, const QString& text);

    // Whether every character of `text` may appear in an XML 1.0 document;
    // an unpaired surrogate may not, nor can any UTF encode it.
    static bool xmlCanHold(QStringView text);

    // The same nodes with the same content, in the same order.
    bool operator==(const TSessionDocument& other) const;

private:
    struct Tree;
    explicit TSessionDocument(std::unique_ptr<Tree> tree);
    static std::unique_ptr<Tree> readTree(QByteArrayView bytes, QString& error);
    static bool sameTree(const Tree& a, const Tree& b);

    std::unique_ptr<Tree> m_tree;
};

struct TSessionDocument::Read
{
    std::optional<TSessionDocument> document;
    QString error;
};

struct TSessionDocument::Written
{
    std::optional<QByteArray> bytes;
    // Why there are no bytes: they would be larger than kMaxBytes, which no
    // read takes; otherwise they would read back as another document (a value
    // set with a character XML 1.0 cannot hold).
    bool tooLarge = false;
};
