#pragma once
// The video control bar: a layered child window 48 pixels high along the
// bottom of a video (play, progress, time, quality, rate, mute, volume,
// fullscreen), painted per pixel from a snapshot of the video's state; the
// user's actions go to the owner's action sink. Sizes are device pixels.
//
// Threads: the bar's window thread.
#include "host_state.h"

#include <orvane/windows/components/video_menus.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::windows::components {

inline constexpr std::string_view kBarClass = "OrvaneVideoControls";
inline constexpr std::int32_t kBarHeight = 48;
inline constexpr std::int32_t kBarMinWidth = 220;
inline constexpr std::uint32_t kBarHideMs = 2500;
inline constexpr auto kLiveSeekGap = std::chrono::milliseconds(150);

struct BarSnapshot {
    bool rates_available = false;
    double rate = 0;
    std::optional<std::string> quality;
    double position = 0;
    double duration = 0;
    double volume = 0;
    bool playing = false;
    bool muted = false;
    bool fullscreen = false;
    bool progress_shown = false;
};

struct BarAction {
    enum class Kind : std::uint8_t { TogglePlay, ToggleMute, ToggleFullscreen, Seek, SetVolume, QualityMenu, RateMenu };
    Kind kind = Kind::TogglePlay;
    double value = 0;  // Seek: seconds; SetVolume: fraction
    ws::Point point;   // the menus: a screen point
};
using BarActionSink = std::function<void(const BarAction&)>;

// A horizontal range [left, right) over the bar's full height.
struct BarPart {
    std::int32_t left = 0, right = 0;
    bool contains(std::int32_t x) const { return x >= left && x < right; }
};
struct BarLayout {
    BarPart play, progress, time, quality, rate, mute, volume, fullscreen;
};
BarLayout bar_layout(std::int32_t width, const BarSnapshot& snapshot);

// "m:ss / m:ss".
std::string bar_time_text(double position, double duration);
// The bar's rate label: 2x, 1.5x, 1.25x.
std::string bar_rate_label(double rate);
// A rate menu label: the shortest decimal that reads back as the rate, then "x".
std::string rate_menu_label(double rate);

// The bar's pixels: W × 48, premultiplied; `drag_fraction` replaces the
// progress (seeking) or the volume (volume) while a thumb is dragged.
enum class BarDrag : std::uint8_t { None, Seeking, Volume };
ws::Image render_bar(const BarSnapshot& snapshot, std::int32_t width, BarDrag drag = BarDrag::None,
                     double drag_fraction = 0);

ws::Hwnd create_bar(ws::Hwnd container, BarActionSink sink);
void place_bar(ws::Hwnd bar, std::int32_t width, std::int32_t height);
void show_bar(ws::Hwnd bar);
void set_bar_snapshot(ws::Hwnd bar, BarSnapshot snapshot);
void paint_bar(ws::Hwnd bar);
// The bar's current snapshot (tests, and the owners' checks); none without a bar.
std::optional<BarSnapshot> bar_snapshot(ws::Hwnd bar);

// ---- the video component's bar
void refresh_video_bar(HostState& state, const std::string& key);
void show_video_bar(HostState& state, const std::string& key);
void video_bar_action(HostState& state, const std::string& key, const BarAction& action);

}  // namespace orvane::windows::components
