/*
 * Shows a capsule with a label and a stop word near the bottom of the host's reference rectangle,
 * and a pulsing border around that rectangle when there is a host window. Layout and painting work
 * only from texts, sizes and scale; the run function creates the windows, hands the state to the
 * capsule and blocks in a message loop, where a timer follows the host and drives the pulse. The
 * capsule handle and the stop callback sit in a mutex-guarded slot of the process state, through
 * which other threads reach the indicator. Destroying the capsule frees the state, destroys the
 * frame and ends the loop.
 */
#include "orvane/platform/control_session_indicator.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>

#include "banner_window.h"
#include "indicator_window.h"
#include "process_state.h"
#include "ostrel/winsys/canvas.h"
#include "ostrel/winsys/clock.h"
#include "ostrel/winsys/constants.h"
#include "ostrel/winsys/window_system.h"

namespace orvane::platform {

IndicatorTexts control_session_indicator_texts(bool chinese) {
    if (chinese) return {"AI \u52a9\u624b\u6b63\u5728\u64cd\u4f5c", "\u505c\u6b62", "AI assistant"};
    return {"An AI assistant is in control", "Stop", "AI assistant"};
}

// One cosine pulse per 2400 ms: 255 at 0, 185 at 600, 115 at 1200 and back to 255 at 2400. Adding
// the period before the second modulo keeps a negative elapsed time in range, so -600 counts as
// 1800 and gives 185.
std::uint8_t indicator_frame_alpha(std::int64_t elapsed_ms) {
    const double t = double(((elapsed_ms % 2400) + 2400) % 2400);
    const double dip = 140 * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * t / 2400));
    return std::uint8_t(std::clamp(std::lround(255 - dip), 0L, 255L));
}

}  // namespace orvane::platform

namespace orvane::platform::indicator {
namespace {

constexpr ws::Color kCapsule = ws::Color::rgb(0x21262B);
constexpr ws::Color kOrange = ws::Color::rgb(0xFF9500);

// Truncates rather than rounds: 3 at scale 1.5 is 4.5 and becomes 4.
std::int32_t scaled_down(double v, double scale) { return std::int32_t(v * scale); }
// Nine points converted to pixels at 96 per inch: 12 px at scale 1, 18 px at scale 1.5.
ws::Font indicator_font(double scale) { return ws::Font{.size_px = 9.0 * scale * 96 / 72, .weight = 600}; }

// Packs ARGB with the colour channels multiplied by alpha, the form layered windows need for
// per-pixel blending. Orange 0xFF9500 at alpha 0.5 becomes 0x80804B00.
std::uint32_t indicator_pixel(ws::Color c, double alpha) {
    auto ch = [alpha](std::uint8_t v) { return std::uint32_t(std::lround(v * alpha)); };
    return std::uint32_t(std::lround(alpha * 255)) << 24 | ch(c.r) << 16 | ch(c.g) << 8 | ch(c.b);
}

}  // namespace

// The 58 is the sum of the fixed parts at scale 1: left inset 14, dot plus its gap 16, space
// between the words 14, right inset 14. The label slot thus runs from 30 to label_w + 30, exactly
// its measured width. Each part is truncated separately, so a fractional scale can widen the slot
// by a few pixels but never narrow it. Changing an inset or the dot means changing the 58 too.
CapsuleLayout layout_capsule(const IndicatorTexts& texts, double scale) {
    const auto font = indicator_font(scale);
    const std::int32_t label_w = ws::measure_text(texts.label, font).width;
    const std::int32_t stop_w = ws::measure_text(texts.stop, font).width;
    CapsuleLayout l;
    l.scale = scale;
    l.inset = scaled_down(14, scale);
    l.dot = scaled_down(8, scale);
    l.width = label_w + stop_w + scaled_down(58, scale);
    l.height = scaled_down(32, scale);
    l.stop_left = l.width - l.inset - stop_w;
    return l;
}

// Gives 0 to 255 for how much of a pixel lies inside the rounded shape. It serves both painting
// and hit testing, so the clickable shape follows the drawn one.
std::uint8_t pill_coverage(const CapsuleLayout& l, ws::Point p) {
    if (p.x < 0 || p.y < 0 || p.x >= l.width || p.y >= l.height) return 0;
    const std::int32_t r = l.height / 2;
    const bool left = p.x < r, right = p.x >= l.width - r, top = p.y < r, bottom = p.y >= l.height - r;
    // Only the four corner squares of side r need the circle test; everything else within the
    // bounds is fully covered.
    if (!(left || right) || !(top || bottom)) return 255;
    const double cx = left ? r : l.width - r, cy = top ? r : l.height - r;
    // Measured from the pixel's centre, with a one-pixel ramp across the arc for a smooth edge.
    // With height 32 and r 16, pixel (4,4) is 16.26 from the corner's centre, so coverage is 0.24
    // and the result 60; pixel (0,0) is 21.9 away and gives 0.
    const double d = std::hypot(p.x + 0.5 - cx, p.y + 0.5 - cy);
    return std::uint8_t(std::lround(std::clamp(r - d + 0.5, 0.0, 1.0) * 255));
}

// Takes client coordinates. The area uses the full height and starts 7 pixels before the stop
// word: with stop_left 200, width 244 and inset 14, x from 193 to 229 counts.
bool in_stop_area(const CapsuleLayout& l, ws::Point p) {
    return p.x >= l.stop_left - 7 && p.x < l.width - l.inset && p.y >= 0 && p.y < l.height;
}

// Centred across the reference, with a scaled gap of 24 below. A 200 by 32 capsule in a reference
// of 1000 by 800 at the origin lands at (400, 744) at scale 1.
ws::Rect capsule_rect(const CapsuleLayout& l, const ws::Rect& reference) {
    const std::int32_t x = reference.left + (reference.width() - l.width) / 2;
    const std::int32_t y = reference.bottom - l.height - scaled_down(24, l.scale);
    return ws::Rect::from_xywh(x, y, l.width, l.height);
}

// Text goes onto an opaque background first, and only then are the dot and the rounded outline
// worked in pixel by pixel. The canvas lives in its own scope so that it is gone before the pixels
// are accessed directly.
ws::Image paint_capsule(const IndicatorTexts& texts, const CapsuleLayout& l) {
    ws::Image image = ws::Image::blank(l.width, l.height);
    if (image.empty()) return image;
    const auto font = indicator_font(l.scale);
    {
        ws::Canvas canvas(image);
        canvas.clear(kCapsule);
        const std::uint32_t line = ws::TEXT_SINGLE_LINE | ws::TEXT_VCENTER;
        canvas.draw_text(texts.label,
                         ws::RectF::from(ws::Rect{l.inset + 2 * l.dot, 0, l.stop_left - l.inset, l.height}), font,
                         ws::Color{255, 255, 255, 255}, line | ws::TEXT_END_ELLIPSIS);
        canvas.draw_text(texts.stop, ws::RectF::from(ws::Rect{l.stop_left, 0, l.width - l.inset, l.height}), font,
                         kOrange, line | ws::TEXT_RIGHT);
    }
    // The halves are integer divisions. At scale 1 this is a dot of radius 4 centred on (18, 16).
    const double radius = l.dot / 2, cx = l.inset + l.dot / 2, cy = l.height / 2;
    for (std::int32_t y = 0; y < l.height; ++y)
        for (std::int32_t x = 0; x < l.width; ++x) {
            std::uint32_t& p = image.pixels[std::size_t(y) * std::size_t(l.width) + std::size_t(x)];
            // Alpha is forced to 255 whatever the text drawing left there; the final transparency
            // comes from pill_coverage alone.
            ws::Color c{ws::pixel_r(p), ws::pixel_g(p), ws::pixel_b(p), 255};
            const double dot = std::clamp(radius - std::hypot(x + 0.5 - cx, y + 0.5 - cy) + 0.5, 0.0, 1.0);
            if (dot > 0) {
                auto mix = [dot](std::uint8_t a, std::uint8_t b) { return std::uint8_t(std::lround(a + (double(b) - a) * dot)); };
                c = {mix(c.r, kOrange.r), mix(c.g, kOrange.g), mix(c.b, kOrange.b), 255};
            }
            p = indicator_pixel(c, pill_coverage(l, {x, y}) / 255.0);
        }
    return image;
}

ws::Image paint_frame(std::int32_t width, std::int32_t height, double scale) {
    ws::Image image = ws::Image::blank(width, height);
    if (image.empty()) return image;
    // Scale 1 gives 3 pixels and scale 2 gives 6; a scale below 1 falls to 2, so the border never
    // vanishes.
    std::int32_t bar = scaled_down(3, scale);
    if (bar < 3) bar = 2;
    const std::uint32_t orange = indicator_pixel(kOrange, 1.0);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            image.pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] =
                x < bar || y < bar || x >= width - bar || y >= height - bar ? orange : 0u;
    return image;
}

}  // namespace orvane::platform::indicator

namespace orvane::platform {
namespace {

namespace ws = ostrel::winsys;
using namespace indicator;

constexpr std::string_view kCapsuleClass = "OvControlSessionCapsuleClass";
constexpr std::string_view kFrameClass = "OvControlSessionFrameClass";
constexpr std::uintptr_t kIndicatorTimer = 1;

// Belongs to the capsule window from the moment its user data is set until WM_DESTROY. It has no
// lock, since the window procedure and the run function use it on the same thread. The host is
// only observed, while the frame is destroyed along with the capsule.
struct IndicatorState {
    IndicatorTexts texts;
    CapsuleLayout layout;
    ws::Image capsule;
    ws::Hwnd host = ws::Hwnd::Null, frame = ws::Hwnd::Null;
    // Starts empty, so the first real reference rectangle counts as a change and gets the frame
    // painted.
    ws::Rect frame_rect{};
    ws::Clock::time_point start{};
};

// Null while the window is being created and again once WM_DESTROY has cleared it, so message
// handlers must check.
IndicatorState* indicator_of(ws::Hwnd hwnd) { return reinterpret_cast<IndicatorState*>(ws::user_data(hwnd)); }

// Runs on each timer tick, so it updates a window only when its rectangle has changed; repainting
// the frame allocates an image as large as the reference.
void place_indicator(ws::Hwnd capsule, IndicatorState& s) {
    const ws::Rect reference = banner::reference_rect(s.host);
    if (const ws::Rect r = capsule_rect(s.layout, reference); r != ws::window_rect(capsule))
        (void)ws::update_layered_window(capsule, s.capsule, ws::Point{r.left, r.top});
    if (s.frame == ws::Hwnd::Null) return;
    const bool host_up = s.host != ws::Hwnd::Null && ws::is_window(s.host) && ws::is_window_visible(s.host) &&
                         !ws::is_iconic(s.host);
    // A closed, hidden or minimised host hides just the frame; the capsule stays, so the stop word
    // remains reachable.
    if (!host_up) {
        if (ws::is_window_visible(s.frame)) ws::show_window(s.frame, ws::SW_HIDE);
        return;
    }
    if (reference != s.frame_rect) {
        s.frame_rect = reference;
        (void)ws::update_layered_window(s.frame, paint_frame(reference.width(), reference.height(), s.layout.scale),
                                        ws::Point{reference.left, reference.top});
    }
    if (!ws::is_window_visible(s.frame)) ws::show_window(s.frame, ws::SW_SHOWNOACTIVATE);
}

ws::LResult capsule_proc(ws::Hwnd hwnd, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    IndicatorState* s = indicator_of(hwnd);
    // WM_NCHITTEST carries screen coordinates and the mouse messages client ones, which is why
    // only the former is converted below. For other messages the value means nothing.
    const ws::Point point{ws::lparam_x(l), ws::lparam_y(l)};
    switch (msg) {
        case ws::WM_NCHITTEST:
            if (!s) break;
            // Pixels at most about half covered report themselves as transparent, so the cut-off
            // corners don't take clicks.
            return pill_coverage(s->layout, ws::screen_to_client(hwnd, point)) < 129 ? ws::HTTRANSPARENT : ws::HTCLIENT;
        case ws::WM_MOUSEMOVE:
            if (s) ws::set_cursor(in_stop_area(s->layout, point) ? ws::CursorId::Hand : ws::CursorId::Arrow);
            return 0;
        case ws::WM_LBUTTONUP: {
            if (!s || !in_stop_area(s->layout, point)) return 0;
            // The pointer is copied under the lock and called after it is released. The handler
            // may then close the indicator or install another handler without deadlocking, and the
            // copy keeps the function alive meanwhile.
            std::shared_ptr<std::function<void()>> stop;
            {
                const detail::StateRef slot_ref;
                auto& slot = slot_ref->indicator;
                std::lock_guard lock(slot.mutex);
                stop = slot.stop;
            }
            if (stop && *stop) (*stop)();
            return 0;
        }
        case ws::WM_TIMER:
            if (!s || w != kIndicatorTimer) return 0;
            place_indicator(hwnd, *s);
            if (s->frame != ws::Hwnd::Null) {
                const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(ws::current_clock()->now() - s->start);
                (void)ws::set_layered_alpha(s->frame, indicator_frame_alpha(elapsed.count()));
            }
            return 0;
        case ws::WM_CLOSE: (void)ws::destroy_window(hwnd); return 0;
        case ws::WM_DESTROY: {
            {
                const detail::StateRef slot_ref;
                auto& slot = slot_ref->indicator;
                std::lock_guard lock(slot.mutex);
                // Cleared only if it is still this window, because a later indicator may have
                // registered its own handle.
                if (slot.capsule == hwnd) slot.capsule = ws::Hwnd::Null;
            }
            // Detaching the state first makes later messages see null. The unique_ptr then frees
            // it on return, after the frame is gone.
            std::unique_ptr<IndicatorState> owned(reinterpret_cast<IndicatorState*>(ws::set_user_data(hwnd, 0)));
            if (owned && owned->frame != ws::Hwnd::Null) (void)ws::destroy_window(owned->frame);
            ws::post_quit_message(0);
            return 0;
        }
        default: break;
    }
    return ws::def_window_proc(hwnd, msg, w, l);
}

}  // namespace

// Each call stores a fresh function object, so a click already running the old handler is
// undisturbed. An empty handler is accepted and makes the stop word do nothing.
void set_control_session_stop_handler(std::function<void()> handler) {
    auto next = std::make_shared<std::function<void()>>(std::move(handler));
    const detail::StateRef slot_ref;
    auto& slot = slot_ref->indicator;
    std::lock_guard lock(slot.mutex);
    slot.stop = std::move(next);
}

// Blocks until the capsule is destroyed. If the capsule can't be created or still_wanted() says
// no, it returns without calling shown.
void run_control_session_indicator(bool chinese, const std::function<bool()>& still_wanted,
                                   const std::function<void()>& shown) {
    (void)ws::register_class({std::string(kCapsuleClass), 0, &capsule_proc, std::nullopt, ws::CursorId::Arrow});
    (void)ws::register_class({std::string(kFrameClass), 0, &ws::def_window_proc, std::nullopt, ws::CursorId::Arrow});
    auto state = std::make_unique<IndicatorState>();
    state->host = banner::find_host_window();
    state->texts = control_session_indicator_texts(chinese);
    state->layout = layout_capsule(state->texts, banner::scale_for(state->host));
    state->capsule = paint_capsule(state->texts, state->layout);

    ws::CreateParams frame;
    frame.class_name = std::string(kFrameClass);
    frame.style = ws::WS_POPUP;
    // WS_EX_TRANSPARENT lets mouse input pass to the windows below, and the zero size holds only
    // until place_indicator supplies a painted image.
    frame.ex_style = ws::WS_EX_NOACTIVATE | ws::WS_EX_LAYERED | ws::WS_EX_TOOLWINDOW | ws::WS_EX_TRANSPARENT;
    frame.x = frame.y = 0;
    frame.width = frame.height = 0;
    frame.owner = state->host;
    if (state->host != ws::Hwnd::Null)
        if (auto made = ws::create_window(frame)) state->frame = *made;

    ws::CreateParams capsule;
    capsule.class_name = std::string(kCapsuleClass);
    capsule.title = state->texts.title;
    capsule.style = ws::WS_POPUP;
    capsule.ex_style = ws::WS_EX_NOACTIVATE | ws::WS_EX_LAYERED | ws::WS_EX_TOOLWINDOW;
    capsule.x = capsule.y = 0;
    capsule.width = state->layout.width;
    capsule.height = state->layout.height;
    capsule.owner = state->host;
    const auto made = ws::create_window(capsule);
    // The state hasn't been handed over yet, so WM_DESTROY can't clean up the frame and it has to
    // be destroyed here.
    if (!made) {
        if (state->frame != ws::Hwnd::Null) (void)ws::destroy_window(state->frame);
        return;
    }
    const ws::Hwnd hwnd = *made;
    // Taken before release() empties the unique_ptr; it is valid only until the capsule is
    // destroyed.
    IndicatorState* s = state.get();
    s->start = ws::current_clock()->now();
    ws::set_user_data(hwnd, reinterpret_cast<std::uintptr_t>(state.release()));
    {
        const detail::StateRef slot_ref;
        auto& slot = slot_ref->indicator;
        std::lock_guard lock(slot.mutex);
        // Published before still_wanted() is asked. A close that came earlier found no handle and
        // must show up in that answer; one that comes later posts WM_CLOSE to this window.
        // Swapping the two steps would leave a gap in which a close is lost.
        slot.capsule = hwnd;
    }
    const ws::Rect r = capsule_rect(s->layout, banner::reference_rect(s->host));
    (void)ws::update_layered_window(hwnd, s->capsule, ws::Point{r.left, r.top});
    if (!still_wanted()) {
        // A hide or a newer show came first.
        (void)ws::destroy_window(hwnd);
        ws::Message m;
        while (ws::peek_message(m)) {}  // the quit the destroy posted
        return;
    }
    // Placing once now avoids waiting 30 ms for the first tick before the frame appears.
    place_indicator(hwnd, *s);
    ws::show_window(hwnd, ws::SW_SHOWNOACTIVATE);
    (void)ws::set_timer(hwnd, kIndicatorTimer, 30);
    if (shown) shown();
    ws::run_message_loop();
}

// Posts instead of destroying, since a window can be destroyed only by the thread that made it. A
// blocking send would also deadlock, because WM_DESTROY takes the mutex held here.
void close_control_session_indicator() {
    const detail::StateRef slot_ref;
    auto& slot = slot_ref->indicator;
    std::lock_guard lock(slot.mutex);
    if (slot.capsule != ws::Hwnd::Null) ws::post_message(slot.capsule, ws::WM_CLOSE, 0, 0);
}

}  // namespace orvane::platform
