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

} // namespace varnel
