/*
 * Publishes a surface graph to the platform as one numbered presentation. publish_app_surfaces
 * takes the snapshot and its revision under graph_mutex, then offers it to the process-wide
 * platform layer, which refuses a revision older than the last one taken for the same app id. A
 * presentation that is taken becomes window commands and then goes to the installed presenter.
 * Suppression and main-change handling follow for a refused one too. Mutexes locked here are
 * released before a handler is called.
 */
#include "orvane/ovapp/session/surface_publish.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include <asio/strand.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "orvane/log/logging.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/page_navigation.h"
#include "orvane/ovapp/session/platform_surfaces.h"
#include "orvane/ovapp/session/surface_windows.h"
#include "surface_internal.h"
#include "session/process_state.h"
#include "common/spawn.h"

namespace orvane::ovapp {

namespace {

constexpr std::string_view kSurfaceLogTarget = "orvane_platform::windows::surface";


std::string optional_text(const std::optional<std::string>& id) { return id ? *id : std::string("none"); }

// The registered surface windows follow a presentation the layer took; the
// focused surface is the selected one.
void apply_to_windows(const surface::SurfacePresentation& presentation, const std::optional<std::string>& focused) {
    const auto windows = surface_window_records();
    const auto docked = on_screen_aside_ids(presentation);
    if (log::enabled(log::Level::Info)) {
        std::vector<std::string> asides;
        for (const auto& aside : presentation.asides) asides.push_back(aside.id);
        log::info(kSurfaceLogTarget, "windows surface layout: main={} asides={} on_screen={} floats={} class={}",
                  optional_text(presentation.current_main), fmt::join(asides, ","), fmt::join(docked, ","),
                  presentation.floats.size(), std::to_underlying(presentation.size_class));
    }
    // Fetched once, so the window commands and the closing panel command of one pass go to the
    // same handler. Without a sink the loop sends nothing, but the floats are still followed
    // below.
    auto sink = installed_handler(&detail::SessionInstalled::surface_window_command_sink);
    const auto ids = shown_surface_ids(presentation);
    // A record not shown stays: hidden floats keep theirs to be shown again,
    // and closes end records themselves.
    for (const auto& [surface_id, record] : windows) {
        if (!sink || std::ranges::find(ids, surface_id) == ids.end()) continue;
        // An aside whose lane is collapsed or not shown matches none of the branches that set a
        // kind, so its command goes out with the default kind.
        SurfaceWindowCommand command{
            .window_key = record.webtag, .surface_id = surface_id, .revision = presentation.revision};
        const bool is_focused = focused == surface_id;
        // With main_ids {a, b}, current main b and focus on b, a gets Background and b gets Main
        // with selected set. If the focus sits on an aside instead, b is still Main but not
        // selected.
        if (std::ranges::find(presentation.main_ids, surface_id) != presentation.main_ids.end()) {
            const bool current = presentation.current_main == surface_id;
            command.kind = current ? SurfaceWindowCommand::Kind::Main : SurfaceWindowCommand::Kind::Background;
            command.selected = current && is_focused;
        }
        // Edge and width are filled in only for an aside that is on screen.
        for (const auto& aside : presentation.asides) {
            if (aside.id != surface_id || std::ranges::find(docked, surface_id) == docked.end()) continue;
            command.kind = SurfaceWindowCommand::Kind::Aside;
            command.edge = edge_code(aside.edge);
            command.width = aside.width;
            command.selected = is_focused;
        }
        // Runs last, so a match here wins over a kind chosen above.
        for (const auto& floating : presentation.floats)
            if (floating.id == surface_id) command.kind = SurfaceWindowCommand::Kind::Float;
        (*sink)(command);
    }
    std::vector<std::string> floats;
    for (const auto& floating : presentation.floats) floats.push_back(floating.id);
    follow_published_floats(floats);
    if (sink) {
        // Sent after the window commands, even when no aside is docked. Its surface_id is the
        // active aside of the first open lane: with lanes x (collapsed), y and z, the active one
        // of y is taken. It stays empty when no open lane has an active aside.
        SurfaceWindowCommand panel{.kind = SurfaceWindowCommand::Kind::AsidePanel, .revision = presentation.revision};
        panel.asides = docked;
        for (const auto& lane : presentation.lanes)
            if (lane.shown && !lane.collapsed && lane.active && panel.surface_id.empty()) panel.surface_id = *lane.active;
        (*sink)(panel);
    }
}

// Gives the app id by value, so it stays valid once graph_mutex is released. Content that is not
// an app gives nullopt, and such a surface causes no hide or show.
std::optional<std::string> app_of_surface(SurfaceState& state, const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    std::lock_guard lock(state.graph_mutex);
    const auto* node = find_surface_node(state.graph, *id);
    if (!node || !is_ovapp_content(node->content)) return std::nullopt;
    return node->content.text;
}

// The list is taken by value because the coroutine runs detached, after the caller's own list is
// gone. Session state and page are looked up when it runs, not when the change was found; an app
// that has ended or has no page by then is skipped.
asio::awaitable<void> app_shown_changes(std::vector<std::pair<std::string, bool>> changes) {
    for (const auto& [app_id, visible] : changes) {
        auto app = lookup_ovapp(app_id);
        if (!app) continue;
        const auto state = app->session_state();
        if (state != SessionState::Opening && state != SessionState::Opened && state != SessionState::Restarting)
            continue;
        auto page = current_page_instance(*app);
        if (!page || !*page) continue;
        apply_page_view_change(**page, visible ? PageViewChange::Shown : PageViewChange::Hidden);
    }
    co_return;
}

// Hides and shows reach the apps in the order they were found: two tasks on
// the multi-threaded runtime could otherwise let a restore run before the
// suppression it undoes, leaving the app hidden.
asio::any_io_executor shown_changes_strand() {
    const detail::SessionStateRef state;
    auto& held = state->shown_changes;
    // Without the lock two first callers could each make a strand, and the order would be lost.
    // Copies of a strand share its queue, so returning one by value keeps the order.
    std::lock_guard lock(held.mutex);
    if (!held.strand) held.strand.emplace(asio::make_strand(shared_runtime()));
    return *held.strand;
}

// A suppressed or restored main surface hides or shows its app; the current
// main is suppressed while its layer is collapsed.
void apply_suppression_change(SurfaceState& state, const surface::SurfacePresentation& presentation,
                              bool main_suppressed) {
    std::optional<std::string> now_suppressed;
    if (main_suppressed) now_suppressed = presentation.current_main;
    std::optional<std::string> restored;
    {
        std::lock_guard lock(state.suppressed_mutex);
        // Publications that leave the suppressed surface as it was stop here, so a hide is not
        // sent again each time.
        if (state.suppressed_surface == now_suppressed) return;
        const auto& recorded = state.suppressed_surface;
        // Example: main m collapses, so m is recorded and its app hidden; when m is still the main
        // and its layer opens, m is restored and shown. If the main became n meanwhile, the record
        // is only cleared. The value must be copied before the assignment below, since `recorded`
        // refers to the field being overwritten.
        if (recorded && presentation.current_main == recorded && !main_suppressed) restored = recorded;
        state.suppressed_surface = now_suppressed;
    }
    // A suppression needs main_suppressed true and a restore needs it false, so one call queues at
    // most one change.
    std::vector<std::pair<std::string, bool>> changes;
    if (auto app = app_of_surface(state, now_suppressed)) changes.emplace_back(std::move(*app), false);
    if (auto app = app_of_surface(state, restored)) changes.emplace_back(std::move(*app), true);
    if (!changes.empty()) detail::spawn_detached(shown_changes_strand(), app_shown_changes(std::move(changes)));
}

// Reports a changed main surface unless a close flagged it.
void report_main_change(SurfaceState& state, const surface::SurfacePresentation& presentation) {
    {
        std::lock_guard lock(state.main_changed_mutex);
        // Leaving early keeps reported_main as it was, so the first publication after the flag is
        // lowered still sees the difference and reports it.
        if (state.main_changed) return;
    }
    std::optional<std::string> previous;
    {
        std::lock_guard lock(state.reported_main_mutex);
        // Compare and exchange share one lock, so two publications with the same new main report
        // it once.
        if (state.reported_main == presentation.current_main) return;
        previous = std::exchange(state.reported_main, presentation.current_main);
    }
    const auto ids = shown_surface_ids(presentation);
    // A previous main that left the presentation is passed as empty. Going from a to b gives (a,
    // b) while a remains in the background, but (none, b) once a is closed.
    if (previous && std::ranges::find(ids, *previous) == ids.end()) previous.reset();
    if (auto handler = installed_handler(&detail::SessionInstalled::main_surface_change)) (*handler)(previous, presentation.current_main);
}

}  // namespace

// An aside counts only if some lane lists it and that lane is shown and not collapsed. The order
// is that of the presentation's asides.
std::vector<std::string> on_screen_aside_ids(const surface::SurfacePresentation& presentation) {
    std::vector<std::string> out;
    for (const auto& aside : presentation.asides) {
        const bool in_shown_lane = std::ranges::any_of(presentation.lanes, [&](const surface::AsideLane& lane) {
            return lane.shown && !lane.collapsed && std::ranges::find(lane.ids, aside.id) != lane.ids.end();
        });
        if (in_shown_lane) out.push_back(aside.id);
    }
    return out;
}

// Includes background mains and the asides of collapsed lanes, so it is wider than what is on
// screen.
std::vector<std::string> shown_surface_ids(const surface::SurfacePresentation& presentation) {
    auto out = presentation.main_ids;
    for (const auto& aside : presentation.asides) out.push_back(aside.id);
    for (const auto& floating : presentation.floats) out.push_back(floating.id);
    return out;
}

std::optional<surface::SurfacePresentation> held_surface_presentation() {
    const detail::SessionStateRef owned;
    auto& layer = owned->platform_layer;
    std::lock_guard lock(layer.mutex);
    return layer.held;
}

void install_surface_presenter(SurfacePresenter presenter) {
    install_handler(&detail::SessionInstalled::surface_presenter, std::move(presenter));
}

void install_surface_window_command_sink(SurfaceWindowCommandSink sink) {
    install_handler(&detail::SessionInstalled::surface_window_command_sink, std::move(sink));
}

bool install_main_surface_change_handler(MainSurfaceChangeHandler handler) {
    // report_main_change calls whatever is installed, so an empty function must not take the slot.
    if (!handler) return false;
    return install_handler_if_empty(&detail::SessionInstalled::main_surface_change, std::move(handler));
}

bool offer_platform_presentation(std::string_view app_id, const surface::SurfacePresentation& presentation) {
    const detail::SessionStateRef owned;
    auto& layer = owned->platform_layer;
    std::lock_guard lock(layer.mutex);
    const auto last = layer.accepted.find(app_id);
    // With 7 as the last revision, 6 is refused while 7 and 8 are taken. Revision 0 is taken
    // whatever came before and becomes the new mark, so the next revision passes as well.
    if (last != layer.accepted.end() && presentation.revision != 0 && presentation.revision < last->second)
        return false;
    if (last == layer.accepted.end()) layer.accepted.emplace(std::string(app_id), presentation.revision);
    else last->second = presentation.revision;
    // One slot for all app ids: it holds the latest presentation accepted from any of them.
    layer.held = presentation;
    return true;
}

void publish_app_surfaces(SurfaceState& state) {
    surface::SurfacePresentation presentation;
    std::optional<std::string> focused;
    bool main_suppressed = false;
    {
        std::lock_guard lock(state.graph_mutex);
        const auto& graph = state.graph;
        presentation = surface::build_surface_presentation(graph);
        // Numbered under the same lock as the snapshot, so a higher revision means a later graph.
        // If 5 and 6 are built on two threads and 6 is offered first, 5 is refused and the windows
        // do not step back.
        presentation.revision = ++state.graph.presentation_revision;
        focused = graph.focused;
        if (presentation.current_main) {
            if (const auto* main = find_surface_node(graph, *presentation.current_main))
                main_suppressed = layer_is_suppressed(graph, node_layer(*main));
        }
    }
    if (offer_platform_presentation(state.surface_id, presentation)) {
        apply_to_windows(presentation, focused);
        if (auto presenter = installed_handler(&detail::SessionInstalled::surface_presenter)) (*presenter)(presentation);
    }
    apply_suppression_change(state, presentation, main_suppressed);
    report_main_change(state, presentation);
}

}  // namespace orvane::ovapp
