#pragma once
// One video source played into one window: the player's state machine (an
// asynchronous open, a play request held until the media is ready, a seek and
// a rate restored after a source change, looping) over a GStreamer playbin
// whose frames land in an appsink; the newest frame is painted by the owner's
// window. Shared by the video component, the swiper's video pages and the
// media preview.
//
// Threads: create the player on its window's thread. Bus messages are read on
// the player's own thread and carried out on the window's thread, where the
// sink is called (never with the player's lock held). The operations may be
// called from any thread; they never wait for the window.
#include "host_state.h"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::windows::components {

inline constexpr std::string_view kPlayerLog = "orvane_windows_sdk::video_player";

struct PlayerEvent {
    enum class Kind : std::uint8_t { MetadataLoaded, Playing, Paused, Stopped, Ended, Error };
    Kind kind = Kind::Error;
    double duration = 0;  // MetadataLoaded: seconds, 0 when unknown
    std::string message;  // Error
};

using PlayerEventSink = std::function<void(const PlayerEvent&)>;

class VideoPlayer {
public:
    // None (with a warning) when the pipeline cannot be made.
    static std::optional<VideoPlayer> create(ws::Hwnd window, PlayerEventSink sink);

    // A URI as resolve_video_source gives it.
    void set_source(std::string uri);
    // Another quality: resumes at `resume_at` (when above 0) and keeps playing when asked; the rate stays.
    void switch_source(std::string uri, double resume_at, bool resume_playing);
    void play();
    void pause();
    // Stops and drops the media; the source stays, so a later play reopens it.
    void stop();
    void seek(double seconds);
    void set_volume(double v);
    void set_muted(bool muted);
    void set_loop(bool loop);
    // Clamped into 0.1..8.
    void set_rate(double rate);
    // Seconds; 0 unless the media is ready.
    double position() const;
    double duration() const;
    // The rate the pipeline plays at now (1 before the media is ready).
    double applied_rate() const;

    // A picture decoded elsewhere (a stream source) becomes the newest frame. Any thread.
    void show_frame(std::shared_ptr<const ws::Image> frame);
    // Paints the newest frame into `dst` of `canvas`, letterboxed on black.
    void paint(ws::Canvas& canvas, const ws::Rect& dst) const;
    // Whether a source was set (a stopped player keeps it).
    bool has_source() const;
    // Whether the owner asked for playback or the player plays.
    bool wants_to_play() const;
    // Whether a frame has arrived since the source was set.
    bool has_frame() const;

    friend bool operator==(const VideoPlayer& a, const VideoPlayer& b) { return a.impl_ == b.impl_; }

    struct Impl;

private:
    explicit VideoPlayer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

// A page's `src` as a URI the player may open: http(s) sources whose host the
// app's network access allows, or a local file the app's path resolution
// accepts ("file://" sources included). An error text when refused or empty.
std::expected<std::string, std::string> resolve_video_source(ComponentServices& services, std::string_view app_id,
                                                             std::string_view src);

}  // namespace orvane::windows::components
