/*
 * Shows and closes panels next to a home app. A native target is dealt with in one synchronous
 * call, while a mini-app target that has no surface yet is opened by a coroutine on the shared
 * runtime. Requests for a surface that is still opening join that open: pending_panels, guarded by
 * its mutex, holds the running opens and the completions waiting for each. The coroutine removes
 * both, settles the waiters outside the lock, and then either lays out the home again or takes
 * back the edge override and the aside.
 */
#include "orvane/shell/runtime/side_panels.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/core/open_requests.h"
#include "orvane/shell/runtime/asides.h"
#include "orvane/shell/runtime/layout.h"
#include "orvane/shell/runtime/open_preparation.h"
#include "orvane/shell/runtime/state.h"
#include "state_slots.h"

namespace orvane::shell::runtime {
namespace {

constexpr std::string_view kTerminalPlaceholder = "Terminal runtime is disabled";

using PlatformResult = std::expected<void, platform::PlatformError>;

// Empties the caller's completion before calling it, so it cannot run a second time through the
// same variable, even if the call comes back here. An empty completion is accepted and ignored.
void settle(PlatformCompletion& completion, PlatformResult result) {
    if (completion) std::exchange(completion, nullptr)(std::move(result));
}

// kNoPanelEdge means the request names no edge, and the target's own edge applies.
std::uint8_t effective_edge(std::uint8_t given, const SurfaceTarget& target) {
    return given == kNoPanelEdge ? target.edge : given;
}

// Tests for "not Native", so a kind added to SurfaceTarget later would take the mini-app path.
bool is_ovapp_target(const SurfaceTarget& target) { return target.kind != SurfaceTarget::Kind::Native; }

bool show_native_side_panel(std::string_view home, const SurfaceTarget& target, std::uint8_t edge,
                            PlatformCompletion completion) {
    const auto eff = effective_edge(edge, target);
    std::string title(base::trim_white_space(target.title));
    if (title.empty()) title = "Terminal";
    auto services = shell_services();
    // The result is an error text, so a set value means failure. Leaving here comes before any
    // placement or relayout, and the completion gets the same text as the log.
    if (auto error = present_terminal_panel(target.id, title, eff)) {
        log::warn(kRuntimeLogTarget, "failed to show Windows terminal panel {}: {}", target.id, *error);
        settle(completion, std::unexpected(platform::PlatformError::platform(*error)));
        return false;
    }
    // Placement needs a running home and an id that is not blank. The relayout and the showing of
    // the host window below happen without either.
    if (services->ovapps->find_running_ovapp(home)) {
        const auto id = base::trim_white_space(target.id);
        if (!id.empty()) services->ovapps->place_aside_surface(home, id, panel_edge_name(eff), true);
    }
    services->windows->relayout_app_surface(home);
    if (auto window = shell_host_window(home)) services->windows->show_host_window(*window);
    settle(completion, {});
    return true;
}

// Ends a panel open: every waiting completion, in order of arrival.
void finish_panel_open(std::string_view surface_id, const PlatformResult& result) {
    // The completions are moved out under the lock and called after it is released. One that asks
    // for a panel again reaches show_ovapp_side_panel, which takes the same mutex.
    std::vector<PlatformCompletion> waiting;
    {
        const detail::StateRef ref;
        std::lock_guard lock(ref->pending_panels.mutex);
        // The open and its waiters go in one locked step. A request that gets the lock earlier
        // shares this result; a later one finds no entry and starts an open of its own, so no
        // waiter is left without an open.
        ref->pending_panels.opens.erase(std::string(surface_id));
        if (auto it = ref->pending_panels.completions.find(surface_id); it != ref->pending_panels.completions.end()) {
            waiting = std::move(it->second);
            ref->pending_panels.completions.erase(it);
        }
    }
    for (auto& c : waiting) settle(c, result);
}

// g++ 12 pairs Asio's aligned frame allocation with the wrong delete when it
// inlines a frame's early return (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<std::expected<void, ovapp::OvAppError>> prepare_and_open(
    std::string surface_id, std::string app_id, std::string page_path, std::optional<std::string> page_name,
    std::optional<std::string> query) {
    const auto ports = open_preparation_ports();
    const bool draft = ports.manager->effective_draft_channel(app_id, std::nullopt);
    auto preparing = prepare_ovapp_open(app_id, draft);
    // A failed preparation ends here with its own error, before open_ovapp is reached.
    if (auto prepared = co_await std::move(preparing); !prepared) co_return prepared;
    // A running mini-app keeps the page it shows.
    auto start = ovapp::startup_options_from_path(page_path);
    const auto running = shell_services()->ovapps->find_running_ovapp(app_id);
    // The start page is chosen in order: the running app's current page, then the configured page
    // for page_name or query, then page_path. With page_path "p" and a page_name set, an app now
    // showing "q" starts at "q"; if it is not running, configured_page_start decides and "p" is
    // dropped.
    if (running && running->current_page_path && !running->current_page_path->empty()) {
        start = ovapp::startup_options_from_path(*running->current_page_path);
    } else if (page_name || query) {
        auto resolved = configured_page_start(page_name, query);
        if (!resolved) co_return std::unexpected(resolved.error());
        start = std::move(*resolved);
    }
    // Set only after the page is chosen, because the branches above replace the whole of start and
    // would wipe these fields.
    start.surface_id = surface_id;
    // A side panel's app is placed as an aside.
    start.aside = true;
    start.channel = draft ? 1 : 0;
    auto opening = ports.manager->open_ovapp(app_id, std::move(start));
    auto opened = co_await std::move(opening);
    if (opened) ports.manager->schedule_background_update_check(app_id, draft);
    co_return opened;
}

#pragma GCC diagnostic pop

// Takes its strings by value: the coroutine is spawned detached and may outlive the views its
// starter was given.
asio::awaitable<void> open_panel_app(std::string surface_id, std::string app_id, std::string page_path,
                                     std::optional<std::string> page_name, std::optional<std::string> query,
                                     std::string home) {
    auto opened = co_await prepare_and_open(surface_id, app_id, std::move(page_path), std::move(page_name),
                                            std::move(query));
    // Waiters hear the result before the cleanup or relayout below, so a completion cannot count
    // on the new layout being in place.
    finish_panel_open(surface_id, opened ? PlatformResult{}
                                         : PlatformResult(std::unexpected(platform::PlatformError::platform(
                                               ovapp::to_string(opened.error())))));
    auto services = shell_services();
    if (!opened) {
        ovapp::report_registry_status_error(opened.error());
        // Undoes what show_ovapp_side_panel did ahead of the open: the edge override and, if the
        // home still runs, the aside placed in it.
        set_panel_edge_override(surface_id, kNoPanelEdge);
        if (services->ovapps->find_running_ovapp(home))
            (void)services->ovapps->close_app_surface_for_reason(home, surface_id, "programmatic");
        co_return;
    }
    services->windows->relayout_app_surface(home);
}

// Returns true as soon as the request is accepted. Whether the app really opened is told only
// through the completion.
bool show_ovapp_side_panel(std::string_view home, std::string_view surface_id, const SurfaceTarget& target,
                           std::uint8_t edge, PlatformCompletion completion) {
    // Stores the edge as given, not the effective one, so a request that names no edge also clears
    // an earlier override.
    set_panel_edge_override(surface_id, edge);
    const auto eff = effective_edge(edge, target);
    auto services = shell_services();
    if (services->ovapps->find_running_ovapp(home)) services->ovapps->place_aside_surface(home, surface_id, panel_edge_name(eff), false);
    // The backend already has the surface, so there is nothing to open: both apps are laid out
    // again and the completion succeeds at once.
    if (services->windows->backend_has_surface(surface_id)) {
        services->windows->relayout_app_surface(home);
        services->windows->relayout_app_surface(target.app_id);
        settle(completion, {});
        return true;
    }
    bool start = false;
    {
        const detail::StateRef ref;
        std::lock_guard lock(ref->pending_panels.mutex);
        // The insert succeeds only for the first request. If two calls for "s1" arrive during one
        // open, the first gets start = true and spawns the coroutine; the second gets false and
        // only adds its completion. Both steps share one lock, so finish_panel_open cannot slip in
        // between and miss the completion.
        start = ref->pending_panels.opens.insert(std::string(surface_id)).second;
        if (completion) ref->pending_panels.completions[std::string(surface_id)].push_back(std::move(completion));
    }
    if (start)
        asio::co_spawn(ovapp::shared_runtime(),
                       open_panel_app(std::string(surface_id), target.app_id, target.page_path, target.page_name,
                                      target.query, std::string(home)),
                       asio::detached);
    return true;
}

}  // namespace

// Returns nothing on success and the error text on failure. The panel is given the fixed
// placeholder text; no terminal is started here.
std::optional<std::string> present_terminal_panel(std::string_view surface_id, std::string_view title,
                                                  std::uint8_t edge) {
    auto shown = shell_services()->windows->show_native_panel(surface_id, title, kTerminalPlaceholder, edge);
    if (shown) return std::nullopt;
    return windows::to_string(shown.error());
}

// For a native target, surface_id is not used (the panel goes by target.id) and true means it is
// shown. For a mini-app, true means the request was accepted.
bool show_side_panel(std::string_view home_app_id, std::string_view surface_id, const SurfaceTarget& target,
                     std::uint8_t edge, PlatformCompletion completion) {
    if (!is_ovapp_target(target)) return show_native_side_panel(home_app_id, target, edge, std::move(completion));
    return show_ovapp_side_panel(home_app_id, surface_id, target, edge, std::move(completion));
}

// Works through all its steps even when one fails, and returns the first error. If closing the
// app's windows fails with "A" and the backend close with "B", both are logged and "A" is
// returned.
std::optional<std::string> close_side_panel(std::string_view home_app_id, std::string_view surface_id,
                                            const SurfaceTarget& target) {
    auto services = shell_services();
    std::optional<std::string> error;
    if (is_ovapp_target(target) && services->ovapps->find_running_ovapp(target.app_id)) {
        if (auto closed = services->windows->close_surface_windows_for(target.app_id); !closed) {
            error = to_string(closed.error());
            log::error(kRuntimeLogTarget, "failed to close Windows panel ovapp {}: {}", target.app_id, *error);
        }
    }
    if (auto closed = services->windows->backend_close_surface(surface_id); !closed) {
        const auto text = windows::to_string(closed.error());
        log::warn(kRuntimeLogTarget, "failed to hide Windows panel {}: {}", surface_id, text);
        if (!error) error = text;
    }
    // Cleared whether or not the closes succeeded, and before the home is laid out again.
    set_panel_edge_override(surface_id, kNoPanelEdge);
    if (is_ovapp_target(target)) services->ovapps->raise_app_in_stack(home_app_id);
    services->windows->relayout_app_surface(home_app_id);
    return error;
}

}  // namespace orvane::shell::runtime
