// navigator.navigateToApp and navigator.navigateBackApp.
#include "orvane/ovapp/bridge/app_navigation.h"

#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/blocking_pool.h"
#include "bridge/process_state.h"
#include "common/log_line.h"
#include "orvane/app_context/app_context.h"
#include "orvane/base/text.h"
#include "orvane/ovapp/bridge/navigator_options.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/common/first_of.h"
#include "orvane/ovapp/core/index_tables.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/open_requests.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/registry_records.h"
#include "orvane/ovapp/manifest/manifest.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/session/app_opening.h"
#include "orvane/ovapp/session/ensure_installed.h"
#include "orvane/ovapp/session/ovapps.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/update/update_offer.h"
#include "orvane/update/version.h"
#include "common/spawn.h"
#include "common/signal_wait.h"

namespace orvane::ovapp {
namespace {

using log::Level;
using Step = std::expected<void, OvAppError>;
using Answer = std::expected<HostResponse, OvAppError>;
using OpenResult = std::expected<std::shared_ptr<OvApp>, OvAppError>;

constexpr std::int64_t kRegistryRecordLifetime = 900;
constexpr std::string_view kRegistryRefusalCode = "3000";

AppNavigationLimits current_limits() {
    const detail::BridgeStateRef state;
    std::lock_guard lock(state->app_navigation.mutex);
    return state->app_navigation.limits;
}

update::OfferSource offer_source() {
    std::function<update::OfferSource()> source;
    {
        const detail::BridgeStateRef state;
        std::lock_guard lock(state->app_navigation.mutex);
        source = state->app_navigation.offer_source;
    }
    return source ? source() : update::current_offer_source();
}

std::string channel_word(bool draft) { return draft ? "draft" : "release"; }

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string value(base::trim_white_space(*text));
    if (value.empty()) return std::nullopt;
    return value;
}

// An app id that names no path outside the store's folders and carries no
// control characters. Anything else cannot be an installed or published app.
bool is_safe_app_id(std::string_view app_id) {
    if (!is_safe_path_component(app_id)) return false;
    for (const unsigned char c : app_id)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

// How a raced step ended.
enum class Ending : std::uint8_t { Done, Canceled, TimedOut };

// Ends when `cancel` fires (or at once when it has fired).
asio::awaitable<void> until_fired(bridge::CancelReceiver cancel) {
    auto [sender, receiver] = messaging::oneshot<bool>();
    auto shared = std::make_shared<messaging::OneshotSender<bool>>(std::move(sender));
    const bridge::Signal::Watch watch = cancel->on_fire([shared] { (void)shared->send(true); });
    if (cancel->fired()) co_return;
    (void)co_await detail::receive_signal(receiver);
}

asio::awaitable<void> within_limit(asio::awaitable<void> work, std::chrono::milliseconds limit, bool& in_time) {
    in_time = co_await finishes_within(std::move(work), limit);
}

// `work` until the first of: its end, the request's cancel signal (when
// given), the time limit (when given). Work that loses is cancelled where it
// waits and awaited. One body for every result type: each step only stores
// its result (result_into).
asio::awaitable<Ending> race_work(asio::awaitable<void> work, bridge::CancelReceiver cancel,
                                  std::optional<std::chrono::milliseconds> limit) {
    if (cancel && cancel->fired()) co_return Ending::Canceled;
    bool in_time = true;
    if (limit) work = within_limit(std::move(work), *limit, in_time);
    if (cancel) {
        auto racing = first_of(until_fired(cancel), std::move(work));
        if (co_await std::move(racing) == 0) co_return Ending::Canceled;
    } else {
        co_await std::move(work);
    }
    if (!in_time) co_return Ending::TimedOut;
    co_return Ending::Done;
}

// `step`, unless the request's cancel signal comes first: Bridge "Canceled".
template <class T>
asio::awaitable<std::expected<T, OvAppError>> unless_cancelled(asio::awaitable<std::expected<T, OvAppError>> step,
                                                               const bridge::CancelReceiver& cancel) {
    std::optional<std::expected<T, OvAppError>> value;
    auto racing = race_work(result_into(std::move(step), value), cancel, std::nullopt);
    if (co_await std::move(racing) != Ending::Done || !value)
        co_return std::unexpected(OvAppError::bridge("Canceled"));
    co_return std::move(*value);
}

// ---- the registry status gate -------------------------------------------------

OvAppError registry_refusal(const std::string& app_id, RegistryStatus status) {
    const std::string name(registry_status_text(status));
    nlohmann::ordered_json data = {{"bizCode", 3000}, {"code", name}, {"appId", app_id}};
    return OvAppError::vesk_js_host(std::string(kRegistryRefusalCode),
                                    fmt::format("ovapp {} is {} and cannot be opened", app_id, name), std::move(data));
}

asio::awaitable<Step> registry_gate(std::string app_id, bool draft, std::chrono::milliseconds limit) {
    if (!registry_provider()) co_return Step();
    const auto cached = read_registry_record(app_id);
    std::optional<RegistryStatus> status;
    if (cached && !is_expired(cached->fetched_at, kRegistryRecordLifetime)) {
        status = parse_app_listing_status(cached->status);
    } else {
        std::optional<std::expected<std::optional<RegistryEntry>, OvAppError>> fetched;
        auto fetching = race_work(result_into(refresh_registry_record(app_id, draft), fetched), nullptr, limit);
        if (co_await std::move(fetching) != Ending::Done || !fetched) {
            detail::log_event(Level::Warn, {app_id}, "Registry status check timed out for {}", app_id);
            co_return Step();
        }
        if (!*fetched) {
            detail::log_event(Level::Warn, {app_id}, "Registry status check failed for {}: {}", app_id,
                              to_string(fetched->error()));
            co_return Step();
        }
        if (!**fetched) co_return Step();
        const RegistryEntry entry = ***fetched;
        detail::spawn_detached(shared_runtime(), cache_registry_icon(app_id, entry));
        status = entry.status;
    }
    if (status == RegistryStatus::Maintain || status == RegistryStatus::Suspended)
        co_return std::unexpected(registry_refusal(app_id, *status));
    co_return Step();
}

// ---- installation -------------------------------------------------------------

// `step` within the update-check limit: Runtime "{label} timed out after {}s".
asio::awaitable<std::expected<InstallOutcome, OvAppError>> within_check_limit(asio::awaitable<InstallOutcome> step,
                                                                             std::string label,
                                                                             std::chrono::milliseconds limit) {
    std::optional<InstallOutcome> outcome;
    auto running = race_work(result_into(std::move(step), outcome), nullptr, limit);
    if (co_await std::move(running) != Ending::Done || !outcome) {
        co_return std::unexpected(OvAppError::runtime(fmt::format(
            "{} timed out after {}s", label, std::chrono::duration_cast<std::chrono::seconds>(limit).count())));
    }
    co_return std::move(*outcome);
}

// The store's outcome, its "not on the server" answer told as `not_found`.
Step install_step_result(const std::expected<InstallOutcome, OvAppError>& outcome, const std::string& app_id,
                         const std::string& not_found) {
    if (!outcome) return std::unexpected(outcome.error());
    if (outcome->kind == InstallOutcome::Kind::NotFound &&
        outcome->message == fmt::format("ovapp '{}' not found on server", app_id))
        return std::unexpected(OvAppError::resource_not_found(not_found));
    return ovapp_error_from_install_outcome(*outcome);
}

asio::awaitable<Step> install_exact_version(InstallStepRequest request, std::string version,
                                            std::chrono::milliseconds limit) {
    const auto target = update::parse_semantic_version(version);
    if (!target)
        co_return std::unexpected(OvAppError::invalid_parameter("targetVersion must be semantic version: " + version));
    const bool draft = request.channel == ReleaseType::Draft;
    auto checking = is_installed_usable(request);
    auto usable = co_await std::move(checking);
    if (!usable) co_return ovapp_error_from_install_outcome(usable.error());
    if (*usable) {
        std::move_only_function<std::optional<std::string>()> read = [app_id = request.app_id,
                                                                      channel = request.channel] {
            auto record = read_installed_record(app_id, channel);
            if (!record || !*record) return std::optional<std::string>();
            return std::optional<std::string>(update::version_text((*record)->version));
        };
        auto reading = detail::pooled<std::optional<std::string>>(std::move(read));
        if (co_await std::move(reading.ran) && **reading.result) {
            const std::string& text = ***reading.result;
            if (auto parsed = update::parse_semantic_version(text); parsed && *parsed > *target) {
                co_return std::unexpected(OvAppError::invalid_parameter(fmt::format(
                    "targetVersion {} is older than installed {}; downgrades are not supported", version, text)));
            }
            if (text == version && (!draft || !needs_install_check(request.app_id))) co_return Step();
        }
    }
    const std::string app_id = request.app_id;
    const auto not_found = fmt::format("No package available for {}@{} ({})", app_id, version, channel_word(draft));
    auto label = fmt::format("exact version update check for {}@{}", app_id, version);
    auto installing = within_check_limit(store_version_step(std::move(request), version, offer_source()),
                                         std::move(label), limit);
    auto installed = co_await std::move(installing);
    co_return install_step_result(installed, app_id, not_found);
}

asio::awaitable<Step> ensure_installed(InstallStepRequest request, std::chrono::milliseconds limit) {
    // The app-preparation hook (a development bundle's sync) runs to its end
    // on the blocking pool even when the request goes away meanwhile.
    std::move_only_function<void()> prepare = [app_id = request.app_id] { prepare_app_start(app_id); };
    (void)co_await detail::run_on_blocking_pool(std::move(prepare));
    const std::string app_id = request.app_id;
    const auto not_found = fmt::format("ovapp '{}' package not found ({})", app_id,
                                       channel_word(request.channel == ReleaseType::Draft));
    auto label = fmt::format("first install update check for {}", app_id);
    auto installing = within_check_limit(ensure_app_installed(std::move(request), offer_source()), std::move(label),
                                         limit);
    auto installed = co_await std::move(installing);
    co_return install_step_result(installed, app_id, not_found);
}

}  // namespace

asio::awaitable<std::expected<void, OvAppError>> prepare_ovapp_for_navigation(std::string app_id, bool draft) {
    const auto home = app_context::home_app_id();
    if (!app_context::installed_app_config() || !home || home->empty())
        co_return std::unexpected(OvAppError::runtime("host app config is not initialized"));
    // Before the home app runs only the home app itself may open, and it goes
    // straight to its channel.
    const bool home_running = lookup_ovapp(*home) != nullptr;
    if (!home_running && app_id != *home)
        co_return std::unexpected(OvAppError::resource_not_found(fmt::format("home ovapp '{}'", *home)));
    auto opening = home_running ? prepare_ovapp_open(std::move(app_id), draft, std::nullopt, nullptr)
                                : switch_channel_and_open(std::move(app_id), draft);
    auto opened = co_await std::move(opening);
    if (!opened) co_return std::unexpected(opened.error());
    co_return std::expected<void, OvAppError>();
}

asio::awaitable<std::expected<std::shared_ptr<OvApp>, OvAppError>> prepare_ovapp_open(
    std::string app_id, bool draft, std::optional<std::string> target_version, bridge::CancelReceiver cancel) {
    // A caller-supplied id reaches the store, its hooks and paths only when it
    // can be an app's id; any other cannot be installed.
    if (!is_safe_app_id(app_id))
        co_return std::unexpected(OvAppError::resource_not_found(
            fmt::format("ovapp '{}' package not found ({})", app_id, channel_word(draft))));

    const auto limits = current_limits();
    auto gating = unless_cancelled(registry_gate(app_id, draft, limits.registry_fetch), cancel);
    if (auto gate = co_await std::move(gating); !gate) co_return std::unexpected(gate.error());

    auto manager = ovapps_manager();
    InstallStepRequest request{app_id, draft ? ReleaseType::Draft : ReleaseType::Release,
                               manager ? manager->platform : nullptr};
    auto installing = target_version
                          ? unless_cancelled(install_exact_version(std::move(request), *target_version,
                                                                   limits.update_check),
                                             cancel)
                          : unless_cancelled(ensure_installed(std::move(request), limits.update_check), cancel);
    if (auto installed = co_await std::move(installing); !installed) co_return std::unexpected(installed.error());

    auto switching = unless_cancelled(switch_channel_and_open(app_id, draft), cancel);
    co_return co_await std::move(switching);
}

asio::awaitable<std::expected<void, OvAppError>> navigate_to_app_from(std::string caller_app_id,
                                                                     bridge::NavigateToAppOptions options,
                                                                     bridge::CancelReceiver cancel) {
    if (auto form = bridge::check_page_target(options.page, options.path); !form)
        co_return std::unexpected(form.error());
    if (options.app_id.empty())
        co_return std::unexpected(OvAppError::invalid_parameter("navigateToApp requires appId"));
    if (options.app_id == caller_app_id) co_return Step();
    const std::string app_id = options.app_id;

    std::optional<bool> requested_draft;
    if (auto channel = trimmed_or_none(options.channel)) {
        if (*channel != "release" && *channel != "draft")
            co_return std::unexpected(OvAppError::invalid_parameter("invalid channel: " + *channel));
        requested_draft = *channel == "draft";
    }
    const bool draft = effective_draft_channel(
        app_id, requested_draft ? (*requested_draft ? ChannelRequest::Draft : ChannelRequest::Release)
                                : ChannelRequest::None);
    const auto target_version = trimmed_or_none(options.target_version);

    auto preparing = prepare_ovapp_open(app_id, draft, target_version, std::move(cancel));
    auto target = co_await std::move(preparing);
    if (!target) co_return std::unexpected(target.error());

    auto page = bridge::check_page_target(options.page, options.path);
    if (!page) co_return std::unexpected(page.error());
    std::string path;
    if (*page) {
        auto resolved = resolve_page_path(**target, **page);
        if (!resolved) co_return std::unexpected(OvAppError::resource_not_found("page name: " + **page));
        path = std::move(*resolved);
    }
    if (options.query && !options.query->is_null()) {
        if (!options.query->is_object())
            co_return std::unexpected(OvAppError::invalid_parameter("query must be an object"));
        auto with_query = query_pairs_from_json(path, *options.query);
        if (!with_query) co_return std::unexpected(std::move(with_query.error()));
        path = std::move(*with_query);
    }
    auto startup = startup_options_from_path(path);
    // The open names draft only when the caller asked for it.
    const bool startup_draft = requested_draft.value_or(false);
    startup.channel = startup_draft ? 1 : 0;

    auto navigating = navigate_to_ovapp(app_id, std::move(startup));
    if (auto opened = co_await std::move(navigating); !opened) co_return std::unexpected(opened.error());
    schedule_background_update_check(app_id, startup_draft);
    co_return Step();
}

namespace {

// ---- the request ----------------------------------------------------------------

asio::awaitable<Answer> navigate_to_app(bridge::HostCall call, std::optional<std::string> params,
                                        bridge::CancelReceiver cancel) {
    const auto caller = call.app;
    if (!caller) co_return std::unexpected(OvAppError::runtime("No current page found"));
    auto read = bridge::read_navigate_to_app_options(params);
    if (!read) co_return std::unexpected(read.error());
    auto navigating = navigate_to_app_from(caller->app_id(), std::move(*read), std::move(cancel));
    if (auto done = co_await std::move(navigating); !done) co_return std::unexpected(done.error());
    co_return HostResponse(std::string("null"));
}

class NavigateToAppMethod final : public HostMethod {
public:
    void call(bridge::HostCall call, std::optional<std::string> params, bridge::CancelReceiver cancel,
              HostCallDone done) override {
        detail::spawn_with_result(shared_runtime(),
                                  navigate_to_app(std::move(call), std::move(params), std::move(cancel)),
                                  [done = std::move(done)](std::exception_ptr failed, Answer answer) mutable {
                                      if (failed)
                                          answer = std::unexpected(OvAppError::runtime("navigateToApp task failed"));
                                      done(std::move(answer));
                                  });
    }
};

OvAppError error_from_platform(const platform::PlatformError& error) {
    using Kind = platform::PlatformError::Kind;
    switch (error.kind) {
        case Kind::NotSupported: return OvAppError::unsupported_operation(error.text);
        case Kind::AssetNotFound: return OvAppError::resource_not_found(error.text);
        case Kind::InvalidParameter: return OvAppError::invalid_parameter(error.text);
        default: return OvAppError::runtime(platform::to_string(error));
    }
}

class NavigateBackAppMethod final : public HostMethod {
public:
    void call(bridge::HostCall call, std::optional<std::string>, bridge::CancelReceiver, HostCallDone done) override {
        const auto* caller = std::get_if<bridge::AppCaller>(&call.caller);
        if (!caller || !caller->app_id) return done(std::unexpected(OvAppError::runtime("No current page found")));
        if (auto closed = navigate_back_app_from(*caller->app_id, caller->session); !closed)
            return done(std::unexpected(closed.error()));
        done(HostResponse(std::string("null")));
    }
};

}  // namespace

std::expected<void, OvAppError> navigate_back_app_from(const std::string& app_id, std::uint64_t session) {
    auto closed = close_surface_windows_for(app_id, session);
    if (!closed) return std::unexpected(error_from_platform(closed.error()));
    return {};
}

void set_app_navigation_limits(AppNavigationLimits limits) {
    const detail::BridgeStateRef state;
    std::lock_guard lock(state->app_navigation.mutex);
    state->app_navigation.limits = limits;
}

void set_app_navigation_offer_source(std::function<update::OfferSource()> source) {
    std::function<update::OfferSource()> replaced;  // released after the lock
    const detail::BridgeStateRef state;
    std::lock_guard lock(state->app_navigation.mutex);
    replaced = std::exchange(state->app_navigation.offer_source, std::move(source));
}

std::shared_ptr<HostMethod> make_navigate_to_app_method() { return std::make_shared<NavigateToAppMethod>(); }
std::shared_ptr<HostMethod> make_navigate_back_app_method() { return std::make_shared<NavigateBackAppMethod>(); }

}  // namespace orvane::ovapp
