#pragma once
// The browser control registration: the internal routes ("orvane://{route}"
// addresses showing pages of the browser mini-app) and the document scripts
// run in browser pages. The host registers them at start-up, holding the
// native browser control authority, and then seals the registration; from
// then on both are only read.
//
// Threads: any thread; one lock guards the registration, held for one change
// or lookup.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/browser/browser_error.h"

namespace orvane::browser {

// The canonical route name: trimmed, ASCII letters lower-cased. Errors:
// "browser internal route must not be empty"; "invalid browser internal route
// '{trimmed text as given}'" when a character is not an ASCII letter, digit,
// "-" or "_".
std::expected<std::string, BrowserError> validate_route_name(std::string_view route);

// Registers `route` as showing the browser app's page `entry_asset`,
// replacing an earlier registration of the same route. Checked in this order:
// the installed native browser control authority (require_native_host_authority;
// "trusted browser control operation requires live native host authority"
// also when none is installed), "browser control registration is sealed",
// the route name (validate_route_name), "browser internal page entry asset
// must not be empty".
std::expected<void, BrowserError> register_internal_browser_route(std::string_view route,
                                                                  std::string_view entry_asset);

// Adds a script that browser pages run at document start, after the same
// authority and seal checks.
std::expected<void, BrowserError> register_browser_document_script(std::string script);

// Seals the registration: every later registration fails with "browser
// control registration is sealed". Sealing again succeeds and changes nothing.
std::expected<void, BrowserError> seal_browser_control_registration();
bool browser_control_registration_sealed();

// The page a registered route shows; none for an invalid or unknown name.
std::optional<std::string> lookup_internal_route(std::string_view route);

// The registered document scripts, in registration order.
std::vector<std::shared_ptr<const std::string>> browser_document_scripts();

// ---- internal addresses -------------------------------------------------------

// The route of an "orvane" address: after the first "://" up to "/", "?" or
// "#", ASCII-lower-cased; empty without "://".
std::string route_of_url(std::string_view url);

// What an internal route shows.
struct InternalRoute {
    enum class Kind : std::uint8_t { NewTab, Registered, Unregistered };
    Kind kind = Kind::Unregistered;
    std::string page_path;  // the browser app page; set for Registered
    friend bool operator==(const InternalRoute&, const InternalRoute&) = default;
};

// Empty route: NewTab; a registered route: Registered; "newtab" otherwise:
// NewTab (so a registered "newtab" replaces the home page); else Unregistered.
InternalRoute resolve_internal_route(std::string_view route);
// The same for a whole address; Unregistered for any scheme but "orvane".
InternalRoute resolve_internal_url(std::string_view url);

// The route name of an "orvane" address whose route is registered.
std::optional<std::string> internal_route_name(std::string_view url);

// An "orvane" address whose route is empty or "newtab" (not trimmed).
bool is_new_tab_url(std::string_view url);

}  // namespace orvane::browser
