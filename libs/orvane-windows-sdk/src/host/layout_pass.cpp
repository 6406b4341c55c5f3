/*
 * Turns the placement wishes of the attached surfaces into a window layout and applies it to the
 * window's web views. A pass places the owner's view and the view of each slot, works out from the
 * placements which views should be visible or covered, reconciles that with the recorded state,
 * and only then raises overlays. The visibility and cover records outlive a pass, so the reconcile
 * step touches only views that differ from them. Placement belongs on the window's thread:
 * run_window_layout_pass and run_window_layout post the work there when called from another one.
 */
#include "host/layout_pass.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <ostrel/winsys/window_system.h>

#include <orvane/windows/contract_registries.h>

#include "host/chrome_frame.h"
#include "surfaces/group_main.h"
#include "host/host_window.h"
#include "host/native_view_host.h"
#include "orvane/log/logging.h"
#include "orvane/webview/command_bridge.h"
#include "orvane/webview/session.h"
#include "orvane/windows/chrome/overlay_sync.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/surface_layout.h"
#include "host/placement.h"
#include "host/refresh_bar.h"
#include "host/surface_registries.h"
#include "host/visibility_worker.h"
#include "host/window_host.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using namespace std::chrono_literals;

constexpr auto kMarshalledPassLimit = 5s;

bool retiring(WindowHandle window) { return !HostNativeViewHost().is_parent_usable(window); }

// An id with no presented surface counts as no overlay.
bool is_webview_overlay(std::string_view surface_id) {
    const auto s = presented_surface(surface_id);
    return s && s->overlay;
}

bool is_native_overlay(std::string_view surface_id) {
    const auto s = presented_native_surface(surface_id);
    return s && s->overlay;
}

using TextSet = std::set<std::string, std::less<>>;

// One web view's wanted state beside its recorded one. Shown means visible and not covered, so a
// covered view keeps its visible record although it is off screen.
struct VisibilityChange {
    std::string webtag;
    std::shared_ptr<webview::WebViewSession> view;
    bool wanted_visible = false;
    bool wanted_covered = false;
    bool wanted_shown = false;
    bool recorded_shown = false;
};

// The records are written only after the web view call has succeeded. When shown does not change,
// as when a hidden view becomes visible but covered, no call is made and only the records move.
void apply_visibility_change(const VisibilityChange& c) {
    if (c.wanted_shown != c.recorded_shown) {
        auto shown = webview::set_webview_visible(c.view->address(), c.wanted_shown);
        if (!shown) {
            log::debug(kWindowHostTarget, "failed to {} Windows WebView during visibility reconcile for {}: {}",
                       c.wanted_shown ? "show" : "hide", c.webtag, to_string(shown.error()));
            return;  // the next pass finds the old recorded state and tries again
        }
        // The result is dropped on purpose of control flow: a failed notification does not keep
        // the new state from being recorded.
        if (c.wanted_shown) (void)webview::notify_webview_parent_moved(c.view->address());
    }
    set_covered(c.webtag, c.wanted_covered);
    set_surface_visibility(c.webtag, c.wanted_visible);
}

// Every hide of the pass happens before any show.
void reconcile_visibility(WindowHandle window, const TextSet& visible, const TextSet& covered) {
    std::vector<VisibilityChange> hides, shows;
    for (const auto& webtag : webview::list_webview_keys()) {
        // The key list is not limited to one window, so views belonging to others are left to
        // their own passes.
        if (window_for_key(webtag) != window) continue;
        auto view = webview::find_webview(webtag);
        if (!view) continue;
        VisibilityChange c{webtag, std::move(view)};
        c.wanted_visible = visible.contains(webtag);
        // Cover counts only for a view that is wanted visible; a webtag found in the covered set
        // alone is treated as plainly hidden.
        c.wanted_covered = c.wanted_visible && covered.contains(webtag);
        c.wanted_shown = c.wanted_visible && !c.wanted_covered;
        // A view without a record counts as hidden, so its first appearance among the visible ones
        // leads to a real show call.
        const bool recorded_visible = surface_visibility_recorded(webtag).value_or(false);
        const bool recorded_covered = is_covered(webtag);
        c.recorded_shown = recorded_visible && !recorded_covered;
        // Only a change from not shown to shown goes into the shows list. Everything else,
        // including changes that touch just the records, is applied with the hides.
        if (recorded_visible == c.wanted_visible && recorded_covered == c.wanted_covered &&
            c.recorded_shown == c.wanted_shown)
            continue;
        (c.wanted_shown && !c.recorded_shown ? shows : hides).push_back(std::move(c));
    }
    for (const auto& c : hides) apply_visibility_change(c);
    for (const auto& c : shows) apply_visibility_change(c);
}

// Goes through the overlays in placement order. One that is gone or fails to raise does not stop
// the ones after it.
void raise_overlays(const std::vector<std::string>& overlays) {
    for (const auto& webtag : overlays) {
        auto view = webview::find_webview(webtag);
        if (!view) continue;
        if (auto raised = webview::webview_show(view->address()); !raised)
            log::debug(kWindowHostTarget, "failed to raise Windows overlay WebView {}: {}", webtag,
                       to_string(raised.error()));
    }
}

// The pass itself, on the window's thread at its DPI scale.
void layout_pass_here(const MessageWindow& message) {
    const auto hwnd = message.handle();
    const auto window = to_handle(hwnd);
    const auto& owner = message.owner_key;
    // A window without an owner has nothing to lay out, so the pass ends here once its overlays
    // are synced away.
    if (!owner) {
        chrome::sync_window_overlays(message.host, std::nullopt);  // removes them
        return;
    }
    follow_shown_title(message);

    // Without a layout the pass still goes on: only the owner's view is placed and wanted visible,
    // so other views of this window that are recorded as shown get hidden.
    const auto layout = build_window_layout(*owner, message.client);
    // The window's web views are placed on what the message read and this layout.
    const auto frame =
        placement_frame(message, layout ? std::make_shared<const chrome::WindowLayout>(*layout) : nullptr);
    sync_webview_into_window(frame, *owner);

    // `placed` keeps each webtag that has a slot, while `visible` can lose entries to an overlay
    // below. The search for left-out surfaces therefore has to test `placed`.
    TextSet placed, visible, covered;
    std::vector<std::string> overlays;
    bool any_keeps_below = false;
    if (layout) {
        for (const auto& p : layout->placements) {
            // Native surfaces carry no webtag and have no web view to place.
            if (p.webtag.empty()) continue;
            placed.insert(p.webtag);
            visible.insert(p.webtag);
            sync_webview_into_window(frame, p.webtag);
            if (is_webview_overlay(p.id)) {
                overlays.push_back(p.webtag);
                // One overlay from the contract set is enough to switch the whole pass from hiding
                // the views beneath to covering them.
                any_keeps_below = any_keeps_below || contract_id_set_contains(p.id);
            }
        }
        // Take a docked view A and an overlay B. If B is in the contract set, A stays in `visible`
        // and joins `covered`; if not, A leaves `visible`. A is off screen either way, but in the
        // first case it is still recorded as visible.
        if (!overlays.empty()) {
            for (const auto& p : layout->placements) {
                if (p.webtag.empty() || is_webview_overlay(p.id)) continue;
                if (any_keeps_below) covered.insert(p.webtag);
                else if (auto it = visible.find(p.webtag); it != visible.end()) visible.erase(it);
            }
        }
        // Web views of attached surfaces left out of the layout go out of sight
        // under the first native overlay.
        const auto native_overlay = std::ranges::find_if(
            layout->placements, [](const auto& p) { return p.webtag.empty() && is_native_overlay(p.id); });
        if (native_overlay != layout->placements.end()) {
            const auto attached = attached_surface_keys();
            for (const auto& [id, s] : presented_surfaces()) {
                if (attached.contains(id) && !placed.contains(s.webtag))
                    apply_webview_placement(frame, s.webtag, ws::Rect{});
            }
        }
    }
    // The owner follows the same rule as the docked views: shown without a web overlay, covered
    // under one from the contract set, and otherwise left out of `visible` and so hidden.
    if (!layout || overlays.empty()) {
        visible.insert(*owner);
    } else if (any_keeps_below) {
        visible.insert(*owner);
        covered.insert(*owner);
    }

    // While the window is hidden or minimized the records stay as they are, so a later pass on the
    // visible window still finds the differences and applies them.
    if (ws::is_window_visible(hwnd) && !ws::is_iconic(hwnd)) reconcile_visibility(window, visible, covered);
    // Raising comes after the reconcile so that no show from this pass follows it.
    raise_overlays(overlays);
    chrome::sync_window_overlays(message.host, *owner);
    reset_window_refresh_bars(hwnd);
    update_refresh_timer(message.host);
    follow_shown_page(message.host);
}

}  // namespace

void run_window_layout_pass(WindowHandle window) {
    if (retiring(window)) return;
    const auto hwnd = to_hwnd(window);
    const auto thread = ws::window_thread(hwnd);
    if (thread != ws::ThreadId::None && thread != ws::current_thread_id()) {
        // Shared between this call and the posted task because the wait may give up first; a task
        // that runs late still has a live promise to fulfil.
        auto done = std::make_shared<std::promise<void>>();
        auto reply = done->get_future();
        // The task calls this same function again, now on the window's thread, so the retiring
        // check is repeated there in case the window was retired while the task was queued.
        const bool posted = post_window_task(window, [window, done] {
            run_window_layout_pass(window);
            done->set_value();
        });
        if (!posted) return;
        bool answered = false;
        try {
            answered = reply.wait_for(kMarshalledPassLimit) == std::future_status::ready;
            if (answered) reply.get();
        } catch (const std::future_error&) {
            answered = false;  // the task was dropped unrun
        }
        // Giving up does not withdraw the task, so the pass may still run after this warning.
        if (!answered) log::warn(kWindowHostTarget, "marshaled window layout pass timed out");
        return;
    }
    // Called from outside the window's procedure: the window is found here, once.
    const chrome::WindowDpiScope dpi(hwnd);
    layout_pass_here(message_window(*window_host()->window(hwnd)));
}

// Unlike run_window_layout_pass, this does not wait when it has to post. One closure serves both
// routes, which keeps placement ahead of the chrome repaint.
void run_window_layout(WindowHandle window) {
    auto both = [window] {
        run_window_layout_pass(window);
        layout_host_window(window);
    };
    const auto thread = ws::window_thread(to_hwnd(window));
    if (thread == ws::current_thread_id()) {
        both();
        return;
    }
    (void)post_window_task(window, std::move(both));
}

void run_window_layout_here(const MessageWindow& window) {
    // A retired parent skips the placement of web views only; the chrome pass still runs.
    if (!is_retired_parent(window.host)) layout_pass_here(window);
    layout_host_window(window);
}

namespace {

// A record's wished extent across its edge: logical in the record, device
// pixels in the placement; 0 means none.
void set_wished_extent(chrome::SurfacePlacement& p, std::uint32_t width, std::uint32_t height) {
    // Edges 0 and 1 take the width and higher ones the height: a record of 320 by 200 wishes for
    // 320 at edge 1 and 200 at edge 2.
    const std::uint32_t logical = p.edge < 2 ? width : height;
    // Without a wish the size keeps its default. The cap of a quarter of INT32_MAX keeps the cast
    // in range and leaves headroom for scaling up.
    p.explicit_size = logical > 0;
    if (p.explicit_size)
        p.size = chrome::scale_by_dpi(static_cast<std::int32_t>(std::min<std::uint32_t>(logical, INT32_MAX / 4)));
}

chrome::PlacedSurface placed_surface(const chrome::SurfaceSlot& slot) {
    chrome::PlacedSurface p;
    p.id = slot.id;
    // The key is empty for a native surface, which is how the pass tells it from a web view.
    p.webtag = slot.content_key;
    p.rect = slot.rect;
    p.header = slot.grip;
    // Only a surface that reserved a strip has a splitter to resize it by.
    if (slot.splitter.width() > 0 && slot.splitter.height() > 0) p.secondary = slot.splitter;
    p.state = slot.docked ? 0 : 1;  // the slot covers the whole page area
    return p;
}

}  // namespace

std::vector<chrome::SurfacePlacement> window_surface_placements() {
    const auto attached = attached_surface_keys();
    std::vector<chrome::SurfacePlacement> out;
    for (const auto& [id, s] : presented_surfaces()) {
        if (!attached.contains(id)) continue;
        // Anchoring has two sources: the record's own flag, or an overlay whose id is in the
        // contract set.
        chrome::SurfacePlacement p{.id = id, .content_key = s.webtag, .flush = s.flag_c, .overlay = s.overlay,
                                   .anchored = s.keeps_below_visible || (s.overlay && contract_id_set_contains(id)),
                                   .edge = s.edge};
        set_wished_extent(p, s.size_a, s.size_b);
        out.push_back(std::move(p));
    }
    // Native surfaces: their `overlay` is the keeps-below flag, never a covering overlay.
    for (const auto& [id, s] : presented_native_surfaces()) {
        if (!attached.contains(id)) continue;
        // The content key is left unset here, and the placed surface ends up with an empty webtag.
        chrome::SurfacePlacement p{.id = id, .flush = s.flag_c, .anchored = s.overlay, .edge = s.edge};
        set_wished_extent(p, s.size_a, s.size_b);
        out.push_back(std::move(p));
    }
    return out;
}

std::optional<chrome::WindowLayout> build_window_layout(std::string_view owner_key, const ws::Rect& client) {
    const auto ops = chrome::installed_panel_ops();
    if (!ops) return std::nullopt;
    const auto placements = window_surface_placements();
    // Collapsed panels alone still need a layout, so an empty list of wishes is not enough to
    // stop.
    if (placements.empty() && panel_edges().empty()) return std::nullopt;
    // A window whose owner registered no chrome record lays its surfaces out over the bare client.
    auto sink = lookup_surface_state_object(owner_key);
    if (!sink) sink = SurfaceStateObject::of(std::make_shared<chrome::ChromeModel>());
    const auto surfaces = ops->layout_surfaces(client, *sink, placements);
    if (!surfaces) return std::nullopt;
    chrome::WindowLayout layout;
    for (const auto& slot : surfaces->slots) layout.placements.push_back(placed_surface(slot));
    layout.frame_rect = surfaces->main;
    layout.content_rect = surfaces->content;
    return layout;
}

void request_host_window_focus() {
    if (chrome::shell_update_batch_depth() > 0) {
        chrome::request_window_activation(ws::Hwnd::Null);  // recorded; the batch end focuses
        return;
    }
    // With no host window to choose, the request is dropped rather than kept for later.
    const auto window = choose_host_window(false, WindowHandle::Null);
    if (!window) return;
    (void)post_window_task(*window, [h = to_hwnd(*window)] {
        ws::set_foreground_window(h);
        (void)ws::set_focus(h);
    });
}

namespace {

// Chooses the host window anew on each request, so a batch does not hold on to an earlier choice.
class WindowLayoutHost final : public chrome::ShellLayoutHost {
public:
    ws::Hwnd main_host_window() const override {
        const auto window = choose_host_window(false, WindowHandle::Null);
        return window ? to_hwnd(*window) : ws::Hwnd::Null;
    }
    void run_layout_passes(ws::Hwnd window) override {
        // Views are placed before the chrome is repainted, the same order as in run_window_layout.
        run_window_layout_pass(to_handle(window));
        layout_host_window(to_handle(window));
    }
};

}  // namespace

void install_window_layout_host() {
    static std::once_flag once;
    std::call_once(once, [] { chrome::install_shell_layout_host(std::make_shared<WindowLayoutHost>()); });
}

}  // namespace orvane::windows
