#include "host/app_window_icon.h"

#include <mutex>

#include <ostrel/winsys/window_icon.h>

#include "host/host_window.h"
#include "host/window_host.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

struct IconState {
    std::mutex mutex;
    std::optional<AppWindowIcons> icons;
};
std::shared_ptr<IconState> icon_state() { return window_host()->own<IconState>(); }

}  // namespace

void set_app_window_icons(std::optional<AppWindowIcons> icons) {
    const auto s = icon_state();
    std::lock_guard lock(s->mutex);
    s->icons = std::move(icons);
}

std::optional<AppWindowIcons> app_window_icons() {
    const auto s = icon_state();
    std::lock_guard lock(s->mutex);
    return s->icons;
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
