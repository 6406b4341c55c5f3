#include "host/app_window_icon.h"

#include <mutex>

#include <ostrel/winsys/window_icon.h>

#include "host/host_window.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

struct IconState {
    std::mutex mutex;
    std::optional<AppWindowIcons> icons;
};
IconState& icon_state() {
    // Leaked: the web-view UI thread runs the window procedures that read it,
    // and the host's stop leaves that thread running when it outlasts its grace.
    static auto* s = new IconState();
    return *s;
}

}  // namespace

void set_app_window_icons(std::optional<AppWindowIcons> icons) {
    auto& s = icon_state();
    std::lock_guard lock(s.mutex);
    s.icons = std::move(icons);
}

std::optional<AppWindowIcons> app_window_icons() {
    auto& s = icon_state();
    std::lock_guard lock(s.mutex);
    return s.icons;
}

void apply_app_icon(WindowHandle window) {
    const auto icons = app_window_icons();
    if (!icons) return;
    const ws::Hwnd hwnd = to_hwnd(window);
    // A window gone meanwhile has nothing to show them on.
    (void)ws::set_window_icon(hwnd, ws::IconKind::Small, icons->small);
    (void)ws::set_window_icon(hwnd, ws::IconKind::Big, icons->large);
}

}  // namespace orvane::windows
