#pragma once
// Navigation targets: where the host goes when something outside the pages
// (a tapped notification, an App Link, a tray entry) asks it to, and the error
// of checking, dispatching and opening them.
//
// Pure values and functions over them; any thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/json_box.h"

namespace orvane::service {

struct NavigationError {
    enum class Kind : std::uint8_t {
        InvalidTarget,  // the target itself is faulty
        Unavailable,    // well-formed, but it cannot be opened now
    };
    Kind kind = Kind::Unavailable;
    std::string message;

    static NavigationError invalid_target(std::string m) { return {Kind::InvalidTarget, std::move(m)}; }
    static NavigationError unavailable(std::string m) { return {Kind::Unavailable, std::move(m)}; }
    friend bool operator==(const NavigationError&, const NavigationError&) = default;
};

// The display text: the message alone.
std::string to_string(const NavigationError& error);

// Only bring the program to the front.
struct ActivateTarget {
    friend bool operator==(const ActivateTarget&, const ActivateTarget&) = default;
};
// A page of the home mini-app, by configured page name.
struct PageTarget {
    std::string page;
    json::Box query = json::Box::object();
    friend bool operator==(const PageTarget&, const PageTarget&) = default;
};
// A mini-app, optionally at a configured page.
struct AppTarget {
    std::string app_id;
    std::optional<std::string> page;
    json::Box query = json::Box::object();
    friend bool operator==(const AppTarget&, const AppTarget&) = default;
};
// A named route of the navigation route registry (navigation_routes.h).
struct RouteTarget {
    std::string name;
    json::Box params = json::Box::object();
    friend bool operator==(const RouteTarget&, const RouteTarget&) = default;
};
// An App Link URL (app_link.h).
struct AppLinkTarget {
    std::string url;
    friend bool operator==(const AppLinkTarget&, const AppLinkTarget&) = default;
};

using NavigationTarget = std::variant<ActivateTarget, PageTarget, AppTarget, RouteTarget, AppLinkTarget>;

// Limits of a target: page and route names (page names counted in Unicode
// scalar values), and the entries and compact JSON size of `query`/`params`.
inline constexpr std::size_t kMaxTargetNameChars = 64;
inline constexpr std::size_t kMaxTargetMapEntries = 16;
inline constexpr std::size_t kMaxTargetMapBytes = 2048;

// Checks a target's `query` (depth limit 1: scalars only) or `params` (2):
// "target.{field} takes at most 16 entries", "target.{field}.{key} nests
// deeper than {limit} levels", "target.{field} serializes to {n} bytes, over
// the 2048 byte limit" (InvalidTarget).
std::expected<void, NavigationError> check_target_map(const nlohmann::ordered_json& map, std::string_view field,
                                                     std::size_t depth_limit);

// Reads a target from its JSON form, as scripts give it and the intent store
// keeps it:
//   {"kind":"activate"}
//   {"kind":"page","page":<name>,"query":<object>}            query optional
//   {"kind":"app","appId":<id>,"page":<name>,"query":<object>} page, query optional
//   {"kind":"route","name":<name>,"params":<object>}           params optional
//   {"kind":"appLink","url":<url>}                             not parsed here
// Page names are trimmed. Errors (InvalidTarget), the first found:
// "target must be an object", "target.kind is required", "target.{key} does
// not belong to this kind", "target.page is required", "target.appId is
// required", "target.page must be a string", "target.page must be 1–64
// characters", "target.page must be a configured page name, not a path",
// "target.name is required", "target.params must be an object",
// "target.name must be 1–64 characters", "target.name may use letters,
// digits, '.', '_', and '-' only", "target.url is required", "target.query
// must be an object", "target.query.{key} must be a string, number, boolean,
// or null", those of check_target_map, "target.kind must be activate, page,
// app, route, or appLink, not \"{kind}\"".
std::expected<NavigationTarget, NavigationError> validate_intent_target(const nlohmann::ordered_json& json);

// The JSON form read by validate_intent_target (empty query and page
// left out, params always written).
nlohmann::ordered_json navigation_target_to_json(const NavigationTarget& target);

// A short text for log lines that never shows values: "activate",
// "page {page}({keys})", "app {appId}({keys})" or "app {appId}/{page}({keys})",
// "route {name}({keys})", "appLink"; {keys} are the query's (params') keys
// joined with ",".
std::string describe_target(const NavigationTarget& target);

}  // namespace orvane::service
