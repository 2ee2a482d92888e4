#pragma once

// UTF-8 text of the core to and from the UTF-16 of the wide Win32 functions.
// Windows only.

#include <optional>
#include <string>

namespace varnel::win {

// Nothing when `text` is not valid UTF-8: such a name cannot name any file.
std::optional<std::wstring> toUtf16(const std::string& text);
// The name to give the wide file functions for `path`: an absolute path in
// the extended-length form (\\?\C:\..., \\?\UNC\server\share\...), which
// no Windows holds to MAX_PATH (260 characters) whatever its long-path
// setting; first made full the way the system does it (separators, "." and
// "..", trailing dots and blanks), since that form is taken literally. Any
// other path (relative, or already of the \\?\ or \\.\ kind) unchanged.
// Nothing when `path` is not valid UTF-8.
std::optional<std::wstring> toFileApiPath(const std::string& path);
// Unpaired surrogates become U+FFFD.
std::string toUtf8(const std::wstring& text);
// The system's own description of a Win32 error code, without a trailing line break.
std::string errorMessage(unsigned long error);

} // namespace varnel::win
