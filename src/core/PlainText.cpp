/*
 * Trims views and reads integers without copying the text or consulting the locale.
 */
#include "PlainText.h"

#include <charconv>

namespace varnel {

std::string_view trimControls(std::string_view text)
{
    // The cast keeps UTF-8 bytes from 0x80 up from counting as negative, and so as controls, where
    // char is signed.
    auto isControl = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!text.empty() && isControl(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isControl(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<std::int32_t> parseInt32(std::string_view text)
{
    // from_chars takes a minus sign but no plus sign.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "12a" yields 12 but stops before the "a", so it is refused.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace varnel
