#include "FileIo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel {

static_assert(sizeof(off_t) >= 8, "file sizes must be 64-bit: build with _FILE_OFFSET_BITS=64");

namespace {

constexpr int kClosed = -1;
// The buffered copy never holds more than this much of a file.
constexpr std::int64_t kCopyBufferSize = 128 * 1024;
// copy_file_range is asked for at most this much per call; it is a round
// figure below what a ssize_t can return.
constexpr std::int64_t kKernelChunk = std::int64_t(1) << 30;

std::string systemMessage(int error)
{
    return std::strerror(error);
}

[[noreturn]] void fail(const std::string& path, int error)
{
    throw FileError(path, systemMessage(error));
}

// Every file a job opens is held with flock: opens on this system do not exclude
// each other, and an fcntl lock would neither keep out a second job of the same
// process nor survive the closing of another descriptor of the file.
void lockOrFail(int fd, const std::string& path)
{
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        return;
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
        throw FileError(path, "the file is in use by another job or program");
    fail(path, error);
}

// What a file that is neither a regular file nor a folder is.
SpecialFile specialKindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return SpecialFile::Pipe;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return SpecialFile::Device;
    if (S_ISSOCK(mode))
        return SpecialFile::Socket;
    return SpecialFile::Other;
}

// Why a job refuses a file of this type; nothing for a regular file.
std::optional<std::string> refusalOf(mode_t mode)
{
    if (S_ISREG(mode))
        return std::nullopt;
    if (S_ISDIR(mode))
        return systemMessage(EISDIR);
    return refusalReason(specialKindOf(mode));
}

void refuseUnlessRegular(const std::string& path, mode_t mode)
{
    if (const std::optional<std::string> reason = refusalOf(mode))
        throw FileError(path, *reason);
}

// Opening a device can act on it (a tape rewinds when closed, a watchdog
// arms), so the output, opened for writing, is refused unopened when its path
// already leads elsewhere than to a regular file. Where stat fails, the open
// that follows says why.
void refuseUnopenedUnlessRegular(const std::string& path)
{
    struct stat entry
    {
    };
    if (::stat(path.c_str(), &entry) == 0)
        refuseUnlessRegular(path, entry.st_mode);
}

// Never waits: without O_NONBLOCK, opening a named pipe waits for the other
// end for ever. On a regular file the flag changes nothing, so the files a job
// does copy keep it. Nor may a terminal become the process's own.
int openOrFail(const std::string& path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        // What a pipe without a reader, or a socket, answers: say what the file is.
        if (error == ENXIO)
            refuseUnopenedUnlessRegular(path);
        fail(path, error);
    }
    return fd;
}

struct stat statOrFail(int fd, const std::string& path)
{
    struct stat entry
    {
    };
    if (::fstat(fd, &entry) != 0)
        fail(path, errno);
    return entry;
}

// The errors on which copy_file_range only says it cannot do this copy, not that
// the copy failed; the bytes then go through the buffer from where it stopped.
bool kernelCopyRefused(int error)
{
    switch (error) {
    case ENOSYS:
    case EOPNOTSUPP:
#if defined(ENOTSUP) && ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
#endif
    case EINVAL:
    case EBADF:
    case EXDEV:
    case ETXTBSY:
    case EPERM:
    case EFBIG:
        return true;
    default:
        return false;
    }
}

// Which file a copy error is about: a full disk or quota is the output's; for
// anything else the kernel does not say, so both are named.
[[noreturn]] void failCopy(const ExclusiveFile& input, const ExclusiveFile& output, int error)
{
    if (error == ENOSPC || error == EDQUOT)
        fail(output.path(), error);
    throw FileError(input.path(), systemMessage(error) + " (copying into " + output.path() + ")");
}

// Copies in the kernel, as far as it will; returns how many of `count` bytes are
// left for the buffered copy.
std::int64_t copyInKernel(ExclusiveFile& input, ExclusiveFile& output, std::int64_t count)
{
#ifdef __linux__
    while (count > 0) {
        const ssize_t copied = ::copy_file_range(input.handle(), nullptr, output.handle(), nullptr,
            static_cast<std::size_t>(std::min(count, kKernelChunk)), 0u);
        if (copied < 0) {
            if (errno == EINTR)
                continue;
            if (kernelCopyRefused(errno))
                return count;
            failCopy(input, output, errno);
        }
        // Some file systems (procfs before Linux 5.7) answer a first call with 0
        // although the file has data; after the first call, 0 means the input
        // ended early. The buffered copy tells the two apart.
        if (copied == 0)
            return count;
        count -= copied;
    }
    return 0;
#else
    (void)input;
    (void)output;
    return count;
#endif
}

// Reads up to `length` bytes; fewer only where the file ends.
std::int64_t readFully(ExclusiveFile& input, char* buffer, std::int64_t length)
{
    std::int64_t total = 0;
    while (total < length) {
        const ssize_t got = ::read(input.handle(), buffer + total, static_cast<std::size_t>(length - total));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail(input.path(), errno);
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
        const ssize_t put = ::write(output.handle(), buffer, static_cast<std::size_t>(length));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            fail(output.path(), errno);
        }
        if (put == 0)
            fail(output.path(), ENOSPC);
        buffer += put;
        length -= put;
    }
}

void copyBuffered(ExclusiveFile& input, ExclusiveFile& output, std::int64_t count)
{
    const std::int64_t bufferSize = std::min(count, kCopyBufferSize);
    const auto buffer = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(bufferSize));
    while (count > 0) {
        const std::int64_t chunk = std::min(count, bufferSize);
        const std::int64_t got = readFully(input, buffer.get(), chunk);
        // What the input did hold goes to the output first, as the kernel copy
        // would have put it there, so the output is the same on either path.
        writeFully(output, buffer.get(), got);
        if (got < chunk)
            throw FileError(input.path(), "the file ended before its size was reached");
        count -= chunk;
    }
}

} // namespace

std::int64_t directoryEntrySize(const std::string& path) noexcept
{
    struct stat entry
    {
    };
    if (::stat(path.c_str(), &entry) != 0)
        return -1;
    return static_cast<std::int64_t>(entry.st_size);
}

std::optional<FileLook> lookAt(const std::string& path) noexcept
{
    struct stat entry
    {
    };
    if (::stat(path.c_str(), &entry) != 0)
        return std::nullopt;
    return FileLook{ FileIdentity{ static_cast<std::uint64_t>(entry.st_dev), static_cast<std::uint64_t>(entry.st_ino) },
        !S_ISREG(entry.st_mode) };
}

std::optional<FileIdentity> identityOf(const std::string& path) noexcept
{
    if (const std::optional<FileLook> look = lookAt(path))
        return look->identity;
    return std::nullopt;
}

ExclusiveFile::ExclusiveFile(std::string path, NativeHandle handle) : m_path(std::move(path)), m_handle(handle) { }

ExclusiveFile ExclusiveFile::createOutput(const std::string& path)
{
    refuseUnopenedUnlessRegular(path);
    // No O_TRUNC: locks are advisory, and truncating on open would empty a file
    // that another job holds.
    const int fd = openOrFail(path, O_RDWR | O_CREAT, 0666);
    lockOrFail(fd, path);
    ExclusiveFile file(path, fd);
    // Looked at again once open: the path may lead elsewhere by now.
    const struct stat entry = statOrFail(fd, path);
    refuseUnlessRegular(path, entry.st_mode);
    // An empty file needs no emptying: on ext4, truncating one marks it to be
    // flushed to disk when it is closed, which costs a large job a good part of its time.
    if (entry.st_size != 0 && ::ftruncate(fd, 0) != 0)
        fail(path, errno);
    return file;
}

// Refused by the look at the open file, before anything is read: an input is
// opened for reading only and without waiting, so this costs no call of its own.
ExclusiveFile ExclusiveFile::openInput(const std::string& path, bool seenSpecial)
{
    if (seenSpecial)
        refuseUnopenedUnlessRegular(path);
    const int fd = openOrFail(path, O_RDONLY);
    lockOrFail(fd, path);
    ExclusiveFile file(path, fd);
    const struct stat entry = statOrFail(fd, path);
    refuseUnlessRegular(path, entry.st_mode);
    file.m_sizeAtOpen = static_cast<std::int64_t>(entry.st_size);
    return file;
}

ExclusiveFile::NativeHandle ExclusiveFile::closedHandle() noexcept
{
    return kClosed;
}

FileIdentity ExclusiveFile::identity() const
{
    const struct stat entry = statOrFail(m_handle, m_path);
    return FileIdentity{ static_cast<std::uint64_t>(entry.st_dev), static_cast<std::uint64_t>(entry.st_ino) };
}

void ExclusiveFile::close()
{
    if (!isOpen())
        return;
    // The descriptor is gone whatever close() answers, EINTR included: never retry it.
    const int fd = std::exchange(m_handle, kClosed);
    if (::close(fd) != 0 && errno != EINTR)
        fail(m_path, errno);
}

void ExclusiveFile::closeQuietly() noexcept
{
    if (isOpen())
        ::close(std::exchange(m_handle, kClosed));
}

SmallFile readSmallFile(const std::string& path, std::size_t limit)
{
    SmallFile file;
    const auto refusedAs = [&file](mode_t mode) {
        if (S_ISREG(mode))
            return false;
        file.found = S_ISDIR(mode) ? SmallFile::Found::Folder : SmallFile::Found::Special;
        file.kind = specialKindOf(mode);
        return true;
    };
    const auto failed = [&file](int error) {
        file.found = SmallFile::Found::Unreadable;
        file.systemMessage = systemMessage(error);
        return file;
    };
    struct stat entry
    {
    };
    if (::stat(path.c_str(), &entry) != 0) {
        const int error = errno;
        // ENOTDIR: a file stands where a folder of the path should be.
        if (error != ENOENT && error != ENOTDIR)
            return failed(error);
        // Only a link is left dangling: any other entry found now was made
        // since the first look (a save of another copy), and there was no file.
        if (::lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode))
            file.found = SmallFile::Found::DanglingLink;
        return file;
    }
    if (refusedAs(entry.st_mode))
        return file;

    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return failed(errno);
    const struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{ fd };
    if (::fstat(fd, &entry) != 0)
        return failed(errno);
    if (refusedAs(entry.st_mode))
        return file;
    file.bytes.resize(limit);
    std::size_t total = 0;
    while (total < limit) {
        const ssize_t got = ::read(fd, file.bytes.data() + total, limit - total);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            file.bytes.clear();
            return failed(errno);
        }
        if (got == 0)
            break;
        total += static_cast<std::size_t>(got);
    }
    file.bytes.resize(total);
    file.found = SmallFile::Found::File;
    return file;
}

void appendBytes(ExclusiveFile& input, ExclusiveFile& output, std::int64_t count)
{
    if (count <= 0)
        return;
    const std::int64_t left = copyInKernel(input, output, count);
    if (left > 0)
        copyBuffered(input, output, left);
}

// Such files are read the way they are made to be read, in plain reads until
// one returns nothing: the kernel copy may answer them with 0 at once.
void appendToEnd(ExclusiveFile& input, ExclusiveFile& output)
{
    const auto buffer = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(kCopyBufferSize));
    for (;;) {
        const std::int64_t got = readFully(input, buffer.get(), kCopyBufferSize);
        writeFully(output, buffer.get(), got);
        if (got < kCopyBufferSize)
            return;
    }
}

} // namespace varnel
