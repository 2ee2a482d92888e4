/*
 * Converts text between UTF-8 and UTF-16, prepares paths for the wide file functions and words
 * system errors. Each conversion asks the system for the size first, then fills a buffer of that
 * size. Towards UTF-16 a failure gives nullopt, which toFileApiPath passes on; towards UTF-8 it
 * gives an empty string.
 */
#include "WinApi.h"
#include "WinText.h"

#include <climits>

namespace varnel::win {

std::optional<std::wstring> toUtf16(const std::string& text)
{
    // The system call rejects a length of zero, which would make an empty text look invalid.
    if (text.empty())
        return std::wstring();
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        return std::nullopt;
    const int length = static_cast<int>(text.size());
    // The flag makes malformed bytes fail instead of being replaced. With an explicit length, no
    // terminating NUL is counted.
    const int needed = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (needed <= 0)
        return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), needed) != needed)
        return std::nullopt;
    return wide;
}

namespace {

bool isSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

bool isLetter(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

} // namespace

std::optional<std::wstring> toFileApiPath(const std::string& path)
{
    std::optional<std::wstring> wide = toUtf16(path);
    if (!wide)
        return std::nullopt;
    const std::wstring& name = *wide;
    // \\?\, \\.\ and \??\ names go to the system as they are.
    if (name.size() >= 4 && isSeparator(name[0]) && isSeparator(name[1]) && (name[2] == L'?' || name[2] == L'.')
        && isSeparator(name[3]))
        return wide;
    if (name.size() >= 4 && name[0] == L'\\' && name[1] == L'?' && name[2] == L'?' && name[3] == L'\\')
        return wide;
    // The separator is required: "C:name" depends on the drive's current directory, so it counts
    // as relative and stays unchanged.
    const bool onDrive = name.size() >= 3 && isLetter(name[0]) && name[1] == L':' && isSeparator(name[2]);
    const bool onShare = name.size() >= 3 && isSeparator(name[0]) && isSeparator(name[1]) && !isSeparator(name[2]);
    if (!onDrive && !onShare)
        return wide;

    std::wstring full(name.size() + 1, L'\0');
    DWORD length = ::GetFullPathNameW(name.c_str(), DWORD(full.size()), full.data(), nullptr);
    // On success the result leaves out the NUL and is below the buffer size; when the buffer is
    // too small it is the size needed, NUL included, so one retry follows.
    if (length >= full.size()) {
        full.assign(length, L'\0');
        length = ::GetFullPathNameW(name.c_str(), DWORD(full.size()), full.data(), nullptr);
    }
    // If the system cannot make the path full, the converted name is returned as given.
    if (length == 0 || length >= full.size())
        return wide;
    full.resize(length);
    // A name the system takes for a device (C:\logs\CON on older Windows) stays a device.
    if (full.size() >= 4 && full[0] == L'\\' && full[1] == L'\\' && (full[2] == L'.' || full[2] == L'?')
        && full[3] == L'\\')
        return full;
    // The two leading backslashes are replaced, not kept: \\server\share becomes
    // \\?\UNC\server\share.
    if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\')
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::string toUtf8(const std::wstring& text)
{
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX))
        return {};
    const int length = static_cast<int>(text.size());
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return {};
    std::string narrow(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), needed, nullptr, nullptr);
    return narrow;
}

std::string errorMessage(unsigned long error)
{
    wchar_t* buffer = nullptr;
    // The system allocates the buffer, hence the pointer to a pointer and the LocalFree below.
    // Inserts are ignored because no arguments are passed for placeholders in the message.
    const DWORD length
        = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message;
    if (length > 0 && buffer)
        message.assign(buffer, length);
    if (buffer)
        ::LocalFree(buffer);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    // Covers codes the system has no text for: 12345 would read "system error 12345".
    if (message.empty())
        return "system error " + std::to_string(error);
    return toUtf8(message);
}

} // namespace varnel::win
