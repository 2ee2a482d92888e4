/*
 * Builds the error and refusal texts and passes an open handle from one ExclusiveFile to another,
 * with closedHandle() marking the one that owns nothing.
 */
#include "FileIo.h"

#include <utility>

namespace varnel {

FileError::FileError(const std::string& path, const std::string& systemMessage)
    : std::runtime_error(path + ": " + systemMessage), m_path(path)
{ }

std::string describe(SpecialFile kind)
{
    switch (kind) {
    case SpecialFile::Pipe:
        return "a named pipe, not a regular file";
    case SpecialFile::Device:
        return "a device, not a regular file";
    case SpecialFile::Socket:
        return "a socket, not a regular file";
    case SpecialFile::Other:
        // Takes the general wording below, so refusalReason() gives "the file is not a regular
        // file".
        break;
    }
    return "not a regular file";
}

std::string refusalReason(SpecialFile kind)
{
    return "the file is " + describe(kind);
}

// The source is left with the closed value, so its destructor cannot close the handle now owned
// here.
ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_handle(std::exchange(other.m_handle, closedHandle()))
    , m_sizeAtOpen(other.m_sizeAtOpen)
{ }

ExclusiveFile& ExclusiveFile::operator=(ExclusiveFile&& other) noexcept
{
    // A self-move would otherwise close the very handle it has to keep.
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
    closeQuietly();
}

bool ExclusiveFile::isOpen() const
{
    return m_handle != closedHandle();
}

} // namespace varnel
