#include "chrome_ui/window_appearance.h"

#include <algorithm>
#include <vector>

#include <ostrel/winsys/window_system.h>

#include "host/chrome_frame.h"
#include "chrome_ui/chrome_overlays.h"
#include "host/host_window.h"
#include "orvane/ovapp/core/appearance.h"
#include "orvane/ovapp/session/host_appearance.h"
#include "orvane/shell/runtime/shell_hooks.h"
#include "orvane/webview/app_color_schemes.h"
#include "orvane/webview/command_bridge.h"
#include "orvane/webview/session.h"
#include "orvane/webview/types.h"
#include "orvane/windows/chrome/theme.h"
#include "chrome_ui/overlay_registries.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

// The host windows that still exist: those registered for a key, the main
// window and the tray popup, each once.
std::vector<WindowHandle> live_host_windows() {
    auto windows = registered_key_windows();
    for (const auto& extra : {main_window_handle(), tray_popup_window()})
        if (extra && std::ranges::find(windows, *extra) == windows.end()) windows.push_back(*extra);
    std::erase_if(windows, [](WindowHandle w) { return !ws::is_window(to_hwnd(w)); });
    return windows;
}

void restyle(WindowHandle window) {
    const auto hwnd = to_hwnd(window);
    if (!ws::is_window(hwnd)) return;
    apply_window_frame_appearance(hwnd);
    invalidate_and_update_window(window);
    if (const auto caption = caption_controls(hwnd); caption && ws::is_window(caption->overlay))
        paint_caption_overlay(caption->overlay);
    if (const auto tab_bar = tab_bar_overlay(hwnd); tab_bar && ws::is_window(tab_bar->overlay))
        (void)ws::invalidate_rect(tab_bar->overlay, std::nullopt, false);
}

}  // namespace

void apply_window_frame_appearance(ws::Hwnd window) {
    if (tray_popup_window() == to_handle(window)) {
        (void)ws::set_window_frame_attributes(window, {.corners = ws::CornerPreference::Round});
        return;
    }
    const auto palette = chrome::chrome_palette();
    (void)ws::set_window_frame_attributes(window, {.caption = ws::FrameColor::of(ws::Color::rgb(palette.window_background)),
                                                   .caption_text = ws::FrameColor::of(ws::Color::rgb(palette.icon_foreground)),
                                                   .dark = chrome::chrome_is_dark()});
}

void reapply_window_appearance() {
    for (const auto window : live_host_windows()) (void)post_window_task(window, [window] { restyle(window); });
}

std::uint8_t host_appearance_preference() { return ovapp::current_host_appearance().second; }

void post_webview_color_scheme(std::string_view webtag, std::uint8_t scheme) {
    if (const auto view = webview::find_webview(webtag)) webview::set_webview_color_scheme(view->address(), scheme);
}

void install_appearance_change_hook() {
    ovapp::install_appearance_hook(&shell::runtime::handle_appearance_change);
}

void apply_start_appearance() { shell::runtime::handle_appearance_change(); }

}  // namespace orvane::windows
