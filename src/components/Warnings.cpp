#include "Warnings.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include "WinApi.h"

#include <string>
#else
#include <cstdio>
#endif

Q_LOGGING_CATEGORY(varnelWarnings, "varnel")

namespace Warnings {

#ifdef Q_OS_WIN

namespace {

// A console takes UTF-16 as it is; a file or a pipe takes UTF-8 lines ending
// in CR LF, as the C library's text mode wrote them.
bool writeToStandardError(const QString& line)
{
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE)
        return false;
    const DWORD type = ::GetFileType(error);
    if (type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE && type != FILE_TYPE_CHAR)
        return false;
    DWORD mode = 0;
    if (type == FILE_TYPE_CHAR && ::GetConsoleMode(error, &mode)) {
        const std::wstring text = (line + QStringLiteral("\r\n")).toStdWString();
        DWORD put = 0;
        return ::WriteConsoleW(error, text.data(), DWORD(text.size()), &put, nullptr) != 0;
    }
    const QByteArray bytes = (line + QStringLiteral("\r\n")).toUtf8();
    DWORD put = 0;
    return ::WriteFile(error, bytes.constData(), DWORD(bytes.size()), &put, nullptr) != 0 && put == DWORD(bytes.size());
}

} // namespace

void writeLine(const QString& line)
{
    if (!writeToStandardError(line))
        ::OutputDebugStringW((line + u'\n').toStdWString().c_str());
}

#else

void writeLine(const QString& line)
{
    std::fprintf(stderr, "%s\n", qUtf8Printable(line));
    std::fflush(stderr);
}

#endif

namespace {

QtMessageHandler qtHandler = nullptr;

void message(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (context.category && qstrcmp(context.category, varnelWarnings().categoryName()) == 0)
        writeLine(text);
    else if (qtHandler)
        qtHandler(type, context, text);
}

} // namespace

void install()
{
    qtHandler = qInstallMessageHandler(message);
}

} // namespace Warnings
