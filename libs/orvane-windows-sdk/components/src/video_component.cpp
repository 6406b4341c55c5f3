// The "video.native" kind: mount, props, player events as page events, the
// time-update timer, pointer and keys on the surface, fullscreen, visibility,
// and the video host for the script API.
#include "video_component.h"

#include "installed_hosts.h"

#include "video_controls.h"

#include <orvane/windows/chrome/window_host.h>
#include <orvane/base/text.h>
#include <orvane/log/logging.h>

#include <cmath>

namespace orvane::windows::components {
namespace video_impl {

using nlohmann::ordered_json;

ordered_json json_number(double v) { return std::isfinite(v) ? ordered_json(v) : ordered_json(nullptr); }

void ensure_class(std::string_view name, std::uint32_t style) {
    if (!ws::class_registered(name))
        (void)ws::register_class({std::string(name), style, ws::def_window_proc, ws::Color::rgb(0), ws::CursorId::Arrow});
}

// The key of the container that holds `surface`.
std::optional<std::string> surface_key(HostState& state, ws::Hwnd surface) {
    return container_key(state, ws::parent(surface));
}

bool is_fullscreen(HostState& state, const std::string& key) {
    std::lock_guard lock(state.components.mutex);
    auto it = state.components.value.find(key);
    return it != state.components.value.end() && it->second.video && it->second.video->fullscreen;
}

void player_event(HostState& state, const std::string& key, ws::Hwnd container, ws::Hwnd surface,
                  const PlayerEvent& e) {
    using Kind = PlayerEvent::Kind;
    auto update = [&](auto&& change) {
        std::lock_guard lock(state.components.mutex);
        auto it = state.components.value.find(key);
        if (it != state.components.value.end() && it->second.video) change(*it->second.video);
    };
    auto hide = [&] {
        (void)ws::kill_timer(container, kTimeUpdateTimer);
        ws::show_window(surface, ws::SW_HIDE);
        ws::show_window(container, ws::SW_HIDE);
    };
    switch (e.kind) {
    case Kind::MetadataLoaded:
        emit_component_event(state, key, "loadedmetadata", ordered_json{{"duration", json_number(e.duration)}});
        return;
    case Kind::Playing:
        update([](VideoState& v) { v.playing = true, v.hidden = false; });
        ws::show_window(surface, ws::SW_SHOWNA);
        (void)ws::set_timer(container, kTimeUpdateTimer, kTimeUpdateMs);
        layout_component(state, key);
        show_video_bar(state, key);
        emit_component_event(state, key, "play", ordered_json::object());
        emit_component_event(state, key, "playing", ordered_json::object());
        return;
    case Kind::Paused:
        update([](VideoState& v) { v.playing = false; });
        (void)ws::kill_timer(container, kTimeUpdateTimer);
        show_video_bar(state, key);
        emit_component_event(state, key, "pause", ordered_json::object());
        return;
    case Kind::Stopped:
        update([](VideoState& v) { v.playing = false, v.hidden = true; });
        hide();
        emit_component_event(state, key, "stop", ordered_json::object());
        return;
    case Kind::Ended:
        update([](VideoState& v) { v.playing = false; });
        (void)ws::kill_timer(container, kTimeUpdateTimer);
        emit_component_event(state, key, "ended", ordered_json::object());
        return;
    case Kind::Error:
        update([](VideoState& v) { v.playing = false, v.hidden = true; });
        hide();
        orvane::log::warn(kVideoLog, "native video component {}: {}", key, e.message);
        emit_component_event(state, key, "error", ordered_json{{"errMsg", e.message}});
        return;
    }
}

ws::LResult surface_proc(const std::weak_ptr<HostState>& weak, ws::Hwnd surface, std::uint32_t msg, ws::WParam w,
                         ws::LParam l) {
    auto state = weak.lock();
    if (!state) return ws::def_window_proc(surface, msg, w, l);
    switch (msg) {
    case ws::WM_PAINT: {
        auto paint = ws::begin_paint(surface);
        if (!paint) return 0;
        const auto key = surface_key(*state, surface);
        auto video = key ? video_of(*state, *key) : nullptr;
        const ws::Rect client = ws::client_rect(surface);
        if (video) video->player.paint(paint->canvas(), client);
        else paint->canvas().fill_rect(ws::RectF::from(client), ws::Color::rgb(0));
        return 0;
    }
    case ws::WM_ERASEBKGND: return 1;  // the paint covers every pixel
    case ws::WM_MOUSEMOVE: {
        const auto key = surface_key(*state, surface);
        if (!key) return 0;
        const ws::Point at{ws::lparam_x(l), ws::lparam_y(l)};
        bool moved = false;
        {
            std::lock_guard lock(state->components.mutex);
            auto it = state->components.value.find(*key);
            if (it != state->components.value.end() && it->second.video && it->second.video->last_pointer != at) {
                it->second.video->last_pointer = at;
                moved = true;
            }
        }
        if (moved) show_video_bar(*state, *key);
        return 0;
    }
    case ws::WM_LBUTTONDOWN:
        ws::set_focus(surface);
        if (const auto key = surface_key(*state, surface)) show_video_bar(*state, *key);
        return 0;
    case ws::WM_LBUTTONDBLCLK:
        if (const auto key = surface_key(*state, surface)) set_fullscreen(*state, *key, !is_fullscreen(*state, *key));
        return 0;
    case ws::WM_KEYDOWN:
        if (w == ws::VK_ESCAPE)
            if (const auto key = surface_key(*state, surface); key && is_fullscreen(*state, *key))
                set_fullscreen(*state, *key, false);
        return ws::def_window_proc(surface, msg, w, l);
    default: return ws::def_window_proc(surface, msg, w, l);
    }
}

ws::LResult fullscreen_host_proc(const std::weak_ptr<HostState>& weak, ws::Hwnd host, std::uint32_t msg, ws::WParam w,
                                 ws::LParam l) {
    auto state = weak.lock();
    if (!state || msg != ws::WM_CLOSE) return ws::def_window_proc(host, msg, w, l);
    std::optional<std::string> key;
    {
        std::lock_guard lock(state->components.mutex);
        for (const auto& [k, c] : state->components.value)
            if (c.video && c.video->fullscreen_host == host) key = k;
    }
    if (key) set_fullscreen(*state, *key, false);
    return 0;  // the popup goes through set_fullscreen, never by the default close
}

void time_update(HostState& state, ws::Hwnd container) {
    const auto key = container_key(state, container);
    auto video = key ? video_of(state, *key) : nullptr;
    if (!video) {
        (void)ws::kill_timer(container, kTimeUpdateTimer);
        return;
    }
    const double position = video->player.position(), duration = video->player.duration();
    refresh_video_bar(state, *key);
    emit_component_event(state, *key, "timeupdate",
                         ordered_json{{"currentTime", json_number(position)}, {"duration", json_number(duration)}});
}

class VideoHostImpl final : public VideoHost {
public:
    explicit VideoHostImpl(std::weak_ptr<HostState> state) : state_(std::move(state)) {}

    std::expected<void, ComponentError> control_video(std::string_view app_id, std::string_view id, VideoCommand command,
                                                   double number) override {
        const bool lenient = command == VideoCommand::Play || command == VideoCommand::Pause ||
                             command == VideoCommand::Stop;
        auto state = state_.lock();
        std::optional<std::pair<std::string, ws::Hwnd>> found;
        if (state) {
            std::lock_guard lock(state->components.mutex);
            for (const auto& [key, c] : state->components.value)
                // Only the calling app's own pages.
                if (c.video && c.id == id && c.page.app_id == app_id) {
                    found.emplace(key, c.host_window);
                    break;
                }
        }
        if (!found) {
            if (lenient) return {};
            return std::unexpected(
                ComponentError{ComponentError::Kind::NoComponent, "no native video component '" + std::string(id) + "'"});
        }
        const bool posted = run_on_window_thread(found->second, [weak = state_, key = found->first, command, number] {
            if (auto s = weak.lock()) run_command(*s, key, command, number);
        });
        if (!posted && !lenient)
            return std::unexpected(ComponentError{ComponentError::Kind::WindowGone,
                                                  "window of video component '" + std::string(id) + "' is gone"});
        return {};
    }

    void show_stream_frame(std::string_view app_id, std::string_view id, std::shared_ptr<const ws::Image> frame) override {
        auto state = state_.lock();
        if (!state || !frame) return;
        std::shared_ptr<VideoState> video;
        std::string key;
        ws::Hwnd host_window = ws::Hwnd::Null;
        {
            std::lock_guard lock(state->components.mutex);
            for (const auto& [k, c] : state->components.value)
                if (c.video && c.id == id && c.page.app_id == app_id) {
                    video = c.video, key = k, host_window = c.host_window;
                    break;
                }
            if (!video) return;
        }
        video->player.show_frame(std::move(frame));
        // The surface stays hidden until something plays; a stream's first picture is that moment.
        bool hidden;
        {
            std::lock_guard lock(state->components.mutex);
            hidden = video->hidden;
            video->hidden = false;
        }
        if (hidden)
            (void)run_on_window_thread(host_window, [weak = state_, key, video] {
                auto s = weak.lock();
                if (!s || video_of(*s, key) != video) return;
                ws::show_window(video->surface, ws::SW_SHOWNA);
                layout_component(*s, key);
            });
    }

private:
    static void run_command(HostState& state, const std::string& key, VideoCommand command, double number) {
        auto video = video_of(state, key);
        if (!video) return;
        switch (command) {
        case VideoCommand::Play: video->player.play(); break;
        case VideoCommand::Pause: video->player.pause(); break;
        case VideoCommand::Stop: video->player.stop(); break;
        case VideoCommand::StopAndEnd:
            video->player.stop();
            emit_component_event(state, key, "ended", ordered_json::object());
            break;
        case VideoCommand::Seek: video->player.seek(number); break;
        case VideoCommand::None: break;
        case VideoCommand::EnterFullscreen: set_fullscreen(state, key, true); break;
        case VideoCommand::ExitFullscreen: set_fullscreen(state, key, false); break;
        }
    }

    std::weak_ptr<HostState> state_;
};

}  // namespace video_impl

using namespace video_impl;

std::shared_ptr<VideoState> video_of(HostState& state, const std::string& key) {
    std::lock_guard lock(state.components.mutex);
    auto it = state.components.value.find(key);
    return it == state.components.value.end() ? nullptr : it->second.video;
}

void mount_video_component(const StatePtr& state, TextMount m) {
    const std::string key = component_key(m.page.webtag, m.id);
    const ws::Hwnd container = begin_mount(state, key, m);
    if (container == ws::Hwnd::Null) return;

    std::weak_ptr<HostState> weak = state;
    ensure_class(kVideoSurfaceClass, ws::CS_DBLCLKS);
    ws::CreateParams p;
    p.class_name = std::string(kVideoSurfaceClass);
    p.style = ws::WS_CHILD | ws::WS_VISIBLE | ws::WS_CLIPSIBLINGS;
    p.x = 0, p.y = 0, p.width = 16, p.height = 16;
    p.parent = container;
    auto surface = ws::create_window(p);
    if (!surface) {
        orvane::log::warn(kVideoLog, "failed to create video surface for {}", m.id);
        (void)ws::destroy_window(container);
        return;
    }
    (void)ws::set_window_proc(*surface, [weak](ws::Hwnd h, std::uint32_t msg, ws::WParam w, ws::LParam l) {
        return surface_proc(weak, h, msg, w, l);
    });
    auto player = VideoPlayer::create(*surface, [weak, key, container, s = *surface](const PlayerEvent& e) {
        if (auto st = weak.lock()) player_event(*st, key, container, s, e);
    });
    if (!player) {
        orvane::log::warn(kVideoLog, "failed to create video player for {}", m.id);
        (void)ws::destroy_window(container);
        return;
    }
    auto video = std::make_shared<VideoState>(VideoState{.player = std::move(*player)});
    video->surface = *surface;
    video->volume = m.props.volume ? std::clamp(*m.props.volume, 0.0, 1.0) : 1.0;
    video->muted = m.props.muted.value_or(false);
    if (m.props.controls.value_or(false))
        video->controls = create_bar(container, [weak, key](const BarAction& a) {
            if (auto st = weak.lock()) video_bar_action(*st, key, a);
        });
    if (m.props.qualities && !m.props.qualities->empty()) {
        const auto& qs = *m.props.qualities;
        auto match = std::ranges::find_if(qs, [&](const VideoQuality& q) { return q.url && q.url == m.props.src; });
        video->current_quality = match != qs.end() ? match->label : qs.front().label;
    }
    NativeComponent c;
    c.video = std::move(video);
    c.page = m.page;
    c.id = m.id;
    c.host_window = m.host_window;
    c.container = container;
    c.rect = m.rect;
    register_component(*state, key, std::move(c));
    apply_video_props(*state, key, m.props);
    layout_component(*state, key);
}

void apply_video_props(HostState& state, const std::string& key, const NativeProps& update) {
    std::shared_ptr<VideoState> video;
    bool source_changed;
    std::string app_id, src;
    bool autoplay = false;
    ws::Hwnd container;
    {
        std::lock_guard lock(state.components.mutex);
        auto it = state.components.value.find(key);
        if (it == state.components.value.end() || !it->second.video) return;
        auto& c = it->second;
        video = c.video;
        container = c.container;
        source_changed = update.src && update.src != c.props.src;
        c.props.merge(update);
        if (source_changed) {
            app_id = c.page.app_id;
            src = c.props.src.value_or("");
            autoplay = c.props.autoplay.value_or(false);
        }
        if (update.muted) video->muted = *update.muted;
        if (update.volume) video->volume = std::clamp(*update.volume, 0.0, 1.0);
    }
    auto& player = video->player;
    if (update.loop) player.set_loop(*update.loop);
    if (update.volume) player.set_volume(*update.volume);
    if (update.muted) player.set_muted(*update.muted);
    if (!source_changed) return;
    if (src.empty()) {
        player.stop();
        return;
    }
    if (orvane::base::is_blank(src)) return;
    auto uri = resolve_video_source(*state.services, app_id, src);
    if (!uri) {
        // A refused source never reaches the player: the page learns it as an error.
        if (player.has_source()) player.stop();
        player_event(state, key, container, video->surface, {PlayerEvent::Kind::Error, 0, uri.error()});
        return;
    }
    player.set_source(*uri);
    if (autoplay) player.play();
}

void layout_video(const VideoState& video, std::int32_t width, std::int32_t height) {
    (void)ws::move_window(video.surface, 0, 0, width, height);
    if (video.controls != ws::Hwnd::Null) place_bar(video.controls, width, height);
    (void)ws::invalidate_rect(video.surface, std::nullopt, false);
}

void set_fullscreen(HostState& state, const std::string& key, bool on) {
    ws::Hwnd surface, host_window, container;
    {
        std::lock_guard lock(state.components.mutex);
        auto it = state.components.value.find(key);
        if (it == state.components.value.end() || !it->second.video || it->second.video->fullscreen == on) return;
        surface = it->second.video->surface, host_window = it->second.host_window, container = it->second.container;
    }
    if (on) {
        const auto monitor = ws::monitor_from_window(host_window, ws::MONITOR_DEFAULTTONEAREST);
        const ws::Rect r = monitor ? monitor->bounds : ws::Rect::from_xywh(0, 0, 1920, 1080);
        ensure_class(kVideoFullscreenClass, 0);
        ws::CreateParams p;
        p.class_name = std::string(kVideoFullscreenClass);
        p.style = ws::WS_POPUP | ws::WS_VISIBLE | ws::WS_CLIPCHILDREN;
        p.ex_style = ws::WS_EX_TOPMOST;
        p.x = r.left, p.y = r.top, p.width = r.width(), p.height = r.height();
        auto popup = ws::create_window(p);
        if (!popup) {
            orvane::log::warn(kVideoLog, "failed to create video fullscreen window");
            return;
        }
        auto host = state.shared_from_this();
        (void)ws::set_window_proc(*popup, [weak = std::weak_ptr<HostState>(host)](ws::Hwnd h, std::uint32_t m,
                                                                                  ws::WParam w, ws::LParam l) {
            return fullscreen_host_proc(weak, h, m, w, l);
        });
        bool gone = false;
        {
            std::lock_guard lock(state.components.mutex);
            auto it = state.components.value.find(key);
            if (it == state.components.value.end() || !it->second.video) gone = true;
            else it->second.video->fullscreen = true, it->second.video->fullscreen_host = *popup;
        }
        if (gone) {
            (void)ws::destroy_window(*popup);
            return;
        }
        (void)ws::set_parent(container, *popup);
    } else {
        ws::Hwnd popup = ws::Hwnd::Null;
        {
            std::lock_guard lock(state.components.mutex);
            auto it = state.components.value.find(key);
            if (it != state.components.value.end() && it->second.video) {
                it->second.video->fullscreen = false;
                popup = std::exchange(it->second.video->fullscreen_host, ws::Hwnd::Null);
            }
        }
        (void)ws::set_parent(container, host_window);
        if (popup != ws::Hwnd::Null) (void)ws::destroy_window(popup);
    }
    layout_component(state, key);
    if (on) ws::set_focus(surface);
    else if (ws::focus() == surface) ws::set_focus(host_window);
    emit_component_event(state, key, "fullscreenchange", ordered_json{{"fullScreen", on}});
}

std::optional<ws::LResult> video_container_message(HostState& state, ws::Hwnd container, std::uint32_t msg,
                                                   ws::WParam w, ws::LParam l) {
    const auto key = container_key(state, container);
    if (!key || !video_of(state, *key)) {
        // A video's timer outliving its record stops here.
        if (msg == ws::WM_TIMER && w == kTimeUpdateTimer) {
            (void)ws::kill_timer(container, kTimeUpdateTimer);
            return 0;
        }
        return std::nullopt;
    }
    (void)l;
    switch (msg) {
    case ws::WM_PAINT: {
        if (auto paint = ws::begin_paint(container))
            paint->canvas().fill_rect(ws::RectF::from(ws::client_rect(container)), ws::Color::rgb(0));
        return 0;
    }
    case ws::WM_ERASEBKGND: return 1;
    case ws::WM_TIMER:
        if (w != kTimeUpdateTimer) return std::nullopt;
        time_update(state, container);
        return 0;
    case ws::WM_LBUTTONDOWN: ws::set_focus(container); return 0;
    case ws::WM_LBUTTONDBLCLK: set_fullscreen(state, *key, !is_fullscreen(state, *key)); return 0;
    case ws::WM_KEYDOWN:
        if (w == ws::VK_ESCAPE && is_fullscreen(state, *key)) {
            set_fullscreen(state, *key, false);
            return 0;
        }
        return std::nullopt;
    default: return std::nullopt;
    }
}

void set_video_visible(HostState& state, const std::string& key, bool visible) {
    if (!visible && is_fullscreen(state, key)) set_fullscreen(state, key, false);
    std::shared_ptr<VideoState> video;
    bool resume = false, stream = false;
    std::string app_id, id;
    {
        std::lock_guard lock(state.components.mutex);
        auto it = state.components.value.find(key);
        if (it == state.components.value.end() || !it->second.video) return;
        video = it->second.video;
        app_id = it->second.page.app_id, id = it->second.id;
        // Without a source of its own the video shows a stream of the script API, which plays while it shows.
        stream = !video->player.has_source();
        if (!visible) {
            video->resume_on_show = stream ? !video->hidden : video->playing || video->player.wants_to_play();
            resume = video->resume_on_show;  // for a stream: it showed, so it pauses now
        } else {
            resume = std::exchange(video->resume_on_show, false);
        }
    }
    if (stream) {
        // The stream's video contexts pause and resume it (a live stream goes on).
        if (visible) layout_component(state, key);
        if (state.services && resume)
            state.services->video_player_event(app_id, id, visible ? R"({"event":"playrequest","detail":{}})"
                                                                   : R"({"event":"pause","detail":{"reason":"hidden"}})");
        return;
    }
    if (visible) {
        layout_component(state, key);
        if (resume) video->player.play();
        return;
    }
    video->player.pause();
}

std::shared_ptr<VideoHost> make_video_host(const std::shared_ptr<NativeComponentHost>& host) {
    return std::make_shared<VideoHostImpl>(host ? host_state_of(*host) : nullptr);
}

bool install_video_host(std::shared_ptr<VideoHost> host) {
    return installed_hosts()->set_once(&InstalledHosts::video_host, std::move(host));
}

std::shared_ptr<VideoHost> installed_video_host() { return installed_hosts()->get(&InstalledHosts::video_host); }

}  // namespace orvane::windows::components
