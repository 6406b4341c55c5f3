// Opening and re-targeting sessions, the appearance refresh and the
// app-service lifecycle events.
#include "orvane/ovapp/session/session.h"

#include <fmt/format.h>

#include <asio/post.hpp>

#include "orvane/base/text.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/core/appearance.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/session/ovapps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/core/registry_records.h"
#include "orvane/ovapp/session/surface_state.h"
#include "orvane/platform/webview_appearance.h"
#include "common/log_line.h"
#include "session_internal.h"
#include "session/process_state.h"

namespace orvane::ovapp {
namespace {

using log::Level;

constexpr std::uint16_t kAppLinkScene = 8003;

OvAppError presentation_error(const platform::PlatformError& error) {
    return OvAppError::runtime(platform::to_string(error));
}

// Steps 15 to 17 of a full open, shared with the re-presentation of a
// re-target: launch the page, register the main surface, present.
std::expected<void, OvAppError> launch_and_present(const std::shared_ptr<OvApp>& app, const StartupOptions& options,
                                                   const PageInstance& page, const std::string& display_name,
                                                   bool with_revision_task) {
    LaunchQuery query;
    if (!options.query.empty()) query = options.query;
    auto opened = open_page_for_session(app, OpenOrigin{}, PageRequest{1, options.path}, query, options.aside,
                                        std::nullopt);
    if (!opened) return std::unexpected(opened.error());
    if (!options.aside) register_primary_surface(*app);

    SurfacePresentation request;
    request.platform_text = app->app_context() ? app->app_context()->product_name : std::string();
    request.app_id = app->app_id();
    request.display_name = display_name;
    request.page_webtag = page.webtag;
    request.surface_id = options.surface_id;
    request.session_id = app->session_id();
    request.aside = options.aside;
    if (auto presented = present_app_surface(request); !presented)
        return std::unexpected(presentation_error(presented.error()));
    if (with_revision_task && !options.aside) spawn_page_revision_task(app);
    return {};
}

std::expected<void, OvAppError> full_open(const std::shared_ptr<OvApp>& app, StartupOptions options) {
    const auto& app_id = app->app_id();
    // A reopened session must not inherit the terminated mark of the last one.
    if (!app->terminated() && app->terminated_signal().get()) app->terminated_signal().set(false);
    auto url = build_startup_url(options, *app);
    if (!url) return std::unexpected(url.error());

    options.page_name.reset();
    Route route;
    if (auto parsed = parse_ov_page_url(*app, *url)) {
        route = std::move(*parsed);
    } else {
        detail::log_event(Level::Error, {app_id}, "Failed to resolve startup url '{}': {}", *url,
                          to_string(parsed.error()));
        route = Route{*url, std::nullopt, std::nullopt, *url};
    }
    options.path = format_route_key(route);
    if (options.query.empty() && route.query) options.query = *route.query;
    app->lock_instance_state()->options = options;

    if (auto bound = ensure_instance_worker(app); !bound) return std::unexpected(bound.error());

    auto page = open_page_instance(app, options.path);
    apply_query_to_page(*page, options.query);
    const auto display_name = ovapp_display_name(*app);
    return launch_and_present(app, options, *page, display_name, true);
}

// Whether the app is what the user sees now: on top of the app stack and,
// when the primary window has a focused surface, shown by it.
bool app_in_front(const OvApp& app) {
    const auto location = active_page_location();
    if (location.app_id != app.app_id()) return false;
    auto primary = surface_state_for(kPrimarySurfaceId, app.app_context());
    std::optional<std::string> focused;
    {
        std::lock_guard lock(primary->graph_mutex);
        focused = primary->graph.focused;
    }
    if (!focused) return true;
    const auto content = surface_content(*primary, *focused);
    return content && is_ovapp_content(*content) && content->text == app.app_id();
}

std::expected<void, OvAppError> retarget_open_session(const std::shared_ptr<OvApp>& app,
                                                      const StartupOptions& requested) {
    const auto page_path = current_page_path(*app).value_or(entry_page_path(*app));
    StartupOptions stored;
    {
        auto state = app->lock_instance_state();
        state->options.query = requested.query;
        state->options.url = requested.url;
        state->options.scene = requested.scene;
        if (state->options.path.empty()) state->options.path = page_path;
        stored = state->options;
    }
    if (app_in_front(*app)) {
        invoke_surface_hook(app->app_id());
        notify_app_switch_back(app);
        return {};
    }
    stored.path = page_path;
    auto page = open_page_instance(app, page_path);
    const auto display_name = ovapp_display_name(*app);
    return launch_and_present(app, stored, *page, display_name, false);
}

std::string_view reason_word(AppServiceReason reason) {
    switch (reason) {
        case AppServiceReason::Foreground: return "foreground";
        case AppServiceReason::Close: return "close";
        case AppServiceReason::Screenshot: return "screenshot";
        case AppServiceReason::Open: return "open";
        case AppServiceReason::Background: return "background";
        case AppServiceReason::SwitchBack: return "switch_back";
        case AppServiceReason::SwitchAway: return "switch_away";
    }
    return "foreground";
}

std::string_view event_name(AppServiceEventKind kind) {
    switch (kind) {
        case AppServiceEventKind::Launch: return "onLaunch";
        case AppServiceEventKind::Show: return "onShow";
        case AppServiceEventKind::Hide: return "onHide";
    }
    return "onShow";
}

}  // namespace

std::expected<void, OvAppError> ensure_instance_worker(const std::shared_ptr<OvApp>& app) {
    if (!app->logic_enabled() || !app->worker_pool()) {
        if (app->logic_enabled())
            return std::unexpected(OvAppError::runtime("the script worker pool is not running"));
        detail::log_service_message(Level::Info, {app->app_id()},
                                    "Logic disabled in ovapp.json; skipping worker startup");
        return {};
    }
    return appservice::ensure_app_worker(app->worker_pool()->registry, app);
}

std::expected<void, OvAppError> open_ovapp_session(const std::shared_ptr<OvApp>& app, StartupOptions options) {
    std::optional<RuntimeGuard> guard;
    if (!app->gate_exempt() && app->shutdown_gate()) {
        auto allowed = check_opening_allowed(app->shutdown_gate(), app->app_id());
        if (!allowed) return std::unexpected(allowed.error());
        guard = std::move(*allowed);
    }
    std::lock_guard operation(app->session_operation_lock());
    if (app->terminated()) return std::unexpected(OvAppError::runtime("OvApp instance has been terminated"));
    refresh_app_appearance(app);

    const auto requested = options.aside ? SurfaceRole::Aside : SurfaceRole::Main;
    bool locked_role = false;
    {
        auto state = app->lock_instance_state();
        if (!state->role_lock) {
            state->role_lock = requested;
            locked_role = true;
        } else if (*state->role_lock != requested) {
            return std::unexpected(OvAppError::surface_conflict(
                fmt::format("ovapp '{}' is already open as {}; close it before opening as {}", app->app_id(),
                            surface_role_name(*state->role_lock), surface_role_name(requested))));
        }
    }
    if (!locked_role && options.path.empty() && !options.page_name) return retarget_open_session(app, options);

    const bool made_opening = app->swap_session_state(SessionState::Closed, SessionState::Opening);
    auto opened = full_open(app, std::move(options));
    if (!opened) {
        // The launch may already have moved the session on to Opened.
        if (made_opening && !app->swap_session_state(SessionState::Opening, SessionState::Closed))
            app->swap_session_state(SessionState::Opened, SessionState::Closed);
        if (locked_role) {
            (void)close_surface_windows_for(app->app_id(), app->session_id());
            auto state = app->lock_instance_state();
            if (state->role_lock == requested) state->role_lock.reset();
        }
    }
    return opened;
}

StartupOptions set_startup_surface_id(StartupOptions options, std::string surface_id) {
    options.surface_id = std::move(surface_id);
    return options;
}

std::expected<std::string, OvAppError> build_startup_url(const StartupOptions& options, const OvApp& app) {
    std::string base;
    if (options.page_name) {
        auto path = resolve_page_path(app, *options.page_name);
        if (!path) return std::unexpected(OvAppError::resource_not_found(fmt::format("page name: {}", *options.page_name)));
        base = *path;
    } else {
        base = options.path.empty() ? entry_page_path(app) : options.path;
    }
    if (!options.query.empty()) {
        base.push_back(base.find('?') == std::string::npos ? '?' : '&');
        base += options.query;
    }
    return base;
}

nlohmann::ordered_json parse_query_object(std::string_view query) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    if (query.empty()) return object;
    std::size_t start = 0;
    for (;;) {
        const auto end = query.find('&', start);
        const auto segment = query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const auto equals = segment.find('=');
        std::string key(segment.substr(0, equals));
        std::string value;
        if (equals != std::string_view::npos) {
            const auto raw = segment.substr(equals + 1);
            value = base::percent_decode(raw);
            if (!base::is_valid_utf8(value)) value = std::string(raw);
        }
        object[key] = value;  // a repeated key keeps its place and takes the last value
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return object;
}

std::optional<std::pair<bool, std::uint64_t>> refresh_app_appearance(const std::shared_ptr<OvApp>& app) {
    const auto before = current_appearance_state(*app);
    const bool dark = appearance_is_dark(before.mode);
    if (dark == before.dark) return std::nullopt;
    const auto revision = next_page_revision(*app);
    app->lock_instance_state()->appearance = AppearanceState{revision, before.mode, dark};
    platform::apply_appearance_to_webviews(app->app_id(), dark);
    nlohmann::ordered_json payload = {{"revision", revision}, {"resolved", dark ? "dark" : "light"}};
    publish_app_event(app, "AppearanceChange", std::move(payload));
    return std::pair{dark, revision};
}

void notify_app_switch_back(const std::shared_ptr<OvApp>& app) {
    StartupOptions options = app->lock_instance_state()->options;
    auto args = page_open_args(options);
    args["source"] = "ovapp";
    args["reason"] = "switch_back";
    (void)dispatch_app_service_event(app, AppServiceEventKind::Show, std::move(args));
    restore_default_scene(*app);
}

std::string ovapp_display_name(const OvApp& app) {
    if (auto recorded = lookup_app_display_name(app.app_id())) {
        const auto trimmed = base::trim_white_space(*recorded);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return app.lock_manifest()->manifest.app_name;
}

PageLocation active_page_location() {
    PageLocation location;
    if (auto manager = ovapps_manager()) {
        if (auto top = ovapp_stack_top(*manager)) {
            if (auto app = lookup_ovapp(*top)) {
                location.app_id = *top;
                location.path = current_page_path(*app).value_or(std::string());
                location.session_id = app->session_id();
            }
        }
    }
    detail::log_event(Level::Info, {location.app_id}, "Peek {}:{} (session={}) from ovapp stack", location.app_id,
                      location.path, location.session_id);
    return location;
}

nlohmann::ordered_json app_service_event_json(bool from_app, AppServiceReason reason) {
    return nlohmann::ordered_json{{"source", from_app ? "ovapp" : "host"}, {"reason", reason_word(reason)}};
}

nlohmann::json page_open_args(const StartupOptions& options) {
    nlohmann::json args = nlohmann::json::object();
    if (!options.path.empty()) args["path"] = options.path;
    args["query"] = nlohmann::json::parse(parse_query_object(options.query).dump());
    if (!options.url.empty()) args["url"] = options.url;
    args["scene"] = options.scene;
    return args;
}

void restore_default_scene(OvApp& app) {
    auto state = app.lock_instance_state();
    if (state->options.scene == kAppLinkScene) {
        state->options.scene = kDefaultScene;
        state->options.url.clear();
    }
}

std::expected<void, OvAppError> dispatch_app_service_event(const std::shared_ptr<OvApp>& app,
                                                           AppServiceEventKind kind, nlohmann::ordered_json args) {
    if (kind == AppServiceEventKind::Show) {
        app->foreground().store(true);
        restart_after_renderer_termination(app);
    }
    if (kind == AppServiceEventKind::Hide && app->foreground().exchange(false))
        app->lock_instance_state()->background_since = std::chrono::steady_clock::now();
    // An app without logic, or one being restarted, hears nothing.
    if (!has_logic_entry(*app) || app->session_state() == SessionState::Restarting) return {};
    return app_service_send(*app, appservice::AppServiceEvent{app, std::string(event_name(kind)), std::move(args)});
}

std::expected<void, OvAppError> trigger_on_launch(const std::shared_ptr<OvApp>& app) {
    bool expected = false;
    if (!app->launch_fired().compare_exchange_strong(expected, true)) return {};
    const auto args = page_open_args(app->lock_instance_state()->options);
    if (auto sent = dispatch_app_service_event(app, AppServiceEventKind::Launch, args); !sent) {
        app->launch_fired().store(false);
        return sent;
    }
    restore_default_scene(*app);
    return {};
}

std::uint64_t publish_app_event(const std::shared_ptr<OvApp>& app, std::string event,
                                std::optional<nlohmann::ordered_json> payload) {
    auto sent = app_service_send(
        *app, appservice::AppBusEvent{app, std::nullopt, std::move(event), payload ? payload->dump() : "null"});
    return sent ? 1 : 0;
}

void install_restart_runner(RestartRunner runner) {
    detail::SessionStateRef()->installed.replace(&detail::SessionInstalled::restart_runner,
                                                 runner ? std::make_shared<RestartRunner>(std::move(runner)) : nullptr);
}

std::expected<void, OvAppError> begin_restart_transition(const std::shared_ptr<OvApp>& app) {
    std::optional<RuntimeGuard> guard;
    if (!app->gate_exempt() && app->shutdown_gate()) {
        auto allowed = check_opening_allowed(app->shutdown_gate(), app->app_id());
        if (!allowed) return std::unexpected(allowed.error());
        guard = std::move(*allowed);
    }
    auto runner = detail::SessionStateRef()->installed.get(&detail::SessionInstalled::restart_runner);
    if (!runner || !*runner)
        return std::unexpected(OvAppError::unsupported_operation("restart in place is not available"));
    if (!app->swap_session_state(SessionState::Opened, SessionState::Restarting)) {
        // Restarting: a restart is already under way.
        if (app->session_state() != SessionState::Restarting) app->deferred_restart().store(true);
        return {};
    }
    app->deferred_restart().store(false);
    const auto session_id = app->session_id();
    if (auto closed = close_surface_windows_for(app->app_id(), session_id); !closed) {
        detail::log_event(Level::Error, {app->app_id()}, "Restart transition: failed to request close for session {}: {}",
                          session_id, platform::to_string(closed.error()));
    }
    RestartRequest request;
    request.app_id = app->app_id();
    request.entry_page = entry_page_path(*app);
    {
        auto state = app->lock_instance_state();
        request.surface_id = state->options.surface_id;
        request.aside = state->options.aside;
    }
    request.session_id = session_id;
    request.channel = app->channel();
    asio::post(shared_runtime(), [runner, app, request = std::move(request)]() mutable { (*runner)(app, std::move(request)); });
    return {};
}

}  // namespace orvane::ovapp
