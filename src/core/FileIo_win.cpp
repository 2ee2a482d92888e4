#include "FileIo.h"
#include "WinApi.h"
#include "WinText.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace varnel {

namespace {

const HANDLE kClosed = INVALID_HANDLE_VALUE;
// The copy never holds more than this much of a file.
constexpr std::int64_t kCopyBufferSize = 128 * 1024;

[[noreturn]] void fail(const std::string& path, DWORD error)
{
    throw FileError(path, win::errorMessage(error));
}

// Every name given to the system goes through here: see toFileApiPath().
std::wstring wideOrFail(const std::string& path)
{
    std::optional<std::wstring> wide = win::toFileApiPath(path);
    if (!wide)
        fail(path, ERROR_NO_UNICODE_TRANSLATION);
    return std::move(*wide);
}

// Share mode 0 throughout: while a job holds a file, no other job and no other
// program can open it, for reading or writing.
HANDLE openOrFail(const std::string& path, DWORD access, DWORD disposition, DWORD flags)
{
    const std::wstring wide = wideOrFail(path);
    const HANDLE handle = ::CreateFileW(wide.c_str(), access, 0, nullptr, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        fail(path, ::GetLastError());
    return handle;
}

BY_HANDLE_FILE_INFORMATION informationOrFail(HANDLE handle, const std::string& path)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information))
        fail(path, ::GetLastError());
    return information;
}

std::int64_t sizeOrFail(HANDLE handle, const std::string& path)
{
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle, &size))
        fail(path, ::GetLastError());
    return size.QuadPart;
}

// Only a file on a disk is copied: reading a pipe or a device such as CON may
// wait for ever, and neither has a size to copy. Checked on the open handle,
// before anything is read, emptied or written.
void refuseUnlessDiskFile(HANDLE handle, const std::string& path)
{
    switch (::GetFileType(handle)) {
    case FILE_TYPE_DISK:
        return;
    case FILE_TYPE_PIPE:
        throw FileError(path, refusalReason(SpecialFile::Pipe));
    case FILE_TYPE_CHAR:
        throw FileError(path, refusalReason(SpecialFile::Device));
    default:
        if (const DWORD error = ::GetLastError(); error != NO_ERROR)
            fail(path, error);
        throw FileError(path, refusalReason(SpecialFile::Other));
    }
}

FileIdentity identityFrom(const BY_HANDLE_FILE_INFORMATION& information)
{
    return FileIdentity{ information.dwVolumeSerialNumber,
        (std::uint64_t(information.nFileIndexHigh) << 32) | information.nFileIndexLow };
}

void seekOrFail(HANDLE handle, const std::string& path, std::int64_t offset, DWORD from)
{
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    if (!::SetFilePointerEx(handle, distance, nullptr, from))
        fail(path, ::GetLastError());
}

// Reads up to `length` bytes and says how many came: fewer only at the end of
// the file. Each chunk fits a DWORD: it is at most the buffer's size. A read
// that fails after part of the chunk came leaves `error` set and returns the part.
std::int64_t readChunk(ExclusiveFile& input, char* buffer, std::int64_t length, DWORD& error)
{
    std::int64_t total = 0;
    error = ERROR_SUCCESS;
    while (total < length) {
        DWORD got = 0;
        if (!::ReadFile(input.handle(), buffer + total, static_cast<DWORD>(length - total), &got, nullptr)) {
            error = ::GetLastError();
            break;
        }
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

void writeFully(ExclusiveFile& output, const char* buffer, std::int64_t length)
{
    while (length > 0) {
        DWORD put = 0;
        if (!::WriteFile(output.handle(), buffer, static_cast<DWORD>(length), &put, nullptr))
            fail(output.path(), ::GetLastError());
        if (put == 0)
            fail(output.path(), ERROR_DISK_FULL);
        buffer += put;
        length -= put;
    }
}

} // namespace

std::int64_t directoryEntrySize(const std::string& path) noexcept
{
    try {
        const std::optional<std::wstring> wide = win::toFileApiPath(path);
        WIN32_FILE_ATTRIBUTE_DATA entry{};
        if (!wide || !::GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &entry))
            return -1;
        return static_cast<std::int64_t>((std::uint64_t(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow);
    } catch (...) {
        return -1;
    }
}

std::optional<FileIdentity> identityOf(const std::string& path) noexcept
{
    if (const std::optional<FileLook> look = lookAt(path))
        return look->identity;
    return std::nullopt;
}

std::optional<FileLook> lookAt(const std::string& path) noexcept
{
    try {
        const std::optional<std::wstring> wide = win::toFileApiPath(path);
        if (!wide)
            return std::nullopt;
        // No access asked for, only attributes: this open is not kept out by a
        // job's share mode 0, so a held file is still recognised. The backup
        // flag lets it open a folder too.
        const HANDLE handle = ::CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return std::nullopt;
        BY_HANDLE_FILE_INFORMATION information{};
        const bool known = ::GetFileInformationByHandle(handle, &information);
        const bool disk = ::GetFileType(handle) == FILE_TYPE_DISK;
        ::CloseHandle(handle);
        if (!known)
            return std::nullopt;
        return FileLook{ identityFrom(information),
            !disk || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 };
    } catch (...) {
        return std::nullopt;
    }
}

ExclusiveFile::ExclusiveFile(std::string path, NativeHandle handle) : m_path(std::move(path)), m_handle(handle) { }

ExclusiveFile ExclusiveFile::createOutput(const std::string& path)
{
    // OPEN_ALWAYS, then emptied once held: CREATE_ALWAYS would refuse an
    // existing hidden or system file and reset its attributes.
    ExclusiveFile file(path, openOrFail(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL));
    refuseUnlessDiskFile(file.m_handle, path);
    seekOrFail(file.m_handle, path, 0, FILE_BEGIN);
    if (!::SetEndOfFile(file.m_handle))
        fail(path, ::GetLastError());
    return file;
}

// Here a look at the path opens the file too, so an earlier one changes
// nothing: the open handle says what the file is before anything is read.
ExclusiveFile ExclusiveFile::openInput(const std::string& path, bool /*seenSpecial*/)
{
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open: access denied.
    ExclusiveFile file(
        path, openOrFail(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN));
    refuseUnlessDiskFile(file.m_handle, path);
    file.m_sizeAtOpen = sizeOrFail(file.m_handle, path);
    return file;
}

ExclusiveFile::NativeHandle ExclusiveFile::closedHandle() noexcept
{
    return kClosed;
}

FileIdentity ExclusiveFile::identity() const
{
    return identityFrom(informationOrFail(m_handle, m_path));
}

void ExclusiveFile::close()
{
    if (!isOpen())
        return;
    // The handle is gone whatever CloseHandle answers: never retry it.
    if (!::CloseHandle(std::exchange(m_handle, kClosed)))
        fail(m_path, ::GetLastError());
}

void ExclusiveFile::closeQuietly() noexcept
{
    if (isOpen())
        ::CloseHandle(std::exchange(m_handle, kClosed));
}

SmallFile readSmallFile(const std::string& path, std::size_t limit)
{
    SmallFile file;
    const auto failed = [&file](DWORD error) {
        file.found = SmallFile::Found::Unreadable;
        file.systemMessage = win::errorMessage(error);
        return file;
    };
    const std::optional<std::wstring> wide = win::toFileApiPath(path);
    if (!wide)
        return failed(ERROR_NO_UNICODE_TRANSLATION);
    // The attributes of a link are its own, so a link to nothing is still found.
    const DWORD attributes = ::GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        // ERROR_DIRECTORY: a file stands where a folder of the path should be.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_DIRECTORY)
            return failed(error);
        return file;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        file.found = SmallFile::Found::Folder;
        return file;
    }
    // Others may go on reading and writing it, as with any file the program only reads.
    const HANDLE handle = ::CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            file.found = SmallFile::Found::DanglingLink;
            return file;
        }
        return failed(error);
    }
    const struct Closer
    {
        HANDLE handle;
        ~Closer() { ::CloseHandle(handle); }
    } closer{ handle };
    switch (::GetFileType(handle)) {
    case FILE_TYPE_DISK:
        break;
    case FILE_TYPE_PIPE:
        file.found = SmallFile::Found::Special;
        file.kind = SpecialFile::Pipe;
        return file;
    case FILE_TYPE_CHAR:
        file.found = SmallFile::Found::Special;
        file.kind = SpecialFile::Device;
        return file;
    default:
        file.found = SmallFile::Found::Special;
        return file;
    }
    file.bytes.resize(limit);
    std::size_t total = 0;
    while (total < limit) {
        DWORD got = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(limit - total, kCopyBufferSize));
        if (!::ReadFile(handle, file.bytes.data() + total, chunk, &got, nullptr)) {
            file.bytes.clear();
            return failed(::GetLastError());
        }
        if (got == 0)
            break;
        total += got;
    }
    file.bytes.resize(total);
    file.found = SmallFile::Found::File;
    return file;
}

void appendBytes(ExclusiveFile& input, ExclusiveFile& output, std::int64_t count)
{
    if (count <= 0)
        return;
    seekOrFail(output.handle(), output.path(), 0, FILE_END);
    const std::int64_t bufferSize = std::min(count, kCopyBufferSize);
    const auto buffer = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(bufferSize));
    while (count > 0) {
        const std::int64_t chunk = std::min(count, bufferSize);
        DWORD error = ERROR_SUCCESS;
        const std::int64_t got = readChunk(input, buffer.get(), chunk, error);
        // What was read goes out before the input fails, so the output keeps
        // every byte of it that was copied, as on the other systems.
        writeFully(output, buffer.get(), got);
        if (error != ERROR_SUCCESS)
            fail(input.path(), error);
        if (got < chunk)
            throw FileError(input.path(), "the file ended before its size was reached");
        count -= chunk;
    }
}

void appendToEnd(ExclusiveFile& input, ExclusiveFile& output)
{
    seekOrFail(output.handle(), output.path(), 0, FILE_END);
    const auto buffer = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(kCopyBufferSize));
    for (;;) {
        DWORD error = ERROR_SUCCESS;
        const std::int64_t got = readChunk(input, buffer.get(), kCopyBufferSize, error);
        writeFully(output, buffer.get(), got);
        if (error != ERROR_SUCCESS)
            fail(input.path(), error);
        if (got < kCopyBufferSize)
            return;
    }
}

} // namespace varnel
