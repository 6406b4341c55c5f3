#include "orvane/shell/runtime/open_preparation.h"

#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/log/logging.h"
#include "orvane/ovapp/common/first_of.h"
#include "orvane/ovapp/core/open_requests.h"
#include "orvane/shell/runtime/browser_tabs.h"
#include "orvane/shell/runtime/main_focus.h"
#include "orvane/shell/runtime/services.h"
#include "orvane/shell/runtime/state.h"
#include "state_slots.h"

namespace orvane::shell::runtime {
namespace {

using ovapp::OvAppError;
using Offer = std::expected<std::optional<update::UpdateInfo>, OvAppError>;

std::string not_installed_message(std::string_view app_id) {
    return fmt::format("ovapp '{}' is not installed; remote install unavailable", app_id);
}

OvAppError manager_missing() { return OvAppError::runtime("OvApps manager not initialized"); }

// What answers before the window host installs the ports: the designed
// refusal of each step, so that nothing is opened or taken as installed.
class RefusingPorts final : public OpenHostPort,
                            public OpenRegistryPort,
                            public OpenStorePort,
                            public OpenManagerPort {
public:
    // Without a home id, prepare_ovapp_open fails with "host app config is not initialized" before
    // it asks another port.
    std::optional<std::string> configured_home_app_id() override { return std::nullopt; }

    // With no provider the registry gate passes at once, so it does not reach refresh_record here.
    bool has_provider() override { return false; }
    std::optional<ovapp::RegistryRecord> read_record(std::string_view) override { return std::nullopt; }
    asio::awaitable<ovapp::RegistryFetch> refresh_record(std::string, bool) override {
        co_return ovapp::RegistryFetch{std::nullopt};
    }
    void spawn_icon_caching(std::string, ovapp::RegistryEntry) override {}
    std::int64_t unix_now_seconds() override { return ovapp::unix_now_seconds(); }

    asio::awaitable<void> before_open(std::string) override { co_return; }
    // True leads installation on to ensure_installed, whose error then ends it; false would count
    // as a usable copy.
    bool needs_install(std::string_view) override { return true; }
    asio::awaitable<std::expected<bool, OvAppError>> ensure_installed(std::string app_id, bool) override {
        co_return std::unexpected(OvAppError::unsupported_operation(not_installed_message(app_id)));
    }
    asio::awaitable<bool> install_shipped_copy(std::string, bool) override { co_return false; }
    bool has_update_provider() override { return false; }
    asio::awaitable<Offer> first_install_update_check(std::string app_id, bool) override {
        co_return std::unexpected(OvAppError::unsupported_operation(not_installed_message(app_id)));
    }
    asio::awaitable<OpenResult> install_offer(std::string app_id, bool, update::UpdateInfo) override {
        co_return std::unexpected(OvAppError::unsupported_operation(not_installed_message(app_id)));
    }

    bool is_running(std::string_view) override { return false; }
    // prepare_task_open asks this before the home id is checked, so it needs an answer even here:
    // the requested channel, or release when none is requested.
    bool effective_draft_channel(std::string_view, std::optional<bool> requested) override {
        return requested.value_or(false);
    }
    asio::awaitable<OpenResult> switch_channel_and_open(std::string, bool) override {
        co_return std::unexpected(manager_missing());
    }
    asio::awaitable<OpenResult> open_ovapp(std::string, ovapp::StartupOptions) override {
        co_return std::unexpected(manager_missing());
    }
    void schedule_background_update_check(std::string_view, bool) override {}
};

OpenPreparationPorts refusing_ports() {
    static const auto refusing = std::make_shared<RefusingPorts>();
    return {refusing, refusing, refusing, refusing, {}};
}

// The registry gate: a blocking status refuses; a time-out, a failure or no
// provider lets the app open.
asio::awaitable<OpenResult> registry_gate(const OpenPreparationPorts& ports, const std::string& app_id, bool draft) {
    // This coroutine holds references to ports and app_id, not copies, so the caller must keep
    // both alive until it finishes. prepare_ovapp_open does so by awaiting it with its own locals.
    auto& registry = *ports.registry;
    if (!registry.has_provider()) co_return OpenResult{};
    ovapp::RegistryStatus status = ovapp::RegistryStatus::Unknown;
    auto cached = registry.read_record(app_id);
    const auto now = registry.unix_now_seconds();
    // A record is fresh up to and including the limit. The first comparison turns away a record
    // stamped in the future: with now 990 and fetched_at 1000 the age is -10, which would pass the
    // age test alone.
    if (cached && now >= cached->fetched_at && now - cached->fetched_at <= kRegistryStatusFreshSeconds) {
        status = ovapp::parse_app_listing_status(cached->status);
    } else {
        // Filled by result_into when the fetch ends. It may be dereferenced only after
        // finishes_within has answered true, because on a time-out it can still be empty.
        std::optional<ovapp::RegistryFetch> raced;
        // Awaitables are named first: g++ 12 may destroy temporaries of a co_await expression twice.
        auto fetching = ovapp::finishes_within(ovapp::result_into(registry.refresh_record(app_id, draft), raced),
                                               ports.limits.registry_fetch);
        if (!co_await std::move(fetching)) {
            log::warn(kRuntimeLogTarget, "Registry status check timed out for {}", app_id);
            co_return OpenResult{};
        }
        auto& fetched = *raced;
        if (!fetched) {
            log::warn(kRuntimeLogTarget, "Registry status check failed for {}: {}", app_id,
                      ovapp::to_string(fetched.error()));
            co_return OpenResult{};
        }
        // The fetch worked but brought no entry, so there is no status that could block the app.
        if (!*fetched) co_return OpenResult{};
        // Runs ahead of the status check, so the icon of an app that is about to be refused is
        // cached as well. The entry is not moved from, since its status is read next.
        if ((*fetched)->icon_url) registry.spawn_icon_caching(app_id, **fetched);
        status = (*fetched)->status;
    }
    // Only these two statuses refuse; the others, Unknown among them, let the open go on.
    if (status == ovapp::RegistryStatus::Maintain || status == ovapp::RegistryStatus::Suspended)
        co_return std::unexpected(registry_status_error(app_id, status));
    co_return OpenResult{};
}

// A usable copy for the channel: installed, shipped with the host, or
// installed now from the update provider's offer.
asio::awaitable<OpenResult> installation(const OpenPreparationPorts& ports, const std::string& app_id, bool draft) {
    auto& store = *ports.store;
    if (!store.needs_install(app_id)) co_return OpenResult{};
    auto ensuring = store.ensure_installed(app_id, draft);
    auto installed = co_await std::move(ensuring);
    // Three outcomes: an error ends the installation, true means a usable copy is there, and false
    // moves on to the shipped copy and then to the update provider.
    if (!installed) co_return std::unexpected(installed.error());
    if (*installed) co_return OpenResult{};
    // This step reports no error: false simply falls through to the update provider.
    auto shipping = store.install_shipped_copy(app_id, draft);
    if (co_await std::move(shipping)) co_return OpenResult{};
    if (!store.has_update_provider())
        co_return std::unexpected(OvAppError::unsupported_operation(not_installed_message(app_id)));
    // The limit covers the check for an offer only; install_offer further down runs without one.
    const auto limit = ports.limits.first_install_check;
    std::optional<Offer> raced;
    auto checking =
        ovapp::finishes_within(ovapp::result_into(store.first_install_update_check(app_id, draft), raced), limit);
    if (!co_await std::move(checking))
        co_return std::unexpected(OvAppError::runtime(first_install_timeout_message(app_id, limit)));
    auto& offer = *raced;
    // The result has three layers, peeled in order: raced says the check finished, the expected
    // holds its error, and the inner optional is empty when the channel has no package. For a
    // draft of app notes that last case reads "ovapp 'notes' package not found (draft)".
    if (!offer) co_return std::unexpected(offer.error());
    if (!*offer)
        co_return std::unexpected(
            OvAppError::runtime(fmt::format("ovapp '{}' package not found ({})", app_id, draft ? "draft" : "release")));
    auto installing = store.install_offer(app_id, draft, std::move(**offer));
    co_return co_await std::move(installing);
}

ovapp::StartupOptions start_at(std::string_view page_path, bool draft) {
    auto options = ovapp::startup_options_from_path(page_path);
    // Set after the path was parsed, so the channel that was prepared wins over any the options
    // already held.
    options.channel = draft ? 1 : 0;
    return options;
}

// An open task's preparation on the app's effective channel: that channel,
// or the failure, which already went to the registry-status report.
asio::awaitable<std::expected<bool, OvAppError>> prepare_task_open(const OpenPreparationPorts& ports,
                                                                   const std::string& app_id) {
    // nullopt states no wish, which leaves the choice to the manager. The answer goes back to the
    // caller so that the app is opened on the same channel it was prepared for.
    const bool draft = ports.manager->effective_draft_channel(app_id, std::nullopt);
    auto preparing = prepare_ovapp_open(app_id, draft);
    auto prepared = co_await std::move(preparing);
    if (prepared) co_return draft;
    // The report must come before the next line moves the error out.
    ovapp::report_registry_status_error(prepared.error());
    co_return std::unexpected(std::move(prepared.error()));
}

}  // namespace

// The cast to seconds truncates, so a limit of 1500 ms reads "1s" and one of 500 ms reads "0s".
std::string first_install_timeout_message(std::string_view app_id, std::chrono::milliseconds limit) {
    return fmt::format("first install update check for {} timed out after {}s", app_id,
                       std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

// The status text goes into the message and, as "code", into the data, where it can be read
// without parsing the message. The data repeats the string code "3000" as the number bizCode.
OvAppError registry_status_error(std::string_view app_id, ovapp::RegistryStatus status) {
    const std::string name(ovapp::registry_status_text(status));
    return OvAppError::vesk_js_host("3000", fmt::format("ovapp {} is {} and cannot be opened", app_id, name),
                                    nlohmann::json{{"bizCode", 3000}, {"code", name}, {"appId", app_id}});
}

std::expected<ovapp::StartupOptions, OvAppError> configured_page_start(const std::optional<std::string>& page_name,
                                                                       const std::optional<std::string>& query) {
    std::optional<nlohmann::json> object;
    if (query) {
        // The last argument turns exceptions off, so malformed text comes back as a discarded
        // value and becomes an ordinary error. An absent query skips the parse and leaves object
        // empty.
        object = nlohmann::json::parse(*query, nullptr, false);
        if (object->is_discarded()) return std::unexpected(OvAppError::invalid_parameter("query must be an object"));
    }
    auto start = ovapp::resolve_configured_page(page_name, object);
    if (!start) return std::unexpected(std::move(start.error()));
    return std::move(*start);
}

std::expected<void, ShellError> install_open_preparation_ports(OpenPreparationPorts ports) {
    // The first missing port in this order is the one named. The check runs before the slot is
    // touched, so a refused set leaves the earlier ports in place.
    const char* missing = !ports.host       ? "host"
                          : !ports.registry ? "registry"
                          : !ports.store    ? "store"
                          : !ports.manager  ? "manager"
                                            : nullptr;
    if (missing) return std::unexpected(ShellError::unavailable(fmt::format("open preparation port is missing: {}", missing)));
    const detail::StateRef ref;
    std::lock_guard lock(ref->open_ports.mutex);
    ref->open_ports.ports = std::move(ports);
    return {};
}

void remove_open_preparation_ports() {
    const detail::StateRef ref;
    std::lock_guard lock(ref->open_ports.mutex);
    ref->open_ports.ports.reset();
}

OpenPreparationPorts open_preparation_ports() {
    {
        // The copy is made under the lock and shares ownership of the ports, so they outlive a
        // removal while a caller still uses them. The block releases the lock before the refusing
        // set is built.
        const detail::StateRef ref;
        std::lock_guard lock(ref->open_ports.mutex);
        if (ref->open_ports.ports) return *ref->open_ports.ports;
    }
    return refusing_ports();
}

// The id is taken by value because the coroutine may still need it after the caller's own string
// is gone.
asio::awaitable<OpenResult> prepare_ovapp_open(std::string app_id, bool draft) {
    const auto ports = open_preparation_ports();
    auto home = ports.host->configured_home_app_id();
    if (!home) co_return std::unexpected(OvAppError::runtime("host app config is not initialized"));
    // The home app must run before others may open. With home app desk not running, a request for
    // notes fails with resource_not_found naming desk, while a request for desk goes straight to
    // the channel step.
    if (ports.manager->is_running(*home)) {
        auto gating = registry_gate(ports, app_id, draft);
        if (auto gate = co_await std::move(gating); !gate) co_return gate;
        // Runs after the gate, so a refused app never reaches the hook, and before installation,
        // so the hook sees the app as it was.
        auto hook = ports.store->before_open(app_id);
        co_await std::move(hook);
        auto installing = installation(ports, app_id, draft);
        if (auto ready = co_await std::move(installing); !ready) co_return ready;
    } else if (app_id != *home) {
        // Only the home app opens before the home app runs, and without the steps above.
        co_return std::unexpected(OvAppError::resource_not_found(fmt::format("home ovapp '{}'", *home)));
    }
    // The requested channel is only a wish here; the manager settles the one that is opened.
    const bool channel = ports.manager->effective_draft_channel(app_id, draft);
    // The id can be moved only now, since the steps above referred to it.
    auto switching = ports.manager->switch_channel_and_open(std::move(app_id), channel);
    co_return co_await std::move(switching);
}

asio::awaitable<void> open_pinned_ovapp_task(std::string app_id) {
    const auto ports = open_preparation_ports();
    auto preparing = prepare_task_open(ports, app_id);
    const auto draft = co_await std::move(preparing);
    // The failure was already reported by prepare_task_open, so nothing is logged again.
    if (!draft) co_return;
    // An empty page path names no page of its own. Focus follows only after a successful open.
    auto opening = ports.manager->open_ovapp(app_id, start_at({}, *draft));
    if (auto opened = co_await std::move(opening); !opened) {
        log::warn(kRuntimeLogTarget, "failed to open pinned ovapp {}: {}", app_id, ovapp::to_string(opened.error()));
        co_return;
    }
    focus_main_ovapp(app_id);
}

// Returns nothing on success and the error text on failure.
asio::awaitable<std::optional<std::string>> open_main_ovapp_task(std::string app_id, std::string page_path,
                                                                 std::string owner_app_id,
                                                                 std::string main_surface_id) {
    const auto ports = open_preparation_ports();
    auto preparing = prepare_task_open(ports, app_id);
    const auto draft = co_await std::move(preparing);
    if (!draft) co_return ovapp::to_string(draft.error());
    auto opening = ports.manager->open_ovapp(app_id, start_at(page_path, *draft));
    if (auto opened = co_await std::move(opening); !opened) co_return ovapp::to_string(opened.error());
    // The app has been opened by now and is not closed again here; only its main could not be
    // shown.
    if (!present_current_ovapp_main(app_id)) co_return "ovapp main is not ready: " + app_id;
    // Mains are hidden last, so the failures above return before this function hides anything.
    if (shell_services()->ovapps->find_running_ovapp(owner_app_id))
        hide_inactive_native_mains(owner_app_id, main_surface_id);
    co_return std::nullopt;
}

}  // namespace orvane::shell::runtime
