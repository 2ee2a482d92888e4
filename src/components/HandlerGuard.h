#pragma once

#include <exception>
#include <type_traits>
#include <utility>

// Event handlers of the windows run through here. An exception that leaves a
// handler is shown in a message box and the program goes on; letting it unwind
// through Qt's event loop instead would be undefined.
namespace HandlerGuard {

void report(const std::exception& error);
void reportUnknown();

template <typename Handler> auto guard(Handler handler)
{
    return [handler = std::move(handler)](auto&&... args) {
        try {
            // Signals may carry more arguments than the handler takes.
            if constexpr (std::is_invocable_v<const Handler&, decltype(args)...>)
                handler(std::forward<decltype(args)>(args)...);
            else
                handler();
        } catch (const std::exception& error) {
            report(error);
        } catch (...) {
            reportUnknown();
        }
    };
}

} // namespace HandlerGuard
