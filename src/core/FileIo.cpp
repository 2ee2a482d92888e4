/*
 * Implements the system-independent half of file handling: error texts and the handover of an open
 * handle, relying on each platform's closedHandle() and closeQuietly().
 */
#include "FileIo.h"

#include <utility>

namespace varnel {

FileError::FileError(const std::string& path, const std::string& systemMessage)
    : std::runtime_error(path + ": " + systemMessage), m_path(path)
{ }

std::string refusalReason(SpecialFile kind)
{
    switch (kind) {
    case SpecialFile::Pipe:
        return "the file is a named pipe, not a regular file";
    case SpecialFile::Device:
        return "the file is a device, not a regular file";
    case SpecialFile::Socket:
        return "the file is a socket, not a regular file";
    // Shares the final return with values outside the enumeration.
    case SpecialFile::Other:
        break;
    }
    return "the file is not a regular file";
}

// The source is left closed, so its destructor cannot close the handle again.
ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_handle(std::exchange(other.m_handle, closedHandle()))
    , m_sizeAtOpen(other.m_sizeAtOpen)
{ }

ExclusiveFile& ExclusiveFile::operator=(ExclusiveFile&& other) noexcept
{
    // Moving onto itself would close the very handle to be kept.
    if (this != &other) {
        closeQuietly();
        m_path = std::move(other.m_path);
        m_handle = std::exchange(other.m_handle, closedHandle());
        m_sizeAtOpen = other.m_sizeAtOpen;
    }
    return *this;
}

ExclusiveFile::~ExclusiveFile()
{
    // A failed close goes unreported here; close() throws it.
    closeQuietly();
}

bool ExclusiveFile::isOpen() const
{
    return m_handle != closedHandle();
}

} // namespace varnel
