/*
 * Brings the windows that float over a host's chrome in line with its current state: the tab bar
 * overlay, the caption overlay with its three buttons, the app menu bar and the overflow sheet.
 * Each sync works out whether a piece is wanted, destroys it if not, and otherwise reuses the
 * recorded window or creates a new one, then places and paints it. Syncs can therefore be repeated
 * freely, and a window that died is replaced at the next one. The installed callback runs this
 * pass first and refreshes the sidebar peek after it.
 */
#include "chrome_ui/host_chrome_overlays.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string>

#include <ostrel/winsys/constants.h>
#include <ostrel/winsys/window_system.h>

#include <orvane/windows/contract_registries.h>

#include "chrome_ui/app_menu_bar.h"
#include "chrome_ui/chrome_overlays.h"
#include "host/host_window.h"
#include "orvane/windows/chrome/chrome_frame.h"
#include "orvane/windows/chrome/overlay_sync.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/window_layout.h"
#include "chrome_ui/overlay_registries.h"
#include "chrome_ui/sidebar_peek_window.h"
#include "host/surface_registries.h"
#include "chrome_ui/tabbar_overflow.h"
#include "host/visibility_worker.h"
#include "host/window_host.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using ws::Hwnd;

// The index is shared with the button rectangles and the recorded handles, so the order must match
// theirs; subclassing receives the index plus one.
constexpr std::array<std::string_view, 3> kCaptionButtonTexts = {"Minimize", "Maximize", "Close"};

bool host_showing(Hwnd host) { return ws::is_window_visible(host) && !ws::is_iconic(host); }

bool live(Hwnd window) { return window != Hwnd::Null && ws::is_window(window); }

// Raises zero and negative sizes to 1, so that windows are not created or placed with an empty
// size.
std::int32_t at_least_one_pixel(std::int32_t v) { return v < 2 ? 1 : v; }

// An overlay surface presented over the host whose surface is shown.
bool overlay_surface_shown(Hwnd host) {
    for (const auto& [id, s] : presented_surfaces()) {
        if (!s.overlay || !is_surface_attached(id)) continue;
        if (window_for_key(s.webtag) != to_handle(host)) continue;
        // A surface with no recorded visibility counts as hidden.
        if (surface_visibility_recorded(s.webtag).value_or(false)) return true;
    }
    return false;
}

// The immersive bottom tab bar's rectangle, when the host wants an overlay for it.
std::optional<ws::Rect> wanted_tab_bar(Hwnd host, std::optional<std::string_view> owner_key) {
    if (!owner_key || !host_showing(host) || overlay_surface_shown(host)) return std::nullopt;
    const ws::Rect client = ws::client_rect(host);
    const auto sink = lookup_surface_state_object(*owner_key);
    const auto model = sink ? chrome::chrome_model_in(*sink) : nullptr;
    if (!model || !model->tab_bar) return std::nullopt;
    const auto& bar = *model->tab_bar;
    // Only a visible bar that lies over the content at placement 0 gets an overlay; for other bars
    // the result is empty and the caller removes what was there.
    if (!bar.visible || !bar.overlays_content || bar.placement != 0) return std::nullopt;
    const auto rect = chrome::compute_chrome_frame(client, *model).tab_bar;
    if (!rect || rect->left >= rect->right || rect->top >= rect->bottom) return std::nullopt;
    return rect;
}

// The host becomes the owner, not the parent: the popup stays above it, is destroyed with it, and
// takes screen coordinates. A failed creation comes back as Null.
Hwnd create_owned_layered(std::string_view class_name, Hwnd host, std::int32_t width, std::int32_t height) {
    ws::CreateParams p;
    p.class_name = std::string(class_name);
    p.style = kOverlayStyle;
    p.ex_style = kOverlayExStyle;
    p.x = 0;
    p.y = 0;
    p.width = width;
    p.height = height;
    p.owner = host;
    return ws::create_window(p).value_or(Hwnd::Null);
}

void sync_tab_bar_overlay(HostWindow& host_window, std::optional<std::string_view> owner_key) {
    const auto host = host_window.handle();
    const auto rect = wanted_tab_bar(host, owner_key);
    if (!rect) {
        destroy_tab_bar_overlays(host_window);
        return;
    }
    Hwnd overlay = Hwnd::Null;
    // The recorded handle is reused only while its window lives; otherwise a new overlay is
    // created and replaces the record below.
    if (const auto entry = tab_bar_overlay(host_window); entry && live(entry->overlay)) overlay = entry->overlay;
    if (overlay == Hwnd::Null) {
        (void)register_tab_bar_overlay_class();
        overlay = create_owned_layered(kTabBarOverlayClass, host, rect->width(), rect->height());
        // Nothing is recorded on failure, so the next sync tries again.
        if (overlay == Hwnd::Null) return;
    }
    const ws::Point at = ws::client_to_screen(host, {rect->left, rect->top});
    (void)ws::set_window_pos(overlay, ws::HWND_TOP, at.x, at.y, rect->width(), rect->height(),
                             ws::SWP_SHOWWINDOW | ws::SWP_NOACTIVATE);
    // The dereference holds because wanted_tab_bar gives a rectangle only when owner_key is set.
    paint_tab_bar_overlay(overlay, lookup_surface_state_object(*owner_key));
    register_tab_bar_overlay(host_window, {*rect, overlay});
    sweep_tab_bar_overlays(host, overlay);
}

void sync_caption(HostWindow& host_window) {
    const auto host = host_window.handle();
    const bool full_chrome = is_frameless_window(to_handle(host)) && host_showing(host);
    const ws::Rect client = ws::client_rect(host);
    // Clamped to the client's bottom: a client 20 pixels high with a caption height of 32 gets a
    // caption of 20, and one without height gets none.
    const ws::Rect caption{client.left, client.top, client.right,
                           std::min(client.bottom, client.top + caption_height(host))};
    if (!full_chrome || caption.left >= caption.right || caption.top >= caption.bottom) {
        destroy_caption_controls(host_window);
        return;
    }
    CaptionControls controls;
    // Works on a copy of the record, so the overlay and each button are kept or replaced on their
    // own.
    if (const auto entry = caption_controls(host_window)) controls = *entry;
    if (!live(controls.overlay)) {
        (void)register_caption_overlay_class();
        controls.overlay =
            create_owned_layered(kCaptionOverlayClass, host, at_least_one_pixel(caption.width()), at_least_one_pixel(caption.height()));
        if (controls.overlay == Hwnd::Null) return;
    }
    const bool zoomed = ws::is_zoomed(host);
    const auto rects = caption_button_rects(caption);
    for (std::size_t k = 0; k < 3; ++k) {
        Hwnd& button = controls.buttons[k];
        if (!live(button)) {
            ws::CreateParams p;
            p.class_name = "BUTTON";
            p.title = std::string(kCaptionButtonTexts[k]);
            p.style = ws::WS_CHILD | ws::WS_VISIBLE;
            p.ex_style = ws::WS_EX_NOACTIVATE | ws::WS_EX_TRANSPARENT;
            p.x = 0;
            p.y = 0;
            p.width = 1;
            p.height = 1;
            p.parent = host;
            button = ws::create_window(p).value_or(Hwnd::Null);
            // The other buttons still get made; this one stays Null in the record and is tried
            // again at the next sync.
            if (button == Hwnd::Null) continue;
            // Done only for a newly created button, so repeated syncs do not subclass the same
            // window again.
            subclass_caption_button(button, k + 1);
        }
        (void)ws::set_window_text(button, std::string(k == 1 && zoomed ? "Restore" : kCaptionButtonTexts[k]));
        // This places new and old buttons alike; the 1 × 1 size at creation is only a start value.
        const ws::Rect& r = rects.buttons[k];
        (void)ws::set_window_pos(button, ws::HWND_BOTTOM, r.left, r.top, at_least_one_pixel(r.width()),
                                 at_least_one_pixel(r.height()), ws::SWP_SHOWWINDOW | ws::SWP_NOACTIVATE);
    }
    register_caption_controls(host_window, controls);
    const ws::Point at = ws::client_to_screen(host, {caption.left, caption.top});
    (void)ws::set_window_pos(controls.overlay, ws::HWND_TOP, at.x, at.y, caption.width(), caption.height(),
                             ws::SWP_SHOWWINDOW | ws::SWP_NOACTIVATE);
    paint_caption_overlay(controls.overlay);
}

}  // namespace

// The DPI scope covers all the steps, so their scaled sizes agree with this host. The overflow
// sheet comes last and keeps the size it was placed with; only an existing live sheet is moved,
// none is opened here.
void sync_host_chrome_overlays(HostWindow& host_window, std::optional<std::string_view> owner_key) {
    const auto host = host_window.handle();
    if (!ws::is_window(host)) return;
    const chrome::WindowDpiScope scale(host);
    sync_tab_bar_overlay(host_window, owner_key);
    sync_caption(host_window);
    // After the caption overlay, so that the bar stacks above it.
    sync_app_menu_bar(host_window);
    if (const auto sheet = overflow_sheet_of(host_window); sheet && live(sheet->sheet))
        place_overlay(sheet->sheet, host, sheet->placed_size);
}

void install_host_chrome_overlays() {
    chrome::install_window_overlay_sync([](HostWindow& host, std::optional<std::string_view> owner_key) {
        sync_host_chrome_overlays(host, owner_key);
        refresh_sidebar_peek(host);  // the layout moved: the peek follows, or closes
    });
}

}  // namespace orvane::windows
