#include "TFileDialog.h"
#include "WinApi.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QWidget>

#include <stdexcept>
#include <string>
#include <vector>

// After <windows.h>, which it needs.
#include <commdlg.h>

// Qt's native save dialog on Windows makes the first filter's suffix the
// default extension, adding ".txt" to a name typed without one or with one
// outside the filters. The system's dialog asked directly, with none set,
// returns the name as typed and still applies the filters.

bool TFileDialog::usesSystemSaveDialog()
{
    return QGuiApplication::platformName() == QLatin1String("windows")
        && !QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs);
}

namespace {

// "Text (*.txt)" becomes the shown text "Text (*.txt)" and the patterns
// "*.txt"; several patterns, "(*.a *.b)", become "*.a;*.b". A filter without
// parentheses is a pattern list of its own.
std::wstring systemFilterList(const QStringList& filters)
{
    static const QRegularExpression patterns(QStringLiteral("\\(([^()]*)\\)\\s*$"));
    std::wstring list;
    for (const QString& filter : filters) {
        const QRegularExpressionMatch match = patterns.match(filter);
        const QString wildcards = (match.hasMatch() ? match.captured(1) : filter).simplified().replace(u' ', u';');
        list += filter.toStdWString();
        list += L'\0';
        list += wildcards.toStdWString();
        list += L'\0';
    }
    list += L'\0';
    return list;
}

} // namespace

bool TFileDialog::executeSystemSaveDialog()
{
    const std::wstring filterList = systemFilterList(m_filters);
    const std::wstring title = m_title.toStdWString();
    const std::wstring folder = QDir::toNativeSeparators(m_initialDir).toStdWString();
    // Room for the longest path the system takes.
    std::vector<wchar_t> name(32768, L'\0');

    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = m_owner ? reinterpret_cast<HWND>(m_owner->window()->winId()) : nullptr;
    dialog.lpstrFilter = m_filters.isEmpty() ? nullptr : filterList.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = name.data();
    dialog.nMaxFile = DWORD(name.size());
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.lpstrTitle = title.empty() ? nullptr : title.c_str();
    // No lpstrDefExt: nothing is ever added to the name typed.
    dialog.lpstrDefExt = nullptr;
    dialog.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_ENABLESIZING | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY
        | OFN_NOCHANGEDIR | OFN_LONGNAMES;
    if (!::GetSaveFileNameW(&dialog)) {
        if (const DWORD error = ::CommDlgExtendedError(); error != 0)
            throw std::runtime_error("The save dialog could not be shown (error " + std::to_string(error) + ").");
        return false;
    }
    m_fileName = QDir::toNativeSeparators(QString::fromWCharArray(name.data()));
    m_files = QStringList{ m_fileName };
    return !m_fileName.isEmpty();
}
