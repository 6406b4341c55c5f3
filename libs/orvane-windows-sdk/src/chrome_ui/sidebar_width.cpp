/*
 * Resizes the sidebar and the panes by dragging their edges, and works out which app the sidebar
 * belongs to. The chrome's pointer handling reaches it through installed hooks: one finds the edge
 * under the pointer, others apply the drag. The running drags are kept in a record owned by the
 * window host, with one lock for the sidebar and one for a pane. A new size is stored first and
 * the layout run afterwards, so that the layout sees it. The owner lookups feed that layout, which
 * works in logical pixels while the pointer works in physical ones.
 */
#include "chrome_ui/sidebar_width.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <variant>
#include <vector>

#include <ostrel/winsys/window_system.h>

#include <orvane/windows/chrome.h>

#include "host/chrome_frame.h"
#include "chrome_ui/chrome_input.h"
#include "chrome_ui/chrome_panel_hooks.h"
#include "surfaces/group_main.h"
#include "host/host_window.h"
#include "host/layout_pass.h"
#include "orvane/host/url_surfaces.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/manifest_loading.h"
#include "orvane/ovapp/core/page_config.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/shell/runtime/host_hooks.h"
#include "orvane/shell/runtime/layout.h"
#include "orvane/shell/runtime/services.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/shell/shell_runtime.h"
#include "orvane/windows/chrome/chrome_frame.h"
#include "orvane/windows/chrome/drawing.h"
#include "orvane/windows/chrome/sidebar_layout.h"
#include "orvane/windows/chrome/support.h"
#include "host/surface_registries.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using ws::Hwnd;

// An empty key means that no pane is being resized. The rest is the state at the start of the
// drag; moves are measured from it and not added up.
struct PendingSurfaceResize {
    std::optional<std::string> key;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t size = 0;
    std::uint8_t edge = 0;
};

// The two locks guard separate drags and are not held together by the functions here.
struct ResizeRecords {
    std::mutex drag_lock;
    SidebarDragState drag;
    std::mutex surface_lock;
    PendingSurfaceResize surface;
};
// Callers keep the returned pointer in a local declared before the lock guard, so the mutex
// outlives the guard.
std::shared_ptr<ResizeRecords> resize_records() { return window_host()->own<ResizeRecords>(); }

// The host's chrome layout and the model it was made from.
struct HostChrome {
    chrome::ChromeLayout layout;
    std::shared_ptr<const chrome::ChromeModel> model;
};
std::optional<HostChrome> host_chrome(const ChromeLayoutSnapshot& snapshot) {
    const auto frame = chrome_frame_of(snapshot);
    auto model = chrome::frame_model(frame);
    if (!model) return std::nullopt;
    // Braced initialisers run from left to right, so the layout reads the model before the pointer
    // is moved out.
    return HostChrome{chrome::frame_chrome_layout(frame, *model), std::move(model)};
}

// Converting an out-of-range double to an integer is undefined, so the value is limited first and
// NaN becomes 0. Halves round away from zero: 2.5 gives 3.
std::int32_t saturate_round(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    if (r >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    if (r <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(r);
}

bool app_running(const shell::runtime::ShellServices& services, std::string_view app_id) {
    return services.ovapps->find_running_ovapp(app_id).has_value();
}

}  // namespace

// A miss returns a default grip, so callers compare the hit field with kGripHit before using the
// rest.
SidebarGrip sidebar_grip_at(const ChromeLayoutSnapshot& snapshot, std::int32_t x, std::int32_t y) {
    const auto chrome_now = host_chrome(snapshot);
    if (!chrome_now || !chrome_now->model->sidebar) return {};
    const auto& sidebar = *chrome_now->model->sidebar;
    if (sidebar.edge == 0 || chrome::is_collapsed(sidebar)) return {};
    const auto& rect = chrome_now->layout.sidebar;
    if (!rect || chrome_now->layout.bottom_bar) return {};
    const bool left = sidebar.edge == 1;
    // The grip is the border facing the content: the right one for a sidebar on the left,
    // otherwise the left one.
    const std::int32_t edge = left ? rect->right : rect->left;
    if (y < rect->top || y >= rect->bottom) return {};
    // Subtracted in 64 bits so that extreme coordinates can't overflow. The reach is scaled to the
    // DPI and applies on both sides of the border.
    if (std::abs(std::int64_t(edge) - x) > chrome::scale_by_dpi(kSidebarGripReach)) return {};
    return {x, std::max(0, rect->right - rect->left), left, kGripHit};
}

std::optional<SurfaceGrip> surface_grip_at(const ChromeLayoutSnapshot& snapshot, std::int32_t x, std::int32_t y) {
    if (!snapshot.panes) return std::nullopt;
    for (const auto& pane : *snapshot.panes) {
        // The first pane whose secondary rectangle holds the point decides; if its surface has no
        // usable edge, later panes are not tried.
        if (!pane.secondary || !pane.secondary->contains(ws::Point{x, y})) continue;
        std::optional<std::uint8_t> edge;
        if (const auto s = presented_surface(pane.surface_id)) edge = s->edge;
        else if (const auto n = presented_native_surface(pane.surface_id)) edge = n->edge;
        if (!edge || *edge > 3) return std::nullopt;
        // Edges 0 and 1 change the width, 2 and 3 the height. The size is that of the pane's rect,
        // not of the rectangle that was hit.
        const std::int32_t size = *edge < 2 ? pane.rect.width() : pane.rect.height();
        return SurfaceGrip{pane.surface_id, x, y, std::max(0, size), *edge};
    }
    return std::nullopt;
}

void set_resize_cursor(bool horizontal) { ws::set_cursor(horizontal ? ws::CursorId::SizeWE : ws::CursorId::SizeNS); }
void set_arrow_cursor() { ws::set_cursor(ws::CursorId::Arrow); }

void begin_surface_resize(const SurfaceGrip& grip) {
    const auto r = resize_records();
    std::lock_guard lock(r->surface_lock);
    r->surface = {grip.key, grip.x, grip.y, grip.size, grip.edge};
}

void clear_surface_resize() {
    const auto r = resize_records();
    std::lock_guard lock(r->surface_lock);
    r->surface = {};
}

std::uint8_t surface_resize_axis() {
    const auto r = resize_records();
    std::lock_guard lock(r->surface_lock);
    // Gives 2 when no resize is running, 1 for a width and 0 for a height.
    if (!r->surface.key) return 2;
    return r->surface.edge < 2 ? 1 : 0;
}

// Copies the record and gives up the lock before the layout runs, so layout code may read the
// resize state without a deadlock.
bool drag_surface_resize(const MessageWindow& host, std::int32_t x, std::int32_t y) {
    PendingSurfaceResize s;
    {
        const auto r = resize_records();
        std::lock_guard lock(r->surface_lock);
        s = r->surface;
    }
    if (!s.key) return false;
    std::int64_t d = 0;
    // Edges 1 and 3 grow as the pointer moves towards smaller coordinates: on edge 1, a drag from
    // x 500 to 460 gives +40, so a 300 pixel pane becomes 340.
    switch (s.edge) {
    case 0: d = std::int64_t(x) - s.x; break;
    case 1: d = std::int64_t(s.x) - x; break;
    case 2: d = std::int64_t(y) - s.y; break;
    default: d = std::int64_t(s.y) - y; break;
    }
    std::int64_t size = s.size + d;
    // A pane dragged shut keeps one pixel, because a stored size of zero would not count as
    // explicit.
    if (size < 2) size = 1;
    // The surface records keep logical sizes; a non-zero size is an explicit one.
    const double scale = chrome::current_dpi_scale();
    // At a scale of 1.5, 300 pixels are stored as 200. The lower limit keeps rounding from giving
    // zero, and the upper one fits the unsigned type.
    const auto logical =
        std::uint32_t(std::clamp<double>(std::round(double(size) / (scale > 0 ? scale : 1.0)), 1.0, 1e9));
    const bool horizontal = s.edge < 2;
    // Web and native surfaces have separate records under the same key; whichever exists is
    // updated, in the width or the height field by edge.
    if (auto web = presented_surface(*s.key)) {
        (horizontal ? web->size_a : web->size_b) = logical;
        write_presented_surface(*s.key, *web);
    }
    if (auto native = presented_native_surface(*s.key)) {
        (horizontal ? native->size_a : native->size_b) = logical;
        write_presented_native_surface(*s.key, *native);
    }
    run_window_layout_here(host);
    return true;
}

SidebarDragState sidebar_drag_state() {
    const auto r = resize_records();
    std::lock_guard lock(r->drag_lock);
    return r->drag;
}

std::optional<std::string> main_surface_app() {
    const auto services = shell::runtime::shell_services();
    // Only an ordinary app owns a sidebar: not the control app, not a control surface.
    const auto ordinary_running = [&](std::string_view app_id) -> std::optional<shell::runtime::RunningOvapp> {
        auto app = services->ovapps->find_running_ovapp(app_id);
        // An app with a session role other than 0 is treated as not running here.
        if (!app || app->session_role != 0) return std::nullopt;
        return app;
    };
    if (const auto home = chrome::home_control_app_id(); home && app_running(*services, *home)) {
        const auto entries = services->ovapps->app_surface_entries(*home);
        const auto primary = std::ranges::find_if(
            entries, [](const shell::runtime::SurfaceEntryInfo& e) { return e.main_area && e.current; });
        // A current main-area entry settles the question: if its app doesn't qualify the result is
        // empty, and the active app is not tried.
        if (primary != entries.end()) {
            if (primary->kind > 1 || primary->app_id.empty() || !ordinary_running(primary->app_id))
                return std::nullopt;
            return primary->app_id;
        }
    }
    // Reached when the home control app isn't running or has no current main-area entry. The
    // active app then needs an open page to count.
    const auto active = services->ovapps->active_ovapp_id();
    if (!active) return std::nullopt;
    const auto app = ordinary_running(*active);
    if (!app || !app->current_page_path || app->current_page_path->empty()) return std::nullopt;
    return active;
}

// The home control app comes first, running or not, then the app whose layout is under way, then
// the app on the main surface.
std::optional<std::string> sidebar_owner_app() {
    if (auto home = chrome::home_control_app_id()) return home;
    if (auto laying_out = shell::runtime::current_layout_app()) return laying_out;
    return main_surface_app();
}

// Called for drag moves with commit false and for the final width with commit true. Both change
// the view state and lay out again; the final call also saves.
void set_sidebar_width(std::int32_t width_px, bool commit) {
    const auto owner = sidebar_owner_app();
    if (!owner) return;
    const double scale = chrome::current_dpi_scale();
    const std::int32_t w = saturate_round(double(width_px) / scale);
    // Decided on the width before clamping, since the clamped one can't fall below the expanded
    // minimum.
    const bool collapsed = w < kSidebarCollapseBelow;
    const std::int32_t live = std::clamp(w, kSidebarMinExpandedWidth, kSidebarMaxWidth);
    (void)shell::runtime::update_chrome_view_state(*owner, [&](shell::runtime::ChromeViewState& s) {
        s.transient_open = false;
        s.collapsed = collapsed;
        s.on_demand_open = !collapsed;
        s.user_toggled = true;
    });
    {
        const auto r = resize_records();
        std::lock_guard lock(r->drag_lock);
        // The first field marks a drag still in progress and goes false on commit;
        // sidebar_drag_state hands out a copy.
        r->drag = {!commit, live};
    }
    if (commit) {
        if (auto runtime = shell::active_shell_runtime()) {
            // An unusable width is stored as the default by the shell state.
            const double keep = collapsed ? (*runtime)->window_state().sidebar.expanded_width : double(live);
            if (auto saved = shell::save_sidebar_chrome(**runtime, {w >= kSidebarCollapseBelow, keep}); !saved)
                log::warn(kWindowHostTarget, "could not persist the sidebar width: {}", to_string(saved.error()));
        } else {
            log::warn(kWindowHostTarget, "could not persist the sidebar width: {}", to_string(runtime.error()));
        }
    }
    // Comes last, after the view state, the drag record and any save. A failed save is logged and
    // the layout still runs.
    relayout_app_surface(*owner);
}

// Repaints the caption, sidebar and toolbar instead of the whole window where the chrome layout is
// known.
void invalidate_chrome_areas(Hwnd host) {
    const chrome::WindowDpiScope scale(host);
    bool any = false;
    if (installed_chrome_panel_ops()) {
        const auto snapshot = build_layout_snapshot(host);
        if (const auto chrome_now = snapshot ? host_chrome(*snapshot) : std::nullopt) {
            const auto& l = chrome_now->layout;
            for (const auto& area : {std::optional<ws::Rect>(l.caption), l.sidebar, l.toolbar}) {
                if (!area) continue;
                const ws::Rect r = chrome::normalised_rect(*area);
                // Empty areas don't count, so a layout made of nothing else still ends in the full
                // repaint below.
                if (r.width() <= 0 || r.height() <= 0) continue;
                ws::invalidate_rect(host, r, false);
                any = true;
            }
        }
    }
    if (!any) ws::invalidate_rect(host, std::nullopt, false);
}

// The physical width the sidebar takes away from the content, 0 when it takes none.
std::int32_t owner_sidebar_width(std::string_view owner_app_id) {
    const auto model = shell::runtime::build_chrome_entry_record(owner_app_id);
    // A hidden sidebar only peeks over the content.
    if (!model || !model->enabled || model->peek_on_toggle || chrome::is_bottom_bar(*model)) return 0;
    return chrome::sidebar_width(*model);
}

double app_content_width(std::string_view app_id) {
    // The surface graph works in logical pixels, as the window width does.
    const double scale = chrome::current_dpi_scale();
    return double(owner_sidebar_width(app_id)) / (scale > 0 ? scale : 1.0);
}

// Resizes the home control surface first, then brings the shell layouts up to date; without a home
// control app just the second step runs.
void relayout_app_surface(std::string_view app_id) {
    if (const auto home = chrome::home_control_app_id()) {
        // The sidebar may belong to another app than the one asked for; the argument is the
        // fallback.
        const auto owner = sidebar_owner_app().value_or(std::string(app_id));
        const double sidebar = app_content_width(owner);
        std::optional<double> window_width;
        const auto main = shell::runtime::shell_services()->windows->main_window_if_usable();
        // The window width is passed on just for an unframed shell host with a positive width;
        // otherwise it stays empty.
        if (main && is_shell_host_window(*main) && !is_framed_window(*main)) {
            if (const double w = window_width_dip(to_hwnd(*main)); w > 0) window_width = w;
        }
        host::resize_home_control_surface(*home, window_width, sidebar);
    }
    sync_shell_layouts(app_id);
}

void sync_shell_layouts(std::string_view app_id) {
    std::vector<std::string> apps{std::string(app_id)};
    // Skips missing ids and those already listed, so an app that is both home and active is synced
    // once. The requested app stays first.
    const auto add = [&apps](std::optional<std::string> app) {
        if (app && std::ranges::find(apps, *app) == apps.end()) apps.push_back(std::move(*app));
    };
    add(chrome::home_control_app_id());
    add(main_surface_app());
    add(shell::runtime::shell_services()->ovapps->active_ovapp_id());
    for (const auto& app : apps) shell::runtime::sync_shell_layout(app);
}

std::optional<std::string> home_surface_app() {
    const auto services = shell::runtime::shell_services();
    const auto home = chrome::home_control_app_id();
    if (!home || !app_running(*services, *home)) return std::nullopt;
    const auto presentation = services->ovapps->app_surface_presentation(*home);
    if (!presentation || presentation->visible_slots.empty()) return std::nullopt;
    // The first visible slot stands for the whole presentation; later slots are not looked at.
    const auto& surface_id = presentation->visible_slots.front();
    if (surface_id.empty()) return std::nullopt;
    const auto content = services->ovapps->find_app_surface(*home, surface_id);
    if (!content) return std::nullopt;
    std::string app_id;
    // Content of another kind leaves the id empty and ends in no result below.
    if (const auto* ovapp = std::get_if<chrome::OvappContent>(&*content)) app_id = ovapp->app_id;
    else if (const auto* page = std::get_if<chrome::PageContent>(&*content)) app_id = page->app_id;
    if (app_id.empty() || !app_running(*services, app_id)) return std::nullopt;
    return app_id;
}

std::string url_page_title(std::string_view app_id, std::string_view url) {
    const auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return {};
    // Cuts the query and then the fragment, in whichever order they appear: "pages/a?x=1#t" and
    // "pages/a#t?x" both give "pages/a". Without a match, find returns npos and substr keeps the
    // whole text.
    auto path = url.substr(0, url.find('?'));
    path = path.substr(0, path.find('#'));
    const auto page = ovapp::match_configured_page(*app, path);
    if (!page) return {};
    const auto config = ovapp::page_config_for_path(*app, *page);
    return ovapp::localized_text_for_language(config.config.navigation_bar.title, ovapp::current_display_language());
}

double window_width_dip(Hwnd window) {
    if (!ws::is_window(window)) return 0;
    // A DPI of 0 is taken as 96. A client width of 1500 pixels at 144 DPI gives 1000 logical ones.
    const std::uint32_t dpi = ws::dpi_for_window(window);
    const double width = std::max(0, ws::client_rect(window).width());
    return width / ((dpi == 0 ? 96.0 : double(dpi)) / 96.0);
}

void install_sidebar_width_hooks() {
    // Changes a copy of the installed hooks, so those set up elsewhere are kept when it is
    // installed again.
    auto hooks = *chrome_input_hooks();
    // At the DPI scope of the message that asks.
    hooks.sidebar_edge_at = [](const ChromeLayoutSnapshot& snapshot, std::int32_t x,
                               std::int32_t y) -> std::optional<SidebarEdge> {
        const auto grip = sidebar_grip_at(snapshot, x, y);
        if (grip.hit != kGripHit) return std::nullopt;
        return SidebarEdge{grip.x, grip.width, grip.left_sidebar};
    };
    hooks.set_sidebar_width = set_sidebar_width;
    hooks.pane_edge_at = [](const ChromeLayoutSnapshot& snapshot, std::int32_t x,
                            std::int32_t y) -> std::optional<PaneEdge> {
        const auto grip = surface_grip_at(snapshot, x, y);
        if (!grip) return std::nullopt;
        return PaneEdge{grip->key, grip->edge, grip->size, grip->x, grip->y};
    };
    hooks.begin_pane_resize = [](const PaneEdge& edge) {
        // The two structs are filled by position and order their fields differently: the edge
        // number comes second in PaneEdge but last in SurfaceGrip.
        begin_surface_resize({edge.pane_key, edge.x, edge.y, edge.start_size, edge.kind});
    };
    hooks.continue_pane_resize = drag_surface_resize;
    hooks.clear_pane_resize = clear_surface_resize;
    hooks.pane_resize_orientation = surface_resize_axis;
    install_chrome_input_hooks(std::move(hooks));
}

}  // namespace orvane::windows
