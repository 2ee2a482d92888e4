#include "TFileDialog.h"

#include <QDir>
#include <QFileDialog>

#include <utility>

namespace {

// Qt's dialogs answer with "/" on every platform; the user reads, and the
// session file keeps, paths with the platform's own separator.
QStringList nativePaths(const QStringList& paths)
{
    QStringList native;
    native.reserve(paths.size());
    for (const QString& path : paths)
        native << QDir::toNativeSeparators(path);
    return native;
}

} // namespace

TFileDialog::TFileDialog(Kind kind, QWidget* owner) : QObject(owner), m_kind(kind), m_owner(owner) { }

bool TFileDialog::Execute()
{
    if (m_hasNextChoice) {
        m_hasNextChoice = false;
        m_files = nativePaths(std::exchange(m_nextChoice, {}));
        m_fileName = m_files.isEmpty() ? QString() : m_files.first();
        return !m_files.isEmpty();
    }
#ifdef Q_OS_WIN
    if (m_kind == Kind::Save && usesSystemSaveDialog())
        return executeSystemSaveDialog();
#endif
    QFileDialog dialog(m_owner, m_title, m_initialDir);
    dialog.setObjectName(objectName() + QStringLiteral("_dialog"));
    dialog.setViewMode(QFileDialog::Detail);
    dialog.setSizeGripEnabled(true);
    dialog.setNameFilters(m_filters);
    if (!m_filters.isEmpty())
        dialog.selectNameFilter(m_filters.first());
    if (m_kind == Kind::Open) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(m_multiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    } else {
        // The overwrite prompt is QFileDialog's default for saving; no suffix is added.
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
    }
    if (dialog.exec() != QDialog::Accepted)
        return false;
    m_files = nativePaths(dialog.selectedFiles());
    m_fileName = m_files.isEmpty() ? QString() : m_files.first();
    return !m_files.isEmpty();
}
