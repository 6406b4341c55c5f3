/*
 * Shows a desktop banner in a layered popup window that runs on its own thread from slide-in to
 * fade-out. Measuring, painting and hit testing share one Layout, so what is drawn and what can be
 * clicked agree. A slot in the process state holds the current window and a generation count;
 * presenting or closing raises the count under the slot's mutex, which lets a window that is still
 * starting notice it was overtaken. Time-outs wait on background threads of their own, each with a
 * stop callback that ends the wait.
 */
#include "banner_window.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "orvane/base/atomic_file.h"
#include "orvane/base/thread_set.h"
#include "ostrel/winsys/clock.h"
#include "ostrel/winsys/constants.h"
#include "ostrel/winsys/window_system.h"
#include "process_state.h"

namespace orvane::platform::banner {
namespace {

// Lengths at scale 1, which is 96 dpi; scaled rounds each to whole pixels, so the margin of 26
// becomes 33 at scale 1.25. The margin must hold the shadow, which drops 6 and reaches 20 further.
constexpr double kCardWidth = 328, kMargin = 26, kPad = 12, kIconSide = 36, kIconGap = 10;
constexpr ws::Color kBlue = ws::Color::rgb(0x0A84FF);
constexpr ws::Color kRed = ws::Color::rgb(0xFF453A);
// Any decoded image stays under this many bytes of pixels, checked from its header.
constexpr std::uint64_t kDecodeCapBytes = 512ull << 20;

std::int32_t scaled(double v, double scale) { return std::int32_t(std::lround(v * scale)); }

ws::Font font(double size, bool semibold, double scale) { return ws::Font{.size_px = size * scale, .weight = semibold ? 600 : 400}; }
ws::Font title_font(double s) { return font(14, true, s); }
ws::Font body_font(double s) { return font(13, false, s); }
ws::Font button_font(double s) { return font(12, true, s); }

// The floor of 1 matters to layout_banner, which divides the body's height by this value.
std::int32_t line_height(const ws::Font& f) { return std::max(ws::measure_text("Ag", f).height, 1); }

ws::Color mix(ws::Color a, ws::Color b, double t) {
    auto ch = [t](std::uint8_t x, std::uint8_t y) { return std::uint8_t(std::lround(x + (double(y) - x) * t)); };
    return {ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b), 255};
}

ws::Color contrast(const Palette& p) { return p.light ? ws::Color{0, 0, 0, 255} : ws::Color{255, 255, 255, 255}; }

// Signed distance from (x, y) to a rounded rectangle (negative inside).
double rounded_distance(double x, double y, const ws::Rect& r, double radius) {
    // Folds the point into one quadrant around the centre and measures from the inner rectangle
    // left after taking the radius off. For a 100 by 40 rectangle with radius 10, the centre gives
    // qx -40 and qy -10, so the result is -10 - 10 = -20, the distance to the nearest edge.
    const double hw = r.width() / 2.0, hh = r.height() / 2.0;
    // A radius larger than half a side would turn the inner rectangle inside out.
    radius = std::min({radius, hw, hh});
    const double qx = std::fabs(x - (r.left + hw)) - (hw - radius);
    const double qy = std::fabs(y - (r.top + hh)) - (hh - radius);
    const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

ws::RectF f(const ws::Rect& r) { return ws::RectF::from(r); }

}  // namespace

Palette palette_for(const BannerBackground& background, bool dark_theme) {
    const Palette light{ws::Color::rgb(0xF9F9FB), ws::Color::rgb(0x1C1C1E), ws::Color::rgb(0x636368), 1.0, true};
    const Palette dark{ws::Color::rgb(0x2C2C2E), ws::Color::rgb(0xFFFFFF), ws::Color::rgb(0xAEAEB2), 1.0, false};
    switch (background.kind) {
        case BannerBackground::Kind::Light: return light;
        case BannerBackground::Kind::Dark: return dark;
        case BannerBackground::Kind::System: return dark_theme ? dark : light;
        case BannerBackground::Kind::Custom: break;
    }
    // Weighs the channels by perceived brightness to pick readable text for a custom card. Mid
    // grey 128 gives about 0.50, below 0.55, so it takes the dark palette with white text.
    const double luminance = 0.2126 * background.red / 255.0 + 0.7152 * background.green / 255.0 +
                             0.0722 * background.blue / 255.0;
    Palette p = luminance > 0.55 ? light : dark;
    // The card colour stays opaque here; the requested alpha goes into opacity, which paint_banner
    // applies at the end to the finished card, text and icon included.
    p.card = {background.red, background.green, background.blue, 255};
    p.opacity = background.alpha / 255.0;
    return p;
}

// Works out every rectangle in window pixels, with the card inset by the margin on all sides. At
// scale 1, a banner with a title alone, no taller than the icon, has a card of 328 by 60 in a
// window of 380 by 112.
Layout layout_banner(const BannerShowing& showing, double scale) {
    auto R = [scale](double v) { return scaled(v, scale); };
    const auto& request = showing.request;
    const std::string label = showing.owner ? showing.owner->display_name : std::string();
    Layout l;
    l.scale = scale;
    const std::int32_t margin = R(kMargin), pad = R(kPad), side = R(kIconSide);
    const std::int32_t label_h = label.empty() ? 0 : line_height(body_font(scale));
    const std::int32_t title_h = line_height(title_font(scale));
    std::int32_t body_h = 0;
    if (!request.body.empty()) {
        const std::int32_t line = line_height(body_font(scale));
        // Must equal the width of l.body below, or the measured line count would not fit the drawn
        // text. At scale 1 both are 328 - 24 - 10 - 36 = 258.
        const double wrap = R(kCardWidth) - 2 * pad - R(kIconGap) - side;
        const auto measured = ws::measure_text(request.body, body_font(scale), wrap);
        const auto lines = std::int32_t(std::ceil(double(measured.height) / line));
        // The body gets room for one line or two; paint_banner ends longer text with an ellipsis.
        body_h = lines < 2 ? line : 2 * line;
    }
    const std::int32_t text_h = title_h + (label_h > 0 ? label_h + R(1) : 0) + (body_h > 0 ? body_h + R(2) : 0);
    const std::int32_t card_h = 2 * pad + std::max(side, text_h) + (request.actions.empty() ? 0 : R(10) + R(24));
    l.card = ws::Rect::from_xywh(margin, margin, R(kCardWidth), card_h);
    l.width = 2 * margin + R(kCardWidth);
    l.height = card_h + 2 * margin;
    l.icon = ws::Rect::from_xywh(l.card.left + pad, l.card.top + pad, side, side);
    const std::int32_t text_left = l.icon.right + R(kIconGap);
    std::int32_t y = l.card.top + pad;
    // Centres a text block shorter than the icon: 20 pixels of text beside a 36 pixel icon start 8
    // lower. A taller block starts at the padding, since the card has already grown to fit it.
    if (const std::int32_t half = (side - text_h) / 2; half >= 1) y += half;
    // A close button exists just when there are no actions, so the code that uses l.close has to
    // allow for its absence.
    if (request.actions.empty()) {
        const std::int32_t close = R(20);
        l.close = ws::Rect::from_xywh(l.card.right - R(8) - close, l.card.top + R(8), close, close);
    }
    // Label and title stop 4 pixels short of the close button, so long text is cut with an
    // ellipsis and does not run under it.
    const std::int32_t line_right = l.close ? l.close->left - R(4) : l.card.right - pad;
    l.label = {text_left, y, line_right, y + label_h};
    if (label_h > 0) y += label_h + R(1);
    l.title = {text_left, y, line_right, y + title_h};
    y += title_h + R(2);
    l.body = {text_left, y, l.card.right - pad, y + body_h};
    l.buttons.resize(request.actions.size());
    std::int32_t right = l.card.right - pad;
    const std::int32_t bottom = l.card.bottom - pad;
    // Placed from the right edge leftwards, so the last action sits rightmost and the actions
    // still read in order. Testing before the decrement ends the unsigned index at 0 without a
    // wrap.
    for (std::size_t i = request.actions.size(); i-- > 0;) {
        const auto label_w = ws::measure_text(request.actions[i].label, button_font(scale)).width;
        const std::int32_t w = std::max(R(56), R(20) + label_w);
        l.buttons[i] = {right - w, bottom - R(24), right, bottom};
        right -= w + R(8);
    }
    return l;
}

// Takes window coordinates, the same space as the layout. A miss returns a default Target, which
// compares equal to another miss.
Target hit_test(const Layout& layout, ws::Point p) {
    if (layout.close && layout.close->contains(p)) return {Target::Kind::Close, 0};
    for (std::size_t i = 0; i < layout.buttons.size(); ++i)
        if (layout.buttons[i].contains(p)) return {Target::Kind::Action, i};
    return {};
}

std::optional<ws::Image> load_banner_icon(const std::filesystem::path& path, std::int32_t side) {
    // At four bytes a pixel, the 512 MiB cap allows 134,217,728 pixels, and the extent limits
    // apply as well.
    const ws::DecodeLimits limits{.max_width = ws::kMaxSurfaceExtent,
                                  .max_height = ws::kMaxSurfaceExtent,
                                  .max_pixels = kDecodeCapBytes / 4,
                                  .max_bytes = ws::DecodeLimits{}.max_bytes};
    const auto bytes = base::read_file_bytes(path, limits.max_bytes);
    if (!bytes) return std::nullopt;
    auto image = ws::decode_image(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), limits);
    // Every failure ends in an empty result, for which paint_banner draws a plain blue tile.
    if (!image || image->empty()) return std::nullopt;
    return ws::resample_lanczos(*image, side, side);
}

// Works in two passes: the canvas draws everything on an opaque card colour, then a loop over all
// pixels cuts the rounded outline and adds border, shadow and opacity. Drawing after the second
// pass would work on premultiplied, partly transparent pixels.
ws::Image paint_banner(const BannerShowing& showing, const Layout& l, const Palette& palette,
                       const std::optional<ws::Image>& icon, Target hover, Target pressed) {
    const double scale = l.scale;
    ws::Image image = ws::Image::blank(l.width, l.height);
    if (image.empty()) return image;
    const ws::Color white{255, 255, 255, 255}, black{0, 0, 0, 255};
    {
        ws::Canvas canvas(image);
        // Fills the margin as well, so the text has an opaque ground everywhere; the second pass
        // replaces what lies outside the card.
        canvas.clear(palette.card);
        const auto icon_radii = ws::CornerRadii::all(8 * scale);
        if (icon) {
            // Save and restore confine the rounded clip to the icon; without them the buttons and
            // text would be clipped to it too.
            canvas.save();
            canvas.clip_rounded(f(l.icon), icon_radii);
            canvas.draw_image(*icon, f(l.icon));
            canvas.restore();
        } else {
            canvas.fill_rounded_rect(f(l.icon), icon_radii, kBlue);
        }
        const bool close_hover = hover.kind == Target::Kind::Close, close_pressed = pressed.kind == Target::Kind::Close;
        // Hover alone tints by 0.10 and a press by 0.16, also while the pressed button no longer
        // has the pointer over it.
        if (l.close && (close_hover || close_pressed))
            canvas.fill_ellipse(f(*l.close), mix(palette.card, contrast(palette), close_hover && !close_pressed ? 0.10 : 0.16));
        const auto& actions = showing.request.actions;
        // The second bound covers a layout that holds fewer buttons than the request has actions.
        for (std::size_t i = 0; i < actions.size() && i < l.buttons.size(); ++i) {
            const bool is_pressed = pressed == Target{Target::Kind::Action, i};
            const bool is_hovered = hover == Target{Target::Kind::Action, i};
            ws::Color fill, text = white;
            if (actions[i].kind == BannerActionKind::Default) {
                const double base = palette.light ? 0.06 : 0.12;
                fill = mix(palette.card, contrast(palette), base + (is_pressed ? 0.10 : is_hovered ? 0.05 : 0.0));
                text = palette.text;
            } else {
                const ws::Color base = actions[i].kind == BannerActionKind::Primary ? kBlue : kRed;
                fill = is_pressed ? mix(base, black, 0.12) : is_hovered ? mix(base, white, 0.14) : base;
            }
            canvas.fill_rounded_rect(f(l.buttons[i]), ws::CornerRadii::all(6 * scale), fill);
            canvas.draw_text(actions[i].label, f(l.buttons[i]), button_font(scale), text,
                             ws::TEXT_CENTER | ws::TEXT_VCENTER | ws::TEXT_SINGLE_LINE);
        }
        const std::uint32_t line = ws::TEXT_SINGLE_LINE | ws::TEXT_VCENTER | ws::TEXT_END_ELLIPSIS;
        if (showing.owner && !showing.owner->display_name.empty())
            canvas.draw_text(showing.owner->display_name, f(l.label), body_font(scale), palette.secondary, line);
        canvas.draw_text(showing.request.title, f(l.title), title_font(scale), palette.text, line);
        if (!showing.request.body.empty())
            canvas.draw_text(showing.request.body, f(l.body), body_font(scale), palette.secondary,
                             ws::TEXT_WORD_BREAK | ws::TEXT_END_ELLIPSIS);
        if (l.close)
            canvas.draw_text("\u00d7", f(*l.close), title_font(scale), close_hover ? palette.text : palette.secondary,
                             ws::TEXT_CENTER | ws::TEXT_VCENTER | ws::TEXT_SINGLE_LINE);
    }
    // Card edge, shadow and border from distances to the card's rounded outline.
    const double radius = 12 * scale;
    const ws::Rect shadow_rect = l.card.offset(0, scaled(6, scale));
    const double border_w = std::max<double>(std::lround(scale), 1);
    const ws::Color border = mix(palette.card, contrast(palette), palette.light ? 0.10 : 0.16);
    for (std::int32_t y = 0; y < image.height; ++y)
        for (std::int32_t x = 0; x < image.width; ++x) {
            std::uint32_t& p = image.pixels[std::size_t(y) * std::size_t(image.width) + std::size_t(x)];
            // Distances are taken at pixel centres, which makes the half-pixel offsets below come
            // out even on both sides of the edge.
            const double cx = x + 0.5, cy = y + 0.5;
            const double d = rounded_distance(cx, cy, l.card, radius);
            // Coverage of the card over a one-pixel ramp: 1 from half a pixel inside, 0.5 on the
            // outline, 0 from half a pixel outside. This smooths the rounded corners.
            const double c = std::clamp(0.5 - d, 0.0, 1.0);
            const double fill = palette.opacity * c;
            double shadow = 0;
            if (fill < 1) {
                const double s = rounded_distance(cx, cy, shadow_rect, radius);
                // Falls from 1 at the shadow's edge to 0 at 20 scaled pixels away. Halfway out g
                // is 0.5, so the shadow is 0.125 * 0.22, about 0.03.
                const double g = std::clamp(1 - std::max(s, 0.0) / std::max(20 * scale, 1.0), 0.0, 1.0);
                shadow = g * g * g * 0.22;
            }
            // The shadow counts just where the card does not cover, so a translucent card shows no
            // shadow through its middle.
            const double alpha = (1 - c) * shadow + fill;
            // The canvas left card colour in the margin, so a pixel beyond both card and shadow
            // has to be cleared.
            if (alpha <= 0) {
                p = 0;
                continue;
            }
            ws::Color colour{ws::pixel_r(p), ws::pixel_g(p), ws::pixel_b(p), 255};
            // Blends towards the border colour over one pixel: with a width of 1, d = -1.5 has
            // none, -1 half and -0.5 all of it.
            if (d > -0.5 - border_w) colour = mix(colour, border, std::clamp(d + border_w + 0.5, 0.0, 1.0));
            // Colours are premultiplied by the card's share alone, so the shadow adds alpha
            // without colour and comes out black. With fill 0.5 and no shadow, a channel of 200 is
            // stored as 100 under alpha 128.
            auto pre = [fill](std::uint8_t v) { return std::uint32_t(std::lround(v * fill)); };
            p = std::uint32_t(std::lround(std::min(alpha, 1.0) * 255)) << 24 | pre(colour.r) << 16 | pre(colour.g) << 8 |
                pre(colour.b);
        }
    return image;
}

// Returns the window's corner, not the card's, so the margin is taken off again. For a 1920 by
// 1080 reference at scale 1, the card starts at 1576 and 16 and the window at 1550 and -10.
ws::Point banner_origin(const Layout& l, const ws::Rect& reference) {
    const std::int32_t inset = scaled(16, l.scale), margin = scaled(kMargin, l.scale);
    const std::int32_t card_w = l.card.width();
    std::int32_t card_left = reference.right - inset - card_w;
    // In a reference narrower than the card, the left edge is held and the card runs over on the
    // right.
    card_left = std::max(card_left, reference.left + std::min(inset, 8));
    return {card_left - margin, reference.top + inset - margin};
}

// Banner windows are skipped in the host search, otherwise one could be picked as the host of
// another.
bool own_banner_class(std::string_view name) {
    for (std::string_view prefix : {"OvUpdate", "OvControlSession", "OvDesktopBanner"})
        if (name.starts_with(prefix)) return true;
    return false;
}

// The largest visible top-level window of the host; the first of equal areas wins.
ws::Hwnd find_host_window() {
    ws::Hwnd best = ws::Hwnd::Null;
    // Starting at 0 with a strict comparison means a window without area is never chosen; if
    // nothing qualifies, the result is Null.
    std::int64_t best_area = 0;
    for (const ws::Hwnd hwnd : ws::top_level_windows()) {
        if (!ws::is_window_visible(hwnd) || own_banner_class(ws::class_name(hwnd))) continue;
        const ws::Rect r = ws::window_rect(hwnd);
        const std::int64_t area = std::int64_t(r.width()) * std::int64_t(r.height());
        if (area > best_area) best = hwnd, best_area = area;
    }
    return best;
}

// 144 dpi gives 1.5. Without a usable host the primary monitor decides, and 1.0 is the last
// resort.
double scale_for(ws::Hwnd host) {
    if (host != ws::Hwnd::Null)
        if (const auto dpi = ws::dpi_for_window(host); dpi > 0) return dpi / 96.0;
    for (const auto& m : ws::monitors())
        if (m.primary && m.dpi > 0) return m.dpi / 96.0;
    return 1.0;
}

// The area whose top right corner holds the banner: the visible host's frame, or the work area of
// a monitor when the host is gone, hidden or minimised. With no monitors at all, a fixed rectangle
// keeps the placement defined.
ws::Rect reference_rect(ws::Hwnd host) {
    if (host != ws::Hwnd::Null && ws::is_window(host) && ws::is_window_visible(host) && !ws::is_iconic(host)) {
        if (auto bounds = ws::extended_frame_bounds(host); bounds && bounds->left < bounds->right) return *bounds;
        return ws::window_rect(host);
    }
    const auto all = ws::monitors();
    for (const auto& m : all)
        if (m.primary) return m.work;
    return all.empty() ? ws::Rect{0, 0, 1920, 1080} : all.front().work;
}

}  // namespace orvane::platform::banner

namespace orvane::platform {
namespace {

namespace ws = ostrel::winsys;
using namespace banner;

constexpr std::string_view kBannerClass = "OvDesktopBannerClass";
constexpr std::uint32_t kCloseMessage = ws::WM_APP + 0x15;
constexpr std::uintptr_t kAnimationTimer = 1, kHostTimer = 2;
constexpr double kEntranceMs = 220, kFadeMs = 140;

std::uint64_t close_current_window() {
    const detail::StateRef slot_ref;
    auto& slot = slot_ref->banner_window;
    std::lock_guard lock(slot.mutex);
    // Taking the handle out of the slot means each window is asked to close here once at most.
    const ws::Hwnd hwnd = std::exchange(slot.hwnd, ws::Hwnd::Null);
    // Raised even when no window is registered, which cancels one that is still being built. The
    // returned value is the ticket run_banner_window must still find in the slot.
    ++slot.generation;
    // Posted and not handled in place, so the fade runs on the window's own thread and this call
    // does not wait for it.
    if (hwnd != ws::Hwnd::Null) ws::post_message(hwnd, kCloseMessage, 0, 0);
    return slot.generation;
}

double ms_since(ws::Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(ws::current_clock()->now() - t).count();
}

// Belongs to its window: run_banner_window allocates it and stores the pointer as the window's
// user data, and WM_DESTROY deletes it. It has no lock, since the window procedure and the setup
// both run on the banner's thread.
struct WindowState {
    BannerShowing showing;
    ws::Hwnd host = ws::Hwnd::Null;
    Layout layout;
    Palette palette;
    std::optional<ws::Image> icon;
    ws::Image bitmap;
    Target hover, pressed;
    ws::Clock::time_point shown{};
    // Empty until the banner is told to close. Once set, clicks no longer count.
    std::optional<ws::Clock::time_point> fade;

    // Leaves the bitmap as it was, so callers paint and reposition afterwards. The icon is loaded
    // again because its pixel size follows the scale.
    void rebuild(double scale) {
        layout = layout_banner(showing, scale);
        icon.reset();
        if (showing.owner && showing.owner->icon_path)
            icon = load_banner_icon(*showing.owner->icon_path, layout.icon.width());
    }
    void paint() { bitmap = paint_banner(showing, layout, palette, icon, hover, pressed); }
};

// Pushes bitmap, position and alpha together, worked out afresh from the clock, so late or skipped
// timer ticks do no harm.
void reposition(ws::Hwnd hwnd, WindowState& s) {
    if (s.bitmap.empty()) return;
    const double t = std::min(1.0, ms_since(s.shown) / kEntranceMs);
    // Eases out, fast at first and then slowing. At 110 ms t is 0.5 and u is 0.875, so at scale 1
    // the banner is 2 pixels from its place with alpha 223.
    const double u = 1 - std::pow(1 - t, 3);
    double alpha = u;
    // Multiplies the entrance's alpha, so a banner closed while sliding in fades from where it is
    // and does not jump to full.
    if (s.fade) alpha *= 1 - std::min(1.0, ms_since(*s.fade) / kFadeMs);
    ws::Point origin = banner_origin(s.layout, banner::reference_rect(s.host));
    origin.x += std::int32_t(std::trunc(18 * s.layout.scale * (1 - u)));
    (void)ws::update_layered_window(hwnd, s.bitmap, origin);
    (void)ws::set_layered_alpha(hwnd, std::uint8_t(std::clamp(alpha * 255, 0.0, 255.0)));
}

// The banner stays above the host window as one of its own (placed by us,
// not the window manager), and is let go while the host cannot be followed.
// A host that was not up when the banner came, or that went, is looked for
// again, so the banner finds its corner once the host window shows.
void follow_host(ws::Hwnd hwnd, WindowState& s) {
    if (s.host == ws::Hwnd::Null || !ws::is_window(s.host)) s.host = banner::find_host_window();
    const bool usable = s.host != ws::Hwnd::Null && ws::is_window_visible(s.host) && !ws::is_iconic(s.host);
    const ws::Hwnd wanted = usable ? s.host : ws::Hwnd::Null;
    if (ws::owner(hwnd) != wanted) (void)ws::set_owner(hwnd, wanted);
}

WindowState* state_of(ws::Hwnd hwnd) { return reinterpret_cast<WindowState*>(ws::user_data(hwnd)); }

void set_targets(ws::Hwnd hwnd, WindowState& s, Target hover, Target pressed) {
    // Mouse moves within one target end here, which saves a full repaint for each.
    if (hover == s.hover && pressed == s.pressed) return;
    s.hover = hover;
    s.pressed = pressed;
    s.paint();
    reposition(hwnd, s);
}

ws::LResult banner_proc(ws::Hwnd hwnd, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    // Null for messages that arrive before run_banner_window has stored the state, and again after
    // WM_DESTROY has cleared it.
    WindowState* s = state_of(hwnd);
    // The 16-bit casts keep the sign: 0xFFFF is -1, a point just outside the window, not 65535.
    const ws::Point point{std::int16_t(l & 0xFFFF), std::int16_t((l >> 16) & 0xFFFF)};
    switch (msg) {
        case ws::WM_TIMER:
            if (!s) return 0;
            if (w == kHostTimer) follow_host(hwnd, *s);
            // Both timers come through here, so the banner keeps to the host's corner after the
            // animation timer has stopped.
            reposition(hwnd, *s);
            if (w == kAnimationTimer) {
                // Destroying the window deletes the state through WM_DESTROY, so s must not be
                // used after this call. When the entrance is over the animation timer stops, and
                // the close message starts it again for the fade.
                if (s->fade && ms_since(*s->fade) >= kFadeMs) (void)ws::destroy_window(hwnd);
                else if (!s->fade && ms_since(s->shown) >= kEntranceMs) ws::kill_timer(hwnd, kAnimationTimer);
            }
            return 0;
        case ws::WM_MOUSEMOVE:
            if (!s) return 0;
            ws::track_mouse_event(hwnd, ws::TME_LEAVE);
            set_targets(hwnd, *s, hit_test(s->layout, point), s->pressed);
            return 0;
        case ws::WM_LBUTTONDOWN:
            if (s) set_targets(hwnd, *s, s->hover, hit_test(s->layout, point));
            return 0;
        case ws::WM_LBUTTONUP: {
            if (!s) return 0;
            const Target hit = hit_test(s->layout, point);
            // Read before set_targets clears it: a click counts when press and release hit the
            // same target, so dragging off a button cancels it.
            const Target was = s->pressed;
            set_targets(hwnd, *s, s->hover, {});
            // A fading banner ignores clicks. Press and release on empty card area also compare
            // equal, but match neither kind below.
            if (s->fade || hit != was) return 0;
            const std::string& id = s->showing.request.id;
            if (hit.kind == Target::Kind::Close) finish_banner(id, BannerEvent::dismissed(id));
            else if (hit.kind == Target::Kind::Action)
                finish_banner(id, BannerEvent::action(id, s->showing.request.actions[hit.index].id));
            return 0;
        }
        case ws::WM_MOUSELEAVE:
            // Leaving the window drops the press as well, so coming back with the button held and
            // releasing does nothing.
            if (s) set_targets(hwnd, *s, {}, {});
            return 0;
        case ws::WM_DPICHANGED:
            if (!s) return 0;
            // The low word carries the new dpi; a zero there keeps the scale and just lays the
            // banner out again.
            if (const auto dpi = std::uint16_t(w & 0xFFFF); dpi != 0) s->rebuild(dpi / 96.0);
            else s->rebuild(s->layout.scale);
            s->paint();
            reposition(hwnd, *s);
            return 0;
        case kCloseMessage:
            if (!s) {
                (void)ws::destroy_window(hwnd);
                return 0;
            }
            // A second close message keeps the first start time, so the fade does not begin again.
            // The timer is set regardless, because the entrance may have stopped it already.
            if (!s->fade) s->fade = ws::current_clock()->now();
            (void)ws::set_timer(hwnd, kAnimationTimer, 15);
            return 0;
        case ws::WM_CLOSE: (void)ws::destroy_window(hwnd); return 0;
        case ws::WM_DESTROY: {
            // Swaps the pointer for 0 before deleting, so a later message finds no state and not a
            // dangling pointer.
            delete reinterpret_cast<WindowState*>(ws::set_user_data(hwnd, 0));
            const detail::StateRef slot_ref;
            auto& slot = slot_ref->banner_window;
            {
                std::lock_guard lock(slot.mutex);
                // A newer banner may hold the slot by now, and its handle must stay.
                if (slot.hwnd == hwnd) slot.hwnd = ws::Hwnd::Null;
            }
            // Ends run_message_loop on this thread, which lets the banner's thread finish.
            ws::post_quit_message(0);
            return 0;
        }
        default: break;
    }
    return ws::def_window_proc(hwnd, msg, w, l);
}

// Body of the banner's thread: create the window, attach its state, claim the slot, then show it
// and run messages until it is destroyed. The generation is the one close_current_window returned
// for this banner.
void run_banner_window(BannerShowing showing, std::uint64_t generation) {
    // Copied now because the failure path needs it and showing is moved into the state further
    // down.
    const std::uint64_t serial = showing.serial;
    (void)ws::register_class({std::string(kBannerClass), 0, &banner_proc, std::nullopt, ws::CursorId::Arrow});
    const ws::Hwnd host = banner::find_host_window();
    ws::CreateParams params;
    params.class_name = std::string(kBannerClass);
    params.style = ws::WS_POPUP;
    params.ex_style = ws::WS_EX_TOPMOST | ws::WS_EX_TOOLWINDOW | ws::WS_EX_LAYERED | ws::WS_EX_NOACTIVATE;
    params.x = params.y = 0;
    // A placeholder size; the first reposition supplies the real bitmap and place.
    params.width = params.height = 1;
    params.owner = host;
    const auto created = ws::create_window(params);
    if (!created) {
        banner_queue().finish_visible_serial(serial, BannerEvent::failed(PlatformError::platform("failed to present banner")));
        return;
    }
    const ws::Hwnd hwnd = *created;
    auto* state = new WindowState{};
    state->host = host;
    // Reads the request out of showing, so it has to come before the move on the next line.
    state->palette = palette_for(showing.request.background, host_dark_theme().load());
    state->showing = std::move(showing);
    state->rebuild(banner::scale_for(host));
    ws::set_user_data(hwnd, reinterpret_cast<std::uintptr_t>(state));
    bool current = false;
    {
        const detail::StateRef slot_ref;
        auto& slot = slot_ref->banner_window;
        std::lock_guard lock(slot.mutex);
        // Comparing and storing under one lock leaves no gap: a close either came earlier and
        // changed the generation, or comes later and finds the handle to post to.
        if (slot.generation == generation) {
            slot.hwnd = hwnd;
            current = true;
        }
    }
    if (!current) {
        // A newer banner took over while this one was starting.
        (void)ws::destroy_window(hwnd);
        return;
    }
    // Taken after the icon was loaded and the window claimed, so slow loading does not eat into
    // the entrance.
    state->shown = ws::current_clock()->now();
    state->paint();
    // Gives the window its first bitmap at alpha near 0 before it is shown, so no empty frame
    // appears.
    reposition(hwnd, *state);
    ws::show_window(hwnd, ws::SW_SHOWNOACTIVATE);
    (void)ws::set_timer(hwnd, kAnimationTimer, 15);
    // No window-event hook here: the host's moves are polled, and so is the
    // host itself while there is none.
    (void)ws::set_timer(hwnd, kHostTimer, 30);
    ws::run_message_loop();
}

class WindowBannerPresenter final : public BannerPresenter {
public:
    std::expected<void, PlatformError> present(BannerShowing showing) override {
        // Taken on the caller's thread, so the order of the present calls decides which banner
        // stays, whatever order their threads start in.
        const std::uint64_t generation = close_current_window();
        // The host's stop closes the banner as a newer one would, which ends its loop.
        auto started = base::background_threads().start(
            {"orvane-banner"},
            [showing = std::move(showing), generation]() mutable { run_banner_window(std::move(showing), generation); },
            [] { (void)close_current_window(); });
        // The previous banner has been told to close by this point, even though the new one will
        // not appear. Failures after the thread has started go to the banner queue instead.
        if (!started) return std::unexpected(PlatformError::platform("failed to present banner"));
        return {};
    }
    void close_current() override { (void)close_current_window(); }
};

// A time-out's window, for the host's stop to end its wait.
struct TimeoutWindow {
    std::mutex mutex;
    ws::Hwnd hwnd = ws::Hwnd::Null;
    // Can be set before the window exists; the thread looks at it when it publishes the handle.
    bool stopped = false;
};

class WindowBannerScheduler final : public BannerScheduler {
public:
    void after(std::chrono::milliseconds delay, std::function<void()> task) override {
        // Shared by the thread and the stop callback, so it lives until the later of the two lets
        // go.
        auto timeout = std::make_shared<TimeoutWindow>();
        // No time-out when it cannot start: the banner stays until answered or dismissed.
        (void)base::background_threads().start(
            {"orvane-banner-t"},
            [delay, task = std::move(task), timeout] {
                // A message-only window's timer: it fires on the window system's clock.
                (void)ws::register_class({"OvDesktopBannerTimeout", 0, &ws::def_window_proc, std::nullopt, ws::CursorId::Arrow});
                ws::CreateParams params;
                params.class_name = "OvDesktopBannerTimeout";
                params.parent = ws::HWND_MESSAGE;
                const auto hwnd = ws::create_window(params);
                if (!hwnd) return;
                // A delay of zero or less becomes 1 ms, and one too long for 32 bits is held at
                // the maximum.
                const auto period = std::uint32_t(std::clamp<std::int64_t>(delay.count(), 1, UINT32_MAX));
                bool stopped = false;
                {
                    std::lock_guard lock(timeout->mutex);
                    // Reading the flag and publishing the handle under one lock covers both
                    // orders: an earlier stop is seen here, and a later one finds the window to
                    // post to.
                    stopped = timeout->stopped;
                    timeout->hwnd = *hwnd;
                }
                // Without a timer nothing would end the wait, so the task is given up, not run
                // early.
                if (stopped || !ws::set_timer(*hwnd, 1, period)) {
                    (void)ws::destroy_window(*hwnd);
                    return;
                }
                ws::Message m;
                while (ws::get_message(m)) {
                    // Caught before dispatch, as the default window procedure would not end this
                    // loop.
                    if (m.hwnd == *hwnd && m.message == ws::WM_TIMER) break;
                    ws::dispatch_message(m);
                }
                {
                    std::lock_guard lock(timeout->mutex);
                    // Read again because a stop ends the wait with the same message as the timer;
                    // the flag alone tells them apart. The handle is cleared under the same lock,
                    // before the window is destroyed, so a later stop posts nothing.
                    stopped = timeout->stopped;
                    timeout->hwnd = ws::Hwnd::Null;
                }
                (void)ws::destroy_window(*hwnd);
                // Runs on this background thread with the lock released, so the task may take its
                // time or schedule another time-out.
                if (!stopped) task();
            },
            [timeout] {
                std::lock_guard lock(timeout->mutex);
                timeout->stopped = true;
                // Ends the wait as the timer would; the task is skipped.
                if (timeout->hwnd != ws::Hwnd::Null) (void)ws::post_message(timeout->hwnd, ws::WM_TIMER, 1, 0);
            });
    }
};

}  // namespace

std::shared_ptr<BannerPresenter> window_banner_presenter() { return std::make_shared<WindowBannerPresenter>(); }
std::shared_ptr<BannerScheduler> window_banner_scheduler() { return std::make_shared<WindowBannerScheduler>(); }

}  // namespace orvane::platform
