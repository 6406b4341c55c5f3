#pragma once
// Fixed header controls of a host window (app menu, sidebar toggle and the
// browser toolbar) and the side controls beside the window's frame: geometry
// shared by the chrome hit test, the hover and the painter.
//
// Lengths are logical pixels scaled with scale_by_dpi at the calling thread's
// DPI scope; results are client pixels.
//
// Threads: pure functions, any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <ostrel/winsys/types.h>

#include <orvane/windows/side_controls.h>

#include "orvane/windows/chrome/shell_window_record.h"

namespace orvane::windows {

using ostrel::winsys::Rect;

// Slots of HeaderControls, with the events the chrome hit test gives them.
enum HeaderSlot : std::size_t {
    kAppMenu = 0,         // "app-menu.click"
    kSidebarToggle = 1,   // "sidebar.toggle"
    kNavBack = 2,         // "browser.nav.back"
    kNavForward = 3,      // "browser.nav.forward"
    kNavReload = 4,       // "browser.nav.reload"
    kAddressBar = 5,      // "browser.address-bar"
    kBookmark = 6,        // "browser.bookmark.toggle"
    kPin = 7,             // "browser.pin.toggle"
    kPageMenu = 8,        // "browser.page-menu"
    kExtraLeading = 9,
};
using HeaderControls = std::array<std::optional<Rect>, 10>;

// What the header geometry reads of the chrome state.
struct HeaderControlState {
    enum class Sidebar : std::uint8_t { None, Left, Right };
    Sidebar sidebar = Sidebar::None;  // a sidebar on a side (a bottom bar is none)
    bool sidebar_collapsed = false;
    std::int32_t sidebar_width = 0;   // pixels, at least the chrome's minimum
    bool right_sidebar_lowered = false;  // the toggle's band starts 32 px lower
    bool toolbar = false;                // a browser toolbar, shown and not suppressed
    bool toolbar_caption_free = false;   // no caption buttons beside the toolbar
    bool extra_leading = false;          // slot 9, only with a caption-free toolbar
    bool page_menu = false;
    bool toolbar_icons = false;
    bool bookmark = false;
    bool pin = false;
    friend bool operator==(const HeaderControlState&, const HeaderControlState&) = default;
};

HeaderControlState header_control_state(const chrome::ShellWindowRecord& record);

// The controls for header rectangle `a`, window rectangle `b` and `state`.
HeaderControls header_controls(const Rect& a, const Rect& b, const HeaderControlState& state);

struct InteractiveRect {
    std::string key;
    Rect rect;
    friend bool operator==(const InteractiveRect&, const InteractiveRect&) = default;
};

// The rectangles of `items` beside frame rectangle `frame` (sides 2 and 3 give none).
std::vector<InteractiveRect> interactive_rects(const Rect& frame, const std::vector<SideControl>& items);
// The same for the registered side controls.
std::vector<InteractiveRect> interactive_rects(const Rect& frame);

// Whether an item rectangle of a list counts for a point: its top at least
// 32 px below the list's top, its bottom within the list, and it holds the point.
bool item_visible_and_contains(const Rect& item, const Rect& list, std::int32_t x, std::int32_t y);

}  // namespace orvane::windows
