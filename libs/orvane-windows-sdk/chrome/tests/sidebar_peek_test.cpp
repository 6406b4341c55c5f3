// The sidebar peek: its record built from a collapsed column, the header
// actions under the toggle, the hit table of its events, the slide and the
// shadow of its layered image, and the registry.
#include "orvane/windows/chrome/sidebar_peek.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>

#include <ostrel/winsys/image.h>

#include "at_dpi.h"
#include "frame_hit_text.h"
#include "orvane/windows/chrome/sidebar_layout.h"
#include "painted_frame.h"

namespace orvane::windows::chrome {
namespace {

namespace ws = ::ostrel::winsys;
using test_support::AtDpi;
using test_support::hit_text;
using ws::Point;

// Integer division rounds toward zero, and the result lies inside any non-empty rect, whose right
// and bottom are exclusive: {129, 4, 153, 28} gives (141, 16). The hit and hover probes aim here
// so that they stay clear of an element's borders.
Point peek_middle(const Rect& r) { return {r.left + r.width() / 2, r.top + r.height() / 2}; }

// The id fills the first two fields, which is why the expected hit texts show the same word as
// action_id and panel_id. The generation travels into those texts too, so each action gets its own
// number.
SidebarHeaderAction peek_action(std::string id, std::uint64_t generation, std::uint8_t kind, bool disabled = false) {
    return SidebarHeaderAction{id, id, "", generation, disabled, kind};
}

// A column that qualifies for a peek; edge is 1 for left, 2 for right. Both scroll values are
// deliberately non-zero, since otherwise the snapshot test could not tell a reset from a plain
// copy. The three header actions cover the sidebar kind, kind 0 and a disabled one.
SidebarModel peek_collapsed_model(std::uint8_t edge) {
    SidebarModel m;
    m.enabled = true;
    m.edge = edge;
    m.collapsed = true;
    m.extent = 240;
    m.group_id = "g1";
    m.main_tab_id = "ovapp:main";
    m.list_scroll = 50;
    m.footer_scroll = 2;
    SidebarRow row;
    row.key = "tab-1";
    row.title = "First";
    m.rows = {row};
    m.header_actions = {peek_action("search", 7, kShellSidebarActionKind), peek_action("settings", 8, 0),
                        peek_action("off", 9, 0, true)};
    return m;
}

// The smallest set of facts that yields a peek when the model is enabled and collapsed on a side
// edge. Tests start from it and change one fact at a time; footer actions stay unset unless a test
// adds them.
PeekHostFacts peek_facts(const Rect& client, const Rect& column, SidebarModel model) {
    PeekHostFacts f;
    f.visible = true;
    f.owner_known = true;
    f.client = client;
    f.sidebar = column;
    f.model = std::move(model);
    return f;
}

// An arbitrary handle value. No window is created for it, because sidebar_peek_from is handed its
// facts as an argument.
const ws::Hwnd kPeekHost = static_cast<ws::Hwnd>(0x51);

// Checks panel and window rects in client coordinates, then the copied model, then each condition
// that prevents a peek.
TEST(SidebarPeek, SnapshotGeometryAndExpandedCopy) {
    // The literal pixel sizes in the expected rects hold at 96 dpi.
    AtDpi dpi(96);
    struct Case {
        const char* what;
        Rect client, column;
        std::uint8_t edge;
        std::int32_t extent;
        Rect panel, window;
    };
    // The window is the panel plus a 12-pixel shadow margin on the side facing away from the
    // column, cut at the client. On the right edge with extent 240, the panel starts at 1000 - 240
    // = 760 and the window at 748. With extent 290 in a 300-wide client the panel starts at 10, so
    // only 10 pixels of margin remain.
    for (const auto& c : std::vector<Case>{
             {"left edge", {0, 0, 1000, 700}, {0, 32, 44, 700}, 1, 240, {0, 32, 240, 700}, {0, 32, 252, 700}},
             {"narrow extent grows to 148", {0, 0, 1000, 700}, {0, 32, 44, 700}, 1, 60, {0, 32, 148, 700},
              {0, 32, 160, 700}},
             // Narrower than 148: exactly the client's width, no margin past its right edge.
             {"narrow client", {0, 0, 120, 700}, {0, 32, 44, 700}, 1, 240, {0, 32, 120, 700}, {0, 32, 120, 700}},
             {"right edge", {0, 0, 1000, 700}, {956, 32, 1000, 700}, 2, 240, {760, 32, 1000, 700},
              {748, 32, 1000, 700}},
             // The margin shrinks at the client's left edge, never the panel.
             {"right edge at the client's left", {0, 0, 300, 700}, {256, 32, 300, 700}, 2, 290, {10, 32, 300, 700},
              {0, 32, 300, 700}},
         }) {
        auto model = peek_collapsed_model(c.edge);
        model.extent = c.extent;
        auto facts = peek_facts(c.client, c.column, model);
        facts.footer_actions = {SidebarFooterAction{"f0", "Sync", "", std::nullopt, 1, false, 0}};
        const auto peek = sidebar_peek_from(kPeekHost, facts);
        ASSERT_TRUE(peek) << c.what;
        EXPECT_EQ(peek->panel_rect, c.panel) << c.what;
        EXPECT_EQ(peek->window_rect, c.window) << c.what;
        EXPECT_EQ(peek->column_rect, c.column) << c.what;
        EXPECT_EQ(peek->client_rect, c.client) << c.what;
        EXPECT_EQ(peek->edge, c.edge);
        EXPECT_FALSE(peek->sidebar.collapsed);
        // The model came in with a list scroll of 50 and a footer scroll of 2; the peek starts
        // both at the top.
        EXPECT_EQ(peek->sidebar.list_scroll, 0);
        EXPECT_EQ(peek->sidebar.footer_scroll, 0);
        EXPECT_TRUE(peek->sidebar.header_actions.empty()) << "the peek draws its header actions itself";
        EXPECT_EQ(peek->header_actions.size(), 3u);
        EXPECT_EQ(peek->footer_actions.size(), 1u);
        // The footer is measured again for the panel's width, not for the 44 pixels of the
        // collapsed column.
        EXPECT_EQ(peek->sidebar.footer_height, footer_band_height(c.panel.width(), facts.footer_actions));
    }

    // No peek unless the window shows an enabled, collapsed side column.
    const Rect client{0, 0, 1000, 700}, column{0, 32, 44, 700};
    // Returns whether a peek exists after the change. Facts are built afresh on each call, so one
    // change cannot leak into the next check.
    const auto without = [&](auto change) {
        auto facts = peek_facts(client, column, peek_collapsed_model(1));
        change(facts);
        return sidebar_peek_from(kPeekHost, facts).has_value();
    };
    // The unchanged facts must give a peek; otherwise the EXPECT_FALSE lines below would pass for
    // the wrong reason.
    EXPECT_TRUE(without([](PeekHostFacts&) {}));
    // Automatic collapse counts as collapsed even when the collapsed flag itself is off.
    EXPECT_TRUE(without([](PeekHostFacts& f) {
        f.model->collapsed = false;
        f.model->auto_collapsed = true;
    }));
    EXPECT_FALSE(without([](PeekHostFacts& f) { f.visible = false; }));
    EXPECT_FALSE(without([](PeekHostFacts& f) { f.minimized = true; }));
    EXPECT_FALSE(without([](PeekHostFacts& f) { f.owner_known = false; }));
    EXPECT_FALSE(without([](PeekHostFacts& f) { f.sidebar.reset(); }));
    EXPECT_FALSE(without([](PeekHostFacts& f) { f.model->collapsed = false; }));
    EXPECT_FALSE(without([](PeekHostFacts& f) { f.model->enabled = false; }));
    EXPECT_FALSE(without([](PeekHostFacts& f) { f.model->edge = 0; }));
}

// Slots are 24 wide and 28 apart. Each result pairs a slot with the action's index in
// header_actions, and that index must survive when earlier slots are dropped.
TEST(SidebarPeek, HeaderActionsMoveClearOfTheToggleOnARightEdge) {
    AtDpi dpi(96);
    const Rect client{0, 0, 1000, 700}, column{956, 32, 1000, 700};
    auto model = peek_collapsed_model(2);
    auto peek = sidebar_peek_from(kPeekHost, peek_facts(client, column, model));
    ASSERT_TRUE(peek);
    // Window coordinates: panel (12, 0, 252, 668), toggle (213, 0, 247, 32).
    EXPECT_EQ(peek_panel_rect(*peek), (Rect{12, 0, 252, 668}));
    EXPECT_EQ(peek_toggle_rect(*peek), (Rect{213, 0, 247, 32}));
    // The rightmost slot (192 .. 216) reaches 7 into the band from 209: all move 7 left.
    auto slots = peek_header_actions(*peek);
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_EQ(slots[0].first.rect, (Rect{129, 4, 153, 28}));
    EXPECT_EQ(slots[2].first.rect, (Rect{185, 4, 209, 28}));
    EXPECT_EQ(slots[2].second, 2u);

    // Six actions: the first moves to 45, inside the leftmost 36 of the panel, and is dropped.
    for (int i = 0; i < 3; ++i) peek->header_actions.push_back(peek_action("more" + std::to_string(i), 1, 0));
    slots = peek_header_actions(*peek);
    ASSERT_EQ(slots.size(), 5u);
    EXPECT_EQ(slots.front().second, 1u);
    EXPECT_EQ(slots.front().first.rect.left, 73);

    // A left-edge peek's toggle sits left of every slot: nothing moves.
    auto left = sidebar_peek_from(kPeekHost, peek_facts(client, Rect{0, 32, 44, 700}, peek_collapsed_model(1)));
    ASSERT_TRUE(left);
    // The snapshot moved the header actions out of the sidebar model, so a copy gets them back
    // before the ordinary slot layout can serve as the reference.
    const auto plain = header_action_slots(peek_panel_rect(*left), [&] {
        auto m = left->sidebar;
        m.header_actions = left->header_actions;
        return m;
    }());
    const auto kept = peek_header_actions(*left);
    ASSERT_EQ(kept.size(), plain.size());
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].first.rect, plain[i].rect);
}

// Probes are in window coordinates, with the window's top left at (0, 32) in the client. Expected
// texts hold the event name and its JSON arguments.
TEST(SidebarPeek, HitTableOfThePeeksEvents) {
    AtDpi dpi(96);
    auto peek = sidebar_peek_from(kPeekHost, peek_facts(Rect{0, 0, 1000, 700}, Rect{0, 32, 44, 700},
                                                        peek_collapsed_model(1)));
    ASSERT_TRUE(peek);
    const Rect panel = peek_panel_rect(*peek);
    ASSERT_EQ(panel, (Rect{0, 0, 240, 668}));
    const auto slots = peek_header_actions(*peek);
    ASSERT_EQ(slots.size(), 3u);
    // Row positions come from the same layout functions with the peek's own scroll and footer, so
    // the row probe follows the layout instead of fixed numbers.
    const auto range = list_scroll_range(panel, peek->sidebar, peek->footer_actions);
    const auto rows = layout_rows(panel, peek->sidebar, range.scroll, range.visible_bottom);
    ASSERT_TRUE(rows && rows->rows.size() == 1);
    const Rect row = rows->rows[0].rect;

    struct Probe {
        const char* what;
        Point at;
        std::string expected;
    };
    // Takes the peek as a parameter so that a modified copy can go through the same probes. The
    // printed lines give the whole table in the test log.
    const auto check = [&](const SidebarPeek& p, const std::vector<Probe>& probes) {
        for (const auto& probe : probes) {
            const auto got = hit_text(peek_hit_test(p, probe.at.x, probe.at.y));
            std::cout << probe.what << " (" << probe.at.x << ", " << probe.at.y << ") -> " << got << "\n";
            EXPECT_EQ(got, probe.expected) << probe.what;
        }
    };
    // Points within the panel that trigger nothing are "inert", while points beyond it are a
    // "miss". At x = 245 the probe is still inside the 252-wide window but past the panel's right
    // edge at 240, so the shadow does not take the pointer.
    check(*peek, {
        {"toggle", peek_middle(peek_toggle_rect(*peek)), "sidebar.toggle {}"},
        {"header action (sidebar kind)", peek_middle(slots[0].first.rect),
         R"(sidebar.action {"generation":7,"action_id":"search","panel_id":"search"})"},
        {"header action (settings)", peek_middle(slots[1].first.rect),
         R"(static-settings.click {"generation":8,"action_id":"settings","panel_id":"settings"})"},
        {"disabled header action swallows the click", peek_middle(slots[2].first.rect), "inert"},
        {"header strip (caption in the window)", Point{44, 4}, "inert"},
        {"row body", Point{row.left + 4, peek_middle(row).y},
         R"(browser.tab.click {"tab_id":"tab-1"} | sidebar.auxiliary.context-menu {"tab_id":"tab-1"} at_pointer)"},
        {"empty list below the rows", Point{120, 600}, "inert"},
        {"shadow on the open side", Point{245, 300}, "miss"},
        {"right of the window", Point{260, 300}, "miss"},
    });
    // Only the flag differs in this copy: the same toggle point now sends sidebar.peek instead of
    // sidebar.toggle.
    auto closing = *peek;
    closing.peek_on_toggle = true;
    check(closing, {{"toggle with peek_on_toggle", peek_middle(peek_toggle_rect(closing)), "sidebar.peek {}"}});

    // Hover targets: toggle, enabled header actions, then the sidebar's own elements.
    EXPECT_EQ(peek_hover_target(*peek, 20, 10), peek_toggle_rect(*peek));
    EXPECT_EQ(peek_hover_target(*peek, peek_middle(slots[0].first.rect).x, 10), slots[0].first.rect);
    EXPECT_NE(peek_hover_target(*peek, peek_middle(slots[2].first.rect).x, 10), slots[2].first.rect);
    EXPECT_EQ(peek_hover_target(*peek, 245, 300), std::nullopt);
}

// The offset is what remains of the travel, (1 - t)³ times panel width minus column width, here
// 200 - 44 = 156. Progress past 1 must be clamped, as the cube would turn negative, and NaN ends
// at the open position.
TEST(SidebarPeek, SlideOffsetEasesOutOverTheColumn) {
    SidebarPeek peek;
    peek.panel_rect = Rect{0, 0, 200, 600};
    peek.column_rect = Rect{0, 0, 44, 600};
    EXPECT_EQ(peek_slide_offset(peek, 0.0), 156);
    EXPECT_EQ(peek_slide_offset(peek, 0.5), 20);  // round(0.125 × 156)
    EXPECT_EQ(peek_slide_offset(peek, 1.0), 0);
    EXPECT_EQ(peek_slide_offset(peek, 3.0), 0);
    EXPECT_EQ(peek_slide_offset(peek, std::numeric_limits<double>::quiet_NaN()), 0);
    peek.column_rect = Rect{0, 0, 300, 600};  // a column wider than the panel does not slide
    EXPECT_EQ(peek_slide_offset(peek, 0.0), 0);
}

// Runs for both side edges, as the right one mirrors the left. The image is 200 + 12 wide and 700
// - 32 high.
TEST(SidebarPeek, LayeredImageIsOpaquePanelShadowOnTheOpenSideAndSlides) {
    AtDpi dpi(96);
    const auto palette = test_support::probe_palette();
    for (const std::uint8_t edge : {std::uint8_t{1}, std::uint8_t{2}}) {
        const Rect column = edge == 1 ? Rect{0, 32, 44, 700} : Rect{956, 32, 1000, 700};
        auto model = peek_collapsed_model(edge);
        model.extent = 200;
        auto peek = sidebar_peek_from(kPeekHost, peek_facts(Rect{0, 0, 1000, 700}, column, model));
        ASSERT_TRUE(peek);
        const auto image = render_sidebar_peek(*peek, palette, 1.0);
        ASSERT_EQ(image.width, 212);
        ASSERT_EQ(image.height, 668);
        const Rect panel = peek_panel_rect(*peek);  // (0 or 12) .. +200
        // The separator on the inner edge, the sidebar's fill beside it, all opaque.
        const std::int32_t separator_x = edge == 2 ? panel.left : panel.right - 1;
        const std::int32_t inside_x = edge == 2 ? panel.left + 1 : panel.right - 2;
        EXPECT_EQ(image.at(separator_x, 400), test_support::opaque(palette.separator)) << int(edge);
        EXPECT_EQ(ws::pixel_a(image.at(inside_x, 400)), 255);
        // The shadow: 40 at the panel's edge, fading out over 12 pixels, black.
        const std::int32_t d0 = edge == 2 ? panel.left - 1 : panel.right;
        const std::int32_t step = edge == 2 ? -1 : 1;
        EXPECT_EQ(image.at(d0, 400), 40u << 24) << int(edge);
        // Alpha falls with the square of the distance, 40 × (1 - d/12)²: 10 at d = 6, and at d =
        // 11 about 0.28, which rounds to 0.
        EXPECT_EQ(image.at(d0 + 6 * step, 400), std::uint32_t(std::lround(40.0 * 0.25)) << 24);
        EXPECT_EQ(image.at(d0 + 11 * step, 400), std::uint32_t(std::lround(40.0 / 144.0)) << 24);

        // First frame: the part beyond the column has slid under it, transparent.
        const auto first = render_sidebar_peek(*peek, palette, 0.0);
        // The column in window coordinates: 0 to 44 on the left edge, 168 to 212 on the right,
        // where the window starts at 788.
        const Rect col{column.left - peek->window_rect.left, 0, column.right - peek->window_rect.left, 668};
        // (Only the shadow, which follows the panel's edge, shows beside the column.)
        EXPECT_EQ(ws::pixel_a(first.at(col.left + 2, 400)), 255) << "the column's part stays";
        EXPECT_EQ(first.at(edge == 2 ? col.left - 1 : col.right, 400), 40u << 24);
        EXPECT_EQ(first.at(edge == 2 ? col.left - 13 : col.right + 12, 400), 0u);
        EXPECT_EQ(first.at(edge == 2 ? 0 : 211, 400), 0u);
        // Halfway: shifted by round(0.125 × 156) = 20 toward the column.
        const auto half = render_sidebar_peek(*peek, palette, 0.5);
        // Each x is mirrored for the right edge. Samples that would land within the column are
        // skipped, since the column's part does not slide: on the left edge x = 30 would move to
        // 10, while 100 moves to 80 and is compared.
        for (const std::int32_t x : {30, 100, 150}) {
            const std::int32_t from = edge == 2 ? 211 - x : x;
            const std::int32_t moved = edge == 2 ? from + 20 : from - 20;
            if (edge == 1 && moved < col.right) continue;
            if (edge == 2 && moved >= col.left) continue;
            EXPECT_EQ(half.at(moved, 400), image.at(from, 400)) << int(edge) << " x " << from;
        }
        // At rest this pixel lies in the shadow, 6 out from the panel. Halfway, panel and shadow
        // have moved 20 toward the column, so it must be fully transparent.
        const std::int32_t uncovered = edge == 2 ? 5 : 206;
        EXPECT_EQ(half.at(uncovered, 400), 0u);
    }
}

// Order matters here: register creates the entry, store only updates an existing one, and remove
// ends it. A late store from a peek that is already closed therefore has no effect.
TEST(SidebarPeek, RegistryStoresWithoutReviving) {
    AtDpi dpi(96);
    const ws::Hwnd host = static_cast<ws::Hwnd>(0x77), window = static_cast<ws::Hwnd>(0x78);
    auto peek = sidebar_peek_from(host, peek_facts(Rect{0, 0, 1000, 700}, Rect{0, 32, 44, 700},
                                                   peek_collapsed_model(1)));
    ASSERT_TRUE(peek);
    // Set before registering, so that the entry can also be found by the peek's own window.
    peek->peek_window = window;
    store_sidebar_peek(*peek);
    EXPECT_FALSE(sidebar_peek_of(host)) << "store does not create";
    register_sidebar_peek(*peek);
    ASSERT_TRUE(sidebar_peek_by_window(window));
    EXPECT_EQ(sidebar_peek_by_window(window)->host_window, host);
    peek->entered = true;
    store_sidebar_peek(*peek);
    EXPECT_TRUE(sidebar_peek_of(host)->entered);
    remove_sidebar_peek(host);
    store_sidebar_peek(*peek);
    EXPECT_FALSE(sidebar_peek_of(host)) << "a closed peek is not revived";
    EXPECT_FALSE(sidebar_peek_by_window(window));

    // The snapshot asks the window host's source.
    install_peek_host_source([](ws::Hwnd h) -> std::optional<PeekHostFacts> {
        if (h != static_cast<ws::Hwnd>(0x77)) return std::nullopt;
        return peek_facts(Rect{0, 0, 1000, 700}, Rect{0, 32, 44, 700}, peek_collapsed_model(1));
    });
    EXPECT_TRUE(sidebar_peek_snapshot(host));
    EXPECT_FALSE(sidebar_peek_snapshot(window));
    // The source outlives this test unless it is cleared; without one, a snapshot yields nothing
    // even for the host that just worked.
    install_peek_host_source(nullptr);
    EXPECT_FALSE(sidebar_peek_snapshot(host));
}

}  // namespace
}  // namespace orvane::windows::chrome
