#pragma once
// What the window host's pointer handling asks of the chrome to resize things:
// the sidebar's inner-edge grip and the width it applies (live while dragged,
// persisted in the shell window state when released), the free-edge grips of
// docked surfaces and their one pending resize, the cursors, the repaint of
// the chrome areas, and the relayout the shell runtime asks for after a change
// that concerns a mini-app's layout.
//
// Threads: the main thread (window messages and shell runtime work). Each
// record has its own lock, held for one read or write and never with another.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <ostrel/winsys/types.h>

#include "chrome_ui/chrome_input_types.h"

namespace orvane::windows {

// Logical pixels.
inline constexpr std::int32_t kSidebarMinExpandedWidth = 148;
inline constexpr std::int32_t kSidebarMaxWidth = 400;
inline constexpr std::int32_t kSidebarCollapseBelow = 128;
inline constexpr std::int32_t kSidebarGripReach = 4;

inline constexpr std::uint8_t kGripHit = 0;
inline constexpr std::uint8_t kGripNone = 2;

struct SidebarGrip {
    std::int32_t x = 0;
    std::int32_t width = 0;  // the sidebar's width in pixels
    bool left_sidebar = false;
    std::uint8_t hit = kGripNone;
    friend bool operator==(const SidebarGrip&, const SidebarGrip&) = default;
};
// The sidebar's inner edge within 4 logical pixels of a client point, on the
// window's chrome snapshot.
SidebarGrip sidebar_grip_at(const ChromeLayoutSnapshot& snapshot, std::int32_t x, std::int32_t y);

struct SurfaceGrip {
    std::string key;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t size = 0;  // across the grip, pixels
    std::uint8_t edge = 0;  // 0 left, 1 right, 2 top, 3 bottom: where the surface is docked
    friend bool operator==(const SurfaceGrip&, const SurfaceGrip&) = default;
};
// The first placed surface whose grip holds the client point; none for a surface without an edge.
std::optional<SurfaceGrip> surface_grip_at(const ChromeLayoutSnapshot& snapshot, std::int32_t x, std::int32_t y);

void set_resize_cursor(bool horizontal);
void set_arrow_cursor();

// The one pending surface resize (the press on a grip), and its end.
void begin_surface_resize(const SurfaceGrip& grip);
void clear_surface_resize();
// 2 without a pending resize, else 1 for a horizontal one, 0 for a vertical one.
std::uint8_t surface_resize_axis();
// Applies the pending resize for the pointer at a client point and lays the
// window out again, inside its procedure; false without one.
bool drag_surface_resize(const MessageWindow& host, std::int32_t x, std::int32_t y);

// The drag's live width (logical pixels), read by the shell runtime's layout.
struct SidebarDragState {
    bool dragging = false;
    std::int32_t width = 0;
    friend bool operator==(const SidebarDragState&, const SidebarDragState&) = default;
};
SidebarDragState sidebar_drag_state();

// The app whose sidebar a width or mode change concerns: the home control
// app, else the current layout app, else the main surface's app.
std::optional<std::string> sidebar_owner_app();
// The ordinary app shown in the home control app's current main surface;
// without such a surface, the active app while a page of it is shown.
std::optional<std::string> main_surface_app();

// Applies a width in device pixels: live during the drag, persisted with
// `commit` (the release).
void set_sidebar_width(std::int32_t width_px, bool commit);

// Repaints the host's chrome areas (the whole client without a chrome layout).
void invalidate_chrome_areas(ostrel::winsys::Hwnd host);
// Re-applies the shell layout after a change concerning `app_id`: with a home
// control app, first resizes its primary surface to leave the sidebar's width.
void relayout_app_surface(std::string_view app_id);
// Syncs the shell layout of the app, the home control app, the main surface's
// app and the active app, each once.
void sync_shell_layouts(std::string_view app_id);
// The sidebar's width in device pixels at the current scale as the owner's
// chrome shows it (collapsed or expanded); 0 without a sidebar.
std::int32_t owner_sidebar_width(std::string_view owner_app_id);

// The content width (logical pixels) the shell layout leaves beside the
// app's main surface: the width of the sidebar its chrome shows.
double app_content_width(std::string_view app_id);

// The running app that the home control app's first shown surface declares; none otherwise.
std::optional<std::string> home_surface_app();

// The title, in the display language, of the page a URL (or a page path)
// names in a running app; "" when there is none. The shell runtime's aside
// panel titles its tabs with it (next_panel_title, through page_title).
std::string url_page_title(std::string_view app_id, std::string_view url);
// The client width in DIPs; 0 when it cannot be read.
double window_width_dip(ostrel::winsys::Hwnd window);

// The pointer handling's sidebar-edge and pane-edge questions answered here.
// Once at start-up, after the chrome panel operations.
void install_sidebar_width_hooks();

}  // namespace orvane::windows
