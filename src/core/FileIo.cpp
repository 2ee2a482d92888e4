#include "FileIo.h"

#include <utility>

namespace varnel {

FileError::FileError(const std::string& path, const std::string& systemMessage)
    : std::runtime_error(path + ": " + systemMessage), m_path(path)
{ }

ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_handle(std::exchange(other.m_handle, closedHandle()))
{ }

ExclusiveFile& ExclusiveFile::operator=(ExclusiveFile&& other) noexcept
{
    if (this != &other) {
        closeQuietly();
        m_path = std::move(other.m_path);
        m_handle = std::exchange(other.m_handle, closedHandle());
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
