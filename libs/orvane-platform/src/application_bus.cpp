/*
 * Checks that an application id can serve as a bus name, maps such a name to an object path, and
 * passes a valid name with its activation handler on to the toast bus. The name check runs first,
 * so a malformed id never gets that far. Either failure comes back as a PlatformError with a
 * readable text.
 */
#include "orvane/platform/application_bus.h"

#include <algorithm>

#include "ostrel/pal/session_bus.h"
#include "toast_bus.h"

namespace orvane::platform {
namespace {

// The bus's own limit on a name's length.
constexpr std::size_t kMaxBusNameBytes = 255;

bool bus_name_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

// "org.example.App-1" passes with three elements; "app" fails for having one, and "org.2app" fails
// because an element may not begin with a digit.
bool is_application_bus_name(std::string_view id) {
    if (id.empty() || id.size() > kMaxBusNameBytes) return false;
    std::size_t elements = 0;
    // The <= gives a trailing dot its own round: for "a.b." the last start is 4, the element is
    // empty and the name is refused.
    for (std::size_t start = 0; start <= id.size();) {
        const std::size_t end = std::min(id.find('.', start), id.size());
        const std::string_view element = id.substr(start, end - start);
        if (element.empty() || (element.front() >= '0' && element.front() <= '9') ||
            !std::ranges::all_of(element, bus_name_character))
            return false;
        ++elements;
        start = end + 1;
    }
    return elements >= 2;
}

std::string application_object_path(std::string_view bus_name) {
    std::string path = "/";
    // Object paths allow no '-', so "org.example.My-App" becomes "/org/example/My_App".
    for (const char c : bus_name) path += c == '.' ? '/' : c == '-' ? '_' : c;
    return path;
}

std::expected<void, PlatformError> serve_application_id(std::string_view bus_name,
                                                        ApplicationActivationHandler handler) {
    if (!is_application_bus_name(bus_name))
        return std::unexpected(PlatformError::platform(std::string(bus_name) + " is not a bus name"));
    if (auto served = toast_bus::serve_application(std::string(bus_name), handler); !served) {
        // A text that says there is no bus already is not said twice.
        std::string text = served.error() == ostrel::pal::kNoSessionBusText ? served.error()
                                                                             : "no session bus: " + served.error();
        return std::unexpected(PlatformError::platform(std::move(text)));
    }
    return {};
}

}  // namespace orvane::platform
