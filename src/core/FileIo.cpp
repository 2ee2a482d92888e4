#include "FileIo.h"

namespace varnel {

FileError::FileError(const std::string& path, const std::string& systemMessage)
    : std::runtime_error(path + ": " + systemMessage), m_path(path)
{ }

} // namespace varnel
