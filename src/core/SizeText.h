#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace varnel {

// A figure that cannot be read back as a 32-bit integer. The message is the
// offending text in double quotes followed by " is an invalid integer".
class InvalidInteger : public std::runtime_error
{
public:
    explicit InvalidInteger(std::string_view text);
};

// A sum that left the range of its type.
class ArithmeticOverflow : public std::overflow_error
{
public:
    ArithmeticOverflow();
};

// The program's one number format: rounded half away from zero, digits grouped
// by three with `separator` (none when it is empty), right-aligned in a field
// of eight and never cut.
std::string formatFigure(double value, std::string_view separator);
std::string formatFigure(std::int64_t value, std::string_view separator);

// The size text of a file row: the size in KB (1 KB = 1024 bytes) followed by "KB".
std::string sizeText(std::int64_t bytes, std::string_view separator);

// Reads the figure of a size text back: drops the trailing "KB", removes every
// separator, trims blanks (trimControls) and parses a 32-bit signed decimal
// (parseInt32). Throws InvalidInteger.
std::int32_t readSizeFigure(std::string_view sizeText, std::string_view separator);

// The running total of the file list, in KB, added with overflow checking.
class SizeTotal
{
public:
    // Adds the figure of one size text; throws InvalidInteger or ArithmeticOverflow.
    void add(std::string_view sizeText, std::string_view separator);
    // Takes back the figure of a size text that add() took.
    void remove(std::string_view sizeText, std::string_view separator);
    std::int64_t value() const { return m_total; }

private:
    std::int64_t m_total = 0;
};

// The status line that shows the total.
std::string totalLine(std::int64_t totalKb, std::string_view separator);

} // namespace varnel
