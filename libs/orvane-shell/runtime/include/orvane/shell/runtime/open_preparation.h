#pragma once
// Preparing the open of a mini-app that does not run yet: the home app and
// host configuration, the app registry's listing gate, installation on first
// use and the switch to the wanted channel. Only a prepared app is presented.
//
// The steps the host configuration, the registry, the package store and the
// mini-app manager carry out are reached through OpenPreparationPorts, which
// the window host installs. Until it does, every port refuses with its
// designed error: nothing opens, nothing counts as installed.
//
// Threads: coroutines for any Asio executor; the ports answer on it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/common/startup_options.h"
#include "orvane/ovapp/core/registry_records.h"
#include "orvane/shell/shell_error.h"
#include "orvane/update/update_info.h"

namespace orvane::shell::runtime {

inline constexpr std::chrono::milliseconds kRegistryStatusTimeout{3000};
inline constexpr std::chrono::milliseconds kFirstInstallCheckTimeout{15000};
inline constexpr std::int64_t kRegistryStatusFreshSeconds = 900;

using OpenResult = std::expected<void, ovapp::OvAppError>;

// The refusal of a maintain or suspended listing: VeskJSHost code "3000".
ovapp::OvAppError registry_status_error(std::string_view app_id, ovapp::RegistryStatus status);

// "first install update check for {app} timed out after {whole seconds}s".
std::string first_install_timeout_message(std::string_view app_id, std::chrono::milliseconds limit);

// The start request of a configured page name and a query given as JSON text
// (resolve_configured_page). Errors: InvalidParameter "page must be a
// non-empty configured page name", "query must be an object" (also for a
// text that is not JSON).
std::expected<ovapp::StartupOptions, ovapp::OvAppError> configured_page_start(
    const std::optional<std::string>& page_name, const std::optional<std::string>& query);

// The host configuration.
class OpenHostPort {
public:
    virtual ~OpenHostPort() = default;
    // `homeAppId` of the host configuration; none without one.
    virtual std::optional<std::string> configured_home_app_id() = 0;
};

// The app registry and its cached records.
class OpenRegistryPort {
public:
    virtual ~OpenRegistryPort() = default;
    // Whether a registry provider is registered.
    virtual bool has_provider() = 0;
    // The cached record; read errors count as none.
    virtual std::optional<ovapp::RegistryRecord> read_record(std::string_view app_id) = 0;
    // Fetches and caches the entry; destroying the awaitable abandons it.
    virtual asio::awaitable<ovapp::RegistryFetch> refresh_record(std::string app_id, bool draft) = 0;
    // Starts caching the entry's icon in the background; not awaited.
    virtual void spawn_icon_caching(std::string app_id, ovapp::RegistryEntry entry) = 0;
    virtual std::int64_t unix_now_seconds() = 0;
};

// The package store: the before-open hook, the ensure-installed step and the
// first install from the update provider.
class OpenStorePort {
public:
    virtual ~OpenStorePort() = default;
    // Runs the before-open hook of an app that does not run, off the caller's
    // thread; its outcome is not reported.
    virtual asio::awaitable<void> before_open(std::string app_id) = 0;
    // needs_install_check: false for an app served from its development source.
    virtual bool needs_install(std::string_view app_id) = 0;
    // Whether a usable installed copy exists for the channel (a stale record
    // is dropped on the way); an unreadable index is the error.
    virtual asio::awaitable<std::expected<bool, ovapp::OvAppError>> ensure_installed(std::string app_id,
                                                                                     bool draft) = 0;
    // The probe of the app's manifest among the host's shipped apps: true when
    // a shipped copy makes the app installed and ready.
    virtual asio::awaitable<bool> install_shipped_copy(std::string app_id, bool draft) = 0;
    // Whether an update provider other than the built-in one is registered.
    virtual bool has_update_provider() = 0;
    // The provider's offer for the app's first install: an offer, none, or the failure.
    virtual asio::awaitable<std::expected<std::optional<update::UpdateInfo>, ovapp::OvAppError>>
    first_install_update_check(std::string app_id, bool draft) = 0;
    // Downloads, records and applies the offered package.
    virtual asio::awaitable<OpenResult> install_offer(std::string app_id, bool draft, update::UpdateInfo offer) = 0;
};

// The mini-app manager.
class OpenManagerPort {
public:
    virtual ~OpenManagerPort() = default;
    virtual bool is_running(std::string_view app_id) = 0;
    // effective_draft_channel with the explicit request, if any.
    virtual bool effective_draft_channel(std::string_view app_id, std::optional<bool> requested) = 0;
    // The channel-switch loop and the locked open that leaves the app ready
    // on the channel (switch_channel_and_open).
    virtual asio::awaitable<OpenResult> switch_channel_and_open(std::string app_id, bool draft) = 0;
    // open_ovapp: the app's session opened with the start request.
    virtual asio::awaitable<OpenResult> open_ovapp(std::string app_id, ovapp::StartupOptions options) = 0;
    virtual void schedule_background_update_check(std::string_view app_id, bool draft) = 0;
};

// The time limits of the registry fetch and the first-install check.
struct OpenPreparationLimits {
    std::chrono::milliseconds registry_fetch = kRegistryStatusTimeout;
    std::chrono::milliseconds first_install_check = kFirstInstallCheckTimeout;
};

struct OpenPreparationPorts {
    std::shared_ptr<OpenHostPort> host;
    std::shared_ptr<OpenRegistryPort> registry;
    std::shared_ptr<OpenStorePort> store;
    std::shared_ptr<OpenManagerPort> manager;
    OpenPreparationLimits limits;
};

// Installs the ports, replacing any installed before. A missing member fails
// the install with Unavailable, naming it ("open preparation port is missing:
// store"), and leaves what was installed in place.
std::expected<void, ShellError> install_open_preparation_ports(OpenPreparationPorts ports);
// Puts the refusing ports back.
void remove_open_preparation_ports();
// The installed ports; before an install, ports that refuse: no host
// configuration, no registry provider, nothing installed or installable
// ("ovapp '{id}' is not installed; remote install unavailable"), no manager
// ("OvApps manager not initialized").
OpenPreparationPorts open_preparation_ports();

asio::awaitable<OpenResult> prepare_ovapp_open(std::string app_id, bool draft);

// Opening a pinned mini-app from the sidebar: prepare, open its default page,
// then focus it as the main mini-app. A failed preparation goes to
// report_registry_status_error; a failed open is logged.
asio::awaitable<void> open_pinned_ovapp_task(std::string app_id);
// Opening the mini-app a declared main surface shows: prepare, open at
// `page_path` and present it in the main area, hiding the owner's other
// native mains. Gives none when the app shows in the main area, else the
// refusal's text (the preparation's or the open's error, or "ovapp main is
// not ready: {app id}").
asio::awaitable<std::optional<std::string>> open_main_ovapp_task(std::string app_id, std::string page_path,
                                                                 std::string owner_app_id,
                                                                 std::string main_surface_id);

}  // namespace orvane::shell::runtime
