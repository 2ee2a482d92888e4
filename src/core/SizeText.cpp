#include "SizeText.h"

#include "PlainText.h"

#include <cmath>
#include <limits>

namespace varnel {

namespace {

constexpr std::size_t kFieldWidth = 8;

std::string groupDigits(std::uint64_t magnitude, std::string_view separator)
{
    std::string digits = std::to_string(magnitude);
    if (separator.empty() || digits.size() <= 3)
        return digits;

    std::string grouped;
    grouped.reserve(digits.size() + (digits.size() / 3) * separator.size());
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0)
            grouped += separator;
        grouped += digits[i];
    }
    return grouped;
}

// The field is measured in characters: a separator such as U+202F is one
// character but three UTF-8 bytes.
std::size_t characterCount(std::string_view utf8)
{
    std::size_t count = 0;
    for (const char byte : utf8)
        count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    return count;
}

std::string invalidIntegerMessage(std::string_view text)
{
    std::string message;
    message.reserve(text.size() + 24);
    message += '"';
    message += text;
    message += "\" is an invalid integer";
    return message;
}

} // namespace

InvalidInteger::InvalidInteger(std::string_view text) : std::runtime_error(invalidIntegerMessage(text)) { }

ArithmeticOverflow::ArithmeticOverflow() : std::overflow_error("Arithmetic overflow") { }

std::string formatFigure(std::int64_t value, std::string_view separator)
{
    // Negate in unsigned arithmetic so that the smallest int64 has a magnitude too.
    const bool negative = value < 0;
    const std::uint64_t magnitude
        = negative ? std::uint64_t(0) - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    const std::string digits = groupDigits(magnitude, separator);
    const std::size_t width = characterCount(digits) + (negative ? 1 : 0);

    std::string text;
    text.reserve(kFieldWidth + digits.size());
    if (width < kFieldWidth)
        text.append(kFieldWidth - width, ' ');
    if (negative)
        text += '-';
    text += digits;
    return text;
}

std::string formatFigure(double value, std::string_view separator)
{
    // std::round rounds halves away from zero, as the format asks.
    double whole = std::round(value);
    if (!std::isfinite(whole))
        whole = 0;
    // Sizes in KB are far inside the int64 range; clamp so that a wild value cannot overflow the cast.
    constexpr double kLimit = 9.2e18;
    if (whole > kLimit)
        whole = kLimit;
    else if (whole < -kLimit)
        whole = -kLimit;
    return formatFigure(static_cast<std::int64_t>(whole), separator);
}

std::string sizeText(std::int64_t bytes, std::string_view separator)
{
    return formatFigure(static_cast<double>(bytes) * (1.0 / 1024.0), separator) + "KB";
}

std::int32_t readSizeFigure(std::string_view sizeText, std::string_view separator)
{
    std::string_view rest = sizeText.substr(0, sizeText.size() >= 2 ? sizeText.size() - 2 : 0);
    std::string figure;
    figure.reserve(rest.size());
    if (separator.empty()) {
        figure = rest;
    } else {
        for (std::size_t at = rest.find(separator); at != std::string_view::npos; at = rest.find(separator)) {
            figure += rest.substr(0, at);
            rest.remove_prefix(at + separator.size());
        }
        figure += rest;
    }
    const std::string_view text = trimControls(figure);
    // 32 bits, as the program has always read a figure, kept exactly: a row
    // of 2 TiB or more makes every total fail until the list is cleared.
    if (const std::optional<std::int32_t> value = parseInt32(text))
        return *value;
    throw InvalidInteger(text);
}

namespace {

std::int64_t checkedSum(std::int64_t total, std::int64_t figure)
{
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    if ((figure > 0 && total > kMax - figure) || (figure < 0 && total < kMin - figure))
        throw ArithmeticOverflow();
    return total + figure;
}

} // namespace

void SizeTotal::add(std::string_view sizeText, std::string_view separator)
{
    m_total = checkedSum(m_total, readSizeFigure(sizeText, separator));
}

void SizeTotal::remove(std::string_view sizeText, std::string_view separator)
{
    m_total = checkedSum(m_total, -std::int64_t(readSizeFigure(sizeText, separator)));
}

std::string totalLine(std::int64_t totalKb, std::string_view separator)
{
    // The program's own text, kept exactly, leading blank and all.
    return " Total size selected: " + formatFigure(totalKb, separator) + "KB";
}

} // namespace varnel
