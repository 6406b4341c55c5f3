#pragma once
// The refresh bar: a thin indeterminate progress strip along the top edge of
// a page's surface while a pull-down refresh runs. A layered child window of
// the host window, animated by timer 0x5A17 of the host window, timed by the
// window system's clock. A stopped refresh stays at least 600 ms, completes
// over 150 ms and fades out over 250 ms.
//
// Threads: state changes run on the owner window's thread (set_refresh_bar
// posts there); the frame functions are pure.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <ostrel/winsys/image.h>
#include <ostrel/winsys/types.h>

#include <orvane/windows/host_backend.h>


namespace orvane::app_context {
struct ThemeConfig;
}

namespace orvane::windows {

class HostWindow;

inline constexpr std::string_view kRefreshBarClass = "OrvaneRefreshBar";
inline constexpr std::uintptr_t kRefreshTimerId = 0x5A17;
// WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_NOPARENTNOTIFY
inline constexpr std::uint32_t kRefreshBarExStyle = 0x08080024;
inline constexpr std::uint32_t kRefreshBarStyle = 0x44000000;  // WS_CHILD | WS_CLIPSIBLINGS
inline constexpr std::uint32_t kRefreshBarDefaultColor = 0x667085;

using RefreshClock = std::chrono::steady_clock::time_point;

// The times and starting look of one bar's current cycle.
struct RefreshBarTiming {
    RefreshClock appear{};
    RefreshClock phase_start{};
    std::optional<RefreshClock> finish;
    float start_alpha = 0;
    float start_fill = 0;
    bool animations = true;
};

struct RefreshBarFrame {
    std::uint8_t sweep = 0;  // 0 none, 1 shown, 2 finished
    float position = 0, alpha = 0, pulse = 1, fill = 0;
};

RefreshBarFrame running_frame(const RefreshBarTiming& timing, double x_ms);
RefreshBarFrame refresh_bar_frame(const RefreshBarTiming& timing, RefreshClock now);
// The bar's premultiplied pixels for a frame: w × h, top corners rounded.
ostrel::winsys::Image draw_refresh_bar(std::int32_t w, std::int32_t h, std::int32_t left_radius,
                                       std::int32_t right_radius, std::uint32_t rgb, const RefreshBarFrame& frame);

// The bar's colour for the light or dark appearance: the theme style's accent
// colour when the configuration sets one, else the default grey.
std::uint32_t refresh_bar_color(const app_context::ThemeConfig* theme, bool dark);
std::uint32_t current_refresh_bar_color();
// "Refreshing" / "Refreshed" to screen readers, when any listens.
void announce_refresh(ostrel::winsys::Hwnd window, bool done);

// Starts (on) or stops (off) the bar of a web view on its window's thread;
// false when no window is registered for the key.
bool set_refresh_bar(std::string_view webview_key, bool on);
void update_refresh_bar(std::string_view webview_key, bool on);
// Called by the web view's placement with its surface rectangle and the page area's top radii.
void place_refresh_bar(WindowHandle window, std::string_view webview_key, const ostrel::winsys::Rect& surface,
                       std::int32_t left_radius, std::int32_t right_radius);
// WM_TIMER 0x5A17 of a host window.
void refresh_bar_tick(HostWindow& window);
void update_refresh_timer(HostWindow& window);
// For callers outside the window's procedure: the window is found once.
void update_refresh_timer(ostrel::winsys::Hwnd window);
// The end of a layout pass: the window's bars are no longer hidden, and shown
// ones are raised above the web views.
void reset_window_refresh_bars(ostrel::winsys::Hwnd window);
// Removes the bars a host window owns, with their windows (the host window is going).
void remove_refresh_bars(HostWindow& owner);

// Whether a refresh of the key runs (its bar is not completing).
bool refresh_bar_running(std::string_view webview_key);

// What tests read: the bar window of a key and its timer period.
std::optional<ostrel::winsys::Hwnd> refresh_bar_window(std::string_view webview_key);
std::optional<std::uint32_t> refresh_timer_period(ostrel::winsys::Hwnd window);

}  // namespace orvane::windows
