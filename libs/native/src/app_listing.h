#pragma once
// The apps of the signed-in identity: the listing of the app directory's ids
// with their registry names and descriptions (at most eight registry requests
// at once, home app first, never across an identity change), the host's
// "ostrel" control namespace that answers `ostrel.apps.list` with it, and the
// `apps` command that asks the running host for it and prints it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "app_directory.h"
#include "orvane/control_runtime/router.h"
#include "orvane/ovapp/core/registry_records.h"

namespace orvane::control {
class ControlClient;
}

namespace ostrel::native {

inline constexpr std::size_t kAppListingConcurrency = 8;

struct AppEntry {
    std::string app_id;
    std::string name;  // the app id when the registry has no name
    std::optional<std::string> description;
    friend bool operator==(const AppEntry&, const AppEntry&) = default;
};

struct AppListingServices {
    using Fetch = std::function<asio::awaitable<orvane::ovapp::OvAppRegistryProvider::FetchResult>(std::string app_id,
                                                                                                    bool draft)>;
    Fetch fetch;                            // the cloud registry
    bool production = true;                 // "release" channel; else "draft"
    std::optional<std::string> home_app_id;
    // Completes when the active identity is published again after the
    // listing began (or its publisher ended).
    std::function<asio::awaitable<void>()> identity_changed;
};

// The entry of one id: the registry's name and description, else the id as
// its name; any registry failure gives that fallback.
asio::awaitable<AppEntry> fetch_app_entry(std::string app_id, std::shared_ptr<const AppListingServices> services);

// One entry per id in order_home_first order; fails with "(unavailable):
// Identity changed while listing apps; retry for the current identity." when
// the identity was not current at the start or the end or changed meanwhile,
// and with "(failed): App metadata task failed" when a request task ended
// abnormally.
asio::awaitable<std::expected<std::vector<AppEntry>, std::string>> list_apps_in_scope(
    AppDirectorySnapshot snapshot, std::shared_ptr<const AppListingServices> services);

// The host's handler of the "ostrel" control namespace.
orvane::control_runtime::HandlerResult handle_ostrel_namespace(std::string_view method,
                                                              std::optional<orvane::control::JsonValue> params);

// Runs of white space (Unicode's included) become one blank, the ends none;
// any other control character counts as white space.
std::string collapse_whitespace(std::string_view text);

// `ostrel --cli apps ...`: gives the exit code.
std::int32_t run_apps_command(const orvane::control::ControlClient& client, std::span<const std::string> args);

}  // namespace ostrel::native
