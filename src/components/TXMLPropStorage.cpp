#include "TXMLPropStorage.h"

#include "FileIo.h"
#include "SessionRules.h"
#include "Warnings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaProperty>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <QWidget>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// The core's UTF-8 as a QString. Not QString::fromUtf8, which drops a leading
// U+FEFF as a byte order mark: here it is a character of a value or a name.
QString fromCore(std::string_view utf8)
{
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
}

// Without the codes 0 to 32 at either end, the rule of every value. Trimmed
// as UTF-16: a trip through UTF-8 would turn an unpaired surrogate into
// U+FFFD, so that a value no file can hold would be saved as another.
QString trimmed(const QString& text)
{
    const auto kept = [](QChar c) { return c.unicode() > 32; };
    const auto first = std::find_if(text.cbegin(), text.cend(), kept);
    const auto end = std::find_if(text.crbegin(), text.crend(), kept).base();
    return first < end ? QString(first, end - first) : QString();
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
        const QString component = fromCore(entry.component);
        QObject* object = component == owner->objectName() ? owner : owner->findChild<QObject*>(component);
        if (!object)
            continue;
        const int index = object->metaObject()->indexOfProperty(entry.property.c_str());
        if (index < 0)
            continue;
        bindings.push_back({ fromCore(entry.attribute()), object, object->metaObject()->property(index) });
    }
    return bindings;
}

} // namespace

namespace {

// What reading the session file found.
struct FileRead
{
    enum class State
    {
        Absent,
        Read,
        // Not a regular file, or not one that can be read: not used, and left alone.
        Refused,
    };
    State state = State::Absent;
    QByteArray bytes;
    QString error;
};

// Reads at most one byte beyond what a session file may hold, so that a huge
// file costs no more than a file just too large.
constexpr qsizetype kReadLimit = TSessionDocument::kMaxBytes + 1;

// Refused as a job refuses an input: a named pipe there would otherwise hold
// up the start for ever, before any window.
FileRead readSessionFile(const QString& path)
{
    const varnel::SmallFile file = varnel::readSmallFile(path.toStdString(), std::size_t(kReadLimit));
    const auto refused = [](const QString& reason) { return FileRead{ FileRead::State::Refused, {}, reason }; };
    switch (file.found) {
    case varnel::SmallFile::Found::File:
        return { FileRead::State::Read, QByteArray(file.bytes.data(), qsizetype(file.bytes.size())), {} };
    case varnel::SmallFile::Found::Nothing:
        break;
    case varnel::SmallFile::Found::DanglingLink:
        // A save would create a file wherever it points.
        return refused(QStringLiteral("it is a link to a file that does not exist"));
    case varnel::SmallFile::Found::Folder:
        return refused(QStringLiteral("it is a folder, not a file"));
    case varnel::SmallFile::Found::Special:
        return refused(QStringLiteral("it is ") + fromCore(varnel::describe(file.kind)));
    case varnel::SmallFile::Found::Unreadable:
        return refused(fromCore(file.systemMessage));
    }
    return {};
}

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

// Whether a save can replace the file: it makes a new file in the folder and
// renames it over the old one. Windows refuses that rename over a read-only
// file; elsewhere only the folder decides.
bool replaceable(const QFileInfo& file)
{
#ifdef Q_OS_WIN
    if (file.exists() && !file.isWritable())
        return false;
#endif
    return takesNewFiles(file.absolutePath());
}

// Paths in messages as the system writes them.
QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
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
    if (!m_defaultChosen) {
        m_defaultFileName = defaultFileName();
        m_defaultChosen = true;
    }
    return m_defaultFileName;
}

QString TXMLPropStorage::defaultFileName() const
{
    const QString program = programFilePath().isEmpty() ? QCoreApplication::applicationFilePath() : programFilePath();
    const QString beside = fromCore(varnel::sessionFileName(program.toStdString()));
    const QFileInfo besideInfo(beside);
    const bool besideExists = besideInfo.exists() || besideInfo.isSymLink();
    const QString folder = userConfigFolder();
    const QString perUser = folder.isEmpty() ? QString() : QDir(folder).filePath(besideInfo.fileName());
    if (installed && !besideExists)
        return perUser;
    // A file already beside the executable goes on being used, installed or
    // not, as long as a save can replace it; a portable copy also keeps a new
    // one there where it can. Looked at without opening: a named pipe there
    // would wait for a writer.
    if (perUser.isEmpty() || replaceable(besideInfo))
        return beside;
    // Not a failure: the session is kept, only elsewhere, so saving goes on.
    Warnings::writeLine(QStringLiteral("Varnel: the session file cannot be written beside the program, as %1; it "
                                       "is kept in %2 instead")
                            .arg(shown(beside), shown(perUser)));
    if (besideInfo.isFile() && besideInfo.isReadable())
        m_readFirst = beside;
    return perUser;
}

QString TXMLPropStorage::readFileName() const
{
    const QString written = effectiveFileName();
    if (m_readFirst.isEmpty() || !m_fileName.isEmpty())
        return written;
    const QFileInfo info(written);
    return info.exists() || info.isSymLink() ? written : m_readFirst;
}

QString TXMLPropStorage::userConfigFolder()
{
#ifdef Q_OS_WIN
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
#else
    // Not from QStandardPaths, which takes a relative XDG_CONFIG_HOME as it is
    // (a folder beneath wherever the program was started) and without HOME
    // answers /.config. A relative value is ignored, as the XDG rules say.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!QDir::isAbsolutePath(base)) {
        const QString home = qEnvironmentVariable("HOME");
        if (!QDir::isAbsolutePath(home))
            return {};
        base = home + QStringLiteral("/.config");
    }
    QString folder = QDir::cleanPath(base);
    for (const QString& name : { QCoreApplication::organizationName(), QCoreApplication::applicationName() }) {
        if (!name.isEmpty())
            folder += u'/' + name;
    }
    return folder;
#endif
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

TSessionDocument::Read TXMLPropStorage::load()
{
    TSessionDocument::Read read;
    const QString path = readFileName();
    FileRead file = path.isEmpty() ? FileRead{ FileRead::State::Absent, {}, {} } : readSessionFile(path);
    switch (file.state) {
    case FileRead::State::Absent:
        read.document.emplace();
        break;
    case FileRead::State::Refused:
        read.error = file.error;
        break;
    case FileRead::State::Read:
        // The store reads the file twice at start and twice at close: the
        // bytes are read each time, but the same bytes are parsed only once.
        if (m_lastRead && m_lastRead->bytes == file.bytes)
            read.document = std::move(m_lastRead->document);
        else
            read = TSessionDocument::fromBytes(file.bytes);
        break;
    }
    m_lastRead.reset();
    m_loadedBytes.reset();
    if (read.document && file.state == FileRead::State::Read)
        m_loadedBytes = std::move(file.bytes);
    return read;
}

void TXMLPropStorage::keep(std::optional<QByteArray> bytes, TSessionDocument document)
{
    if (bytes)
        m_lastRead.emplace(LastRead{ std::move(*bytes), std::move(document) });
}

void TXMLPropStorage::reportOnce(const QString& message)
{
    if (m_failed)
        return;
    m_failed = true;
    Warnings::writeLine(message);
}

void TXMLPropStorage::Restore()
{
    if (!m_active || m_failed)
        return;
    TSessionDocument::Read read = load();
    if (!read.document) {
        reportOnce(QStringLiteral("Varnel: cannot read the session file %1: %2; it is left as it is and not used")
                       .arg(shown(readFileName()), read.error));
        return;
    }

    const QStringList path = rootNodePath().split(u'/');
    for (const Binding& binding : bindingsOf(m_owner)) {
        const std::optional<QString> stored = read.document->value(path, binding.attribute);
        binding.apply(trimmed(stored ? *stored : binding.currentText()));
    }
    keep(std::move(m_loadedBytes), std::move(*read.document));
}

void TXMLPropStorage::Save()
{
    if (!m_active || m_failed)
        return;
    const QString path = effectiveFileName();
    if (path.isEmpty()) {
        reportOnce(QStringLiteral("Varnel: no home folder (HOME and XDG_CONFIG_HOME are unset or not absolute "
                                  "paths), so there is no place for the session file; the session is not saved"));
        return;
    }
    TSessionDocument::Read read = load();
    if (!read.document) {
        reportOnce(QStringLiteral("Varnel: cannot read the session file %1: %2; it is left as it is and not saved")
                       .arg(shown(readFileName()), read.error));
        return;
    }
    TSessionDocument& document = *read.document;

    bool changed = false;
    const QStringList elements = rootNodePath().split(u'/');
    for (const Binding& binding : bindingsOf(m_owner)) {
        const QString text = trimmed(binding.currentText());
        if (text.isEmpty() && !binding.isText() && !binding.isInteger())
            continue;
        // A folder name with a control character in it cannot be put into
        // XML 1.0 at all; the file keeps the value it had.
        if (!TSessionDocument::xmlCanHold(text))
            continue;
        changed |= document.setValue(elements, binding.attribute, text);
    }
    if (!changed) {
        keep(std::move(m_loadedBytes), std::move(document));
        return;
    }

    const TSessionDocument::Written written = document.write();
    if (!written.bytes) {
        // Written anyway, the file would be refused at the next start and the session lost.
        reportOnce(written.tooLarge
                ? QStringLiteral("Varnel: cannot write the session file %1: it would grow past 1 MiB, more than "
                                 "a start reads; it is left as it is. Remove the comments or other content added "
                                 "to it, or delete it, to have the session saved again")
                      .arg(shown(path))
                : QStringLiteral("Varnel: cannot write the session file %1: the values would not read back as "
                                 "they are; it is left as it is")
                      .arg(shown(path)));
        return;
    }
    const QByteArray& bytes = *written.bytes;
    // A new file beside the old one, renamed over it once complete: a crash
    // or a full disk mid-save leaves the previous file whole.
    // The configuration folder of an installed copy may not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        if (file.write(bytes) != bytes.size())
            file.cancelWriting();
        if (file.commit()) {
            keep(bytes, std::move(document));
            return;
        }
    }
    reportOnce(QStringLiteral("Varnel: cannot write the session file %1: %2").arg(shown(path), file.errorString()));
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
