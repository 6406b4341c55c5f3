#pragma once
// The "video.native" kind: a black surface window in the container that the
// player paints, the control bar when asked for, player events turned into
// page events, the time-update timer, fullscreen and the page's visibility.
//
// Threads: the page's host window thread, except where noted.
#include "host_state.h"
#include "video_player.h"

#include <orvane/windows/components/video_host.h>

namespace orvane::windows::components {

inline constexpr std::string_view kVideoLog = "orvane_windows_sdk::native_components::video";
inline constexpr std::string_view kVideoSurfaceClass = "OrvaneVideoSurface";
inline constexpr std::string_view kVideoFullscreenClass = "OrvaneVideoFullscreenHost";

// Four ASCII characters, the first in the most significant byte.
constexpr std::uintptr_t four_cc(const char (&s)[5]) {
    return (std::uintptr_t(std::uint8_t(s[0])) << 24) | (std::uintptr_t(std::uint8_t(s[1])) << 16) |
           (std::uintptr_t(std::uint8_t(s[2])) << 8) | std::uintptr_t(std::uint8_t(s[3]));
}
inline constexpr std::uintptr_t kTimeUpdateTimer = four_cc("OVVT");
inline constexpr std::uint32_t kTimeUpdateMs = 250;

// The video part of a component record; read and written under the components lock.
struct VideoState {
    ws::Hwnd controls = ws::Hwnd::Null;  // the control bar, when there is one
    std::optional<std::string> current_quality{};
    VideoPlayer player;
    ws::Hwnd surface = ws::Hwnd::Null;
    double rate = 1.0;
    double volume = 1.0;
    ws::Hwnd fullscreen_host = ws::Hwnd::Null;
    std::optional<ws::Point> last_pointer{};
    bool hidden = true;  // out of sight until playback first starts, and after a stop or an error
    bool muted = false;
    bool fullscreen = false;
    bool playing = false;
    bool resume_on_show = false;
};

void mount_video_component(const StatePtr& state, TextMount mount);
void apply_video_props(HostState& state, const std::string& key, const NativeProps& props);
// The surface and the bar inside a container of W × H.
void layout_video(const VideoState& video, std::int32_t width, std::int32_t height);
void set_fullscreen(HostState& state, const std::string& key, bool on);
// The container's answer for a video container; none when it is not one or leaves the message to the default.
std::optional<ws::LResult> video_container_message(HostState& state, ws::Hwnd container, std::uint32_t msg,
                                                   ws::WParam w, ws::LParam l);
// Page shown or hidden: pause on hide, resume on show when it was playing.
void set_video_visible(HostState& state, const std::string& key, bool visible);

// The video of a key, copied out under the lock; none when absent or not a video.
std::shared_ptr<VideoState> video_of(HostState& state, const std::string& key);

}  // namespace orvane::windows::components
