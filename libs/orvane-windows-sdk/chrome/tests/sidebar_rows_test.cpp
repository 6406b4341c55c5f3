// The rows of a painted sidebar, by chrome key, for an editor placed over one.
#include "orvane/windows/chrome/sidebar_rows.h"

#include <gtest/gtest.h>

#include <memory>

#include "at_dpi.h"
#include "orvane/windows/chrome/chrome_frame.h"
#include "orvane/windows/chrome/window_host.h"
#include "painted_frame.h"

namespace orvane::windows::chrome {
namespace {

namespace ws = ::ostrel::winsys;

// Two rows go into the model, but the group row is listed too, under main_tab_id. That is why the
// tests below count three rows and look up surface:own as well as the two keys added here.
SidebarModel rows_sidebar() {
    SidebarModel model;
    model.enabled = true;
    model.edge = 1;
    model.extent = 240;
    model.main_tab_id = "surface:own";
    for (const auto* key : {"surface:a", "ovapp:b"}) {
        SidebarRow row;
        row.key = key;
        row.title = key;
        model.rows.push_back(std::move(row));
    }
    return model;
}

// Paints `model` as the whole 1200 × 800 chrome of `window`.
void paint_window(ws::Hwnd window, const ChromeModel& model) {
    // The model is copied into the frame's shared state, so a change the caller makes afterwards
    // shows only after another call. The canvas is thrown away on return; what the tests read back
    // is what painting recorded for this window handle.
    ChromeFrame frame;
    frame.window = window;
    frame.client = Rect{0, 0, 1200, 800};
    frame.model = SurfaceStateObject::of(std::make_shared<ChromeModel>(model));
    test_support::Frame painted;
    paint_chrome_frame(painted.canvas, frame, test_support::probe_palette());
}

TEST(SidebarRowRects, OnlyTheExpandedSidebarsShownRowsAreListed) {
    test_support::AtDpi dpi(96);
    auto model = rows_sidebar();
    const Rect sidebar{0, 0, 200, 700};
    const auto rows = sidebar_row_rects(sidebar, model, 0, 700);
    // Two model rows plus the group row.
    EXPECT_EQ(rows.size(), 3u);
    ASSERT_TRUE(rows.contains("surface:a"));
    EXPECT_LE(rows.at("surface:own").bottom, rows.at("surface:a").top) << "the group row leads";
    // A row below the list's visible bottom is not on screen.
    EXPECT_FALSE(sidebar_row_rects(sidebar, model, 0, rows.at("surface:a").top).contains("surface:a"));
    // Only the flag changes; the rectangle and the rows stay as they were, so the empty result
    // comes from the collapsed state alone.
    model.collapsed = true;
    EXPECT_TRUE(sidebar_row_rects(sidebar, model, 0, 700).empty()) << "icons only: nothing to edit over";
}

TEST(SidebarRowRects, PaintingAFrameRecordsItsRowsAndAFrameWithoutSidebarForgetsThem) {
    test_support::AtDpi dpi(96);
    // No window is created. The number serves only as the key under which the painted rows are
    // recorded and looked up.
    const auto window = static_cast<ws::Hwnd>(std::uintptr_t{0x5150});
    ChromeModel m;
    m.full_chrome = true;
    m.sidebar = rows_sidebar();
    paint_window(window, m);
    const auto row = sidebar_row_rect(window, "surface:a");
    ASSERT_TRUE(row);
    EXPECT_GE(row->left, 0);
    EXPECT_LE(row->right, 240) << "inside the 240-wide sidebar";
    EXPECT_FALSE(sidebar_row_rect(window, "surface:gone"));

    // Clearing the model does not touch the record by itself. The repaint on the next line
    // replaces it, which is why both steps are needed before the row is gone.
    m.sidebar.reset();
    paint_window(window, m);
    EXPECT_FALSE(sidebar_row_rect(window, "surface:a"));
}

TEST(PaintedWindowRecords, TheRowsAndTheAddressRectAreTheWindowsOwnAndGoWithIt) {
    test_support::AtDpi dpi(96);
    const auto window = static_cast<ws::Hwnd>(std::uintptr_t{0x5151});
    auto own = std::make_shared<WindowHost>();
    // Installing a host hands back the one it replaces. It is kept so that the test can switch
    // hosts halfway and put the first one back at the end.
    const auto previous = install_window_host(own);
    ChromeModel m;
    m.full_chrome = true;
    m.browser_mode = 1;
    BrowserToolbarState toolbar;
    toolbar.url = "https://example.org/";
    toolbar.visible = true;
    m.browser_toolbar = toolbar;
    m.sidebar = rows_sidebar();
    // Painting records into the host installed at this moment, so own has to be in place before
    // this call.
    paint_window(window, m);
    EXPECT_TRUE(sidebar_row_rect(window, "surface:a"));
    EXPECT_TRUE(address_rect(window));

    // Another host has none of them, and they go with the window's object.
    (void)install_window_host(previous);
    EXPECT_FALSE(sidebar_row_rect(window, "surface:a"));
    EXPECT_FALSE(address_rect(window));
    (void)install_window_host(own);
    // Done with own installed again, so the lookups that follow ask the host that held the
    // records, and their failure shows that forget removed them.
    own->forget(window);
    EXPECT_FALSE(sidebar_row_rect(window, "surface:a"));
    EXPECT_FALSE(address_rect(window));
    EXPECT_EQ(own->size(), 0u);
    (void)install_window_host(previous);
}

}  // namespace
}  // namespace orvane::windows::chrome
