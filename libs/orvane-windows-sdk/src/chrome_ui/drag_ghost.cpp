/*
 * Draws smooth text into premultiplied bitmaps and runs the tab drag's label window.
 * show_drag_ghost destroys the previous ghost, creates a hidden layered popup, uploads the picture
 * from render_drag_ghost, records the window in the GhostSlot and only then moves it to the
 * pointer, which also makes it visible. Later moves and the teardown find the window through that
 * slot. Window calls run with the slot's lock released, so messages sent while a window moves or
 * dies can re-enter these functions without a deadlock.
 */
#include "chrome_ui/drag_ghost.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/constants.h>
#include <ostrel/winsys/window_system.h>

#include "host/window_host.h"
#include "orvane/log/logging.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/theme.h"

namespace orvane::windows {

namespace ws = ostrel::winsys;
using chrome::scale_by_dpi;

namespace {

// Bound for each side of the text box: below 2^29, 4 * w stays under 2^31 and fits an int32, and
// 16 * w * h stays under 2^62 and fits an int64.
constexpr std::int64_t kSupersampleLimit = std::int64_t{1} << 29;
// The largest supersampled bitmap we allocate (4w × 4h pixels).
constexpr std::int64_t kMaxSupersamplePixels = std::int64_t{64} << 20;

// Source-over for one premultiplied channel, with + 127 for rounding. Top 100 at alpha 128 over
// 200 gives 100 + (127 * 200 + 127) / 255 = 200. The cap at 255 keeps a sum from carrying into the
// neighbouring channel once it is shifted into place.
std::uint32_t channel_over(std::uint32_t top, std::uint32_t top_alpha, std::uint32_t below) {
    return std::min<std::uint32_t>(255, top + ((255 - top_alpha) * below + 127) / 255);
}

// Alpha is the fourth pass of the loop and follows the same formula as the colours, so the result
// is premultiplied again and can be blended over further.
std::uint32_t pixel_over(std::uint32_t top, std::uint32_t below) {
    const std::uint32_t ta = top >> 24;
    if (ta == 255) return top;
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= channel_over((top >> shift) & 0xFF, ta, (below >> shift) & 0xFF) << shift;
    return out;
}

// The brightest colour channel stands for the coverage of white text; the alpha that text drawing
// leaves in the bitmap is not consulted.
std::uint8_t max_rgb(std::uint32_t p) {
    return std::max({ws::pixel_r(p), ws::pixel_g(p), ws::pixel_b(p)});
}

// White text at `scale` times the font height in a w × h box of its own.
std::optional<ws::Image> render_white_text(std::string_view text, std::int32_t w, std::int32_t h,
                                           std::int32_t font_height, int weight, std::uint32_t format) {
    ws::Image image = ws::Image::blank(w, h);
    // Callers index the image by the w and h they asked for, so an image of another size counts as
    // a failure.
    if (image.width != w || image.height != h) return std::nullopt;
    ws::Canvas canvas(image);
    ws::Font font;
    font.size_px = std::max(font_height, 1);
    font.weight = weight;
    canvas.draw_text(text, {0, 0, double(w), double(h)}, font, ws::Color::rgb(0xFFFFFF),
                     (format & 0xFF) | ws::TEXT_SINGLE_LINE | ws::TEXT_VCENTER | ws::TEXT_END_ELLIPSIS);
    return image;
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): a two-byte letter counts
// once. The input is not validated.
std::size_t utf8_length(std::string_view s) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The result is a view into the caller's storage; text of nothing but whitespace gives an empty
// view.
std::string_view ghost_trim(std::string_view s) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// The lock guards the window and its size. The shown flag is atomic so that drag_ghost_shown and
// end_drag_ghost can test it without taking the lock.
struct GhostSlot {
    std::mutex lock;
    bool present = false;
    ws::Hwnd window = ws::Hwnd::Null;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::atomic<bool> shown{false};
};
std::shared_ptr<GhostSlot> ghost_slot() { return window_host()->own<GhostSlot>(); }

// Registered at the first ghost; again whenever the class is gone.
bool register_drag_ghost_class() {
    if (ws::class_registered(kDragGhostClass)) return true;
    ws::WindowClass window_class;
    window_class.name = std::string(kDragGhostClass);
    // Pointer messages go to the window below (the one holding the capture).
    window_class.proc = [](ws::Hwnd hwnd, std::uint32_t msg, ws::WParam w, ws::LParam l) -> ws::LResult {
        if (msg == ws::WM_NCHITTEST) return ws::HTTRANSPARENT;
        return ws::def_window_proc(hwnd, msg, w, l);
    };
    auto result = ws::register_class(std::move(window_class));
    if (!result) log::error(kDragGhostTarget, "drag ghost class registration failed: {}", ws::to_string(result.error()));
    return result.has_value();
}

}  // namespace

// Bits above the low 24 of rgb are ignored. No channel exceeds the alpha: 255 at alpha 128 gives
// (255 * 128 + 127) / 255 = 128.
std::uint32_t premultiply(std::uint32_t rgb, std::uint8_t a) {
    const auto ch = [&](int shift) { return ((((rgb >> shift) & 0xFF) * a + 127) / 255) << shift; };
    return (std::uint32_t{a} << 24) | ch(16) | ch(8) | ch(0);
}

// Measures the signed distance d from the pixel's centre to the outline, negative inside, and
// turns it into a ramp one pixel wide. For 100 × 20 with radius 8 and no inset, pixel (0, 0) has
// qx = qy = 7.5, so d = 10.6 - 8 = 2.6 and the coverage is 0; pixel (0, 10) has d = -0.5 and is
// fully covered.
std::uint8_t rounded_rect_coverage(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                                   float radius, float inset) {
    const float cx = float(width) / 2.0f;
    const float cy = float(height) / 2.0f;
    // The radius shrinks with the inset, so the inner and outer corner arcs share a centre and the
    // border keeps its width around the corner.
    const float r = std::max(radius - inset, 0.0f);
    const float qx = inset - cx + std::fabs(float(x) + 0.5f - cx) + r;
    const float qy = inset - cy + std::fabs(float(y) + 0.5f - cy) + r;
    const float ox = std::max(qx, 0.0f);
    const float oy = std::max(qy, 0.0f);
    const float d = std::min(std::max(qx, qy), 0.0f) + std::sqrt(ox * ox + oy * oy) - r;
    if (d <= -0.5f) return 255;
    if (d >= 0.5f) return 0;
    return static_cast<std::uint8_t>(std::lround((0.5f - d) * 255.0f));
}

void draw_layered_text(std::span<std::uint32_t> pixels, std::int32_t width, std::int32_t height,
                       std::string_view text, const ws::Rect& rect, std::uint32_t color, std::int32_t font_height,
                       int weight, std::uint32_t format, LayeredBlend blend) {
    if (width <= 0 || height <= 0 || text.empty()) return;
    // Widened to 64 bits first, because the difference of two extreme int32 edges would overflow.
    const std::int64_t w = std::int64_t{rect.right} - rect.left;
    const std::int64_t h = std::int64_t{rect.bottom} - rect.top;
    if (w <= 0 || h <= 0) return;
    // The index in write is checked against width and height only, so the span has to hold the
    // full bitmap.
    if (pixels.size() < std::size_t(width) * std::size_t(height)) return;

    const auto write = [&](std::int64_t tx, std::int64_t ty, std::uint8_t coverage) {
        if (coverage == 0) return;
        if (tx < 0 || ty < 0 || tx >= width || ty >= height) return;
        std::uint32_t& old = pixels[std::size_t(ty) * std::size_t(width) + std::size_t(tx)];
        const std::uint32_t top = premultiply(color, coverage);
        // FillOnly tests the alpha already there: even a faintly covered pixel keeps its old
        // value.
        if (blend == LayeredBlend::Over) old = pixel_over(top, old);
        else if ((old >> 24) == 0) old = top;
    };

    std::optional<ws::Image> big;
    // The side limits come first so that the product cannot overflow. The pixel limit allows boxes
    // up to 4,194,304 pixels, for example 2048 × 2048.
    if (w < kSupersampleLimit && h < kSupersampleLimit && 16 * w * h <= kMaxSupersamplePixels)
        big = render_white_text(text, std::int32_t(4 * w), std::int32_t(4 * h), 4 * font_height, weight, format);
    if (big) {
        for (std::int64_t y = 0; y < h; ++y) {
            for (std::int64_t x = 0; x < w; ++x) {
                const std::int64_t tx = rect.left + x, ty = rect.top + y;
                // Skips clipped pixels before their 16 samples are read; write would drop them
                // anyway.
                if (tx < 0 || ty < 0 || tx >= width || ty >= height) continue;
                std::uint32_t s = 0;
                for (int dy = 0; dy < 4; ++dy)
                    for (int dx = 0; dx < 4; ++dx) s += max_rgb(big->at(std::int32_t(4 * x + dx), std::int32_t(4 * y + dy)));
                // Rounded mean of 16 samples: full coverage gives (4080 + 8) >> 4 = 255, which
                // still fits the byte.
                write(tx, ty, std::uint8_t((s + 8) >> 4));
            }
        }
        return;
    }
    // Over draws nothing when there is no supersampled bitmap; only FillOnly goes on to the plain
    // rendering.
    if (blend == LayeredBlend::Over) return;
    // Fill-only fallback: text at its own size, only the part inside the bitmap.
    const ws::Rect inside = ws::Rect{rect.left, rect.top, rect.right, rect.bottom}.intersect({0, 0, width, height});
    if (inside.empty() || std::int64_t{inside.width()} * inside.height() > kMaxSupersamplePixels) return;
    // With both sides at most 67,108,864, the casts to int32 below lose nothing.
    if (w > kMaxSupersamplePixels || h > kMaxSupersamplePixels) return;
    auto small = render_white_text(text, std::int32_t(w), std::int32_t(h), font_height, weight, format);
    if (!small) return;
    // The small image begins at the rectangle's corner, so bitmap coordinates are shifted by
    // rect.left and rect.top to read it; a rectangle starting at -10 is read from column 10.
    for (std::int32_t ty = inside.top; ty < inside.bottom; ++ty)
        for (std::int32_t tx = inside.left; tx < inside.right; ++tx)
            write(tx, ty, max_rgb(small->at(tx - rect.left, ty - rect.top)));
}

DragGhostColors drag_ghost_colors() {
    const auto palette = chrome::chrome_palette();
    return {palette.surface_background, palette.separator, palette.foreground};
}

// The width is estimated from the code point count, not measured. At a scale of 1, ten code points
// give 28 + 7 * 10 = 98, three give 49 and are raised to 72, and 24 or more give 196.
ws::Size drag_ghost_size(std::string_view label) {
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(utf8_length(ghost_trim(label)), 24));
    const std::int32_t width = std::clamp(scale_by_dpi(28) + scale_by_dpi(7) * n, scale_by_dpi(72), scale_by_dpi(220));
    return {width, scale_by_dpi(28)};
}

ws::Image render_drag_ghost(std::string_view label, const DragGhostColors& colors) {
    const std::string_view text = ghost_trim(label);
    const ws::Size size = drag_ghost_size(text);
    ws::Image image = ws::Image::blank(size.width, size.height);
    const float radius = float(scale_by_dpi(8));
    // At least one pixel, so the border does not vanish at a small scale.
    const float border = float(std::max(scale_by_dpi(1), 1));
    for (std::int32_t y = 0; y < size.height; ++y) {
        for (std::int32_t x = 0; x < size.width; ++x) {
            const std::uint8_t outer = rounded_rect_coverage(x, y, size.width, size.height, radius, 0);
            std::uint32_t pixel = 0;
            if (outer != 0) {
                pixel = premultiply(colors.border, outer);
                // The same shape pulled in by the border width. Laying its fill over the border
                // colour leaves a ring, and partial coverage blends the ring's inner edge.
                const std::uint8_t inner = rounded_rect_coverage(x, y, size.width, size.height, radius, border);
                if (inner > 0) pixel = pixel_over(premultiply(colors.fill, inner), pixel);
            }
            image.pixels[std::size_t(y) * std::size_t(size.width) + std::size_t(x)] = pixel;
        }
    }
    const std::int32_t pad = scale_by_dpi(12);
    // The text goes last, over the finished background; the padding on both sides keeps it off the
    // rounded ends, and a longer label ends in an ellipsis within that box.
    draw_layered_text(image.pixels, image.width, image.height, text, {pad, 0, size.width - pad, size.height},
                      colors.text, scale_by_dpi(12), 500, 0, LayeredBlend::Over);
    return image;
}

// An error is returned only when the class or the window cannot be made. A blank label or a failed
// upload of the picture returns success with no ghost, so callers learn from drag_ghost_shown
// whether one exists.
std::expected<void, std::string> show_drag_ghost(ws::Hwnd owner, std::string_view label, const DragGhostColors& colors,
                                                 std::int32_t screen_x, std::int32_t screen_y) {
    destroy_drag_ghost();
    const std::string_view text = ghost_trim(label);
    if (text.empty()) return {};
    if (!register_drag_ghost_class()) return std::unexpected(std::string("drag ghost class registration failed"));
    const ws::Size size = drag_ghost_size(text);
    ws::CreateParams params;
    params.class_name = std::string(kDragGhostClass);
    params.title = "Orvane Drag";
    // Created without WS_VISIBLE: the picture must be uploaded before move_drag_ghost shows the
    // window, or an empty one could appear.
    params.style = ws::WS_POPUP;
    // The ghost must not take activation from the window that runs the drag, gets no taskbar
    // button, and lets the mouse through.
    params.ex_style = ws::WS_EX_NOACTIVATE | ws::WS_EX_LAYERED | ws::WS_EX_TOOLWINDOW | ws::WS_EX_TRANSPARENT;
    params.x = 0;
    params.y = 0;
    params.width = size.width;
    params.height = size.height;
    params.owner = owner;
    auto window = ws::create_window(params);
    if (!window) return std::unexpected(std::string(ws::to_string(window.error())));
    const ws::Image image = render_drag_ghost(text, colors);
    if (!ws::update_layered_window(*window, image, std::nullopt) || !ws::set_layered_alpha(*window, 230)) {
        (void)ws::destroy_window(*window);  // no empty ghost stays behind
        return {};
    }
    {
        // The slot is filled before the move, because move_drag_ghost takes the window from it and
        // does nothing while it is empty.
        const auto slot = ghost_slot();
        std::lock_guard guard(slot->lock);
        slot->present = true;
        slot->window = *window;
        slot->width = size.width;
        slot->height = size.height;
        slot->shown = true;
    }
    move_drag_ghost(screen_x, screen_y);
    return {};
}

// SWP_NOSIZE makes the zero size ignored, and SWP_SHOWWINDOW turns the first move after creation
// into the one that shows the ghost.
void move_drag_ghost(std::int32_t screen_x, std::int32_t screen_y) {
    const ws::Hwnd window = drag_ghost_window();
    if (window == ws::Hwnd::Null) return;
    (void)ws::set_window_pos(window, ws::HWND_TOP, screen_x + scale_by_dpi(12), screen_y + scale_by_dpi(14), 0, 0,
                             ws::SWP_NOSIZE | ws::SWP_NOACTIVATE | ws::SWP_SHOWWINDOW);
}

// The slot is emptied under the lock and the window destroyed after it, so a nested call finds no
// window and does not destroy it twice.
void destroy_drag_ghost() {
    ws::Hwnd window = ws::Hwnd::Null;
    {
        const auto slot = ghost_slot();
        std::lock_guard guard(slot->lock);
        if (slot->present) window = slot->window;
        slot->present = false;
        slot->window = ws::Hwnd::Null;
        slot->width = slot->height = 0;
        slot->shown = false;
    }
    // An owned window dies with its owner, so the recorded handle may already be dead.
    if (window != ws::Hwnd::Null && ws::is_window(window)) (void)ws::destroy_window(window);
}

void end_drag_ghost() {
    // The exchange lets only one of several end notifications see true and destroy the ghost.
    if (ghost_slot()->shown.exchange(false)) destroy_drag_ghost();
}

bool drag_ghost_shown() { return ghost_slot()->shown.load(); }

ws::Hwnd drag_ghost_window() {
    const auto slot = ghost_slot();
    std::lock_guard guard(slot->lock);
    return slot->present ? slot->window : ws::Hwnd::Null;
}

}  // namespace orvane::windows
