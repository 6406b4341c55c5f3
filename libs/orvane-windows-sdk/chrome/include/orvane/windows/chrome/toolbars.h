#pragma once
// The frame's toolbars and their hit regions: the browser toolbar, the
// navigation bar of a mini-app page, the compact toolbar regions, the dock's
// restore chips and the chrome's own caption buttons. Geometry and hit answers
// only; painting builds on them.
//
// Rectangles are device pixels in client coordinates; logical lengths are
// scaled with scale_by_dpi at the calling thread's DPI scope.
//
// Threads: pure functions, any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <ostrel/winsys/types.h>

#include "orvane/windows/chrome/events.h"

namespace orvane::windows::chrome {

using Rect = ::ostrel::winsys::Rect;

// ---- hit answers of the frame ------------------------------------------------

struct HitInert {  // chrome that does nothing
    friend bool operator==(const HitInert&, const HitInert&) = default;
};
struct HitCaption {  // drags the window
    friend bool operator==(const HitCaption&, const HitCaption&) = default;
};
struct HitCaptionButton {
    std::uint8_t kind = 0;
    friend bool operator==(const HitCaptionButton&, const HitCaptionButton&) = default;
};
// A native pane that its own hit test does not claim: the window host focuses
// it on a left press and answers a right click with the context event.
struct HitNativePane {
    std::string panel_id;
    ChromeEvent context;  // "native-panel.right-click", at the pointer
    ChromeEvent focus;    // "native-panel.pane-focus", at the pointer
    friend bool operator==(const HitNativePane&, const HitNativePane&) = default;
};
using FrameHit =
    std::variant<HitMiss, HitEvent, HitEventWithMenu, HitInert, HitCaption, HitCaptionButton, HitNativePane>;

inline bool is_miss(const FrameHit& hit) { return std::holds_alternative<HitMiss>(hit); }

// ---- models the shell runtime fills ---------------------------------------------

struct NavBarState {
    std::string title;
    std::uint32_t background = 0;  // 0xRRGGBB
    std::uint32_t foreground = 0;
    std::int32_t height = 0;  // device pixels
    bool shown = false;
    bool show_back = false;
    bool show_home = false;
    bool show_refresh = false;
    friend bool operator==(const NavBarState&, const NavBarState&) = default;
};

struct BrowserToolbarState {
    std::string url;
    std::uint64_t tab_count = 0;
    bool visible = false;
    bool closable = false;
    bool compact = false;
    bool can_go_back = false;
    bool can_go_forward = false;
    bool bookmarked = false;
    bool pinned = false;
    friend bool operator==(const BrowserToolbarState&, const BrowserToolbarState&) = default;
};

// ---- browser toolbar -----------------------------------------------------------

// Device pixels, never scaled.
struct BrowserToolbarLayout {
    Rect band;
    std::optional<Rect> pill;            // not compact
    std::optional<Rect> reload_in_pill;  // not compact
    Rect back;
    Rect forward;
    std::optional<Rect> reload;   // compact
    std::optional<Rect> close;    // closable
    std::optional<Rect> new_tab;  // not compact
    Rect tabs;
    friend bool operator==(const BrowserToolbarLayout&, const BrowserToolbarLayout&) = default;
};

BrowserToolbarLayout browser_toolbar_layout(const Rect& r, const BrowserToolbarState& state);
// Miss outside the band; a button's event; Inert elsewhere in the band.
FrameHit browser_toolbar_hit(const BrowserToolbarLayout& layout, std::int32_t x, std::int32_t y);
// The tab count as the tabs button shows it: at most "99".
std::string tab_count_label(std::uint64_t count);

// ---- navigation bar ------------------------------------------------------------

struct NavigationBarSplit {
    std::optional<Rect> bar;
    Rect rest;
    friend bool operator==(const NavigationBarSplit&, const NavigationBarSplit&) = default;
};
NavigationBarSplit navigation_bar_split(const Rect& r, const std::optional<NavBarState>& state);

// Buttons are 44 device pixels wide from `first_x`, shown ones only, closing up.
inline constexpr std::int32_t kNavButtonWidth = 44;
struct NavButton {
    std::uint8_t glyph = 0;  // 0 back, 23 home, 2 refresh
    const char* event = "";
    Rect rect;
};
std::vector<NavButton> navigation_bar_buttons(const Rect& bar, std::int32_t first_x, const NavBarState& state);
// Miss outside the bar; a button's event; Caption elsewhere on the bar.
FrameHit navigation_bar_hit(const Rect& bar, std::int32_t first_x, const NavBarState& state, std::int32_t x,
                            std::int32_t y);

// ---- compact toolbar regions (laid out by the window host) ------------------------

struct CompactToolbarRegions {
    std::optional<Rect> app_menu, sidebar_toggle, back, forward, reload, address, bookmark, pin, page_menu, close;
};
// App menu (only when `full_chrome` is clear), sidebar toggle, then the browser
// toolbar when given and holding the point, else back, forward, reload,
// bookmark, pin, address (not for a compact toolbar state), page menu, close.
FrameHit compact_toolbar_hit(const CompactToolbarRegions& regions, bool full_chrome,
                             const std::optional<BrowserToolbarState>& toolbar_state,
                             const std::optional<BrowserToolbarLayout>& browser_toolbar, std::int32_t x,
                             std::int32_t y);

// ---- dock restore chips --------------------------------------------------------

struct RestoreChip {
    std::string panel_id;
    Rect rect;
    friend bool operator==(const RestoreChip&, const RestoreChip&) = default;
};
FrameHit restore_chip_hit(const std::vector<RestoreChip>& chips, std::int32_t x, std::int32_t y);

// The chip's four corners and its colour's share of `muted_foreground` (22, or
// 38 when hovered; a hovered chip grows 2 away from the dock).
struct ChipShape {
    std::array<::ostrel::winsys::Point, 4> corners;
    std::uint32_t mix_percent = 22;
    Rect bounds;
};
ChipShape restore_chip_shape(const Rect& chip, const Rect& dock, bool hovered);

// ---- caption buttons -----------------------------------------------------------

inline constexpr std::uint8_t kCaptionButtonNone = 3;
// Minimize, maximize, close: 46 × 32 logical at the top right of `client`.
std::array<Rect, 3> caption_button_rects(const Rect& client);
std::optional<Rect> caption_button_rect(const Rect& client, std::uint8_t kind);
FrameHit caption_button_hit(const Rect& client, std::int32_t x, std::int32_t y);

struct CaptionButtonLook {
    std::optional<std::uint32_t> fill;  // 0xRRGGBB
    bool white_glyph = false;           // else icon_foreground
    friend bool operator==(const CaptionButtonLook&, const CaptionButtonLook&) = default;
};
CaptionButtonLook caption_button_look(std::uint8_t kind, std::uint8_t hover, std::uint8_t pressed,
                                      std::uint32_t window_background);
// Each channel × (100 − percent) / 100.
std::uint32_t darken(std::uint32_t rgb, std::uint32_t percent);
// `percent` of `a` over the rest of `b`, channel by channel (rounded down).
std::uint32_t mix_rgb(std::uint32_t a, std::uint32_t b, std::uint32_t percent);

}  // namespace orvane::windows::chrome
