#pragma once

// trimControls(), which every value of the session file goes through.
#include "PlainText.h"

#include <string>
#include <string_view>
#include <vector>

namespace varnel {

// One value a window keeps between runs: a property of the window itself or of
// a component it owns, and the attribute that holds it in the session file.
struct SessionEntry
{
    std::string component;
    std::string property;

    // "component_property", the attribute's name in the session file.
    std::string attribute() const { return component + '_' + property; }
};

// Splits a list such as "Height;Left;Top;Width;OD1.InitialDir" into entries,
// in list order. A piece without "." is a property of the window `formName`;
// otherwise it is cut at its first "." into component and property. Empty
// pieces and pieces with an empty half are left out. Whether the window owns
// a named component is for the caller to decide.
std::vector<SessionEntry> splitSessionProperties(std::string_view list, std::string_view formName);

// The session file of an executable: its path with the extension replaced by
// ".xml", or with ".xml" appended when the file name has none. A dot that
// starts the file name or sits in a folder name is no extension.
std::string sessionFileName(std::string_view executablePath);

// The text, trimmed of controls, read as a decimal integer with an optional
// sign; any other text, and a number outside the 32-bit range, gives 0.
int integerFromText(std::string_view text);

} // namespace varnel
