#include "TXMLPropStorage.h"

#include "SessionRules.h"
#include "Warnings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaProperty>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QWidget>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Levels laid out on lines of their own when the file is written; deeper
// ones are written as they come.
constexpr std::size_t kIndentedLevels = 8;

// A node of the session file, kept so that a save writes back everything the
// file held, in its order. QDom would do that too but reorders attributes.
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
    QString text; // text, comment, processing-instruction data, DTD
    std::vector<std::pair<QString, QString>> attributes;
    std::vector<Node> children;
};

Node* childElement(Node& parent, const QString& name)
{
    for (Node& child : parent.children) {
        if (child.kind == Node::Kind::Element && child.name == name)
            return &child;
    }
    return nullptr;
}

const QString* attributeOf(const Node& element, const QString& name)
{
    for (const auto& [key, value] : element.attributes) {
        if (key == name)
            return &value;
    }
    return nullptr;
}

void writeLeaf(QXmlStreamWriter& writer, const Node& node)
{
    switch (node.kind) {
    case Node::Kind::Element:
        break;
    case Node::Kind::Text:
        writer.writeCharacters(node.text);
        break;
    case Node::Kind::CData:
        writer.writeCDATA(node.text);
        break;
    case Node::Kind::Comment:
        writer.writeComment(node.text);
        break;
    case Node::Kind::ProcessingInstruction:
        writer.writeProcessingInstruction(node.name, node.text);
        break;
    case Node::Kind::Dtd:
        writer.writeDTD(node.text);
        break;
    case Node::Kind::EntityReference:
        writer.writeEntityReference(node.name);
        break;
    }
}

// Layout whitespace goes only between the children of an element that holds
// no text of its own (beside text it would become part of that text), and only
// in the first few levels: an indentation that grew with every level would
// make a deeply nested file come back many times its size.
bool laidOut(const Node& element, std::size_t depth)
{
    return depth < kIndentedLevels
        && std::none_of(element.children.begin(), element.children.end(), [](const Node& child) {
               return child.kind == Node::Kind::Text || child.kind == Node::Kind::CData
                   || child.kind == Node::Kind::EntityReference;
           });
}

// A line break and the indentation of a node `depth` levels below the top.
QString lineAt(std::size_t depth)
{
    return u'\n' + QString(qsizetype(depth * 2), u' ');
}

// Writes a top-level node and everything inside it. Without recursion: a
// document may be nested as deep as the reader accepts.
void writeTree(QXmlStreamWriter& writer, const Node& top)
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
                writeLeaf(writer, *node);
            } else {
                writer.writeStartElement(node->name);
                for (const auto& [key, value] : node->attributes)
                    writer.writeAttribute(key, value);
                if (node->children.empty())
                    writer.writeEndElement();
                else
                    open.push_back({ node, 0, laidOut(*node, open.size()) });
            }
            node = nullptr;
        }
        if (open.empty())
            return;
        Open& innermost = open.back();
        if (innermost.next < innermost.element->children.size()) {
            if (innermost.laidOut)
                writer.writeCharacters(lineAt(open.size()));
            node = &innermost.element->children[innermost.next++];
        } else {
            if (innermost.laidOut)
                writer.writeCharacters(lineAt(open.size() - 1));
            writer.writeEndElement();
            open.pop_back();
        }
    }
}

QString trimmed(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    const std::string_view kept = varnel::trimControls(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    return QString::fromUtf8(kept.data(), qsizetype(kept.size()));
}

// A lone surrogate cannot be turned into UTF-8, so it cannot be written either.
bool hasLoneSurrogate(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return true;
    }
    return false;
}

bool xmlCanHold(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return varnel::xmlCanHold(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

// One listed property, found on the window or on a component it owns.
struct Binding
{
    QString attribute;
    QObject* object = nullptr;
    QMetaProperty property;

    bool isText() const { return property.metaType() == QMetaType::fromType<QString>(); }
    bool isInteger() const { return property.metaType() == QMetaType::fromType<int>(); }

    QString currentText() const
    {
        const QVariant value = property.read(object);
        return isInteger() ? QString::number(value.toInt()) : value.toString();
    }

    void apply(const QString& text) const
    {
        if (isInteger()) {
            const QByteArray utf8 = text.toUtf8();
            property.write(
                object, varnel::integerFromText(std::string_view(utf8.constData(), std::size_t(utf8.size()))));
            return;
        }
        QVariant value(text);
        if (isText() || value.convert(property.metaType()))
            property.write(object, value);
    }
};

std::vector<Binding> bindingsOf(QWidget* owner)
{
    std::vector<Binding> bindings;
    const QByteArray list = owner->property("SessionProperties").toString().toUtf8();
    const QByteArray formName = owner->objectName().toUtf8();
    for (const varnel::SessionEntry& entry :
        varnel::splitSessionProperties(std::string_view(list.constData(), std::size_t(list.size())),
            std::string_view(formName.constData(), std::size_t(formName.size())))) {
        const QString component = QString::fromStdString(entry.component);
        QObject* object = component == owner->objectName() ? owner : owner->findChild<QObject*>(component);
        if (!object)
            continue;
        const int index = object->metaObject()->indexOfProperty(entry.property.c_str());
        if (index < 0)
            continue;
        bindings.push_back(
            { QString::fromStdString(entry.attribute()), object, object->metaObject()->property(index) });
    }
    return bindings;
}

} // namespace

struct TXMLPropStorage::Document
{
    // Every node at the top, the document element among them, at `rootIndex`.
    std::vector<Node> top;
    std::size_t rootIndex = 0;
    bool failed = false;
    QString error;

    Document() = default;
    Q_DISABLE_COPY_MOVE(Document)
    ~Document()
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
};

namespace {

// Set by the program when it is built for installing.
bool installed = false;

QString& programFilePath()
{
    static QString path;
    return path;
}

// Whether a new file can be made in `folder`: tried, since neither the mode
// bits nor the access lists tell it reliably (a folder on a read-only medium,
// Program Files for a user without elevation, a root that may write anywhere).
bool takesNewFiles(const QString& folder)
{
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".Varnel-XXXXXX")));
    return probe.open();
}

bool readable(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly);
}

} // namespace

TXMLPropStorage::TXMLPropStorage(QWidget* owner) : QObject(owner), m_owner(owner) { }

TXMLPropStorage::~TXMLPropStorage() = default;

bool TXMLPropStorage::installedBuild()
{
    return installed;
}

void TXMLPropStorage::setInstalledBuild(bool isInstalled)
{
    installed = isInstalled;
}

void TXMLPropStorage::setProgramFilePath(const QString& path)
{
    programFilePath() = path;
}

QString TXMLPropStorage::effectiveFileName() const
{
    if (!m_fileName.isEmpty())
        return m_fileName;
    if (m_defaultFileName.isEmpty())
        m_defaultFileName = defaultFileName();
    return m_defaultFileName;
}

QString TXMLPropStorage::perUserFileName(const QString& beside)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QFileInfo(beside).fileName());
}

QString TXMLPropStorage::defaultFileName() const
{
    const QString program = programFilePath().isEmpty() ? QCoreApplication::applicationFilePath() : programFilePath();
    const QString beside = QString::fromStdString(varnel::sessionFileName(program.toStdString()));
    const QString perUser = perUserFileName(beside);
    // A file already beside the executable goes on being used, installed or not.
    if (perUser.isEmpty() || (installed && QFileInfo::exists(beside)))
        return beside;
    if (installed)
        return perUser;
    // A portable copy stays beside its executable wherever it can read or write there.
    if ((QFileInfo::exists(beside) && readable(beside)) || takesNewFiles(QFileInfo(beside).absolutePath()))
        return beside;
    // Not a failure: the session is kept, only elsewhere, so saving goes on.
    qCWarning(varnelWarnings, "%s",
        qUtf8Printable(QStringLiteral("Varnel: the session file cannot be written beside the program, as %1; it "
                                      "is kept in %2 instead")
                           .arg(QDir::toNativeSeparators(beside), QDir::toNativeSeparators(perUser))));
    return perUser;
}

QString TXMLPropStorage::rootNodePath() const
{
    // The owner chain, innermost first: a named object gives its name; one
    // without a name gives its class name and ends the chain. A window without
    // a parent is owned by the application object, which has no name.
    QStringList chain;
    for (const QObject* object = m_owner; object; object = object->parent()) {
        if (object->objectName().isEmpty()) {
            chain.prepend(QString::fromLatin1(object->metaObject()->className()));
            return chain.join(u'/');
        }
        chain.prepend(object->objectName());
    }
    if (const QCoreApplication* application = QCoreApplication::instance())
        chain.prepend(QString::fromLatin1(application->metaObject()->className()));
    return chain.join(u'/');
}

std::unique_ptr<TXMLPropStorage::Document> TXMLPropStorage::load()
{
    auto document = std::make_unique<Document>();
    const QString path = effectiveFileName();
    if (!QFileInfo::exists(path)) {
        Node root;
        root.name = QStringLiteral("CONFIG");
        document->top.push_back(std::move(root));
        return document;
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        document->failed = true;
        document->error = file.errorString();
        return document;
    }
    QXmlStreamReader reader(&file);
    // Prefixed names are kept as written, and namespace declarations as attributes.
    reader.setNamespaceProcessing(false);
    std::vector<Node*> open;
    bool haveRoot = false;
    auto append = [&](Node node) {
        if (!open.empty()) {
            open.back()->children.push_back(std::move(node));
            return &open.back()->children.back();
        }
        document->top.push_back(std::move(node));
        return &document->top.back();
    };
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            Node element;
            element.name = reader.qualifiedName().toString();
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                element.attributes.emplace_back(attribute.qualifiedName().toString(), attribute.value().toString());
            // The session needs three levels; the bound keeps a damaged or
            // hostile file from costing memory and time without end.
            if (open.size() >= kMaxDepth) {
                reader.raiseError(QStringLiteral("elements nested more than %1 deep").arg(kMaxDepth));
                break;
            }
            if (open.empty()) {
                document->rootIndex = document->top.size();
                haveRoot = true;
            }
            open.push_back(append(std::move(element)));
            break;
        }
        case QXmlStreamReader::EndElement:
            open.pop_back();
            break;
        case QXmlStreamReader::Characters:
            // Layout whitespace is not kept: the writer lays the document out afresh.
            if (reader.isCDATA() || !reader.isWhitespace())
                append(
                    { reader.isCDATA() ? Node::Kind::CData : Node::Kind::Text, {}, reader.text().toString(), {}, {} });
            break;
        case QXmlStreamReader::Comment:
            append({ Node::Kind::Comment, {}, reader.text().toString(), {}, {} });
            break;
        case QXmlStreamReader::ProcessingInstruction:
            append({ Node::Kind::ProcessingInstruction, reader.processingInstructionTarget().toString(),
                reader.processingInstructionData().toString(), {}, {} });
            break;
        case QXmlStreamReader::DTD:
            append({ Node::Kind::Dtd, {}, reader.text().toString(), {}, {} });
            break;
        case QXmlStreamReader::EntityReference:
            append({ Node::Kind::EntityReference, reader.name().toString(), {}, {}, {} });
            break;
        default:
            break;
        }
    }
    if (reader.hasError() || !haveRoot) {
        document->failed = true;
        document->error = reader.hasError() ? QStringLiteral("%1 (line %2, column %3)")
                                                  .arg(reader.errorString())
                                                  .arg(reader.lineNumber())
                                                  .arg(reader.columnNumber())
                                            : QStringLiteral("no document element");
    }
    return document;
}

void TXMLPropStorage::reportOnce(const QString& message)
{
    if (m_failed)
        return;
    m_failed = true;
    qCWarning(varnelWarnings, "%s", qUtf8Printable(message));
}

void TXMLPropStorage::Restore()
{
    if (!m_active || m_failed)
        return;
    const std::unique_ptr<Document> document = load();
    if (document->failed) {
        reportOnce(QStringLiteral("Varnel: cannot read the session file %1: %2; it is left as it is and not used")
                       .arg(QDir::toNativeSeparators(effectiveFileName()), document->error));
        return;
    }

    Node* element = &document->root();
    for (const QString& step : rootNodePath().split(u'/')) {
        element = element ? childElement(*element, step) : nullptr;
    }
    for (const Binding& binding : bindingsOf(m_owner)) {
        const QString* stored = element ? attributeOf(*element, binding.attribute) : nullptr;
        binding.apply(trimmed(stored ? *stored : binding.currentText()));
    }
}

void TXMLPropStorage::Save()
{
    if (!m_active || m_failed)
        return;
    std::unique_ptr<Document> document = load();
    if (document->failed) {
        reportOnce(QStringLiteral("Varnel: cannot read the session file %1: %2; it is left as it is and not saved")
                       .arg(QDir::toNativeSeparators(effectiveFileName()), document->error));
        return;
    }

    bool changed = false;
    Node* element = &document->root();
    for (const QString& step : rootNodePath().split(u'/')) {
        Node* child = childElement(*element, step);
        if (!child) {
            Node created;
            created.name = step;
            element->children.push_back(std::move(created));
            child = &element->children.back();
        }
        element = child;
    }
    for (const Binding& binding : bindingsOf(m_owner)) {
        const QString value = binding.currentText();
        const QString text = trimmed(value);
        if (text.isEmpty() && !binding.isText() && !binding.isInteger())
            continue;
        // A folder name with a control character in it cannot be put into
        // XML 1.0 at all; the file keeps the value it had.
        if (hasLoneSurrogate(value) || !xmlCanHold(text))
            continue;
        auto found = std::find_if(element->attributes.begin(), element->attributes.end(),
            [&](const auto& attribute) { return attribute.first == binding.attribute; });
        if (found == element->attributes.end()) {
            element->attributes.emplace_back(binding.attribute, text);
            changed = true;
        } else if (found->second != text) {
            found->second = text;
            changed = true;
        }
    }
    if (!changed)
        return;

    // A new file beside the old one, renamed over it once complete: a crash
    // or a full disk mid-save leaves the previous file whole.
    const QString path = effectiveFileName();
    // The configuration folder of an installed copy may not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        QXmlStreamWriter writer(&file);
        writer.writeStartDocument();
        for (const Node& node : document->top) {
            writer.writeCharacters(lineAt(0));
            writeTree(writer, node);
        }
        writer.writeCharacters(lineAt(0));
        writer.writeEndDocument();
        if (writer.hasError())
            file.cancelWriting();
        if (file.commit())
            return;
    }
    reportOnce(QStringLiteral("Varnel: cannot write the session file %1: %2")
                   .arg(QDir::toNativeSeparators(effectiveFileName()), file.errorString()));
}

void TXMLPropStorage::ownerCreated()
{
    Restore();
}

void TXMLPropStorage::ownerClosed()
{
    Save();
    m_saveAtDestruction = false;
}

void TXMLPropStorage::ownerDestroying()
{
    if (m_saveAtDestruction)
        Save();
    m_saveAtDestruction = false;
}
