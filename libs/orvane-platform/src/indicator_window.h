#pragma once
// The Control-session indicator's pictures and geometry. Internal to the
// library; the tests reach it from src.
#include "orvane/platform/control_session_indicator.h"
#include "ostrel/winsys/image.h"
#include "ostrel/winsys/types.h"

namespace orvane::platform::indicator {

namespace ws = ostrel::winsys;

struct CapsuleLayout {
    double scale = 1.0;
    std::int32_t width = 0, height = 0;
    std::int32_t inset = 0, dot = 0;  // L and D: the side margin and the dot's size
    std::int32_t stop_left = 0;       // where the stop text's area begins
};
CapsuleLayout layout_capsule(const IndicatorTexts& texts, double scale);

// The capsule, premultiplied: the pill with its dot, label and stop text.
ws::Image paint_capsule(const IndicatorTexts& texts, const CapsuleLayout& layout);
// The pill's coverage (0 to 255) at a pixel.
std::uint8_t pill_coverage(const CapsuleLayout& layout, ws::Point p);
// The stop area, widened by 7 px to the left.
bool in_stop_area(const CapsuleLayout& layout, ws::Point p);
// Centred 24 px above the reference rectangle's bottom.
ws::Rect capsule_rect(const CapsuleLayout& layout, const ws::Rect& reference);

// The frame over a window of `size`: orange bars along the edges, clear inside.
ws::Image paint_frame(std::int32_t width, std::int32_t height, double scale);

}  // namespace orvane::platform::indicator
