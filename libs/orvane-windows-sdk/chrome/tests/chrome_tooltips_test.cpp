// What the chrome's elements say of themselves under the pointer: the toolbar
// buttons by what they do (as their state has it), the pinned tiles and the
// footer actions by their titles, and nothing where an element shows its own
// text or where the collapsed column's popups answer.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "at_dpi.h"
#include "orvane/windows/chrome/chrome_frame.h"
#include "orvane/windows/chrome/sidebar_layout.h"
#include "orvane/windows/chrome/window_layout.h"

namespace orvane::windows::chrome {
namespace {

namespace ws = ::ostrel::winsys;
using test_support::AtDpi;

// Used both for the layouts the tests compute and for the frame the tooltip lookup sees, so a rect
// from one is valid in the other.
const Rect kTooltipClient{0, 0, 1200, 800};

ChromeFrame tooltip_frame(ChromeModel model) {
    ChromeFrame f;
    f.window = static_cast<ws::Hwnd>(0x4343);
    f.client = kTooltipClient;
    f.model = SurfaceStateObject::of(std::make_shared<ChromeModel>(std::move(model)));
    return f;
}

// Integer division rounds towards zero, which still leaves the point inside any element at least
// one pixel wide and high at these positive coordinates.
ws::Point middle_of(const Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// A browser tab's compact toolbar in the caption, beside an expanded left sidebar.
ChromeModel tooltip_browser_tab(bool bookmarked, bool pinned) {
    ChromeModel m;
    BrowserToolbarState t;
    t.url = "http://127.0.0.1/page.html";
    t.visible = true;
    t.closable = true;
    t.bookmarked = bookmarked;
    t.pinned = pinned;
    m.browser_toolbar = t;
    SidebarModel s;
    s.enabled = true;
    s.extent = 240;
    s.group_id = "g1";
    s.main_tab_id = "ovapp:home";
    // The three rows cover the cases the tile test tells apart: pinned with a title, pinned
    // without one, and unpinned with a title. Their order matters, as that test picks them by
    // index.
    s.rows.push_back(SidebarRow{"pin:ovapp:notes", "Notes"});
    s.rows.back().pinned = true;
    s.rows.push_back(SidebarRow{"tab-1", ""});
    s.rows.back().pinned = true;
    s.rows.push_back(SidebarRow{"tab-2", "Cursor page"});
    m.sidebar = s;
    // The last value is the action's state, which the tooltip appends to the title: "Sync: On".
    m.footer_actions.push_back(SidebarFooterAction{"sync", "Sync", "", std::string("On")});
    return m;
}

// Asks a PanelOps made on the spot, so no installed one is needed. Besides returning the text, it
// checks on each hit that the element reported contains the point, so a right text with a wrong
// rect fails as well.
std::optional<std::string> tooltip_text_at(const ChromeModel& m, ws::Point p) {
    const auto tip = PanelOps{}.tooltip(tooltip_frame(m), p.x, p.y);
    if (!tip) return std::nullopt;
    EXPECT_TRUE(tip->element.contains(p)) << tip->text << " names the element under the point";
    return tip->text;
}

TEST(ChromeTooltipTargets, ToolbarButtonsSayWhatTheyDoInTheirState) {
    AtDpi dpi(96);
    // These rects come from a tab neither bookmarked nor pinned and also serve the cases that are,
    // so the test relies on those states leaving the buttons where they were.
    const auto c = chrome_layout(kTooltipClient, tooltip_browser_tab(false, false)).compact;
    // Has to stop the test here, because the loop below dereferences each of these optionals.
    ASSERT_TRUE(c.sidebar_toggle && c.back && c.forward && c.reload && c.bookmark && c.pin && c.page_menu && c.close &&
                c.app_menu && c.address);
    const struct {
        const char* what;
        bool bookmarked, pinned;
        std::optional<Rect> at;
        std::optional<std::string> text;
    } cases[] = {
        {"sidebar toggle", false, false, c.sidebar_toggle, "Collapse sidebar"},
        {"back", false, false, c.back, "Back"},
        {"forward", false, false, c.forward, "Forward"},
        {"reload", false, false, c.reload, "Refresh"},
        {"bookmark", false, false, c.bookmark, "Add Bookmark"},
        {"bookmarked", true, false, c.bookmark, "Remove Bookmark"},
        {"pin", false, false, c.pin, "Pin to Sidebar"},
        {"pinned", false, true, c.pin, "Unpin"},
        {"page menu", false, false, c.page_menu, "More"},
        {"close", false, false, c.close, "Close Tab"},
        // These show what they are already.
        {"app menu", false, false, c.app_menu, std::nullopt},
        {"address", false, false, c.address, std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(tooltip_text_at(tooltip_browser_tab(k.bookmarked, k.pinned), middle_of(*k.at)), k.text);
    }
    // Right of the 240 wide sidebar and well below the caption, so no toolbar button or row lies
    // there.
    EXPECT_EQ(tooltip_text_at(tooltip_browser_tab(false, false), {700, 500}), std::nullopt) << "the page";
}

TEST(ChromeTooltipTargets, PinnedTilesAndFooterActionsSayTheirTitlesAndTheCollapsedColumnLeavesItToItsPopups) {
    AtDpi dpi(96);
    auto m = tooltip_browser_tab(false, false);
    const auto layout = chrome_layout(kTooltipClient, m);
    ASSERT_TRUE(layout.sidebar);
    // The rows need the scroll offset and visible bottom worked out first, with the footer actions
    // passed in because the list shares the column with them.
    const auto range = list_scroll_range(*layout.sidebar, *m.sidebar, m.footer_actions);
    const auto rows = layout_rows(*layout.sidebar, *m.sidebar, range.scroll, range.visible_bottom);
    ASSERT_TRUE(rows);
    // Guards the indexing below, and shows that pinned and unpinned rows come back in one list.
    ASSERT_EQ(rows->rows.size(), 3u);
    EXPECT_EQ(tooltip_text_at(m, middle_of(rows->rows[0].rect)), "Notes");
    EXPECT_EQ(tooltip_text_at(m, middle_of(rows->rows[1].rect)), "tab-1") << "a tile without a title shows its key";
    EXPECT_EQ(tooltip_text_at(m, middle_of(rows->rows[2].rect)), std::nullopt) << "a row shows its title itself";
    const FooterArea area{layout.sidebar, layout.floating_x, layout.content_top, layout.content_bottom};
    const auto footer = footer_slots(area, &*m.sidebar, m.footer_actions);
    ASSERT_EQ(footer.size(), 1u);
    EXPECT_EQ(tooltip_text_at(m, middle_of(footer[0].rect)), "Sync: On");

    m.sidebar->collapsed = true;
    // Collapsing moves the elements, so the layout is computed again; the rects from the expanded
    // column no longer apply.
    const auto collapsed = chrome_layout(kTooltipClient, m);
    ASSERT_TRUE(collapsed.sidebar && collapsed.compact.sidebar_toggle);
    // Row 0 is the tile that answered "Notes" while expanded, so the missing text comes from the
    // collapse and not from the row.
    const Rect tile = collapsed_slot_rect(*collapsed.sidebar, row_slot(*m.sidebar, 0), 0);
    EXPECT_EQ(tooltip_text_at(m, middle_of(tile)), std::nullopt);
    EXPECT_EQ(tooltip_text_at(m, middle_of(*collapsed.compact.sidebar_toggle)), "Expand sidebar");
}

}  // namespace
}  // namespace orvane::windows::chrome
