#include "SharedFile.h"

#include <utility>

// What both systems' files share; opening, locking and the reads and writes
// are each system's own (SharedFile_posix.cpp, SharedFile_win.cpp).
namespace varnel {

SharedFile::SharedFile(SharedFile&& other) noexcept : m_handle(std::exchange(other.m_handle, closedHandle())) { }

SharedFile& SharedFile::operator=(SharedFile&& other) noexcept
{
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, closedHandle());
    }
    return *this;
}

SharedFile::~SharedFile()
{
    close();
}

} // namespace varnel
