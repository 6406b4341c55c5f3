// The default place and size of the host window on a desktop.
#include "desktop_window.h"

#include <gtest/gtest.h>

namespace orvane::windows::detail {
namespace {

using ostrel::winsys::Rect;

// The window takes 85 % of the work area, limited to 1200 by 800 DIP, and is centred.
TEST(DesktopWindow, DefaultRectFollowsTheWorkArea) {
    struct Case {
        const char* name;
        Rect work;
        unsigned dpi;
        Rect expected;
    };
    // In the first case the margins are (1000 - 850) / 2 = 75 and (700 - 595) / 2 = 52.5, cut to
    // 52. At 144 DPI the limit grows by 1.5 to 1800 by 1200 pixels.
    const Case cases[] = {
        {"85 % of a 1000 × 700 work area", Rect::from_xywh(0, 0, 1000, 700), 96, Rect::from_xywh(75, 52, 850, 595)},
        {"a work area under 480 DIP is taken whole", Rect::from_xywh(0, 0, 400, 300), 96, Rect::from_xywh(0, 0, 400, 300)},
        {"1200 × 800 DIP at most", Rect::from_xywh(0, 0, 1920, 1040), 96, Rect::from_xywh(360, 120, 1200, 800)},
        {"scaled by the DPI, centred in an offset work area", Rect::from_xywh(1920, 40, 2880, 1560), 144,
         Rect::from_xywh(1920 + 540, 40 + 180, 1800, 1200)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(default_host_window_rect(c.work, c.dpi), c.expected);
    }
}

}  // namespace
}  // namespace orvane::windows::detail
