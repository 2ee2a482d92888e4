#include "SharedFile.h"
#include "WinApi.h"
#include "WinText.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

namespace varnel {

namespace {

// Not constexpr, because INVALID_HANDLE_VALUE is an integer cast to a pointer.
const HANDLE kClosed = INVALID_HANDLE_VALUE;

// Locks on Windows keep others from reading and writing the bytes they cover;
// this one covers a byte far beyond the end of any such file, so that it only
// says who holds the file.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

// Splits the offset into the two halves Windows expects: 0x100000005 gives Offset 5 and OffsetHigh
// 1.
OVERLAPPED at(std::uint64_t offset)
{
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return position;
}

// Goes through u8string because a path made from a plain std::string would be read in the system's
// narrow encoding, not as UTF-8.
std::filesystem::path pathOf(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Of(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace

std::optional<SharedFile> SharedFile::open(const std::string& path, bool create, std::string& error)
{
    const std::optional<std::wstring> wide = win::toFileApiPath(path);
    if (!wide) {
        error = win::errorMessage(ERROR_NO_UNICODE_TRANSLATION);
        return std::nullopt;
    }
    // FILE_SHARE_DELETE lets another copy remove the file while it is open here. OPEN_ALWAYS keeps
    // the content of a file that exists, so opening one never empties it.
    const HANDLE handle = ::CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = win::errorMessage(::GetLastError());
        return std::nullopt;
    }
    return SharedFile(handle);
}

SharedFile::NativeHandle SharedFile::closedHandle() noexcept
{
    return kClosed;
}

void SharedFile::close() noexcept
{
    // Exchanging the handle first makes a repeated close harmless, as after a move.
    if (m_handle != kClosed)
        ::CloseHandle(std::exchange(m_handle, kClosed));
}

bool SharedFile::tryLock() noexcept
{
    // The offset is 0x7FFFFFFF00000000 and the length one byte. LOCKFILE_FAIL_IMMEDIATELY makes
    // the call return false instead of waiting for the holder.
    OVERLAPPED position = at(std::uint64_t(kLockOffsetHigh) << 32);
    return ::LockFileEx(m_handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &position);
}

void SharedFile::unlock() noexcept
{
    // Must name the same offset and length as tryLock, since Windows releases only a range that
    // matches the locked one.
    OVERLAPPED position = at(std::uint64_t(kLockOffsetHigh) << 32);
    ::UnlockFileEx(m_handle, 0, 1, 0, &position);
}

std::optional<std::string> SharedFile::readAll() noexcept
{
    try {
        std::string bytes;
        char buffer[16 * 1024];
        for (;;) {
            // What has been gathered so far is also the offset of the next read.
            OVERLAPPED position = at(bytes.size());
            DWORD got = 0;
            if (!::ReadFile(m_handle, buffer, sizeof buffer, &got, &position)) {
                // A read that starts at the end of the file with an explicit position fails with
                // this code, so it means success here.
                if (::GetLastError() == ERROR_HANDLE_EOF)
                    return bytes;
                return std::nullopt;
            }
            if (got == 0)
                return bytes;
            bytes.append(buffer, got);
        }
    } catch (...) {
        return std::nullopt;
    }
}

bool SharedFile::writeAt(std::uint64_t offset, const std::string& bytes) noexcept
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        OVERLAPPED position = at(offset + done);
        // WriteFile takes a 32-bit count, so longer data goes in pieces of at most 1 GiB.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD put = 0;
        if (!::WriteFile(m_handle, bytes.data() + done, chunk, &put, &position) || put == 0)
            return false;
        done += put;
    }
    return true;
}

// The user's local application data folder is private to the user already;
// a folder made in it inherits that.
bool makePrivateFolder(const std::string& path, std::string& error, bool create)
{
    const std::optional<std::wstring> wide = win::toFileApiPath(path);
    if (!wide) {
        error = win::errorMessage(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    if (create && !::CreateDirectoryW(wide->c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        error = win::errorMessage(::GetLastError());
        return false;
    }
    const DWORD attributes = ::GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = win::errorMessage(::GetLastError());
        return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        error = "not a folder";
        return false;
    }
    return true;
}

std::vector<std::string> fileNamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code failure;
    // The error_code forms keep the iterator from throwing on a failed open or step; the names
    // found before a failure are still returned.
    for (std::filesystem::directory_iterator entry(pathOf(folder), failure), end; !failure && entry != end;
         entry.increment(failure))
        names.push_back(utf8Of(entry->path().filename()));
    return names;
}

bool removeFile(const std::string& path) noexcept
{
    const std::optional<std::wstring> wide = win::toFileApiPath(path);
    return wide && ::DeleteFileW(wide->c_str());
}

std::string absolutePath(const std::string& path)
{
    try {
        const std::filesystem::path given = pathOf(path);
        // "\tide.csv" and "D:tide.csv" are not absolute on Windows: the first lacks a drive, the
        // second a root, so both are completed below.
        if (given.is_absolute())
            return path;
        return utf8Of(std::filesystem::absolute(given));
    } catch (...) {
        // A path that cannot be converted or completed goes back as given, so the result may still
        // be relative.
        return path;
    }
}

std::uint64_t processId() noexcept
{
    return ::GetCurrentProcessId();
}

} // namespace varnel
