#pragma once

#include "NativeHandle.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnel {

// A small file that the running copies of the program share: opened so that
// the others may read, write and remove it meanwhile, with a lock of its own
// that the system takes back when the process ends, however it ends. Moves,
// never copies; closes on destruction. Never throws.
class SharedFile
{
public:
    using NativeHandle = NativeFileHandle;

    // Opens `path` for reading and writing, creating it when `create` is set.
    // Nothing when it cannot be opened, and the system's reason in `error`.
    static std::optional<SharedFile> open(const std::string& path, bool create, std::string& error);

    SharedFile(SharedFile&& other) noexcept;
    SharedFile& operator=(SharedFile&& other) noexcept;
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;
    ~SharedFile();

    // Takes the file's lock unless another process holds it; never waits.
    // The lock is the process's: threads of one process must keep each other
    // out by other means.
    bool tryLock() noexcept;
    void unlock() noexcept;

    // The whole file; nothing when a read fails.
    std::optional<std::string> readAll() noexcept;
    bool writeAt(std::uint64_t offset, const std::string& bytes) noexcept;

private:
    explicit SharedFile(NativeHandle handle) noexcept : m_handle(handle) { }
    static NativeHandle closedHandle() noexcept;
    void close() noexcept;

    NativeHandle m_handle;
};

// Makes `path` a folder that only this user may enter, or finds it one; with
// `create` false, only finds it. False, with the reason in `error`, when it is
// anything else (a link to such a folder included).
bool makePrivateFolder(const std::string& path, std::string& error, bool create = true);
// The names of the files in `folder`; none when it cannot be read.
std::vector<std::string> fileNamesIn(const std::string& folder);
bool removeFile(const std::string& path) noexcept;
// `path` as it is when it is absolute, else joined to the current folder.
std::string absolutePath(const std::string& path);
// A number that tells this process from every other one running now.
std::uint64_t processId() noexcept;

} // namespace varnel
