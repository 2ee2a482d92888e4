#pragma once

#include "NativeHandle.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace varnel {

// A failure of the file system. what() names the file and carries the system's message.
class FileError : public std::runtime_error
{
public:
    FileError(const std::string& path, const std::string& systemMessage);
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// What a file that is not a regular one is, as far as a job needs to tell the
// user. A job copies regular files only (a link to one is fine): a pipe or a
// device has no size to copy, and reading one may never end.
enum class SpecialFile
{
    Pipe,
    Device,
    Socket,
    Other
};

// What such a file is, to follow "the file is" or "it is": "a named pipe, not
// a regular file". The one wording of every refusal of such a file.
std::string describe(SpecialFile kind);
// The reason a job gives for refusing such a file.
std::string refusalReason(SpecialFile kind);

// What readSmallFile() found at a path.
struct SmallFile
{
    enum class Found
    {
        File,
        Nothing,
        // A symbolic link to nothing: a write through it would make a file
        // wherever it points.
        DanglingLink,
        Folder,
        Special,
        // The system's message says why.
        Unreadable
    };
    Found found = Found::Nothing;
    std::string bytes;
    SpecialFile kind = SpecialFile::Other;
    std::string systemMessage;
};

// The first `limit` bytes of the program's own small file at `path`, a regular
// file or a link to one, which others may read meanwhile. Refuses what a job
// refuses, in the same words: a path known to lead elsewhere is not even
// opened, the open never waits, and the open file is looked at again. Never
// throws but for memory.
SmallFile readSmallFile(const std::string& path, std::size_t limit);

// The size in bytes that the directory entry of `path` records; the file is not
// opened. -1 when there is no directory entry for the path. Never throws.
std::int64_t directoryEntrySize(const std::string& path) noexcept;

// What identifies a file whatever path leads to it (another spelling, a
// symbolic link, a hard link): device and inode, or volume serial and file id.
struct FileIdentity
{
    std::uint64_t volume = 0;
    std::uint64_t index = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path`, or nothing when it cannot be reached.
std::optional<FileIdentity> identityOf(const std::string& path) noexcept;

// What the directory entry of `path` says of the file, without opening it;
// nothing when it cannot be reached.
struct FileLook
{
    FileIdentity identity;
    // Something other than a regular file: a pipe, a device, a folder.
    bool special = false;
};
std::optional<FileLook> lookAt(const std::string& path) noexcept;

// A file a job holds so that no other job, and no other program that asks
// for it, can open it meanwhile. Moves, never copies; closes on destruction.
class ExclusiveFile
{
public:
    using NativeHandle = NativeFileHandle;

    // Creates `path`, or opens it when it exists, for reading and writing; empties
    // it only once it is held, so a file another job holds is left untouched.
    // Refuses, before emptying or writing anything, a path that is not a
    // regular file; no open waits for another program.
    static ExclusiveFile createOutput(const std::string& path);
    // Opens an existing regular file for reading only; refuses anything else,
    // by a look at the open file before anything is read, without waiting for
    // another program. `seenSpecial`: an earlier look at the path found no
    // regular file; where opening a device can act on it, the path is then
    // looked at again and, if it still leads to none, refused unopened.
    static ExclusiveFile openInput(const std::string& path, bool seenSpecial = false);

    ExclusiveFile(ExclusiveFile&& other) noexcept;
    ExclusiveFile& operator=(ExclusiveFile&& other) noexcept;
    ExclusiveFile(const ExclusiveFile&) = delete;
    ExclusiveFile& operator=(const ExclusiveFile&) = delete;
    ~ExclusiveFile();

    const std::string& path() const { return m_path; }
    NativeHandle handle() const { return m_handle; }
    bool isOpen() const;

    // An input's size in bytes as it was just after the open, learned by the
    // look at the open file that checks what it is: a job copies that many
    // bytes and need not ask again. -1 for an output.
    std::int64_t sizeAtOpen() const { return m_sizeAtOpen; }
    FileIdentity identity() const;

    // Closes the file, reporting a failure that close itself signals.
    void close();

private:
    ExclusiveFile(std::string path, NativeHandle handle);
    // The handle value of a file that is not open: -1 or INVALID_HANDLE_VALUE.
    static NativeHandle closedHandle() noexcept;
    void closeQuietly() noexcept;

    std::string m_path;
    NativeHandle m_handle;
    std::int64_t m_sizeAtOpen = -1;
};

// Appends exactly `count` bytes from the current position of `input` to the end
// of `output`. Throws FileError when the input ends early or a read or write fails;
// the output then keeps what was written before the failure.
void appendBytes(ExclusiveFile& input, ExclusiveFile& output, std::int64_t count);
// Appends everything from the current position of `input` to its end, however
// much that is, through a bounded buffer: for a file that reports no size
// although it has content (/proc, some network and FUSE file systems).
void appendToEnd(ExclusiveFile& input, ExclusiveFile& output);

} // namespace varnel
