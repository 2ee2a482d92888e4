/*
 * Holds the text rules of the session file as functions that keep no state. Lists and stored
 * numbers are trimmed by trimControls before they are used. Bad input raises no error: a list
 * piece is skipped, a number reads as 0 and a text that XML cannot hold gives false.
 */
#include "SessionRules.h"

namespace varnel {

std::vector<SessionEntry> splitSessionProperties(std::string_view list, std::string_view formName)
{
    std::vector<SessionEntry> entries;
    std::size_t start = 0;
    // Without a further ";" the end becomes list.size() and start goes one past it, which ends the
    // loop.
    while (start <= list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string_view::npos)
            end = list.size();
        const std::string_view piece = list.substr(start, end - start);
        start = end + 1;
        if (piece.empty())
            continue;

        std::string_view component = formName;
        std::string_view property = piece;
        if (const std::size_t dot = piece.find('.'); dot != std::string_view::npos) {
            component = piece.substr(0, dot);
            property = piece.substr(dot + 1);
        }
        // Trimmed after the cut, so blanks around the dot go too: "OD1 . InitialDir" gives "OD1"
        // and "InitialDir".
        component = trimControls(component);
        property = trimControls(property);
        if (component.empty() || property.empty())
            continue;
        entries.push_back({ std::string(component), std::string(property) });
    }
    return entries;
}

std::string sessionFileName(std::string_view executablePath)
{
    const std::size_t nameStart = [&] {
        const std::size_t cut = executablePath.find_last_of("\\/");
        return cut == std::string_view::npos ? 0 : cut + 1;
    }();
    const std::size_t dot = executablePath.rfind('.');
    // In "/a.b/run" the dot is at 2 and the name starts at 5, so the result is "/a.b/run.xml".
    if (dot == std::string_view::npos || dot <= nameStart)
        return std::string(executablePath) + ".xml";
    return std::string(executablePath.substr(0, dot)) + ".xml";
}

int integerFromText(std::string_view text)
{
    return parseInt32(trimControls(text)).value_or(0);
}

bool xmlCanHold(std::string_view utf8)
{
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::size_t length = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > utf8.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms spell a character with more bytes than it needs.
        static constexpr char32_t kSmallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
        // Indexed by length: C0 AF decodes to 0x2F, below the 0x80 that two bytes must reach.
        if (code < kSmallest[length])
            return false;

        // Leaves out surrogates, 0xFFFE, 0xFFFF and the controls but tab, line feed and carriage
        // return. The upper bound matters too, as four bytes can spell up to 0x1FFFFF.
        const bool allowed = code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF)
            || (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
        if (!allowed)
            return false;
        i += length;
    }
    return true;
}

} // namespace varnel
