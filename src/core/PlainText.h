#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace varnel {

// The text without the characters with codes 0 to 32 (blanks, tabs, line
// breaks and the other controls) at either end.
std::string_view trimControls(std::string_view text);

// The text read as a decimal integer with an optional sign, "+" or "-": digits
// only, nothing around them, within the 32-bit signed range. Nothing for any
// other text.
std::optional<std::int32_t> parseInt32(std::string_view text);

} // namespace varnel
