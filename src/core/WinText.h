#pragma once

// UTF-8 text of the core to and from the UTF-16 of the wide Win32 functions.
// Windows only.

#include <optional>
#include <string>

namespace varnel::win {

// Nothing when `text` is not valid UTF-8: such a name cannot name any file.
std::optional<std::wstring> toUtf16(const std::string& text);
// Unpaired surrogates become U+FFFD.
std::string toUtf8(const std::wstring& text);
// The system's own description of a Win32 error code, without a trailing line break.
std::string errorMessage(unsigned long error);

} // namespace varnel::win
