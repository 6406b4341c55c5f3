// The video control bar: layout, per-pixel painting, pointer handling with
// thumb drags and auto-hide, and the video component's actions with the rate
// and quality menus.
#include "video_controls.h"

#include "video_component.h"

#include <orvane/log/logging.h>
#include <orvane/windows/chrome/icons.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fmt/format.h>

namespace orvane::windows::components {
namespace bar_impl {

using nlohmann::ordered_json;
using Glyph = chrome::ChromeGlyph;

inline constexpr std::uintptr_t kHideTimer = four_cc("OVCB");

struct BarState {
    BarSnapshot snapshot{};
    BarDrag drag = BarDrag::None;
    double drag_fraction = 0;
    std::optional<ws::Clock::time_point> last_live_seek{};
    BarActionSink sink;
    std::optional<ws::Point> last_pointer{};
    std::int32_t width = kBarMinWidth;
};

BarState* bar_state(ws::Hwnd bar) { return reinterpret_cast<BarState*>(ws::user_data(bar)); }

std::mutex& picker_mutex() {
    static std::mutex m;
    return m;
}
MenuPicker& picker() {
    static MenuPicker p;
    return p;
}

double clamp01(double v) { return std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0); }

std::uint8_t saturate(double v) { return std::uint8_t(std::clamp(v, 0.0, 255.0)); }

// Blends a grey or white with coverage `a` into a pixel, in integer arithmetic.
void blend(std::uint32_t& px, std::uint32_t grey, double a) {
    const std::uint32_t f = saturate(a * 255);
    auto channel = [&](std::uint32_t old) { return (f * grey + old * (255 - f) + 127) / 255; };
    const std::uint32_t alpha = f + ((px >> 24) & 0xFF) * (255 - f) / 255;
    px = (alpha << 24) | (channel((px >> 16) & 0xFF) << 16) | (channel((px >> 8) & 0xFF) << 8) | channel(px & 0xFF);
}

void draw_slider(ws::Image& img, std::int32_t left, std::int32_t right, double f, double t, double k) {
    const double knob_x = f * (right - left) + left;
    for (std::int32_t i = 0; i < kBarHeight; ++i) {
        const double y = i + 0.5;
        const double b = std::clamp(24 + t / 2 - y, 0.0, 1.0) * std::clamp(t / 2 - 24 + y, 0.0, 1.0);
        for (std::int32_t j = std::max(left, 0); j < std::min(right, img.width); ++j) {
            const double x = j + 0.5;
            auto& px = img.pixels[std::size_t(i) * std::size_t(img.width) + std::size_t(j)];
            if (b > 0) blend(px, x <= knob_x ? 255 : 138, 0.9 * b);
            const double c = std::clamp(k - std::hypot(x - knob_x, y - 24) + 0.5, 0.0, 1.0);
            if (c > 0) blend(px, 255, c);
        }
    }
}

// Our own drawings of the icon-font glyphs, in an 18 × 18 box.
void draw_fallback_glyph(ws::Canvas& canvas, Glyph kind, double x, double y, ws::Color c) {
    ws::Path p;
    switch (kind) {
    case Glyph::Play: p.move_to(x + 4, y + 2).line_to(x + 15, y + 9).line_to(x + 4, y + 16).close(); break;
    case Glyph::Pause:
        canvas.fill_rect({x + 4, y + 2, 3.5, 14}, c);
        canvas.fill_rect({x + 10.5, y + 2, 3.5, 14}, c);
        return;
    case Glyph::VolumeOn:
    case Glyph::VolumeOff:
        p.move_to(x + 1, y + 6).line_to(x + 5, y + 6).line_to(x + 10, y + 2).line_to(x + 10, y + 16);
        p.line_to(x + 5, y + 12).line_to(x + 1, y + 12).close();
        canvas.fill_path(p, c);
        if (kind == Glyph::VolumeOn) {
            canvas.draw_line(x + 13, y + 6, x + 13, y + 12, c, 1.5);
            canvas.draw_line(x + 16, y + 4, x + 16, y + 14, c, 1.5);
        } else {
            canvas.draw_line(x + 12, y + 6, x + 17, y + 12, c, 1.5);
            canvas.draw_line(x + 17, y + 6, x + 12, y + 12, c, 1.5);
        }
        return;
    case Glyph::FullscreenEnter:
    case Glyph::FullscreenExit: {
        // Corner marks pointing out (enter) or in (exit).
        const bool enter = kind == Glyph::FullscreenEnter;
        for (auto [cx, cy, dx, dy] : {std::array{x + 2, y + 2, 1.0, 1.0}, {x + 16, y + 2, -1.0, 1.0},
                                      {x + 2, y + 16, 1.0, -1.0}, {x + 16, y + 16, -1.0, -1.0}}) {
            const double ex = enter ? cx : cx + dx * 5, ey = enter ? cy : cy + dy * 5;
            canvas.draw_line(ex, ey, enter ? cx + dx * 5 : cx, ey, c, 1.5);
            canvas.draw_line(ex, ey, ex, enter ? cy + dy * 5 : cy, c, 1.5);
        }
        return;
    }
    default: return;
    }
    canvas.fill_path(p, c);
}

void draw_icon_button(ws::Canvas& canvas, const BarPart& part, Glyph kind, std::uint32_t rgb) {
    const std::int32_t x = part.left + (part.right - part.left - 18) / 2, y = 15;
    if (auto mask = chrome::glyph_bitmap(kind, 18, rgb)) {
        canvas.draw_image(*mask, {double(x), double(y), 18, 18});
        return;
    }
    draw_fallback_glyph(canvas, kind, x, y, ws::Color::rgb(rgb));
}

void draw_text(ws::Canvas& canvas, const std::string& text, const BarPart& part, std::uint32_t rgb) {
    if (part.right <= part.left) return;
    const ws::Font font{.size_px = 12, .weight = 600};
    canvas.draw_text(text, {double(part.left), 0, double(part.right - part.left), double(kBarHeight)}, font,
                     ws::Color::rgb(rgb), ws::TEXT_CENTER | ws::TEXT_VCENTER | ws::TEXT_SINGLE_LINE);
}

void send(ws::Hwnd bar, BarAction action) {
    auto* s = bar_state(bar);
    if (s && s->sink) {
        auto sink = s->sink;  // the action may replace the bar's state
        sink(action);
    }
}

double track_fraction(const BarPart& part, std::int32_t x) {
    return part.left < part.right ? std::clamp(double(x - part.left) / (part.right - part.left), 0.0, 1.0) : 0.0;
}

void end_drag(ws::Hwnd bar, bool release) {
    auto* s = bar_state(bar);
    if (!s || s->drag == BarDrag::None) return;
    const BarDrag drag = std::exchange(s->drag, BarDrag::None);
    if (release) ws::release_capture();
    s->last_live_seek.reset();
    if (drag == BarDrag::Volume) send(bar, {BarAction::Kind::SetVolume, s->drag_fraction, {}});
    else send(bar, {BarAction::Kind::Seek, s->drag_fraction * std::max(s->snapshot.duration, 0.0), {}});
    paint_bar(bar);
}

ws::LResult bar_proc(ws::Hwnd bar, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    auto* s = bar_state(bar);
    switch (msg) {
    case ws::WM_MOUSEACTIVATE: return ws::MA_NOACTIVATE;
    case ws::WM_NCDESTROY:
        delete s;
        ws::set_user_data(bar, 0);
        return ws::def_window_proc(bar, msg, w, l);
    case ws::WM_TIMER:
        if (w != kHideTimer) return ws::def_window_proc(bar, msg, w, l);
        (void)ws::kill_timer(bar, kHideTimer);
        if (!s || (s->snapshot.playing && s->drag == BarDrag::None)) ws::show_window(bar, ws::SW_HIDE);
        return 0;
    case ws::WM_MOUSEMOVE: {
        if (!s) return 0;
        const ws::Point at{ws::lparam_x(l), ws::lparam_y(l)};
        const bool moved = s->last_pointer != at;
        s->last_pointer = at;
        const BarLayout parts = bar_layout(s->width, s->snapshot);
        if (s->drag == BarDrag::Seeking) {
            s->drag_fraction = track_fraction(parts.progress, at.x);
            const auto now = ws::current_clock()->now();
            if (!s->last_live_seek || now - *s->last_live_seek >= kLiveSeekGap) {
                s->last_live_seek = now;
                send(bar, {BarAction::Kind::Seek, s->drag_fraction * std::max(s->snapshot.duration, 0.0), {}});
            }
            paint_bar(bar);
        } else if (s->drag == BarDrag::Volume) {
            s->drag_fraction = track_fraction(parts.volume, at.x);
            send(bar, {BarAction::Kind::SetVolume, s->drag_fraction, {}});
            paint_bar(bar);
        }
        if (moved) (void)ws::set_timer(bar, kHideTimer, kBarHideMs);
        return 0;
    }
    case ws::WM_LBUTTONDOWN: {
        if (!s) return 0;
        const std::int32_t x = ws::lparam_x(l);
        const BarLayout parts = bar_layout(s->width, s->snapshot);
        if (parts.play.contains(x)) send(bar, {BarAction::Kind::TogglePlay, 0, {}});
        else if (parts.mute.contains(x)) send(bar, {BarAction::Kind::ToggleMute, 0, {}});
        else if (parts.fullscreen.contains(x)) send(bar, {BarAction::Kind::ToggleFullscreen, 0, {}});
        else if (s->snapshot.quality && parts.quality.contains(x))
            send(bar, {BarAction::Kind::QualityMenu, 0, ws::client_to_screen(bar, {parts.quality.left, 0})});
        else if (s->snapshot.rates_available && parts.rate.contains(x))
            send(bar, {BarAction::Kind::RateMenu, 0, ws::client_to_screen(bar, {parts.rate.left, 0})});
        else if (parts.volume.contains(x)) {
            ws::set_capture(bar);
            s->drag = BarDrag::Volume;
            s->drag_fraction = track_fraction(parts.volume, x);
            send(bar, {BarAction::Kind::SetVolume, s->drag_fraction, {}});
            paint_bar(bar);
        } else if (s->snapshot.progress_shown && parts.progress.contains(x)) {
            ws::set_capture(bar);
            s->drag = BarDrag::Seeking;
            s->drag_fraction = track_fraction(parts.progress, x);
            paint_bar(bar);
        }
        return 0;
    }
    case ws::WM_LBUTTONUP: end_drag(bar, true); return 0;
    case ws::WM_CAPTURECHANGED: end_drag(bar, false); return 0;
    default: return ws::def_window_proc(bar, msg, w, l);
    }
}

}  // namespace bar_impl

using namespace bar_impl;

BarLayout bar_layout(std::int32_t w, const BarSnapshot& s) {
    const std::int32_t r = s.rates_available ? 0 : 46, q = s.quality ? 56 : 0;
    const std::int32_t d = w - 182 + r, e = d - q;
    BarLayout out;
    out.play = {8, 36};
    out.progress = s.progress_shown ? BarPart{44, e - 102} : BarPart{0, 0};
    out.time = {e - 94, e - 8};
    out.quality = {e, s.quality ? d - 8 : d};
    out.rate = {d, w - 144 + (s.rates_available ? 0 : 8)};
    out.mute = {w - 136, w - 108};
    out.volume = {w - 104, w - 44};
    out.fullscreen = {w - 36, w - 8};
    return out;
}

std::string bar_time_text(double position, double duration) {
    auto text = [](double v) {
        const std::int64_t whole = std::isfinite(v) && v > 0 ? std::int64_t(v) : 0;
        return fmt::format("{}:{:02}", whole / 60, whole % 60);
    };
    return text(position) + " / " + text(duration);
}

std::string bar_rate_label(double rate) {
    if (std::abs(rate - std::round(rate)) < 0.01) return fmt::format("{:.0f}x", rate);
    std::string s = fmt::format("{:.2f}", rate);
    while (s.ends_with('0')) s.pop_back();
    if (s.ends_with('.')) s.pop_back();
    return s + "x";
}

std::string rate_menu_label(double rate) {
    char buf[64];
    const auto end = std::to_chars(buf, buf + sizeof buf, rate).ptr;  // shortest form that reads back
    return std::string(buf, end) + "x";
}

ws::Image render_bar(const BarSnapshot& snap, std::int32_t width, BarDrag drag, double drag_fraction) {
    const std::int32_t w = std::max(width, kBarMinWidth);
    ws::Image img = ws::Image::blank(w, kBarHeight);
    for (std::int32_t y = 0; y < kBarHeight; ++y) {
        const std::uint32_t alpha = std::uint32_t(153 * y + 153) / 48;
        std::fill_n(img.pixels.begin() + std::ptrdiff_t(y) * w, w, alpha << 24);
    }
    double p = snap.duration > 0 ? clamp01(snap.position / snap.duration) : 0;
    double v = clamp01(snap.volume);
    if (drag == BarDrag::Seeking) p = drag_fraction;
    if (drag == BarDrag::Volume) v = drag_fraction;
    const BarLayout parts = bar_layout(w, snap);
    if (snap.progress_shown && parts.progress.left + 20 < parts.progress.right)
        draw_slider(img, parts.progress.left, parts.progress.right, p, 4, 6);
    draw_slider(img, parts.volume.left, parts.volume.right, v, 3, 5);
    ws::Canvas canvas(img);
    draw_icon_button(canvas, parts.play, snap.playing ? Glyph::Pause : Glyph::Play, 0xF0F0F0);
    draw_text(canvas, bar_time_text(snap.position, snap.duration), parts.time, 0xD8D8D8);
    if (snap.quality) draw_text(canvas, *snap.quality, parts.quality, 0xD8D8D8);
    if (snap.rates_available) draw_text(canvas, bar_rate_label(snap.rate), parts.rate, 0xD8D8D8);
    draw_icon_button(canvas, parts.mute, snap.muted ? Glyph::VolumeOff : Glyph::VolumeOn, 0xD0D0D0);
    draw_icon_button(canvas, parts.fullscreen, snap.fullscreen ? Glyph::FullscreenExit : Glyph::FullscreenEnter,
                     0xD0D0D0);
    return img;
}

ws::Hwnd create_bar(ws::Hwnd container, BarActionSink sink) {
    if (!ws::class_registered(kBarClass))
        (void)ws::register_class({std::string(kBarClass), 0, ws::def_window_proc, std::nullopt, ws::CursorId::Arrow});
    ws::CreateParams p;
    p.class_name = std::string(kBarClass);
    p.style = ws::WS_CHILD | ws::WS_CLIPSIBLINGS;
    p.ex_style = ws::WS_EX_LAYERED;
    p.x = 0, p.y = 0, p.width = kBarMinWidth, p.height = kBarHeight;
    p.parent = container;
    auto bar = ws::create_window(p);
    if (!bar) return ws::Hwnd::Null;
    (void)ws::set_window_proc(*bar, bar_proc);
    ws::set_user_data(*bar, std::uintptr_t(new BarState{.sink = std::move(sink)}));
    return *bar;
}

void place_bar(ws::Hwnd bar, std::int32_t width, std::int32_t height) {
    const std::int32_t w = width > kBarMinWidth ? width : kBarMinWidth;
    (void)ws::move_window(bar, 0, height - kBarHeight, w, kBarHeight);
    (void)ws::set_window_pos(bar, ws::HWND_TOP, 0, 0, 0, 0, ws::SWP_NOACTIVATE | ws::SWP_NOMOVE | ws::SWP_NOSIZE);
    if (auto* s = bar_state(bar)) s->width = w;
    paint_bar(bar);
}

void show_bar(ws::Hwnd bar) {
    ws::show_window(bar, ws::SW_SHOWNA);
    (void)ws::set_timer(bar, kHideTimer, kBarHideMs);
    paint_bar(bar);
}

void set_bar_snapshot(ws::Hwnd bar, BarSnapshot snapshot) {
    auto* s = bar_state(bar);
    if (!s) return;
    s->snapshot = std::move(snapshot);
    if (ws::is_window_visible(bar)) paint_bar(bar);
}

std::optional<BarSnapshot> bar_snapshot(ws::Hwnd bar) {
    auto* s = bar_state(bar);
    if (!s) return std::nullopt;
    return s->snapshot;
}

void paint_bar(ws::Hwnd bar) {
    auto* s = bar_state(bar);
    if (!s) return;
    (void)ws::update_layered_window(bar, render_bar(s->snapshot, s->width, s->drag, s->drag_fraction), std::nullopt);
}

void set_menu_picker(MenuPicker p) {
    std::lock_guard lock(picker_mutex());
    picker() = std::move(p);
}

std::optional<std::size_t> pick_from_menu(ws::Hwnd owner, ws::Point at, const std::vector<std::string>& labels,
                                          std::optional<std::size_t> checked) {
    MenuPicker p;
    {
        std::lock_guard lock(picker_mutex());
        p = picker();
    }
    if (!p) {
        orvane::log::warn(kVideoLog, "video menu dropped: no menu picker installed");
        return std::nullopt;
    }
    ws::set_foreground_window(owner);
    auto picked = p(owner, {at.x, at.y - 4}, labels, checked);  // opens upward, 4 pixels above the bar
    if (picked && *picked >= labels.size()) return std::nullopt;
    return picked;
}

void refresh_video_bar(HostState& state, const std::string& key) {
    ws::Hwnd bar;
    std::shared_ptr<VideoState> video;
    BarSnapshot snap;
    {
        std::lock_guard lock(state.components.mutex);
        auto it = state.components.value.find(key);
        if (it == state.components.value.end() || !it->second.video || it->second.video->controls == ws::Hwnd::Null)
            return;
        const auto& c = it->second;
        video = c.video;
        bar = video->controls;
        if (c.props.qualities && !c.props.qualities->empty()) snap.quality = video->current_quality;
        snap.rate = video->rate;
        snap.volume = video->volume;
        snap.playing = video->playing;
        snap.muted = video->muted;
        snap.fullscreen = video->fullscreen;
        snap.rates_available = c.props.playback_rates && !c.props.playback_rates->empty();
        snap.progress_shown = c.props.progress_bar.value_or(true);
    }
    snap.position = video->player.position();
    snap.duration = video->player.duration();
    set_bar_snapshot(bar, std::move(snap));
}

void show_video_bar(HostState& state, const std::string& key) {
    auto video = video_of(state, key);
    ws::Hwnd bar;
    {
        std::lock_guard lock(state.components.mutex);
        bar = video ? video->controls : ws::Hwnd::Null;
    }
    if (bar == ws::Hwnd::Null) return;
    refresh_video_bar(state, key);
    show_bar(bar);
}

void video_bar_action(HostState& state, const std::string& key, const BarAction& action) {
    std::shared_ptr<VideoState> video;
    bool playing, muted, fullscreen;
    ws::Hwnd host;
    {
        std::lock_guard lock(state.components.mutex);
        auto it = state.components.value.find(key);
        if (it == state.components.value.end() || !it->second.video) return;
        video = it->second.video;
        playing = video->playing, muted = video->muted, fullscreen = video->fullscreen;
        host = it->second.host_window;
    }
    auto& player = video->player;
    switch (action.kind) {
    case BarAction::Kind::TogglePlay:
        if (playing) player.pause();
        else player.play();
        return;
    case BarAction::Kind::ToggleMute: {
        player.set_muted(!muted);
        {
            std::lock_guard lock(state.components.mutex);
            video->muted = !muted;
        }
        refresh_video_bar(state, key);
        return;
    }
    case BarAction::Kind::ToggleFullscreen: set_fullscreen(state, key, !fullscreen); return;
    case BarAction::Kind::Seek: player.seek(action.value); return;
    case BarAction::Kind::SetVolume:
        player.set_volume(action.value);
        {
            std::lock_guard lock(state.components.mutex);
            video->volume = clamp01(action.value);
        }
        refresh_video_bar(state, key);
        return;
    case BarAction::Kind::QualityMenu: {
        std::vector<VideoQuality> qualities;
        std::optional<std::string> current;
        {
            std::lock_guard lock(state.components.mutex);
            auto it = state.components.value.find(key);
            if (it == state.components.value.end() || !it->second.props.qualities) return;
            qualities = *it->second.props.qualities;
            current = video->current_quality;
        }
        if (qualities.empty()) return;
        std::vector<std::string> labels;
        std::optional<std::size_t> checked;
        for (const auto& q : qualities) {
            if (q.label == current && !checked) checked = labels.size();
            labels.push_back(q.label);
        }
        const auto picked = pick_from_menu(host, action.point, labels, checked);
        if (!picked || labels[*picked] == current) return;
        const auto& q = qualities[*picked];
        if (!q.url) {
            std::lock_guard lock(state.components.mutex);
            video->current_quality = q.label;
        } else {
            std::string app_id;
            {
                std::lock_guard lock(state.components.mutex);
                auto it = state.components.value.find(key);
                if (it != state.components.value.end()) app_id = it->second.page.app_id;
            }
            // The picked address passes the same rules as any source of the page.
            auto uri = resolve_video_source(*state.services, app_id, *q.url);
            if (!uri) {
                emit_component_event(state, key, "error", ordered_json{{"errMsg", uri.error()}});
                return;
            }
            player.switch_source(*uri, player.position(), playing);
            std::lock_guard lock(state.components.mutex);
            auto it = state.components.value.find(key);
            if (it != state.components.value.end()) it->second.props.src = *q.url;
            video->current_quality = q.label;
        }
        refresh_video_bar(state, key);
        emit_component_event(state, key, "qualitychange", ordered_json{{"quality", q.label}});
        return;
    }
    case BarAction::Kind::RateMenu: {
        std::vector<double> rates;
        double rate;
        {
            std::lock_guard lock(state.components.mutex);
            auto it = state.components.value.find(key);
            if (it == state.components.value.end() || !it->second.props.playback_rates) return;
            rates = *it->second.props.playback_rates;
            rate = video->rate;
        }
        if (rates.empty()) return;
        std::vector<std::string> labels;
        std::optional<std::size_t> checked;
        const std::string current = rate_menu_label(rate);
        for (double r : rates) {
            if (rate_menu_label(r) == current && !checked) checked = labels.size();
            labels.push_back(rate_menu_label(r));
        }
        const auto picked = pick_from_menu(host, action.point, labels, checked);
        if (!picked) return;
        const double r = rates[*picked];
        player.set_rate(r);
        {
            std::lock_guard lock(state.components.mutex);
            video->rate = r;
        }
        refresh_video_bar(state, key);
        emit_component_event(state, key, "ratechange", ordered_json{{"rate", r}});
        return;
    }
    }
}

}  // namespace orvane::windows::components
