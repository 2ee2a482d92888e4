#include "WarningLine.h"
#include "WinApi.h"
#include "WinText.h"

namespace varnel {

namespace {

// A console takes UTF-16 as it is; a file or a pipe takes UTF-8 lines ending
// in CR LF, as the C library's text mode wrote them.
bool writeToStandardError(const std::string& line)
{
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE)
        return false;
    const DWORD type = ::GetFileType(error);
    if (type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE && type != FILE_TYPE_CHAR)
        return false;
    DWORD mode = 0;
    if (type == FILE_TYPE_CHAR && ::GetConsoleMode(error, &mode)) {
        const std::wstring text = win::toUtf16(line).value_or(L"?") + L"\r\n";
        DWORD put = 0;
        return ::WriteConsoleW(error, text.data(), DWORD(text.size()), &put, nullptr) != 0;
    }
    const std::string bytes = line + "\r\n";
    DWORD put = 0;
    return ::WriteFile(error, bytes.data(), DWORD(bytes.size()), &put, nullptr) != 0 && put == DWORD(bytes.size());
}

} // namespace

void writeWarningLine(const std::string& line)
{
    if (!writeToStandardError(line))
        ::OutputDebugStringW((win::toUtf16(line).value_or(L"?") + L"\n").c_str());
}

} // namespace varnel
