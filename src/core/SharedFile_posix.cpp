#include "SharedFile.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel {

namespace {

constexpr int kClosed = -1;

} // namespace

std::optional<SharedFile> SharedFile::open(const std::string& path, bool create, std::string& error)
{
    int fd;
    do {
        // O_NOFOLLOW refuses a path whose last part is a symbolic link. O_CLOEXEC keeps the
        // descriptor, and the lock that goes with it, out of programs this process executes.
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    return SharedFile(fd);
}

SharedFile::NativeHandle SharedFile::closedHandle() noexcept
{
    return kClosed;
}

void SharedFile::close() noexcept
{
    // The handle is marked closed as it is given up, so a second call, or the destructor of a
    // moved-from object, does nothing.
    if (m_handle != kClosed)
        ::close(std::exchange(m_handle, kClosed));
}

// flock, not fcntl: an fcntl lock would go as soon as the process closed any
// other descriptor of the same file.
bool SharedFile::tryLock() noexcept
{
    int result;
    do {
        // With LOCK_NB a lock held elsewhere fails at once with EWOULDBLOCK, which ends the loop
        // and gives false.
        result = ::flock(m_handle, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

void SharedFile::unlock() noexcept
{
    ::flock(m_handle, LOCK_UN);
}

std::optional<std::string> SharedFile::readAll() noexcept
{
    // Appending can run out of memory, and an exception leaving a noexcept function would end the
    // program.
    try {
        std::string bytes;
        char buffer[16 * 1024];
        for (off_t offset = 0;;) {
            const ssize_t got = ::pread(m_handle, buffer, sizeof buffer, offset);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return std::nullopt;
            if (got == 0)
                return bytes;
            bytes.append(buffer, static_cast<std::size_t>(got));
            offset += got;
        }
    } catch (...) {
        return std::nullopt;
    }
}

bool SharedFile::writeAt(std::uint64_t offset, const std::string& bytes) noexcept
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put
            = ::pwrite(m_handle, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        // pwrite may take fewer bytes than asked, so the loop goes on from where it stopped.
        done += static_cast<std::size_t>(put);
    }
    return true;
}

bool makePrivateFolder(const std::string& path, std::string& error, bool create)
{
    if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = std::strerror(errno);
        return false;
    }
    // What is looked at is what was opened, not a link to it: whoever could
    // change the link, or the folder, could plant what keeps this user's copies
    // from each other or their jobs from their outputs.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        struct stat status = {};
        if (errno == ELOOP || errno == ENOTDIR)
            error = ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode) ? "a symbolic link" : "not a folder";
        else
            error = std::strerror(errno);
        return false;
    }
    struct stat status = {};
    const bool looked = ::fstat(fd, &status) == 0;
    const int lookError = errno;
    ::close(fd);
    if (!looked)
        error = std::strerror(lookError);
    else if (status.st_uid != ::geteuid())
        error = "owned by another user";
    else if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        error = "open to other users";
    else
        return true;
    return false;
}

std::vector<std::string> fileNamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        // Skips "." and ".." along with every other name that starts with a dot.
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

bool removeFile(const std::string& path) noexcept
{
    return ::unlink(path.c_str()) == 0;
}

std::string absolutePath(const std::string& path)
{
    if (!path.empty() && path.front() == '/')
        return path;
    std::string folder(4096, '\0');
    // ERANGE means the buffer is too small, so it doubles, from 4096 to 8192 and so on. On any
    // other error the path stays relative.
    while (!::getcwd(folder.data(), folder.size())) {
        if (errno != ERANGE)
            return path;
        folder.resize(folder.size() * 2);
    }
    // Cuts the zero bytes left after the folder's name, which would otherwise end up inside the
    // joined path.
    folder.resize(std::strlen(folder.c_str()));
    return folder + '/' + path;
}

std::uint64_t processId() noexcept
{
    return static_cast<std::uint64_t>(::getpid());
}

} // namespace varnel
