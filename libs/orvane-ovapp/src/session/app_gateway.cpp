// Opening, placing and closing apps from outside their pages.
#include "orvane/ovapp/session/app_gateway.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/ovapp/common/app_source.h"
#include "orvane/ovapp/common/shutdown_gate.h"
#include "orvane/ovapp/core/grants.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/page/instance_records.h"
#include "orvane/ovapp/page/page_disposal.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/open_ovapp.h"
#include "orvane/ovapp/session/ovapps.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/ovapp/session/surface_layout.h"
#include "orvane/ovapp/session/surface_publish.h"

namespace orvane::ovapp {
namespace {

// Restarting counts as active here, unlike in is_ovapp_opened, which accepts only Opened.
bool is_active(SessionState state) {
    return state == SessionState::Opening || state == SessionState::Opened || state == SessionState::Restarting;
}

}  // namespace

// Only channel 1 sets the flag passed on; every other value is treated alike.
std::expected<std::shared_ptr<OvApp>, OvAppError> load_ovapp(std::string_view app_id, std::uint8_t channel) {
    auto manager = ovapps_manager();
    if (!manager) return std::unexpected(OvAppError::runtime("OvApps manager not initialized"));
    return open_ovapp_locked(*manager, app_id, channel == 1);
}

// Opens an app either as a main surface or as an aside beside the shell. The aside field in the
// options is overwritten to match as_aside, whatever the caller put there.
asio::awaitable<std::expected<std::shared_ptr<OvApp>, OvAppError>> open_ovapp_as(
    std::shared_ptr<OvApp> shell, std::string app_id, bool as_aside, std::optional<std::string> edge_word,
    StartupOptions options) {
    if (!as_aside) {
        options.aside = false;
        auto opened = co_await open_ovapp(app_id, std::move(options));
        if (opened) notify_surface_change(**opened);
        co_return opened;
    }
    // Checked before opening, so a request without a shell fails with nothing started.
    if (!shell) {
        co_return std::unexpected(OvAppError::unsupported_operation(
            fmt::format("opening {} as an aside needs the window's shell ovapp", app_id)));
    }
    options.aside = true;
    // The app's own id becomes its surface id, the same id place_ovapp_aside gives the node.
    options.surface_id = app_id;
    auto opened = co_await open_ovapp(app_id, std::move(options));
    if (!opened) co_return opened;
    // A given word is passed on as it is; without one the shell's default edge is used.
    const auto word = edge_word ? *edge_word
                                : std::string(surface_edge_text(default_aside_edge(*shell)).value_or("right"));
    place_ovapp_aside(*shell, app_id, word);
    co_return opened;
}

// The same edge for every shell, since the argument is not read.
std::uint8_t default_aside_edge(const OvApp&) { return kEdgeRight; }

// Puts the app in the shell's surface graph as an aside and publishes the result. The id is
// trimmed first, and a blank one changes nothing.
void place_ovapp_aside(const OvApp& shell, std::string_view app_id, std::string_view edge_word) {
    const std::string id(base::trim_white_space(app_id));
    if (id.empty()) return;
    auto state = primary_surface_state(shell);
    SurfaceNode aside;
    aside.id = id;
    aside.role = SurfaceNodeRole::Aside;
    aside.edge = aside_edge_from_word(edge_word);
    aside.content = SurfaceContent::ovapp(id);
    auto main = primary_surface_entry(shell);
    main.content = SurfaceContent::ovapp(shell.app_id());
    // Copied because main is moved into the graph before its name is set under this id.
    const std::string main_id = main.id;
    {
        std::lock_guard lock(state->graph_mutex);
        // An aside needs a main surface beside it, so the shell is placed first when the graph has
        // none. An existing main surface is left as it is.
        if (main_surface_nodes(state->graph).empty()) {
            (void)place_window_surface(state->graph, std::move(main));
            (void)set_surface_record_string(state->graph, main_id, ovapp_display_name(shell));
        }
        (void)place_window_surface(state->graph, std::move(aside));
    }
    // Published after the graph lock is released, when both nodes are in place.
    publish_app_surfaces(*state);
}

// Returns the running instance or creates one from a registered source. The opening guard is taken
// first and held until the per-app work is done; the per-app lock makes the lookup and the insert
// one step, so two callers for the same id do not both create an app.
std::expected<std::shared_ptr<OvApp>, OvAppError> resolve_builtin_ovapp(std::string_view app_id) {
    auto manager = ovapps_manager();
    if (!manager) return std::unexpected(OvAppError::runtime("OvApps manager not initialized"));
    auto guard = check_opening_allowed(manager->gate, app_id);
    if (!guard) return std::unexpected(guard.error());
    auto resolved = under_per_app_lock(
        manager->app_locks, app_id, [&]() -> std::expected<std::shared_ptr<OvApp>, OvAppError> {
            if (auto running = lookup_instance(manager->instances, app_id)) return running;
            const auto source = app_source_override(app_id);
            // An Installed override is refused like a missing one, because this path only serves
            // apps with a source of their own.
            if (!source || source->kind == AppSourceOverride::Kind::Installed)
                return std::unexpected(
                    OvAppError::resource_not_found(fmt::format("builtin ovapp source not registered: {}", app_id)));
            auto created = create_regular_ovapp(std::string(app_id), manager->platform, manager->worker_pool, false);
            if (!created) return std::unexpected(created.error());
            // Services start before the app enters the instance map, so whoever finds it there
            // finds them already started.
            start_instance_services(*created);
            (void)remove_instance_entry(manager->instances, app_id);
            return insert_instance_if_absent(manager->instances, app_id, *created);
        });
    release_runtime_guard(std::move(*guard));
    return resolved;
}

// Removes the entry before pushing it, so the app is not listed twice. An app that lookup_ovapp
// does not find leaves the stack untouched.
void raise_ovapp_in_stack(std::string_view app_id) {
    auto manager = ovapps_manager();
    if (!manager || !lookup_ovapp(app_id)) return;
    ovapp_stack_remove(*manager, app_id);
    (void)ovapp_stack_push(*manager, app_id);
}

// Folds the different ways of having no current page, including a successful but null result, into
// one "active page" not-found error. Other errors pass through unchanged.
std::expected<std::shared_ptr<PageInstance>, OvAppError> active_page_instance(const OvApp& app) {
    auto page = current_page_instance(app);
    if (page && *page) return *page;
    // Two of the cases are recognised by the start of their message, so rewording those messages
    // in current_page_instance would change what callers get here.
    if (!page && page.error().kind != OvAppError::Kind::ResourceNotFound &&
        !page.error().message.starts_with("No current page") &&
        !page.error().message.starts_with("Current page instance not found"))
        return std::unexpected(page.error());
    return std::unexpected(OvAppError::resource_not_found("active page"));
}

// The id alone does not tell which app owns the page, so the running apps are searched and the
// first one holding it is used.
std::expected<void, OvAppError> dispose_page_instance_by_id(std::string_view id_text, LifecycleReason reason) {
    const auto id = parse_page_instance_id(id_text);
    if (!id) return std::unexpected(OvAppError::invalid_parameter("page instance id must not be empty"));
    std::shared_ptr<OvApp> holder;
    for (const auto& app : running_ovapps()) {
        if (find_page_instance(*app, *id)) {
            holder = app;
            break;
        }
    }
    if (!holder) return std::unexpected(OvAppError::resource_not_found(fmt::format("page instance id: {}", *id)));
    // Looked up again by app id, as the app may have gone since the search; that case is reported
    // as not found.
    auto app = lookup_ovapp(holder->app_id());
    if (!app) return std::unexpected(OvAppError::resource_not_found(holder->app_id()));
    return dispose_page_instance(app, *id, reason, true);
}

// An unknown app is an error, but a stale session token or an inactive app returns success without
// sending anything. A late call meant for an earlier session therefore does not reach the current
// one.
std::expected<void, OvAppError> set_ovapp_foreground(std::string_view app_id, bool check_token,
                                                     std::uint64_t session_token, bool foreground) {
    auto app = lookup_ovapp(app_id);
    if (!app) return std::unexpected(OvAppError::resource_not_found(std::string(app_id)));
    if (check_token && session_token != app->session_id()) return {};
    if (!is_active(app->session_state())) return {};
    return dispatch_app_service_event(
        app, foreground ? AppServiceEventKind::Show : AppServiceEventKind::Hide,
        app_service_event_json(false, foreground ? AppServiceReason::Foreground : AppServiceReason::Background));
}

// Scans the whole page table under the session lock. The returned shared pointer keeps the page
// alive after the lock is gone.
std::shared_ptr<PageInstance> page_instance_for_webtag(const OvApp& app, std::string_view webtag) {
    auto session = app.lock_page_session();
    for (const auto& [id, page] : session->page_table) {
        if (page && page->webtag == webtag) return page;
    }
    return nullptr;
}

std::shared_ptr<PageInstance> find_page_instance_by_webtag(std::string_view app_id, std::string_view webtag) {
    auto app = lookup_ovapp(app_id);
    return app ? page_instance_for_webtag(*app, webtag) : nullptr;
}

// Built under the graph lock, so it shows one consistent state of the graph.
surface::SurfacePresentation app_surface_presentation(const OvApp& app) {
    auto state = primary_surface_state(app);
    std::lock_guard lock(state->graph_mutex);
    return surface::build_surface_presentation(state->graph);
}

// Gives nullopt when the app is not running or has no role yet. A main surface reports 0 when
// shown and 1 when not; an aside reports 3 when focused, 2 when it could be focused, and 4
// otherwise.
std::optional<OvAppSurfaceStatus> ovapp_surface_status(std::string_view app_id) {
    auto app = lookup_ovapp(app_id);
    if (!app) return std::nullopt;
    // The instance lock lasts only for this statement. It has to be free again before
    // ovapp_current_surface_id below, which takes it itself.
    const auto placement = app->lock_instance_state()->role_lock;
    if (!placement) return std::nullopt;
    OvAppSurfaceStatus out;
    out.surface_id = *placement == SurfaceRole::Aside ? ovapp_current_surface_id(*app).value_or(app->app_id())
                                                       : app_main_surface_id(app->app_id());
    auto state = primary_surface_state(*app);
    std::lock_guard lock(state->graph_mutex);
    const auto& graph = state->graph;
    out.size_class = graph.size_class == WindowSizeClass::Compact ? 0 : 1;
    if (*placement == SurfaceRole::Aside) {
        out.placement = 1;
        // The starting value for an aside, kept unless the graph both gives it the matching role
        // and lets it take focus.
        out.status = 4;
        if (surface_role_of(graph, out.surface_id) == 1 && can_focus(graph, out.surface_id))
            out.status = graph.focused == out.surface_id ? 3 : 2;
    } else {
        out.status = shown_main_of(graph) == out.surface_id ? 0 : 1;
    }
    return out;
}

// Answers only for asides with a non-blank surface id; an app without a role also gives nullopt.
// ovapp_surface_status then falls back to the app id.
std::optional<std::string> ovapp_current_surface_id(const OvApp& app) {
    auto state = app.lock_instance_state();
    if (state->role_lock != SurfaceRole::Aside) return std::nullopt;
    std::string id(base::trim_white_space(state->options.surface_id));
    if (id.empty()) return std::nullopt;
    return id;
}

void notify_surface_change(const OvApp& app) {
    invoke_surface_hook(app.app_id());
    register_primary_surface(app);
}

// Stricter than is_active: an app still opening or restarting gives false, as does a manager that
// is not set up.
bool is_ovapp_opened(std::string_view app_id) {
    if (!ovapps_manager()) return false;
    auto app = lookup_ovapp(app_id);
    return app && app->session_state() == SessionState::Opened;
}

}  // namespace orvane::ovapp
