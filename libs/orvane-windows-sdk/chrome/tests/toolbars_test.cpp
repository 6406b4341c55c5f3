// Toolbar, navigation bar, restore chip and caption button geometry and hits.
#include "orvane/windows/chrome/toolbars.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include "at_dpi.h"
#include "frame_hit_text.h"

namespace orvane::windows::chrome {
namespace {

using test_support::AtDpi;
using test_support::hit_text;

// One probe: a point and the text hit_text must give for it, which is a command with its arguments
// or a word such as inert, miss or caption.
struct HitRow {
    std::int32_t x, y;
    const char* expected;
};

void check_table(const char* what, const std::vector<HitRow>& rows, const std::function<FrameHit(int, int)>& hit) {
    for (const auto& row : rows) {
        const auto got = hit_text(hit(row.x, row.y));
        // Printed for passing rows too, so the log holds the whole table. The check below is an
        // EXPECT, so the rows after a mismatch still run.
        std::cout << what << " (" << row.x << ", " << row.y << ") -> " << got << "\n";
        EXPECT_EQ(got, row.expected) << what << " at " << row.x << "," << row.y;
    }
}

TEST(BrowserToolbar, FullAndCompactLayouts) {
    BrowserToolbarState s;
    s.closable = true;
    const Rect r{0, 0, 1200, 120};
    auto full = browser_toolbar_layout(r, s);
    // The band keeps to the bottom of the rectangle: 120 - 96 = 24. The pill starts 8 below the
    // band's top and is 34 high, and the row of 38-pixel buttons follows 4 below it, at 32 + 34 +
    // 4 = 70.
    EXPECT_EQ(full.band, (Rect{0, 24, 1200, 120}));  // 96 high
    EXPECT_EQ(full.pill, (Rect{6, 32, 1194, 66}));
    EXPECT_EQ(full.reload_in_pill, (Rect{1160, 34, 1192, 64}));
    EXPECT_EQ(full.back, (Rect{6, 70, 44, 108}));
    EXPECT_EQ(full.forward, (Rect{48, 70, 86, 108}));
    EXPECT_FALSE(full.reload);
    // The right-hand buttons are packed from the right edge inwards with gaps of 4: close ends at
    // 1194, tabs at 1156 - 4 = 1152 and new tab at 1114 - 4 = 1110.
    EXPECT_EQ(full.close, (Rect{1156, 70, 1194, 108}));
    EXPECT_EQ(full.new_tab, (Rect{1072, 70, 1110, 108}));
    EXPECT_EQ(full.tabs, (Rect{1114, 70, 1152, 108}));

    s.compact = true;
    s.closable = false;
    auto compact = browser_toolbar_layout(r, s);
    EXPECT_EQ(compact.band, (Rect{0, 64, 1200, 120}));  // 56 high
    EXPECT_FALSE(compact.pill);
    EXPECT_FALSE(compact.new_tab);
    EXPECT_EQ(compact.back, (Rect{6, 73, 44, 111}));  // centred: (56 - 38) / 2
    // Compact mode has no pill to hold reload, so it joins the row after forward: 86 + 4 = 90.
    EXPECT_EQ(compact.reload, (Rect{90, 73, 128, 111}));
    // Without a close button, tabs takes the right end.
    EXPECT_EQ(compact.tabs, (Rect{1156, 73, 1194, 111}));

    // A band too short for the row starts the row at its top; an inverted rectangle stays ordered.
    auto tiny = browser_toolbar_layout(Rect{10, 0, 5, 30}, s);
    // The right edge is raised to the left one, and the band shrinks to the 30 available. Centring
    // would put the row at (30 - 38) / 2 = -4, so it is held at the band's top.
    EXPECT_EQ(tiny.band, (Rect{10, 0, 10, 30}));
    EXPECT_EQ(tiny.back.top, 0);
    // The label is capped at 99, so it never needs more than two digits for large counts.
    EXPECT_EQ(tab_count_label(250), "99");
    EXPECT_EQ(tab_count_label(7), "7");
}

TEST(BrowserToolbar, HitTable) {
    BrowserToolbarState s;
    s.closable = true;
    const auto full = browser_toolbar_layout(Rect{0, 0, 1200, 120}, s);
    // Reload lies inside the pill, so (1170, 40) shows that it is asked before the address bar.
    // Inert means the band holds the point but no button does; miss means the point is outside the
    // band.
    check_table("browser toolbar", {
        {20, 80, "browser.nav.back {}"},
        {60, 80, "browser.nav.forward {}"},
        {1170, 40, "browser.nav.reload {}"},
        {1080, 80, "browser.new-tab {}"},
        {1120, 80, "browser.tabs.cycle {} at_pointer"},
        {1160, 80, "browser.close {}"},
        {300, 40, "browser.address-bar {}"},
        {600, 90, "inert"},
        {600, 10, "miss"},
    }, [&](int x, int y) { return browser_toolbar_hit(full, x, y); });
    s.compact = true;
    const auto compact = browser_toolbar_layout(Rect{0, 0, 1200, 120}, s);
    check_table("compact browser toolbar", {
        {100, 80, "browser.nav.reload {}"},
        {300, 80, "inert"},  // no address pill
    }, [&](int x, int y) { return browser_toolbar_hit(compact, x, y); });
}

TEST(NavigationBar, SplitButtonsAndHits) {
    NavBarState s;
    s.shown = true;
    s.height = 40;
    const Rect r{0, 10, 800, 600};
    EXPECT_EQ(navigation_bar_split(r, s), (NavigationBarSplit{Rect{0, 10, 800, 50}, Rect{0, 50, 800, 600}}));
    EXPECT_EQ(navigation_bar_split(r, std::nullopt).bar, std::nullopt);
    s.height = 1000;  // clamped to the rectangle
    EXPECT_EQ(navigation_bar_split(r, s).bar, (Rect{0, 10, 800, 600}));
    // The height is still 1000 here, so the missing width alone removes the bar.
    EXPECT_EQ(navigation_bar_split(Rect{5, 0, 5, 100}, s).bar, std::nullopt);  // no width
    s.shown = false;
    EXPECT_EQ(navigation_bar_split(r, s).bar, std::nullopt);

    const Rect bar{0, 10, 800, 50};
    NavBarState only_home;
    // Home and refresh are shown, back is not. Slots are 44 wide from bar.left + 8, so home
    // answers x 8 to 51 and refresh x 52 to 95. The rest of the bar is caption, and y 50 is
    // already below it.
    only_home.show_home = only_home.show_refresh = true;
    check_table("navigation bar (home, refresh)", {
        {8, 20, "navigation.home {}"},
        {51, 20, "navigation.home {}"},
        {52, 20, "navigation.refresh {}"},
        {96, 20, "caption"},
        {4, 20, "caption"},
        {8, 50, "miss"},
    }, [&](int x, int y) { return navigation_bar_hit(bar, bar.left + 8, only_home, x, y); });
    NavBarState all = only_home;
    // Back takes the first slot and pushes home and refresh one slot to the right.
    all.show_back = true;
    check_table("navigation bar (all)", {
        {8, 20, "navigation.back {}"},
        {52, 20, "navigation.home {}"},
        {96, 20, "navigation.refresh {}"},
    }, [&](int x, int y) { return navigation_bar_hit(bar, bar.left + 8, all, x, y); });
}

TEST(CompactToolbar, HitOrderAndConditions) {
    CompactToolbarRegions r;
    r.app_menu = Rect{0, 0, 40, 32};
    r.sidebar_toggle = Rect{40, 0, 80, 32};
    r.back = Rect{80, 0, 110, 32};
    r.forward = Rect{110, 0, 140, 32};
    r.reload = Rect{140, 0, 170, 32};
    r.address = Rect{170, 0, 500, 32};
    r.bookmark = Rect{460, 0, 490, 32};  // inside the address: answered first
    r.pin = Rect{500, 0, 530, 32};
    r.page_menu = Rect{530, 0, 560, 32};
    r.close = Rect{560, 0, 590, 32};
    const auto hit = [&](bool full_chrome, std::optional<BrowserToolbarState> state) {
        // The inner lambda copies what it uses, because full_chrome and state are parameters of
        // the outer call and are gone by the time check_table probes the points.
        return [=](int x, int y) { return compact_toolbar_hit(r, full_chrome, state, std::nullopt, x, y); };
    };
    check_table("compact toolbar", {
        {10, 10, "app-menu.click {} at_pointer"},
        {50, 10, "sidebar.toggle {}"},
        {90, 10, "browser.nav.back {}"},
        {120, 10, "browser.nav.forward {}"},
        {150, 10, "browser.nav.reload {}"},
        {300, 10, "browser.address-bar {}"},
        {470, 10, "browser.bookmark.toggle {}"},
        {510, 10, "browser.pin.toggle {}"},
        {540, 10, "browser.page-menu {} at_pointer"},
        {570, 10, "browser.close {}"},
        {600, 10, "miss"},
    }, hit(false, std::nullopt));
    BrowserToolbarState compact;
    compact.compact = true;
    // The same regions that answered above give a miss once full chrome is combined with a compact
    // state.
    check_table("compact toolbar, full chrome, compact state", {
        {10, 10, "miss"},
        {300, 10, "miss"},
    }, hit(true, compact));
    // A browser toolbar holding the point answers before the compact regions.
    const auto browser = browser_toolbar_layout(Rect{0, 0, 600, 96}, BrowserToolbarState{});
    // The browser toolbar's pill spans x 6 to 594 and y 8 to 42, so it holds this point and wins
    // over the back region.
    EXPECT_EQ(hit_text(compact_toolbar_hit(r, false, std::nullopt, browser, 90, 10)), "browser.address-bar {}");
    // The pill holds this point as well, yet the toggle wins, so it has to be asked before the
    // browser toolbar.
    EXPECT_EQ(hit_text(compact_toolbar_hit(r, false, std::nullopt, browser, 50, 10)), "sidebar.toggle {}");
}

TEST(RestoreChips, HitsAndShapes) {
    const std::vector<RestoreChip> chips{{"left", Rect{0, 100, 10, 160}}, {"right", Rect{1000, 100, 1010, 130}}};
    check_table("restore chips", {
        {5, 120, "aside-panel.restore {\"panel_id\":\"left\"}"},
        {1009, 129, "aside-panel.restore {\"panel_id\":\"right\"}"},
        {10, 120, "miss"},
    }, [&](int x, int y) { return restore_chip_hit(chips, x, y); });

    const Rect dock{0, 0, 1000, 800};
    using P = ::ostrel::winsys::Point;
    const auto left = restore_chip_shape(chips[0].rect, dock, false);
    // The outer side keeps the chip's full height and the inner side is cut by 8 at both ends, 108
    // to 152. The order is outer top, inner top, inner bottom, outer bottom.
    EXPECT_EQ(left.corners, (std::array<P, 4>{P{0, 100}, P{10, 108}, P{10, 152}, P{0, 160}}));
    EXPECT_EQ(left.mix_percent, 22u);
    const auto left_hot = restore_chip_shape(chips[0].rect, dock, true);
    // Hovering widens the chip by 2 towards the inside of the dock and raises the mix from 22 to
    // 38 percent.
    EXPECT_EQ(left_hot.bounds, (Rect{0, 100, 12, 160}));
    EXPECT_EQ(left_hot.mix_percent, 38u);
    const auto right_hot = restore_chip_shape(chips[1].rect, dock, true);
    // A chip on the right is mirrored: it grows to the left, from 1000 to 998, and its corner list
    // starts on the right side.
    EXPECT_EQ(right_hot.bounds, (Rect{998, 100, 1010, 130}));
    EXPECT_EQ(right_hot.corners, (std::array<P, 4>{P{1010, 100}, P{998, 108}, P{998, 122}, P{1010, 130}}));
}

TEST(CaptionButtons, RectsAtTwoScalesHitsAndLooks) {
    const Rect client{0, 0, 1200, 800};
    {
        AtDpi dpi(96);
        // Three buttons of 46 by 32 end at the client's right edge: 1200 - 3 * 46 = 1062.
        EXPECT_EQ(caption_button_rects(client),
                  (std::array<Rect, 3>{Rect{1062, 0, 1108, 32}, Rect{1108, 0, 1154, 32}, Rect{1154, 0, 1200, 32}}));
        EXPECT_EQ(caption_button_rect(client, 3), std::nullopt);
        EXPECT_EQ(caption_button_rect(Rect{0, 0, 300, 20}, 2), (Rect{254, 0, 300, 20}));  // bottom kept in client
        check_table("caption buttons", {
            {1062, 0, "button:0"},
            {1153, 31, "button:1"},
            {1199, 0, "button:2"},
            {1199, 32, "miss"},
            {1061, 5, "miss"},
        }, [&](int x, int y) { return caption_button_hit(client, x, y); });
    }
    {
        AtDpi dpi(144);
        // At 144 DPI a button is 69 by 48, so the first one starts at 1200 - 3 * 69 = 993.
        EXPECT_EQ(caption_button_rect(client, 0), (Rect{993, 0, 1062, 48}));
    }

    const std::uint32_t bg = 0xF3F3F3;
    EXPECT_EQ(darken(bg, 6), 0xE4E4E4u);  // 243 * 94 / 100 = 228
    // Each channel is scaled alone and rounded down: 50 * 91 / 100 = 45.5 gives 45, or 0x2D.
    EXPECT_EQ(darken(0x64C832, 9), 0x5BB62Du);
    struct Case {
        // kind is the button being drawn; hover and pressed hold button indices, with 3 standing
        // for none.
        std::uint8_t kind, hover, pressed;
        CaptionButtonLook look;
    };
    // A button is filled only while it is hovered and no other button is held. Held itself, it
    // gets the stronger shade, 9 percent instead of 6, or the second red for close.
    for (const auto& c : std::vector<Case>{
             {2, 2, 3, {0xC42B1C, true}},
             {2, 2, 2, {0xB22A1B, true}},
             {2, 2, 0, {}},  // close hovered while minimize is held: no red
             {0, 0, 3, {darken(bg, 6), false}},
             {1, 1, 1, {darken(bg, 9), false}},
             {1, 1, 0, {}},
             {0, 3, 3, {}},
         })
        EXPECT_EQ(caption_button_look(c.kind, c.hover, c.pressed, bg), c.look)
            << int(c.kind) << "/" << int(c.hover) << "/" << int(c.pressed);
}

}  // namespace
}  // namespace orvane::windows::chrome
