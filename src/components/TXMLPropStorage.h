#pragma once

#include "TSessionDocument.h"

#include <QObject>
#include <QString>

#include <cstddef>
#include <optional>

class QWidget;

// Keeps properties of a window and of the components it owns between runs, in
// an XML file. The window names them in its "SessionProperties" property
// ("Height;Left;Top;Width;OD1.InitialDir"); each becomes an attribute
// "component_property" of the element path formed by the window's owner chain
// (TApplication/MainForm). Whatever else the file holds is kept, in its order.
//
// The file lies beside the executable unless this copy is an installed one
// (see installedBuild()) or a save could not replace the file there (Program
// Files, a read-only folder, a read-only file on Windows). The session is then
// kept in the per-user folder, and a line says so once a run; the file beside
// the executable is read until the per-user one exists.
//
// Failures are not thrown but reported once a run (Warnings.h says where). A
// file that cannot be used (unreadable, not well-formed, not a regular file or
// a link to one, larger than TSessionDocument::kMaxBytes, nested deeper than
// kMaxDepth, not writable back as it is) has none of its values applied and is
// never overwritten: nothing more is saved in that run. So is a valid file
// near the limit that a save would grow past it, since the next start would
// refuse it and lose the session; the line says what the user can do. A file
// that cannot be written is reported and the run goes on.
class TXMLPropStorage final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TXMLPropStorage)
    Q_PROPERTY(QString FileName READ FileName WRITE setFileName)
    Q_PROPERTY(bool Active READ Active WRITE setActive)

public:
    explicit TXMLPropStorage(QWidget* owner);
    ~TXMLPropStorage() override;

    // Documents with elements nested deeper than this are not used.
    static constexpr std::size_t kMaxDepth = TSessionDocument::kMaxDepth;

    // Whether this copy was built for installing (the package, `cmake
    // --install`): its executable's folder (/usr/bin, C:\Program Files) cannot
    // be written, so the session file is kept under the same name in the
    // user's configuration folder for the program (~/.config/Varnel/ on Linux)
    // unless one already lies beside the executable. A program built with
    // VARNEL_INSTALLED_BUILD sets it at start; tests set it too.
    static bool installedBuild();
    static void setInstalledBuild(bool installed);
    // The executable the default name is formed from; empty: this program's
    // own. A hook for tests.
    static void setProgramFilePath(const QString& path);

    // Empty: the executable's path with its extension replaced by ".xml", in the
    // configuration folder for an installed copy (see installedBuild()).
    QString FileName() const { return m_fileName; }
    void setFileName(const QString& fileName) { m_fileName = fileName; }
    bool Active() const { return m_active; }
    void setActive(bool active) { m_active = active; }

    // The file written, and read once it exists; empty when there is none: an
    // installed copy without a usable home folder.
    QString effectiveFileName() const;
    // The user's configuration folder for the program: on Linux
    // $XDG_CONFIG_HOME/Varnel, else $HOME/.config/Varnel, a relative value of
    // either being ignored; empty without an absolute one.
    static QString userConfigFolder();
    // The element path beneath the document element, outermost first, e.g. "TApplication/MainForm".
    QString rootNodePath() const;

    // Gives each listed property the value the file holds for it. Never writes.
    void Restore();
    // Puts the current values into the file; writes it only when one changed.
    void Save();

    // The store's own steps in its window's life, called by the window:
    // right after the window's create handler, it restores once more;
    void ownerCreated();
    // after the window's close handler, it saves once more and cancels the save at destruction;
    void ownerClosed();
    // when the window is destroyed without having been closed, it saves.
    void ownerDestroying();

private:
    TSessionDocument::Read load();
    // The document last read from a file or written to one, with its bytes;
    // nothing is kept for a document without a file.
    void keep(std::optional<QByteArray> bytes, TSessionDocument document);
    void reportOnce(const QString& message);
    QString defaultFileName() const;
    // The file a load reads: the one written, or the file beside the
    // executable while the per-user file that replaces it does not exist yet.
    QString readFileName() const;

    QWidget* m_owner;
    QString m_fileName;
    bool m_active = true;
    bool m_saveAtDestruction = true;
    // Set once the file could not be read or written: nothing more is saved.
    bool m_failed = false;
    // The default place, chosen once: it may take a look at the folder.
    mutable QString m_defaultFileName;
    mutable QString m_readFirst;
    mutable bool m_defaultChosen = false;
    struct LastRead
    {
        QByteArray bytes;
        TSessionDocument document;
    };
    std::optional<LastRead> m_lastRead;
    // The bytes of the last load(), when they came from the file.
    std::optional<QByteArray> m_loadedBytes;
};
