#pragma once
// Text for per-pixel-alpha (layered) windows and the drag ghost: the small
// rounded label that follows the pointer while a tab is dragged.
//
// Pixels are 0xAARRGGBB premultiplied words, row-major, top-down.
//
// Threads: the drawing functions are pure; the ghost is created, moved and
// destroyed on the thread of the window that owns the drag.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <ostrel/winsys/image.h>
#include <ostrel/winsys/types.h>

namespace orvane::windows {

inline constexpr std::string_view kDragGhostClass = "OrvaneDragGhost";
inline constexpr std::string_view kDragGhostTarget = "orvane_windows_sdk::drag_ghost";

// 0xRRGGBB with alpha `a`: each channel (c × a + 127) / 255.
std::uint32_t premultiply(std::uint32_t rgb, std::uint8_t a);

// Coverage (0 … 255) of pixel (x, y) by a rounded rectangle of the size,
// corner radius and inset.
std::uint8_t rounded_rect_coverage(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                                   float radius, float inset);

enum class LayeredBlend : std::uint8_t { Over, FillOnly };

// Smooth text at 4× supersampling: the brightness of white text is the
// coverage of `color` written over (or only into transparent pixels of) the
// `width` × `height` bitmap in `pixels`. Nothing is written outside it.
// `format`'s low byte: 0 left, 1 centre, 2 right; always single line,
// vertically centred, ellipsis at the end.
void draw_layered_text(std::span<std::uint32_t> pixels, std::int32_t width, std::int32_t height,
                       std::string_view text, const ostrel::winsys::Rect& rect, std::uint32_t color,
                       std::int32_t font_height, int weight, std::uint32_t format, LayeredBlend blend);

struct DragGhostColors {
    std::uint32_t fill = 0;
    std::uint32_t border = 0;
    std::uint32_t text = 0;
};
// Fill, border and text from the chrome palette.
DragGhostColors drag_ghost_colors();

// The ghost's size for `label` (trimmed) at the current chrome scale.
ostrel::winsys::Size drag_ghost_size(std::string_view label);
// The ghost's image: rounded background with border, and the label.
ostrel::winsys::Image render_drag_ghost(std::string_view label, const DragGhostColors& colors);

// Shows the ghost for `label` at the screen point (offset by 12, 14 px),
// replacing any ghost there was. A blank label shows nothing.
std::expected<void, std::string> show_drag_ghost(ostrel::winsys::Hwnd owner, std::string_view label,
                                                 const DragGhostColors& colors, std::int32_t screen_x,
                                                 std::int32_t screen_y);
// Moves the ghost, when one is shown, to the screen point plus (12, 14) px.
void move_drag_ghost(std::int32_t screen_x, std::int32_t screen_y);
// Takes the ghost out of its slot and destroys it.
void destroy_drag_ghost();
// The drag ended: when a ghost was shown (the flag exchanged to clear), it is
// destroyed; a second call does nothing.
void end_drag_ghost();
bool drag_ghost_shown();
// The ghost window; null when none is shown.
ostrel::winsys::Hwnd drag_ghost_window();

}  // namespace orvane::windows
