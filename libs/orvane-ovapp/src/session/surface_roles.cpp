// Closing an app's surfaces, moving its main surface between the main area
// and the side panel, focus and the surface queries.
#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/session/app_gateway.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/instance_close.h"
#include "orvane/ovapp/session/ovapps.h"
#include "orvane/ovapp/session/platform_surfaces.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/ovapp/session/surface_layout.h"
#include "orvane/ovapp/session/surface_publish.h"
#include "orvane/ovapp/session/surface_windows.h"
#include "surface_internal.h"

namespace orvane::ovapp {
namespace {

// Returns a copy, so the id no longer depends on the caller's buffer.
std::string trimmed(std::string_view id) { return std::string(base::trim_white_space(id)); }

// The platform side of a close: the surface's registered window record
// (this close announces itself; the record's end disposes of its page for
// `reason`), else the close handler.
void close_surface_on_platform(std::string_view surface_id, std::string_view reason) {
    if (forget_platform_surface(surface_id, reason)) return;
    request_surface_close(surface_id);
}

std::optional<std::string> current_main_of(SurfaceState& state) {
    std::lock_guard lock(state.graph_mutex);
    return state.graph.current_main;
}

// The instance fields a role change overwrites, saved so that a failed change can put them back.
// options.aside is not saved because it follows from the placement.
struct PlacementRecord {
    std::optional<SurfaceRole> placement;
    std::string surface_id;
    bool presented = false;
};

// Puts a placement back unless another change replaced `expected` meanwhile.
void restore_app_placement(OvApp& app, SurfaceRole expected, const PlacementRecord& previous) {
    auto state = app.lock_instance_state();
    // `expected` is the role the mover itself wrote. Any other value belongs to a later change,
    // which must not be overwritten with older data.
    if (state->role_lock != expected) return;
    state->role_lock = previous.placement;
    state->options.surface_id = previous.surface_id;
    state->options.aside = previous.placement == SurfaceRole::Aside;
    state->surface_presented = previous.presented;
}

template <class Read>
auto read_graph(const OvApp& app, Read read) {
    // `read` runs with graph_mutex held, so it should be short and return a value rather than a
    // pointer into the graph, which may change as soon as the lock is gone.
    auto state = primary_surface_state(app);
    std::lock_guard lock(state->graph_mutex);
    return read(state->graph);
}

}  // namespace

// ---- closing ------------------------------------------------------------------------

std::expected<void, OvAppError> close_app_surface(OvApp& app, std::string_view surface_id, std::string_view reason) {
    const auto id = trimmed(surface_id);
    if (id.empty()) return std::unexpected(OvAppError::invalid_parameter("surface id must not be empty"));
    auto state = primary_surface_state(app);
    // The instance lock ends with this statement, before graph_mutex is taken. A surface counts as
    // known if either the app's own entries or the graph has it, since one can hold an id that the
    // other lacks.
    bool known = app.lock_instance_state()->opened_surfaces.contains(id);
    bool root = false;
    {
        std::lock_guard lock(state->graph_mutex);
        known = known || has_surface(state->graph, id);
        root = is_stable_root(state->graph, id);
    }
    // An unknown id is reported as success, so closing the same surface twice gives no error the
    // second time.
    if (!known) return {};
    if (root)
        return std::unexpected(OvAppError::surface_role_locked(fmt::format("root main surface '{}' cannot be closed", id)));
    close_surface_on_platform(id, reason);
    auto outcome = finish_surface_close(*state, id, reason);
    auto removed = std::move(outcome.removed);
    // The graph may remove more surfaces than the one asked for, or not list it at all when only
    // opened_surfaces knew it. Adding the id makes sure its entry is dropped in that case too.
    if (std::ranges::find(removed, id) == removed.end()) removed.push_back(id);
    for (const auto& gone : removed) {
        // A removed surface may have been opened by another app. If closing a also takes b away
        // and this app has no entry for b, the running apps are searched for its owner and the
        // entry is dropped there.
        if (forget_surface_entry(app, gone)) continue;
        if (auto owner = find_surface_owner_app(gone)) {
            if (auto other = lookup_ovapp(*owner)) forget_surface_entry(*other, gone);
        }
    }
    return {};
}

std::expected<void, OvAppError> close_app_surface(OvApp& app, std::string_view surface_id, SurfaceCloseReason reason) {
    return close_app_surface(app, surface_id, surface_close_reason_name(reason));
}

void close_app_surface_with_reason(OvApp& app, std::string_view surface_id, std::string_view reason) {
    const auto id = trimmed(surface_id);
    // An empty id and the stable root are ignored without an error, unlike in close_app_surface.
    // The platform window is not told to close from here; only the app's entry and the graph are
    // handled.
    if (id.empty() || is_stable_root_main(app, id)) return;
    forget_surface_entry(app, id);
    (void)finish_surface_close(*primary_surface_state(app), id, reason);
}

void close_app_surface_by_user(OvApp& app, std::string_view surface_id) {
    close_app_surface_with_reason(app, surface_id, "user");
}

void close_app_surface_programmatic(OvApp& app, std::string_view surface_id) {
    (void)finish_surface_close(*primary_surface_state(app), trimmed(surface_id), "programmatic");
}

// Joins the graph close to a publication. The close raises the main-changed flag, which keeps
// report_main_change silent; it is lowered again before publishing so that the new main is
// reported. If main a closes and b takes over, other publications in between report nothing, and
// this one reports b.
SurfaceCloseOutcome finish_surface_close(SurfaceState& state, std::string_view surface_id, std::string_view reason) {
    const auto before = current_main_of(state);
    auto outcome = close_app_main_surface(state, surface_id, reason);
    if (current_main_of(state) != before) set_main_changed(state, false);
    publish_app_surfaces(state);
    return outcome;
}

// Changes only the graph and leaves publishing to the caller. If the current main changed, it
// returns with the main-changed flag raised, and main changes go unreported until someone lowers
// it.
SurfaceCloseOutcome close_app_main_surface(SurfaceState& state, std::string_view surface_id, std::string_view reason) {
    SurfaceCloseOutcome outcome;
    bool main_changed = false;
    {
        std::lock_guard lock(state.graph_mutex);
        const auto before = state.graph.current_main;
        outcome = close_main_surface(state.graph, surface_id);
        // Compared under the same lock as the close, so a change of main made by another thread is
        // not taken for this one's.
        main_changed = state.graph.current_main != before;
    }
    if (main_changed) set_main_changed(state, true);
    // The notifications go out after graph_mutex is released, so a listener may read the graph.
    // Every removed id is announced, not just the requested one.
    if (outcome.tag == SurfaceCloseOutcome::Tag::Closed) {
        for (const auto& id : outcome.removed) notify_surface_closed(id, std::string(reason));
    }
    return outcome;
}

SurfaceCloseOutcome close_app_main_surface_by_id(const OvApp& app, std::string_view surface_id,
                                                 std::string_view reason) {
    const auto id = trimmed(surface_id);
    if (id.empty()) return SurfaceCloseOutcome{SurfaceCloseOutcome::Tag::NotFound, {}, id};
    return close_app_main_surface(*primary_surface_state(app), id, reason);
}

// ---- role changes ---------------------------------------------------------------------

std::expected<void, OvAppError> move_main_to_aside(const std::shared_ptr<OvApp>& app,
                                                   std::optional<std::string_view> edge_word) {
    // Works in four steps: check that the app is a main, write the new placement into the instance
    // state, move the surface in the graph, then publish and update the app stack. A failure in
    // the graph step undoes the placement.
    const auto& app_id = app->app_id();
    const auto not_main = OvAppError::invalid_parameter(fmt::format("ovapp '{}' is not open as a main", app_id));
    if (app->lock_instance_state()->role_lock != SurfaceRole::Main) return std::unexpected(not_main);
    auto state = primary_surface_state(*app);
    {
        std::lock_guard lock(state->graph_mutex);
        // Role code 0 is a main surface and 1 an aside, as the other uses in this code show.
        if (surface_role_of(state->graph, app_id) != 0) return std::unexpected(not_main);
        if (is_stable_root(state->graph, app_id))
            return std::unexpected(OvAppError::surface_role_locked("the stable root main surface cannot change role"));
    }

    PlacementRecord previous;
    {
        // Saving and overwriting happen under one lock, so no other change can slip in between and
        // be lost on a restore.
        auto locked = app->lock_instance_state();
        previous = {locked->role_lock, locked->options.surface_id, locked->surface_presented};
        locked->options.surface_id = app_id;
        locked->options.aside = true;
        locked->role_lock = SurfaceRole::Aside;
        locked->surface_presented = true;
    }
    // Called with graph_mutex held, and it then locks the instance state. Code elsewhere must
    // therefore not take graph_mutex while holding the instance lock, or the two could deadlock.
    const auto fail = [&] {
        restore_app_placement(*app, SurfaceRole::Aside, previous);
        return std::unexpected(OvAppError::invalid_parameter(fmt::format("surface '{}' is no longer a main", app_id)));
    };

    std::optional<std::string> new_main_app;
    {
        std::lock_guard lock(state->graph_mutex);
        auto& graph = state->graph;
        const auto* found = find_surface_node(graph, app_id);
        // Checked again because graph_mutex was free since the first check, and the surface may
        // have been closed or moved in that time.
        if (!found || found->role != SurfaceNodeRole::Main || is_stable_root(graph, app_id) ||
            !is_ovapp_content(found->content))
            return fail();
        // `found` points into the graph, so the node is copied, and the title read, before
        // close_main_surface removes the original.
        SurfaceNode node = *found;
        node.role = SurfaceNodeRole::Aside;
        // A given word decides the edge. Otherwise the aside joins the edge the side panel already
        // uses, and with no panel it goes to the right.
        node.edge = edge_word ? aside_edge_from_word(*edge_word) : side_panel_edge(graph).value_or(SurfaceEdge::Right);
        const auto title = surface_title(graph, app_id).value_or(std::string());
        (void)close_main_surface(graph, app_id);
        const auto placement = place_window_surface(graph, node);
        // The placement may come back under another id, which counts as a failure here: the main
        // surface is installed again from the saved node, content and title before the instance
        // state is restored.
        if (placement.id != app_id) {
            install_main_surface(graph, node, node.content, title);
            return fail();
        }
        (void)set_surface_record_string(graph, app_id, title);
        // Taking this main away can bring another one forward. Its app id is copied under the lock
        // because it is needed after the lock is released.
        if (graph.current_main) {
            if (const auto* main = find_surface_node(graph, *graph.current_main); main && is_ovapp_content(main->content))
                new_main_app = main->content.text;
        }
    }
    // The flag has to be down before publishing, otherwise report_main_change would return early
    // and the new main would not be reported.
    set_main_changed(*state, false);
    publish_app_surfaces(*state);
    if (auto manager = ovapps_manager()) {
        // The moved app leaves the stack, and the new main's app is removed before it is pushed so
        // that it does not appear twice. A stack of b, c, a with a moved and b as the new main
        // ends as c, b.
        ovapp_stack_remove(*manager, app_id);
        if (new_main_app) {
            ovapp_stack_remove(*manager, *new_main_app);
            (void)ovapp_stack_push(*manager, *new_main_app);
        }
    }
    if (new_main_app) invoke_surface_hook(*new_main_app);
    return {};
}

std::expected<void, OvAppError> move_main_to_aside_guarded(const std::shared_ptr<OvApp>& app,
                                                           std::optional<std::string_view> edge_word) {
    // Does not wait: if the app is being opened or moved, the caller gets a conflict at once. The
    // guard lives until the return, so it covers the whole move. move_main_to_aside does not take
    // this lock itself.
    std::unique_lock guard(app->move_lock(), std::try_to_lock);
    if (!guard.owns_lock())
        return std::unexpected(
            OvAppError::surface_conflict(fmt::format("ovapp '{}' is being opened or moved", app->app_id())));
    return move_main_to_aside(app, edge_word);
}

std::expected<void, OvAppError> move_aside_to_main(const std::shared_ptr<OvApp>& app) {
    const auto& app_id = app->app_id();
    auto state = primary_surface_state(*app);
    const auto aside_id = ovapp_current_surface_id(*app);
    bool is_aside = false;
    // Without a current surface is_aside stays false and the function returns, so later uses of
    // *aside_id have a value.
    if (aside_id) {
        std::lock_guard lock(state->graph_mutex);
        is_aside = surface_role_of(state->graph, *aside_id) == 1;
    }
    if (!is_aside)
        return std::unexpected(
            OvAppError::invalid_parameter(fmt::format("ovapp '{}' is not open as an aside", app_id)));

    PlacementRecord previous;
    {
        // Mirrors the placement written by move_main_to_aside: the surface id is emptied, and the
        // surface counts as not presented.
        auto locked = app->lock_instance_state();
        previous = {locked->role_lock, locked->options.surface_id, locked->surface_presented};
        locked->options.surface_id.clear();
        locked->options.aside = false;
        locked->role_lock = SurfaceRole::Main;
        locked->surface_presented = false;
    }
    // Must be read before the raise and the hook below, which can change the active page. It tells
    // which app was in front and has to be told that it is hidden.
    const auto active = active_page_location();
    raise_ovapp_in_stack(app_id);
    invoke_surface_hook(app_id);

    // Node and content are prepared before graph_mutex is locked and are used only if the aside is
    // still there.
    auto node = primary_surface_entry(*app);
    auto content = SurfaceContent::ovapp(app_id);
    bool moved = false;
    {
        std::lock_guard lock(state->graph_mutex);
        // The aside may have been closed or moved since the first check. The old surface is
        // removed and the new main installed under one lock, so no reader sees the app with
        // neither.
        if (surface_role_of(state->graph, *aside_id) == 1) {
            const auto closed = close_main_surface(state->graph, *aside_id);
            if (closed.tag != SurfaceCloseOutcome::Tag::NotFound) {
                install_main_surface(state->graph, std::move(node), std::move(content), ovapp_display_name(*app));
                moved = true;
            }
        }
    }
    if (!moved) {
        // Main is the role written above; if someone has changed it since, their placement is
        // kept.
        restore_app_placement(*app, SurfaceRole::Main, previous);
        return std::unexpected(
            OvAppError::invalid_parameter(fmt::format("surface '{}' is no longer an aside", *aside_id)));
    }
    // An aside that used the app id itself is not announced as closed, since the app goes on as a
    // main. Another id is gone for good, and its listeners are told.
    if (*aside_id != app_id) notify_surface_closed(*aside_id, "user");
    set_main_changed(*state, false);
    publish_app_surfaces(*state);
    // An empty app id means there was no active page. The app does not get a hide event for itself
    // when it was already in front.
    if (!active.app_id.empty() && active.app_id != app_id) {
        if (auto other = lookup_ovapp(active.app_id)) {
            (void)dispatch_app_service_event(other, AppServiceEventKind::Hide,
                                             app_service_event_json(true, AppServiceReason::SwitchAway));
        }
    }
    return {};
}

// ---- focus ----------------------------------------------------------------------------

bool activate_app_main_surface(const OvApp& app, std::string_view surface_id) {
    const auto id = trimmed(surface_id);
    if (id.empty()) return false;
    auto state = primary_surface_state(app);
    bool changed = false;
    std::optional<std::string> shown_app;
    {
        std::lock_guard lock(state->graph_mutex);
        changed = activate_window_main(state->graph, id);
        // Read under the same lock as the activation, so the app raised later is the one whose
        // surface was activated.
        if (const auto* node = find_surface_node(state->graph, id); node && is_ovapp_content(node->content))
            shown_app = node->content.text;
    }
    // Nothing is published and the stack is left alone when the activation had no effect.
    if (!changed) return false;
    set_main_changed(*state, false);
    publish_app_surfaces(*state);
    if (shown_app) raise_ovapp_in_stack(*shown_app);
    return true;
}

void focus_app_surface(const OvApp& app, std::string_view surface_id) {
    const auto id = trimmed(surface_id);
    if (id.empty()) return;
    auto state = primary_surface_state(app);
    {
        std::lock_guard lock(state->graph_mutex);
        auto& graph = state->graph;
        if (!has_surface(graph, id)) return;
        // A known surface that cannot take the focus clears it instead of leaving it on the old
        // one. Once the surface is known, a publication follows even if the focus did not change;
        // an unknown id changes nothing.
        if (can_focus(graph, id)) {
            focus_surface(graph, id);
        } else if (graph.focused) {
            graph.focused.reset();
        }
    }
    publish_app_surfaces(*state);
}

bool clear_app_surface_focus(const OvApp& app) {
    auto state = primary_surface_state(app);
    bool held = false;
    {
        std::lock_guard lock(state->graph_mutex);
        held = clear_focused_layer(state->graph);
    }
    // Published only if a focus was really cleared, so repeated calls cost no new revision.
    if (held) publish_app_surfaces(*state);
    return held;
}

// A layer's focus is its maximised lane.
bool set_focused_layer(const OvApp& app, std::string_view layer_word, bool focus) {
    const auto layer = content_layer_of(layer_word);
    // An unknown layer word gives false, the same answer as a layer that was already in the wanted
    // state.
    if (!layer) return false;
    auto state = primary_surface_state(app);
    bool changed = false;
    {
        std::lock_guard lock(state->graph_mutex);
        changed = surface::set_aside_layer_maximized(state->graph, *layer, focus);
    }
    if (changed) publish_app_surfaces(*state);
    return changed;
}

bool is_focused_layer(const OvApp& app, std::string_view layer_word) {
    const auto layer = content_layer_of(layer_word);
    // Also needed for the comparison: with no maximised layer, an unknown word would otherwise
    // compare as two empty values and count as focused.
    if (!layer) return false;
    return read_graph(app, [&](const SurfaceGraph& graph) { return graph.maximized_layer == layer; });
}

void set_layer_suppressed(const OvApp& app, std::string_view layer_word, bool suppressed) {
    const auto layer = content_layer_of(layer_word);
    if (!layer) return;
    auto state = primary_surface_state(app);
    bool changed = false;
    {
        std::lock_guard lock(state->graph_mutex);
        // Picks the overload that takes the graph, so this is not a recursive call. The
        // publication below then works out whether the current main lies in a suppressed layer and
        // hides or shows its app.
        changed = set_layer_suppressed(state->graph, *layer, suppressed);
    }
    if (changed) publish_app_surfaces(*state);
}

// ---- queries --------------------------------------------------------------------------

bool app_has_surface(const OvApp& app, std::string_view surface_id) {
    return read_graph(app, [&](const SurfaceGraph& graph) { return has_surface(graph, surface_id); });
}

bool is_stable_root_main(const OvApp& app, std::string_view surface_id) {
    return read_graph(app, [&](const SurfaceGraph& graph) { return is_stable_root(graph, surface_id); });
}

std::uint8_t app_surface_role(const OvApp& app, std::string_view surface_id) {
    const auto id = trimmed(surface_id);
    // An empty id gets 3, without a look at the graph.
    if (id.empty()) return 3;
    return read_graph(app, [&](const SurfaceGraph& graph) { return surface_role_of(graph, id); });
}

std::optional<SurfaceContent> find_app_surface(const OvApp& app, std::string_view surface_id) {
    const auto id = trimmed(surface_id);
    // The return type is spelled out because the branches return different types. The content is
    // copied under the lock, and asides and floats count as not found.
    return read_graph(app, [&](const SurfaceGraph& graph) -> std::optional<SurfaceContent> {
        const auto* node = find_surface_node(graph, id);
        if (!node || node->role != SurfaceNodeRole::Main) return std::nullopt;
        return node->content;
    });
}

std::uint8_t app_surface_visibility(const OvApp& app, std::string_view surface_id) {
    const auto id = trimmed(surface_id);
    if (id.empty()) return kSurfaceUnknown;
    return read_graph(app, [&](const SurfaceGraph& graph) {
        const auto* node = find_surface_node(graph, id);
        if (!node) return kSurfaceUnknown;
        // Only the current main is visible: with mains a and b and b current, a is not visible.
        // Asides and floats go by their own hidden flag, so an aside in a collapsed lane can still
        // count as visible.
        if (node->role == SurfaceNodeRole::Main) return graph.current_main == id ? kSurfaceVisible : kSurfaceNotVisible;
        return node->hidden ? kSurfaceNotVisible : kSurfaceVisible;
    });
}

std::optional<std::string> declared_native_name(const OvApp& app, std::string_view surface_id) {
    auto state = primary_surface_state(app);
    // Looks at the declarations and not at the graph, so a surface can be found here before it is
    // opened. The list has its own mutex, and the first match wins.
    std::lock_guard lock(state->declared_mutex);
    for (const auto& declared : state->declared) {
        if (declared.id == surface_id && declared.content_kind == "native") return declared.content_name;
    }
    return std::nullopt;
}

bool app_surface_not_shown(const OvApp& app) {
    // An app without a current surface is judged by its main surface id.
    const auto surface = ovapp_current_surface_id(app).value_or(app_main_surface_id(app.app_id()));
    auto state = primary_surface_state(app);
    std::lock_guard lock(state->graph_mutex);
    const auto& graph = state->graph;
    // A surface that cannot take the focus counts as not shown, whatever its role. Past this check
    // a main must be the shown main, while an aside needs nothing more.
    if (!can_focus(graph, surface)) return true;
    switch (surface_role_of(graph, surface)) {
        case 0: return shown_main_of(graph) != surface;
        case 1: return false;
        default: return true;  // floats are not placed in the window's layout
    }
}

LayoutSizeGuard lock_layout_size_state() {
    const detail::SessionStateRef owned;
    // The lock moves into the returned guard and stays held for as long as the caller keeps it, so
    // the guard should be short-lived.
    return {std::unique_lock(owned->layout_sizes.mutex), owned->layout_sizes.state};
}

std::optional<std::string> find_surface_owner_app(std::string_view surface_id) {
    const std::string id(surface_id);
    // The apps are locked one at a time, never two together. The answer can be out of date once it
    // is returned, so callers look the app up again and allow for it being gone.
    for (const auto& app : running_ovapps()) {
        if (app->lock_instance_state()->opened_surfaces.contains(id)) return app->app_id();
    }
    return std::nullopt;
}

}  // namespace orvane::ovapp
