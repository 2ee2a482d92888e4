#include "Locale.h"
#include "WinApi.h"
#include "WinText.h"

namespace varnel {

std::string thousandsSeparator()
{
    // The user's own setting, which can differ from what the locale's name implies.
    const int needed = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STHOUSAND, nullptr, 0);
    if (needed <= 1)
        return {};
    std::wstring separator(static_cast<std::size_t>(needed), L'\0');
    if (::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STHOUSAND, separator.data(), needed) != needed)
        return {};
    separator.resize(static_cast<std::size_t>(needed - 1)); // the count includes the NUL
    return win::toUtf8(separator);
}

} // namespace varnel
