#pragma once
// The two sides of opening a mini-app into a host surface by a configured page
// name: building the start request, and reporting an open the registry
// refused because the app is under maintenance or suspended.
//
// Threads: any thread. The registry-status slot's lock is held while its
// handler runs: the handler must not report a blocked open itself.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/ovapp/common/error.h"
#include "orvane/base/hook_slot.h"
#include "orvane/ovapp/core/registry_records.h"
#include "orvane/ovapp/common/startup_options.h"

namespace orvane::ovapp {

// `base`, then "?" (or "&" when `base` holds a "?") and the object's pairs
// sorted by key, each the percent-encoded key, "=" and the percent-encoded
// value, joined by "&": null values left out, booleans "true"/"false", numbers
// and strings their text, other values their JSON text. Only the RFC 3986
// unreserved characters stay unencoded. With no pairs, `base` unchanged. A
// value that is not an object fails with InvalidParameter "query must be an
// object".
std::expected<std::string, OvAppError> query_pairs_from_json(std::string_view base, const nlohmann::json& query);

// Trimmed, ASCII case ignored: "published" 1, "maintain" 2, "delisted" 3,
// "suspended" 4, anything else 0 (unknown).
RegistryStatus parse_app_listing_status(std::string_view text);

// A start request of an empty path whose query is the query object's pairs
// (without the leading "?"; empty without a query) and whose page name is
// `page`. Errors (InvalidParameter): "page must be a non-empty configured page name" for a
// present, empty page name (names are not looked up here), "query must be an
// object".
std::expected<StartupOptions, OvAppError> resolve_configured_page(const std::optional<std::string>& page,
                                                                   const std::optional<nlohmann::json>& query);

// Maintain or Suspended when `error` is the host error (VeskJSHost) whose data
// holds a string "code" naming one of them (parse_app_listing_status); none for
// every other error.
std::optional<RegistryStatus> registry_status_from_error(const OvAppError& error);

using RegistryStatusHandler = std::function<void(RegistryStatus)>;
using RegistryStatusHookSlot = base::HookSlot<RegistryStatusHandler>;

// The process-wide registry-status slot, created on first use and locked; the
// window host installs the only handler at start-up through it.
base::Locked<std::shared_ptr<RegistryStatusHandler>> lock_registry_status_hook();

// A maintain or suspended refusal goes to the installed handler (called with
// the slot locked) and nothing else happens; anything else, or no handler, is
// logged as the warning "ovapp open blocked: {error}".
void report_registry_status_error(const OvAppError& error);

}  // namespace orvane::ovapp
