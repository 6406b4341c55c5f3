// Pixel probes on composed frames of the sidebar's side column.
#include "orvane/windows/chrome/sidebar_painting.h"

#include <gtest/gtest.h>

#include <memory>

#include <ostrel/testing/files.h>
#include <ostrel/testing/temp_dir.h>
#include <ostrel/winsys/image.h>

#include "at_dpi.h"
#include "painted_frame.h"
#include "orvane/windows/chrome/drawing.h"
#include "orvane/windows/chrome/sidebar_layout.h"
#include "orvane/windows/chrome/window_layout.h"

namespace orvane::windows::chrome {
namespace sidebar_painting_probes {
namespace {

namespace ws = ::ostrel::winsys;
using test_support::AtDpi;
using test_support::Frame;
using test_support::opaque;
using test_support::probe_palette;


SidebarRow row(std::string key, std::string title, bool selected = false, bool closable = false) {
    SidebarRow r;
    r.key = std::move(key);
    r.title = std::move(title);
    r.selected = selected;
    r.closable = closable;
    return r;
}

SidebarModel expanded_model() {
    SidebarModel m;
    m.extent = 200;
    m.main_tab_id = "ovapp:home";
    m.rows = {row("tab-a", "Selected", true), row("tab-b", "Hovered"), row("tab-c", "Plain", false, true)};
    m.tab_entries = {SidebarTabEntry{"a", "Inbox", "", std::string("3"), 0, false},
                     SidebarTabEntry{"b", "Feed", "", std::string(""), 1, true},
                     SidebarTabEntry{"c", "Me", "", std::nullopt, 2, false}};
    m.selected_tab_index = 1;
    m.group_selected = true;
    m.tab_selected_color = 0x0000F0;
    m.tab_text_color = 0x404040;
    m.tab_background_color = 0xF8F0D0;
    m.tab_card = true;
    m.footer_height = 60;
    return m;
}

// The pixel `dx` left of a rectangle's right edge, halfway down.
std::uint32_t right_mid(const ws::Image& image, const Rect& r, std::int32_t dx) {
    return image.at(r.right - dx, r.top + r.height() / 2);
}

TEST(SidebarPainting, ExpandedColumnFillsRowsEntriesMarksAndFooterLine) {
    AtDpi dpi(96);
    const auto p = probe_palette();
    const auto m = expanded_model();
    const Rect s{0, 0, 200, 800};
    const auto range = list_scroll_range(s, m, {});
    const auto rows = layout_rows(s, m, 0, range.visible_bottom);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->rows.size(), 3u);
    const Rect group = group_row_rect(s, m, 0);
    const Rect hovered = rows->rows[1].rect;
    EXPECT_EQ(group.left, 8);
    EXPECT_EQ(group.right, 192);
    EXPECT_EQ(group.height(), 36);

    Frame f;
    const Point hover{hovered.left + 100, hovered.top + 10};
    paint_sidebar(f.canvas, s, m, p, hover, 0, range.visible_bottom);

    EXPECT_EQ(f.image.at(100, 10), opaque(p.sidebar_background));  // header strip without actions
    EXPECT_EQ(f.image.at(200, 400), opaque(0x000000));              // nothing right of the column
    EXPECT_EQ(right_mid(f.image, group, 12), opaque(p.selection_background));  // group selected
    EXPECT_EQ(right_mid(f.image, rows->rows[0].rect, 12), opaque(p.selection_background));
    // The hovered row: the translucent hover fill over the background, and its more button appears.
    const std::uint32_t hover_bg = opaque(blend_over(hover_fill_argb(), p.sidebar_background));
    EXPECT_EQ(hovered.left + 50 < group_button_rect(hovered, 0).left, true);
    EXPECT_EQ(f.image.at(hovered.left + 150, hovered.top + 2), hover_bg);
    EXPECT_EQ(right_mid(f.image, rows->rows[2].rect, 12), opaque(p.sidebar_background));  // neither

    // Tab entries: card from left + 8, guide line at left + 20, the selected entry's fill and marker.
    const Rect e0 = tab_entry_rect(s, m, 0, 0), e1 = tab_entry_rect(s, m, 1, 0), e2 = tab_entry_rect(s, m, 2, 0);
    EXPECT_EQ(e0.top, group.bottom + 1);
    EXPECT_EQ(f.image.at(12, e2.top + 14), opaque(m.tab_background_color));
    EXPECT_EQ(f.image.at(20, e0.top + 14), opaque(p.separator));
    EXPECT_EQ(f.image.at(20, e2.bottom - 8), opaque(p.separator));  // down to the last entry's bottom - 7
    EXPECT_EQ(f.image.at(20, e2.bottom - 6), opaque(m.tab_background_color));
    EXPECT_EQ(f.image.at(20, e1.top + 14), opaque(m.tab_selected_color));  // marker over the guide
    EXPECT_EQ(f.image.at(20, e1.top + 3), opaque(p.separator));             // marker starts 6 below the top
    EXPECT_EQ(f.image.at(e1.left + 100, e1.top + 14), opaque(p.selection_background));
    EXPECT_EQ(f.image.at(e2.left + 100, e2.top + 14), opaque(m.tab_background_color));
    // Marks at the entry's right edge: badge "3"; an empty badge lets the red dot show.
    EXPECT_EQ(f.image.at(e0.right - 29, e0.top + 8), opaque(0xFF3B30));
    EXPECT_EQ(f.image.at(e1.right - 29, e1.top + 8), opaque(p.selection_background));
    EXPECT_EQ(f.image.at(e1.right - 17, e1.top + 10), opaque(0xFF3B30));
    EXPECT_EQ(f.image.at(e2.right - 17, e2.top + 10), opaque(m.tab_background_color));

    // Footer separator from left + 8 to right - 8.
    const std::int32_t y = 800 - m.footer_height;
    EXPECT_EQ(f.image.at(8, y), opaque(p.separator));
    EXPECT_EQ(f.image.at(191, y), opaque(p.separator));
    EXPECT_EQ(f.image.at(7, y), opaque(p.sidebar_background));
    EXPECT_EQ(f.image.at(192, y), opaque(p.sidebar_background));
}

TEST(SidebarPainting, ListIsClippedBelowTheHeaderStripAndAboveTheVisibleBottom) {
    AtDpi dpi(96);
    const auto p = probe_palette();
    auto m = expanded_model();
    m.tab_entries.clear();
    const Rect s{0, 0, 200, 800};
    const Rect group = group_row_rect(s, m, 0);
    // Scrolled so the selected group row reaches under the strip; the visible bottom cuts the rest.
    const std::int32_t scroll = group.top - 20;
    const std::int32_t visible_bottom = group_row_rect(s, m, scroll).bottom - 10;
    Frame f;
    paint_sidebar(f.canvas, s, m, p, std::nullopt, scroll, visible_bottom);
    EXPECT_EQ(f.image.at(180, 31), opaque(p.sidebar_background));
    EXPECT_EQ(f.image.at(180, 33), opaque(p.selection_background));
    EXPECT_EQ(f.image.at(180, visible_bottom - 1), opaque(p.selection_background));
    EXPECT_EQ(f.image.at(180, visible_bottom), opaque(p.sidebar_background));
}

TEST(SidebarPainting, EmptyTitlePaintsOvAppAndNothingWithoutWidth) {
    AtDpi dpi(96);
    const auto p = probe_palette();
    auto m = expanded_model();
    const Rect s{0, 0, 200, 800};
    Frame named, unnamed;
    m.title = "OvApp";
    paint_sidebar(named.canvas, s, m, p, std::nullopt, 0, 740);
    m.title.clear();
    paint_sidebar(unnamed.canvas, s, m, p, std::nullopt, 0, 740);
    EXPECT_TRUE(named.image.pixels == unnamed.image.pixels);
    m.title = "Other";
    Frame other;
    paint_sidebar(other.canvas, s, m, p, std::nullopt, 0, 740);
    EXPECT_FALSE(named.image.pixels == other.image.pixels);

    for (const std::uint8_t edge : {0, 1}) {
        m.edge = edge;
        Frame f;
        paint_sidebar(f.canvas, Rect{10, 0, 10, 800}, m, p, std::nullopt, 0, 740);
        EXPECT_EQ(f.image.at(10, 10), opaque(0x000000)) << int(edge);
    }
}

TEST(SidebarPainting, CollapsedColumnTilesSeparatorCloseBadgeAndToggle) {
    AtDpi dpi(96);
    const auto p = probe_palette();
    SidebarModel m;
    m.collapsed = true;
    m.main_tab_id = "ovapp:home";
    auto pinned = row("pin:ovapp:a", "Pinned");
    pinned.pinned = true;
    m.rows = {pinned, row("tab-b", "Selected", true, true)};
    const Rect s{0, 0, 44, 800};
    const Rect pin_tile = collapsed_slot_rect(s, row_slot(m, 0), 0);
    const Rect next = collapsed_slot_rect(s, row_slot(m, 0) + 1, 0);
    const Rect selected = collapsed_slot_rect(s, row_slot(m, 1), 0);
    EXPECT_EQ(pin_tile, (Rect{5, 36, 39, 70}));

    Frame f;
    paint_sidebar(f.canvas, s, m, p, Point{selected.left + 2, selected.top + 2}, 0, 792);
    // Pin separator: 22 px wide, centred, halfway between the pinned tile and the next slot.
    const std::int32_t y = (pin_tile.bottom + next.top) / 2;
    EXPECT_EQ(f.image.at(11, y), opaque(p.separator));
    EXPECT_EQ(f.image.at(32, y), opaque(p.separator));
    EXPECT_EQ(f.image.at(10, y), opaque(p.sidebar_background));
    EXPECT_EQ(f.image.at(33, y), opaque(p.sidebar_background));
    // Selected, closable and hovered: the fill under a 24-px close badge in colour 9.
    const Rect badge = center_square(selected, 24);
    EXPECT_EQ(f.image.at(selected.left + 1, selected.top + 17), opaque(blend_over(hover_fill_argb(), p.selection_background)));
    EXPECT_EQ(f.image.at(badge.left + 1, badge.top + 12), opaque(p.control_background));
    EXPECT_EQ(f.image.at(badge.left + 12, badge.top + 1), opaque(p.control_background));
    EXPECT_EQ(f.image.at(44, 100), opaque(0x000000));

    // Not hovered: no badge; hovering the toggle gives it the hover background.
    Frame g;
    const Rect toggle = toggle_rect(s);
    paint_sidebar(g.canvas, s, m, p, Point{toggle.left + 1, toggle.top + 1}, 0, 792);
    EXPECT_EQ(g.image.at(badge.left + 1, badge.top + 12), opaque(p.selection_background));
    EXPECT_EQ(g.image.at(toggle.left + 3, toggle.top + 16), opaque(blend_over(hover_fill_argb(), p.sidebar_background)));
}

SidebarModel bottom_bar_model() {
    SidebarModel m;
    m.edge = 0;
    m.extent = 56;
    m.tab_background_color = 0xFFFFFF;
    m.tab_border_color = 0x00A000;
    m.tab_selected_color = 0x0000FF;
    m.tab_text_color = 0x404040;
    for (std::uint64_t i = 0; i < 5; ++i)
        m.tab_entries.push_back(SidebarTabEntry{"e", "Page " + std::to_string(i), "", std::nullopt, i, false});
    m.tab_entries[0].badge = "7";
    m.tab_entries[1].badge = "";  // empty: no badge, the red dot shows
    m.tab_entries[1].red_dot = true;
    m.tab_more_index = 3;          // cells: entries 0..2, then the more cell
    m.selected_tab_index = 4;      // beyond the more index: the more cell is selected
    return m;
}

TEST(SidebarPainting, BottomBarBackgroundBorderSelectionDiscAndMarks) {
    AtDpi dpi(96);
    const auto p = probe_palette();
    const auto m = bottom_bar_model();
    const Rect bar{0, 744, 1200, 800};
    Frame f;
    paint_sidebar(f.canvas, bar, m, p, std::nullopt, 0, 800);
    ASSERT_EQ(tab_cell_count(m), 4u);
    EXPECT_EQ(tab_cell_rect(bar, 4, 3), (Rect{900, 744, 1200, 800}));
    EXPECT_EQ(f.image.at(5, 744), opaque(0x00A000));   // border along the top
    EXPECT_EQ(f.image.at(5, 745), opaque(0xFFFFFF));   // background
    EXPECT_EQ(f.image.at(5, 743), opaque(0x000000));
    // The more cell: the disc (20 % selected over 80 % background) centred on the 22-px icon box.
    const auto more = tab_cell_boxes(tab_cell_rect(bar, 4, 3), true);
    const std::uint32_t disc = opaque(((0xFF * 80) / 100) << 16 | ((0xFF * 80) / 100) << 8 | 0xFF);
    EXPECT_EQ(f.image.at(more.selection.left + 16, more.selection.top + 1), disc);
    EXPECT_EQ(f.image.at(more.selection.left + 1, more.selection.top + 1), opaque(0xFFFFFF));  // outside the disc
    const auto first = tab_cell_boxes(tab_cell_rect(bar, 4, 0), false);
    EXPECT_EQ(f.image.at(first.selection.left + 16, first.selection.top + 1), opaque(0xFFFFFF));  // not selected
    // Marks without icons are anchored at the cell: badge for entry 0, red dot for entry 1 (empty badge);
    // the more cell gets no dot at its glyph box (entries 3 and 4 have neither).
    const Rect c0 = tab_cell_rect(bar, 4, 0), c1 = tab_cell_rect(bar, 4, 1);
    EXPECT_EQ(f.image.at(c0.right - 29, c0.top + 8), opaque(0xFF3B30));
    EXPECT_EQ(f.image.at(c1.right - 29, c1.top + 8), opaque(0xFFFFFF));
    EXPECT_EQ(f.image.at(c1.right - 17, c1.top + 10), opaque(0xFF3B30));
    EXPECT_NE(f.image.at(more.icon.right - 17, more.icon.top + 10), opaque(0xFF3B30));

    // A red dot beyond the more index marks the more cell.
    auto dotted = m;
    dotted.tab_entries[4].red_dot = true;
    Frame g;
    paint_sidebar(g.canvas, bar, dotted, p, std::nullopt, 0, 800);
    EXPECT_EQ(g.image.at(more.icon.right - 17, more.icon.top + 10), opaque(0xFF3B30));
}

TEST(SidebarPainting, ImmersiveBottomBarHasNoBackgroundAndHandsLabelsToTheSink) {
    AtDpi dpi(96);
    const auto p = probe_palette();
    auto m = bottom_bar_model();
    m.immersive = true;
    const Rect bar{0, 744, 1200, 800};
    std::vector<SidebarTextRun> runs;
    const SidebarTextSink sink = [&](SidebarTextRun run) { runs.push_back(std::move(run)); };
    Frame f;
    paint_sidebar(f.canvas, bar, m, p, std::nullopt, 0, 800, &sink);
    EXPECT_EQ(f.image.at(5, 744), opaque(0x000000));
    EXPECT_EQ(f.image.at(5, 790), opaque(0x000000));
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].text, "Page 0");
    EXPECT_EQ(runs[0].rgb, m.tab_text_color);
    EXPECT_EQ(runs[0].font_height, 12);
    EXPECT_EQ(runs[0].weight, 400);
    EXPECT_EQ(runs[3].text, "More");
    EXPECT_EQ(runs[3].rgb, m.tab_selected_color);
    // The disc's base is the sidebar background when immersive.
    const auto more = tab_cell_boxes(tab_cell_rect(bar, 4, 3), true);
    const std::uint32_t bg = p.sidebar_background & 0xFF;
    const std::uint32_t mixed = (bg * 80) / 100;
    EXPECT_EQ(f.image.at(more.selection.left + 16, more.selection.top + 1),
              opaque(mixed << 16 | mixed << 8 | ((0xFF * 20 + bg * 80) / 100)));
}

std::vector<std::uint8_t> png_of(std::uint32_t argb) {
    auto image = ws::Image::blank(16, 16);
    ws::Canvas(image).clear(ws::Color::rgb(argb & 0xFFFFFF, std::uint8_t(argb >> 24)));
    return *ws::encode_png(image);
}

TEST(SidebarPainting, FooterActionsValueRunAndDisabledActions) {
    AtDpi dpi(96);
    const auto p = probe_palette();
    ostrel::testing::TempDir dir;
    const auto png = png_of(0xFFFF0000);
    ostrel::testing::write_file(dir / "red.png", std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    const std::string icon = (dir / "red.png").string();
    ChromeModel chrome;
    chrome.footer_actions = {SidebarFooterAction{"status", "Status", icon, std::string("Online"), 0, false, 0},
                             SidebarFooterAction{"off", "Off", icon, std::nullopt, 0, true, 0}};
    SidebarModel m;
    m.extent = 200;
    const Rect s{0, 0, 200, 800};
    m.footer_height = footer_band_height(s.width(), chrome.footer_actions);
    const FooterArea area{s, 0, 0, 800};
    const auto slots = footer_slots(area, &m, chrome.footer_actions);
    ASSERT_EQ(slots.size(), 2u);
    const Rect value = slots[0].rect, off = slots[1].rect;
    EXPECT_EQ(value.right, 192);  // a value stretches to right - 8

    Frame f;
    f.canvas.clear(ws::Color::rgb(p.sidebar_background));
    paint_footer_actions(f.canvas, area, &m, chrome, p, Point{off.left + 1, off.top + 1});
    const std::int32_t mid = value.top + value.height() / 2;
    EXPECT_EQ(f.image.at(value.left + 15, mid), opaque(0xFF0000));  // icon in the first 30 px
    EXPECT_EQ(f.image.at(value.left + 3, mid), opaque(p.sidebar_background));
    EXPECT_EQ(f.image.at(off.left + 1, off.top + 1), opaque(p.sidebar_background));  // disabled: no hover fill
    bool text = false;  // the value text between the icon and right - 8
    for (std::int32_t x = value.left + 32; x < value.right - 8; ++x) text |= f.image.at(x, mid) != opaque(p.sidebar_background);
    EXPECT_TRUE(text);

    // Collapsed column: no value run, the icon centred in the 30-px slot.
    m.collapsed = true;
    const auto cslots = footer_slots(area, &m, chrome.footer_actions);
    ASSERT_EQ(cslots.size(), 2u);
    Frame g;
    g.canvas.clear(ws::Color::rgb(p.sidebar_background));
    const Rect c1 = cslots[1].rect;
    paint_footer_actions(g.canvas, area, &m, chrome, p, Point{c1.left + 1, c1.top + 1});
    const Rect c0 = cslots[0].rect;
    EXPECT_EQ(c0.width(), 30);
    EXPECT_EQ(g.image.at(c0.left + 15, c0.top + 15), opaque(0xFF0000));
    EXPECT_EQ(g.image.at(c1.left + 1, c1.top + 1), opaque(p.sidebar_background));
}

TEST(SidebarPainting, DefaultAppIconFallsBackToTheDefaultOvAppIconThenToNothing) {
    AtDpi dpi(96);
    ostrel::testing::TempDir dir;
    const auto png = png_of(0xFF0000FF);
    ostrel::testing::write_file(dir / "app.png", std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    const auto host_before = host_app_icon_path();
    const auto default_before = default_ovapp_icon_path();
    set_host_app_icon(IconFile{dir / "missing.png", false});
    const Rect box{10, 10, 28, 28};
    Frame f;
    set_default_ovapp_icon_path(std::nullopt);
    EXPECT_FALSE(draw_default_app_icon(f.canvas, box));
    EXPECT_EQ(f.image.at(19, 19), opaque(0x000000));
    set_default_ovapp_icon_path(dir / "app.png");
    EXPECT_TRUE(draw_default_app_icon(f.canvas, box));
    EXPECT_EQ(f.image.at(19, 19), opaque(0x0000FF));
    set_host_app_icon(host_before);
    set_default_ovapp_icon_path(default_before);
}

TEST(SidebarPainting, RowImagesAreCachedPerKeyAndSizeAndReplacedWhenTheBytesChange) {
    AtDpi dpi(96);
    const Rect box{10, 10, 26, 26};
    Frame f;
    const std::size_t before = row_image_cache_size();
    ASSERT_TRUE(draw_row_image(f.canvas, "row-image-test", png_of(0xFFFF0000), box));
    EXPECT_EQ(f.image.at(18, 18), opaque(0xFF0000));
    EXPECT_EQ(row_image_cache_size(), before + 1);
    // New bytes under the same key and size replace the entry and draw the new image.
    ASSERT_TRUE(draw_row_image(f.canvas, "row-image-test", png_of(0xFF00FF00), box));
    EXPECT_EQ(f.image.at(18, 18), opaque(0x00FF00));
    EXPECT_EQ(row_image_cache_size(), before + 1);
    // Bytes that do not decode draw nothing and the row falls back (here: its globe glyph tile).
    EXPECT_FALSE(draw_row_image(f.canvas, "row-image-test", {1, 2, 3}, box));
    EXPECT_EQ(f.image.at(18, 18), opaque(0x00FF00));
}

}  // namespace
}  // namespace sidebar_painting_probes
}  // namespace orvane::windows::chrome
