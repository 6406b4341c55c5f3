#pragma once
// The process's application icons (small and large, made from the host's icon
// file at start) and the step that gives them to every new host window, so
// the desktop shows them in the caption, window lists and task switcher.
//
// Threads: any. The icons sit behind a mutex; windows given earlier icons
// keep them when the icons are replaced.
#include <memory>
#include <optional>

#include <orvane/windows/host_backend.h>
#include <ostrel/winsys/image.h>

namespace orvane::windows {

struct AppWindowIcons {
    std::shared_ptr<const ostrel::winsys::Image> small;  // 16 × 16
    std::shared_ptr<const ostrel::winsys::Image> large;  // 48 × 48
};

// Replaces the icons; none clears them.
void set_app_window_icons(std::optional<AppWindowIcons> icons);
// The icons, when set.
std::optional<AppWindowIcons> app_window_icons();

// Gives the window the small and the large icon when they are set; nothing
// otherwise (a window that is gone is skipped).
void apply_app_icon(WindowHandle window);

}  // namespace orvane::windows
