#pragma once
// The media swiper: slides of images (and videos) in a component container,
// paged by script commands and autoplay with an eased animation, indicator
// dots, and the "change", "transitionend", "endreached", "tap", "error" events.
// Everything here runs on the thread of the page's host window.
#include "host_state.h"
#include "media_loading.h"
#include "video_player.h"

#include <ostrel/winsys/clock.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::windows::components {

inline constexpr std::string_view kSwiperSlideClass = "OrvaneSwiperPage";
inline constexpr std::string_view kSwiperDotClass = "OrvaneSwiperDot";
// Four characters packed, the first in the most significant byte.
inline constexpr std::uintptr_t kSwiperAnimationTimer = 0x4F56534E;  // OVSN
inline constexpr std::uintptr_t kSwiperAutoplayTimer = 0x4F565341;   // OVSA
inline constexpr std::uint32_t kSwiperFrameMs = 16;

struct SwiperSlide {
    ws::Hwnd window = ws::Hwnd::Null;  // null when its creation failed
    std::shared_ptr<const ws::Image> image;
    std::uint64_t generation = 0;  // of the latest image load started for it
    bool video = false;
    std::optional<VideoPlayer> player;  // a video item's, drawing into the slide
};

struct SwiperAnimation {
    std::string source;
    ostrel::winsys::Clock::time_point start;
    double from = 0, to = 0;
    std::size_t previous = 0, index = 0;
    std::uint32_t duration_ms = 1;
};

struct SwiperState {
    SwiperProps props;
    std::vector<SwiperSlide> slides;
    std::vector<ws::Hwnd> dots;
    std::optional<SwiperAnimation> animation;
    std::size_t current = 0;
    double display = 0;  // in items; equals `current` while idle
    std::int32_t width = 0, height = 0;
    std::uint64_t generation = 0;  // numbers image loads
};

struct SwiperMount {
    SwiperProps props;
    std::optional<double> corner_radius;
    NativeComponentPage page;
    std::string id;
    ws::Hwnd host_window = ws::Hwnd::Null;
    ComponentRect rect;
};

// The props a swiper mount starts from before reading the page's.
SwiperProps swiper_defaults();

void mount_swiper(const StatePtr& state, SwiperMount mount);
void update_swiper(HostState& state, const std::string& key, std::optional<ComponentRect> rect,
                   std::optional<double> corner_radius, std::optional<nlohmann::json> props);
void swiper_command(HostState& state, const std::string& key, const std::string& name,
                    const std::optional<nlohmann::json>& params);
void swiper_go_to(HostState& state, const std::string& key, std::size_t index, const std::string& source, bool animate);
void swiper_step(HostState& state, const std::string& key, int delta, const std::string& source);
void layout_swiper(HostState& state, const std::string& key, std::int32_t width, std::int32_t height);
void arm_swiper_autoplay(HostState& state, const std::string& key);
void stop_swiper_autoplay(HostState& state, const std::string& key);
void show_swiper(HostState& state, const std::string& key);
void hide_swiper(HostState& state, const std::string& key);
void build_swiper_slides(const StatePtr& state, const std::string& key);
void build_swiper_dots(const StatePtr& state, const std::string& key);
// The container's answer to swiper messages (paint, timers, clicks); none when
// the container is not a swiper's or the message is left to the default.
std::optional<ws::LResult> swiper_container_message(HostState& state, ws::Hwnd container, std::uint32_t msg,
                                                    ws::WParam w, ws::LParam l);
bool is_swiper(HostState& state, const std::string& key);

// The item record of events: id, type, src, and poster, controls and muted
// when the item has them; an empty object for no item.
nlohmann::ordered_json swiper_item_json(const SwiperState& swiper, std::size_t index);

// ---- media loading
void start_swiper_image_loads(const StatePtr& state, const std::string& key);
// Players for the video slides, muted as the item (else the props) says, not looping.
void create_swiper_videos(const StatePtr& state, const std::string& key);
// The current slide's video plays while the page is its app's current page; every other one pauses.
void apply_swiper_playback(HostState& state, const std::string& key);
void pause_swiper_videos(HostState& state, const std::string& key);
// The item's mute state (else the props') again on every video slide.
void apply_swiper_mute(HostState& state, const std::string& key);

}  // namespace orvane::windows::components
