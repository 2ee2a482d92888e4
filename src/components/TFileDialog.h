#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QWidget;

// A file dialog held as a component of its window: its settings live between
// runs, and Execute() shows a fresh modal dialog built from them (QFileDialog,
// or on Windows the system's own save dialog).
class TFileDialog final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TFileDialog)
    Q_PROPERTY(QString InitialDir READ initialDir WRITE setInitialDir)

public:
    enum class Kind
    {
        Open,
        Save
    };

    TFileDialog(Kind kind, QWidget* owner);

    void setTitle(const QString& title) { m_title = title; }
    // Name filters in Qt's form, one entry per choice; the first is selected.
    void setFilters(const QStringList& filters) { m_filters = filters; }
    void setMultiSelect(bool multiSelect) { m_multiSelect = multiSelect; }

    QString initialDir() const { return m_initialDir; }
    void setInitialDir(const QString& folder) { m_initialDir = folder; }

    // After a confirmed Execute(): every chosen path, and the first of them,
    // with the platform's own separators.
    QStringList files() const { return m_files; }
    QString fileName() const { return m_fileName; }

    // Runs the dialog modally; true when the user confirmed a choice.
    bool Execute();

    // A hook for benchmarks and tests that need no real dialog: the next
    // Execute() confirms these paths without showing anything.
    void setNextChoice(const QStringList& paths)
    {
        m_nextChoice = paths;
        m_hasNextChoice = true;
    }

private:
#ifdef Q_OS_WIN
    // On the Windows platform a save dialog is the system's own, asked for
    // directly (see TFileDialog_win.cpp); elsewhere, and on the test
    // platforms, it is QFileDialog.
    static bool usesSystemSaveDialog();
    bool executeSystemSaveDialog();
#endif

    Kind m_kind;
    QWidget* m_owner;
    QString m_title;
    QStringList m_filters;
    bool m_multiSelect = false;
    QString m_initialDir;
    QStringList m_files;
    QString m_fileName;
    QStringList m_nextChoice;
    bool m_hasNextChoice = false;
};
