#pragma once
// Preparing the open of a mini-app that does not run yet: the home app and
// host configuration, the app registry's listing gate, installation on first
// use and the switch to the wanted channel. Only a prepared app is presented.
//
// The steps the mini-app runtime, its store and the registry carry out are
// reached through OpenPreparationPorts, which the window host installs.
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
#include "orvane/ovapp/core/registry_records.h"

namespace orvane::shell::runtime {

inline constexpr std::chrono::milliseconds kRegistryStatusTimeout{3000};
inline constexpr std::chrono::milliseconds kFirstInstallCheckTimeout{15000};
inline constexpr std::int64_t kRegistryStatusFreshSeconds = 900;
inline constexpr int kChannelSwitchAttemptLimit = 4;

// The refusal of a maintain or suspended listing: VeskJSHost code "3000".
ovapp::OvAppError registry_status_error(std::string_view app_id, ovapp::RegistryStatus status);

// "first install update check for {app} timed out after {whole seconds}s".
std::string first_install_timeout_message(std::string_view app_id, std::chrono::milliseconds limit);

// What the ensure-installed step came to.
struct InstallOutcome {
    bool installed = false;      // "installed": the step succeeds
    bool not_installed = false;  // "not installed" without the installed flag
    std::string message;         // the failure's text otherwise
};

// The answer of the first-install update check.
struct FirstInstallCheck {
    enum class Kind : std::uint8_t { NoPackage, Failed, Offer };
    Kind kind = Kind::NoPackage;
    std::string message;  // Failed: the failure's text
    std::string offer;    // Offer: the offered package, opaque here
};

// A bundle selection: the previous worker that must end first, if any.
struct BundleSelection {
    std::optional<std::uint64_t> previous_worker;
};

class OpenPreparationPorts {
public:
    virtual ~OpenPreparationPorts() = default;
    virtual std::optional<std::string> configured_home_app_id() { return std::nullopt; }
    virtual bool is_running(std::string_view) { return false; }
    virtual bool manager_available() { return false; }
    // effective_draft_channel with the explicit request, if any.
    virtual bool effective_draft_channel(std::string_view, std::optional<bool> requested) {
        return requested.value_or(false);
    }

    // ---- the registry ----
    virtual bool has_registry_provider() { return false; }
    virtual std::optional<ovapp::RegistryRecord> read_registry_record(std::string_view) { return std::nullopt; }
    // Fetches and caches the entry; destroying the awaitable abandons it.
    virtual asio::awaitable<ovapp::RegistryFetch> refresh_registry_record(std::string app_id, bool draft);
    // Starts caching the entry's icon in the background; not awaited.
    virtual void spawn_registry_icon_caching(std::string_view, const ovapp::RegistryEntry&) {}
    virtual std::int64_t unix_now_seconds() { return ovapp::unix_now_seconds(); }

    // ---- the before-open hook and installation ----
    virtual asio::awaitable<void> before_open(std::string app_id);
    // needs_install_check: an error answers true.
    virtual bool needs_install(std::string_view) { return false; }
    virtual asio::awaitable<InstallOutcome> ensure_installed(std::string app_id, bool draft);
    // probe_installed_manifest: whether the installed manifest makes the app ready.
    virtual bool probe_installed_ready(std::string_view) { return false; }
    virtual bool has_update_provider() { return false; }
    virtual asio::awaitable<FirstInstallCheck> first_install_update_check(std::string app_id, bool draft);
    // check_ovapp_update, then apply_ovapp_update when the package is
    // available: the apply's outcome, or the check's answer as a failure.
    virtual asio::awaitable<InstallOutcome> install_offer(std::string app_id, std::string offer);

    // ---- the channel switch ----
    // check_opening_allowed, select_ovapp_bundle and the guard's release.
    virtual asio::awaitable<std::expected<BundleSelection, ovapp::OvAppError>> select_bundle(std::string app_id,
                                                                                              bool draft);
    // The worker's termination result; none when its completion channel closed.
    virtual asio::awaitable<std::optional<std::expected<void, ovapp::OvAppError>>> wait_worker_end(
        std::string app_id, std::uint64_t worker);
    // clear_pending_channel_switch: only when the entry still names the worker.
    virtual void clear_pending_channel_switch(std::string_view, std::uint64_t) {}
    virtual asio::awaitable<std::expected<void, ovapp::OvAppError>> open_ovapp_locked(std::string app_id,
                                                                                      bool draft);

    // open_ovapp with the start request built from `page_path` (the text
    // after its first "?" is the query) on the channel.
    virtual asio::awaitable<std::expected<void, ovapp::OvAppError>> open_ovapp(std::string app_id,
                                                                               std::string page_path, bool draft);

    // A side panel's open: resolve_configured_page with the page name and
    // query (a JSON text) into a start path; then open_ovapp with the surface
    // id bound to the start request (bind_startup_surface); then
    // schedule_background_update_check. The defaults: the error
    // "page must be a non-empty configured page name", open_ovapp without a
    // bound surface, no check.
    virtual std::expected<std::string, ovapp::OvAppError> resolve_configured_page(
        std::string_view app_id, const std::optional<std::string>& page_name, const std::optional<std::string>& query);
    virtual asio::awaitable<std::expected<void, ovapp::OvAppError>> open_ovapp_for_surface(std::string app_id,
                                                                                           std::string surface_id,
                                                                                           std::string page_path,
                                                                                           bool draft) {
        return open_ovapp(std::move(app_id), std::move(page_path), draft);
    }
    virtual void schedule_background_update_check(std::string_view, bool) {}

    // The time limits of the registry fetch and the first-install check.
    virtual std::chrono::milliseconds registry_timeout() { return kRegistryStatusTimeout; }
    virtual std::chrono::milliseconds first_install_timeout() { return kFirstInstallCheckTimeout; }
};

// Installs the ports (null removes them); the defaults have nothing there.
void install_open_preparation_ports(std::shared_ptr<OpenPreparationPorts> ports);
std::shared_ptr<OpenPreparationPorts> open_preparation_ports();

asio::awaitable<std::expected<void, ovapp::OvAppError>> prepare_ovapp_open(std::string app_id, bool draft);
asio::awaitable<std::expected<void, ovapp::OvAppError>> switch_ovapp_channel(std::string app_id, bool draft);

// Opening a pinned mini-app from the sidebar: prepare, open its default page,
// then focus it as the main mini-app. A failed preparation goes to
// report_registry_status_error; a failed open is logged.
asio::awaitable<void> open_pinned_ovapp_task(std::string app_id);
// Opening the mini-app a declared main surface shows: prepare, open at
// `page_path` and present it in the main area, hiding the owner's other
// native mains.
asio::awaitable<void> open_main_ovapp_task(std::string app_id, std::string page_path, std::string owner_app_id,
                                           std::string main_surface_id);

}  // namespace orvane::shell::runtime
