#include "TSessionDocument.h"

#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Levels laid out on lines of their own when the document is written; deeper
// ones are written as they come.
constexpr std::size_t kIndentedLevels = 8;

// A node of the document, kept so that a save writes back everything the file
// held, in its order. QDom would do that too but reorders attributes.
struct Node
{
    enum class Kind
    {
        Element,
        Text,
        CData,
        Comment,
        ProcessingInstruction,
        Dtd,
        EntityReference
    };

    Kind kind = Kind::Element;
    QString name; // element, processing-instruction target, entity
    QString text; // text, comment, processing-instruction data, the whole declaration
    std::vector<std::pair<QString, QString>> attributes;
    std::vector<Node> children;
};

bool isXmlSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// Where the first surrogate without its other half is; -1 where there is none.
// No UTF can encode one.
qsizetype loneSurrogateAt(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return i;
    }
    return -1;
}

} // namespace

bool TSessionDocument::xmlCanHold(QStringView text)
{
    if (loneSurrogateAt(text) >= 0)
        return false;
    // A pair stands for a character beyond U+FFFF, which XML allows.
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        const char16_t code = c.unicode();
        return c.isSurrogate() || code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF)
            || (code >= 0xE000 && code <= 0xFFFD);
    });
}

namespace {

// Text that holds content: anything but whitespace, or a CDATA section or an
// entity left unresolved. Beside such text whitespace is content too.
bool holdsContent(const Node& child)
{
    switch (child.kind) {
    case Node::Kind::Text:
        return !std::all_of(child.text.begin(), child.text.end(), isXmlSpace);
    case Node::Kind::CData:
    case Node::Kind::EntityReference:
        return true;
    default:
        return false;
    }
}

Node* childElement(Node& parent, const QString& name)
{
    for (Node& child : parent.children) {
        if (child.kind == Node::Kind::Element && child.name == name)
            return &child;
    }
    return nullptr;
}

// Where the document type declaration starts: past the XML declaration,
// comments, processing instructions and whitespace, which is all the prolog
// may hold before it. -1 where none starts there.
qsizetype doctypeStart(QStringView text)
{
    qsizetype i = 0;
    const auto skipPast = [&](QStringView end) {
        i = text.indexOf(end, i);
        if (i < 0)
            return false;
        i += end.size();
        return true;
    };
    for (;;) {
        while (i < text.size() && isXmlSpace(text[i]))
            ++i;
        const QStringView rest = text.sliced(i);
        if (rest.startsWith(u"<!DOCTYPE"))
            return i;
        if (rest.startsWith(u"<!--")) {
            i += 4;
            if (!skipPast(u"-->"))
                return -1;
        } else if (rest.startsWith(u"<?")) {
            i += 2;
            if (!skipPast(u"?>"))
                return -1;
        } else {
            return -1;
        }
    }
}

// The document written out. Everything is checked on the way: what XML could
// not hold, or would read back as something else, fails the whole document.
class Serializer
{
public:
    void document(const std::vector<Node>& top, bool standalone)
    {
        m_out += standalone ? u"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                            : u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
        for (const Node& node : top) {
            m_out += u'\n';
            tree(node);
        }
        m_out += u'\n';
    }

    std::optional<QByteArray> bytes() const
    {
        if (!m_ok)
            return std::nullopt;
        return m_out.toUtf8();
    }

private:
    QString m_out;
    bool m_ok = true;

    void fail() { m_ok = false; }

    void raw(QStringView text)
    {
        if (!TSessionDocument::xmlCanHold(text))
            fail();
        m_out += text;
    }

    // Quoted with '"' in an attribute. Tabs and line breaks as references: the
    // reader turns them into spaces in an attribute, and a carriage return into
    // a line break anywhere.
    void escaped(QStringView text, bool attribute)
    {
        if (!TSessionDocument::xmlCanHold(text))
            fail();
        for (const QChar c : text) {
            switch (c.unicode()) {
            case u'&':
                m_out += u"&amp;";
                break;
            case u'<':
                m_out += u"&lt;";
                break;
            case u'>':
                m_out += u"&gt;";
                break;
            case u'"':
                m_out += attribute ? QStringView(u"&quot;") : QStringView(u"\"");
                break;
            case u'\t':
                m_out += attribute ? QStringView(u"&#9;") : QStringView(u"\t");
                break;
            case u'\n':
                m_out += attribute ? QStringView(u"&#10;") : QStringView(u"\n");
                break;
            case u'\r':
                m_out += u"&#13;";
                break;
            default:
                m_out += c;
                break;
            }
        }
    }

    void leaf(const Node& node)
    {
        switch (node.kind) {
        case Node::Kind::Element:
            break;
        case Node::Kind::Text:
            escaped(node.text, false);
            break;
        case Node::Kind::CData:
            if (node.text.contains(u"]]>"))
                fail();
            m_out += u"<![CDATA[";
            raw(node.text);
            m_out += u"]]>";
            break;
        case Node::Kind::Comment:
            if (node.text.contains(u"--") || node.text.endsWith(u'-'))
                fail();
            m_out += u"<!--";
            raw(node.text);
            m_out += u"-->";
            break;
        case Node::Kind::ProcessingInstruction:
            if (node.text.contains(u"?>"))
                fail();
            m_out += u"<?";
            raw(node.name);
            if (!node.text.isEmpty()) {
                m_out += u' ';
                raw(node.text);
            }
            m_out += u"?>";
            break;
        case Node::Kind::Dtd:
            raw(node.text);
            break;
        case Node::Kind::EntityReference:
            m_out += u'&';
            raw(node.name);
            m_out += u';';
            break;
        }
    }

    void startTag(const Node& element)
    {
        m_out += u'<';
        raw(element.name);
        for (const auto& [key, value] : element.attributes) {
            m_out += u' ';
            raw(key);
            m_out += u"=\"";
            escaped(value, true);
            m_out += u'"';
        }
        m_out += element.children.empty() ? QStringView(u"/>") : QStringView(u">");
    }

    // A line break and the indentation of a node `depth` levels below the top.
    void lineAt(std::size_t depth)
    {
        m_out += u'\n';
        m_out += QString(qsizetype(depth * 2), u' ');
    }

    // Layout whitespace goes only between the children of an element that
    // holds no text (beside text it would become part of it), and only in the
    // first few levels: an indentation that grew with every level would make a
    // deeply nested file come back many times its size.
    static bool laidOut(const Node& element, std::size_t depth)
    {
        return depth < kIndentedLevels && std::none_of(element.children.begin(), element.children.end(), holdsContent);
    }

    // A top-level node and everything inside it. Without recursion: a document
    // may be nested as deep as the reader accepts.
    void tree(const Node& top)
    {
        struct Open
        {
            const Node* element;
            std::size_t next;
            bool laidOut;
        };
        std::vector<Open> open;
        const Node* node = &top;
        for (;;) {
            if (node) {
                if (node->kind != Node::Kind::Element) {
                    leaf(*node);
                } else {
                    startTag(*node);
                    if (!node->children.empty())
                        open.push_back({ node, 0, laidOut(*node, open.size()) });
                }
                node = nullptr;
            }
            if (open.empty())
                return;
            Open& innermost = open.back();
            if (innermost.next < innermost.element->children.size()) {
                if (innermost.laidOut)
                    lineAt(open.size());
                node = &innermost.element->children[innermost.next++];
            } else {
                if (innermost.laidOut)
                    lineAt(open.size() - 1);
                m_out += u"</";
                m_out += innermost.element->name;
                m_out += u'>';
                open.pop_back();
            }
        }
    }
};

QString located(const QXmlStreamReader& reader)
{
    return QStringLiteral("%1 (line %2, column %3)")
        .arg(reader.errorString())
        .arg(reader.lineNumber())
        .arg(reader.columnNumber());
}

// The bytes as text, decoded the way an XML reader must: by the encoding the
// declaration names, else by the byte order mark or the first character,
// else as UTF-8. Bytes that are not of that encoding are not guessed at.
std::optional<QString> decoded(const QByteArray& bytes, QString& error)
{
    QString declared;
    {
        QXmlStreamReader probe(bytes);
        if (probe.readNext() != QXmlStreamReader::StartDocument) {
            error = located(probe);
            return std::nullopt;
        }
        declared = probe.documentEncoding().toString();
    }
    // Stateless: a sequence cut off at the end is an error, not kept for more bytes.
    constexpr auto flags = QStringDecoder::Flag::Stateless;
    QStringDecoder decoder = declared.isEmpty()
        ? QStringDecoder(QStringDecoder::encodingForData(bytes, u'<').value_or(QStringDecoder::Utf8), flags)
        : QStringDecoder(declared.toLatin1().constData(), flags);
    if (!decoder.isValid()) {
        error = QStringLiteral("the encoding %1 is unknown").arg(declared);
        return std::nullopt;
    }
    QString text = decoder(bytes);
    if (decoder.hasError()) {
        error = QStringLiteral("it is not correctly encoded in %1").arg(QString::fromLatin1(decoder.name()));
        return std::nullopt;
    }
    // The reader would take a second mark for the first one and count from after it.
    if (text.startsWith(QChar(0xFEFF))) {
        error = QStringLiteral("it begins with two byte order marks");
        return std::nullopt;
    }
    // The XML reader lets these through, and nothing could write them again.
    if (const qsizetype at = loneSurrogateAt(text); at >= 0) {
        error = QStringLiteral("it holds an unpaired surrogate, U+%1, which is no character")
                    .arg(QString::number(text[at].unicode(), 16).toUpper());
        return std::nullopt;
    }
    return text;
}

// Reads the nodes of a document's text into `top`, one step for each kind of
// thing the XML reader meets.
class TreeReader
{
public:
    TreeReader(const QString& text, std::vector<Node>& top) : m_text(text), m_top(top), m_reader(text)
    {
        // Prefixed names are kept as written, and namespace declarations as attributes.
        m_reader.setNamespaceProcessing(false);
    }

    // False, with `error` saying what and where, for text that is no document.
    bool read(QString& error)
    {
        while (!m_reader.atEnd())
            step(m_reader.readNext());
        if (m_reader.hasError()) {
            error = located(m_reader);
            return false;
        }
        if (!m_haveRoot) {
            error = QStringLiteral("it has no document element");
            return false;
        }
        return true;
    }

    std::size_t rootIndex() const { return m_rootIndex; }
    bool standalone() const { return m_standalone; }

private:
    // Given the text, the reader neither decodes again nor looks at the
    // declared encoding, and its offsets count the characters of the text.
    const QString& m_text;
    std::vector<Node>& m_top;
    QXmlStreamReader m_reader;
    // Where each top-level node ends in the text.
    std::vector<qint64> m_topEnds;
    std::vector<Node*> m_open;
    std::size_t m_rootIndex = 0;
    bool m_haveRoot = false;
    bool m_haveDtd = false;
    bool m_standalone = false;

    void step(QXmlStreamReader::TokenType token)
    {
        switch (token) {
        case QXmlStreamReader::StartDocument:
            m_standalone = m_reader.isStandaloneDocument();
            break;
        case QXmlStreamReader::DTD:
            declaration();
            break;
        case QXmlStreamReader::StartElement:
            startElement();
            break;
        case QXmlStreamReader::EndElement:
            endElement();
            break;
        case QXmlStreamReader::Characters:
            characters();
            break;
        case QXmlStreamReader::Comment:
            append({ Node::Kind::Comment, {}, m_reader.text().toString(), {}, {} });
            break;
        case QXmlStreamReader::ProcessingInstruction:
            append({ Node::Kind::ProcessingInstruction, m_reader.processingInstructionTarget().toString(),
                m_reader.processingInstructionData().toString(), {}, {} });
            break;
        case QXmlStreamReader::EntityReference:
            append({ Node::Kind::EntityReference, m_reader.name().toString(), {}, {}, {} });
            break;
        default:
            break;
        }
    }

    Node* append(Node node)
    {
        if (!m_open.empty()) {
            m_open.back()->children.push_back(std::move(node));
            return &m_open.back()->children.back();
        }
        m_top.push_back(std::move(node));
        m_topEnds.push_back(m_reader.characterOffset());
        return &m_top.back();
    }

    // Kept as written: the reader's own text of it has its references
    // resolved, and written back that way it would no longer parse.
    void declaration()
    {
        const qsizetype start = doctypeStart(m_text);
        const qint64 end = m_reader.characterOffset();
        // The reader lets a second declaration through, even inside an element.
        if (m_haveRoot || m_haveDtd || start < 0 || end <= start || end > m_text.size()
            || m_text.at(qsizetype(end - 1)) != u'>') {
            m_reader.raiseError(QStringLiteral("the document type declaration cannot be kept as written"));
            return;
        }
        // The comments and processing instructions of its internal subset
        // came as nodes of their own; they are part of the declaration.
        while (!m_topEnds.empty() && m_topEnds.back() > start) {
            m_topEnds.pop_back();
            m_top.pop_back();
        }
        append({ Node::Kind::Dtd, {}, m_text.sliced(start, qsizetype(end - start)), {}, {} });
        m_haveDtd = true;
    }

    void startElement()
    {
        if (m_open.size() >= TSessionDocument::kMaxDepth) {
            m_reader.raiseError(QStringLiteral("elements nested more than %1 deep").arg(TSessionDocument::kMaxDepth));
            return;
        }
        Node element;
        element.name = m_reader.qualifiedName().toString();
        // Defaults that the declaration supplies stay the declaration's.
        for (const QXmlStreamAttribute& attribute : m_reader.attributes()) {
            if (!attribute.isDefault())
                element.attributes.emplace_back(attribute.qualifiedName().toString(), attribute.value().toString());
        }
        if (m_open.empty()) {
            m_rootIndex = m_top.size();
            m_haveRoot = true;
        }
        m_open.push_back(append(std::move(element)));
    }

    // Whitespace beside elements only is layout, which the writer makes
    // afresh; beside text it is part of the text.
    void endElement()
    {
        std::vector<Node>& children = m_open.back()->children;
        if (std::none_of(children.begin(), children.end(), holdsContent)) {
            children.erase(std::remove_if(children.begin(), children.end(),
                               [](const Node& child) { return child.kind == Node::Kind::Text; }),
                children.end());
        }
        m_open.pop_back();
    }

    void characters()
    {
        if (m_open.empty())
            return;
        if (m_reader.isCDATA()) {
            append({ Node::Kind::CData, {}, m_reader.text().toString(), {}, {} });
            return;
        }
        std::vector<Node>& siblings = m_open.back()->children;
        if (!siblings.empty() && siblings.back().kind == Node::Kind::Text)
            siblings.back().text += m_reader.text();
        else
            append({ Node::Kind::Text, {}, m_reader.text().toString(), {}, {} });
    }
};

} // namespace

struct TSessionDocument::Tree
{
    // Every node at the top, the document element among them, at `rootIndex`.
    std::vector<Node> top;
    std::size_t rootIndex = 0;
    bool standalone = false;

    Tree() = default;
    Q_DISABLE_COPY_MOVE(Tree)
    ~Tree()
    {
        // Freed level by level: the nodes' own destructors would recurse once
        // per level of nesting.
        std::vector<Node> pending = std::move(top);
        while (!pending.empty()) {
            Node node = std::move(pending.back());
            pending.pop_back();
            for (Node& child : node.children)
                pending.push_back(std::move(child));
        }
    }

    Node& root() { return top[rootIndex]; }
    const Node& root() const { return top[rootIndex]; }
};

TSessionDocument::TSessionDocument() : m_tree(std::make_unique<Tree>())
{
    Node root;
    root.name = QStringLiteral("CONFIG");
    m_tree->top.push_back(std::move(root));
}

TSessionDocument::TSessionDocument(std::unique_ptr<Tree> tree) : m_tree(std::move(tree)) { }

TSessionDocument::~TSessionDocument() = default;
TSessionDocument::TSessionDocument(TSessionDocument&& other) noexcept = default;
TSessionDocument& TSessionDocument::operator=(TSessionDocument&& other) noexcept = default;

std::unique_ptr<TSessionDocument::Tree> TSessionDocument::readTree(QByteArrayView bytes, QString& error)
{
    if (bytes.size() > kMaxBytes) {
        error = QStringLiteral("it is larger than 1 MiB, more than a session ever needs");
        return nullptr;
    }
    const std::optional<QString> text = decoded(bytes.toByteArray(), error);
    if (!text)
        return nullptr;
    auto tree = std::make_unique<Tree>();
    TreeReader reader(*text, tree->top);
    if (!reader.read(error))
        return nullptr;
    tree->rootIndex = reader.rootIndex();
    tree->standalone = reader.standalone();
    return tree;
}

TSessionDocument::Read TSessionDocument::fromBytes(QByteArrayView bytes)
{
    Read read;
    std::unique_ptr<Tree> tree = readTree(bytes, read.error);
    if (!tree)
        return read;
    TSessionDocument document(std::move(tree));
    if (const Written written = document.write(); !written.bytes) {
        read.error = written.tooLarge ? QStringLiteral("written back, it would be larger than 1 MiB")
                                      : QStringLiteral("it could not be written back as it is");
        return read;
    }
    read.document = std::move(document);
    return read;
}

TSessionDocument::Written TSessionDocument::write() const
{
    Serializer serializer;
    serializer.document(m_tree->top, m_tree->standalone);
    std::optional<QByteArray> bytes = serializer.bytes();
    if (!bytes)
        return {};
    if (bytes->size() > kMaxBytes)
        return { std::nullopt, true };
    // Read back, the bytes must give this document again, or a save would
    // change what it does not own, or leave a file that no longer reads.
    QString error;
    const std::unique_ptr<Tree> again = readTree(*bytes, error);
    if (!again || !sameTree(*again, *m_tree))
        return {};
    return { std::move(bytes), false };
}

std::optional<QByteArray> TSessionDocument::toBytes() const
{
    return write().bytes;
}

bool TSessionDocument::sameTree(const Tree& a, const Tree& b)
{
    if (a.rootIndex != b.rootIndex || a.standalone != b.standalone)
        return false;
    // Level by level, like the freeing: a document may be nested deep.
    std::vector<std::pair<const std::vector<Node>*, const std::vector<Node>*>> pending{ { &a.top, &b.top } };
    while (!pending.empty()) {
        const auto [left, right] = pending.back();
        pending.pop_back();
        if (left->size() != right->size())
            return false;
        for (std::size_t i = 0; i < left->size(); ++i) {
            const Node& x = (*left)[i];
            const Node& y = (*right)[i];
            if (x.kind != y.kind || x.name != y.name || x.text != y.text || x.attributes != y.attributes)
                return false;
            pending.push_back({ &x.children, &y.children });
        }
    }
    return true;
}

bool TSessionDocument::operator==(const TSessionDocument& other) const
{
    return sameTree(*m_tree, *other.m_tree);
}

std::optional<QString> TSessionDocument::value(const QStringList& path, const QString& name) const
{
    Node* element = &m_tree->root();
    for (const QString& step : path) {
        element = childElement(*element, step);
        if (!element)
            return std::nullopt;
    }
    for (const auto& [key, text] : element->attributes) {
        if (key == name)
            return text;
    }
    return std::nullopt;
}

bool TSessionDocument::setValue(const QStringList& path, const QString& name, const QString& text)
{
    Node* element = &m_tree->root();
    for (const QString& step : path) {
        Node* child = childElement(*element, step);
        if (!child) {
            Node created;
            created.name = step;
            element->children.push_back(std::move(created));
            child = &element->children.back();
        }
        element = child;
    }
    for (auto& [key, stored] : element->attributes) {
        if (key == name) {
            if (stored == text)
                return false;
            stored = text;
            return true;
        }
    }
    element->attributes.emplace_back(name, text);
    return true;
}
