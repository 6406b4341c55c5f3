// The tab-bar overflow sheet on a real X server with openbox managing the
// host window: the sheet is an owned window of its own, so it lies exactly
// over the host's client area wherever the host is, also where the host
// reaches past the screen's edge, and follows the host when it moves.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>
#include <ostrel/winsys/testing/compositing_manager.h>
#include <ostrel/winsys/testing/x_client.h>
#include <ostrel/winsys/testing/xvfb.h>
#include <ostrel/winsys/window_system.h>
#include <ostrel/winsys/x11/presenter.h>

#include "chrome_ui/host_chrome_overlays.h"
#include "chrome_ui/tabbar_overflow.h"
#include "host/host_window.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using namespace std::chrono_literals;
using ostrel::testing::eventually;

// The window's place on the screen (root coordinates) and size.
ws::Rect on_screen(xcb_connection_t* conn, xcb_window_t root, xcb_window_t window) {
    auto* g = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, window), nullptr);
    auto* t = xcb_translate_coordinates_reply(conn, xcb_translate_coordinates(conn, window, root, 0, 0), nullptr);
    ws::Rect r;
    if (g && t) r = ws::Rect::from_xywh(t->dst_x, t->dst_y, g->width, g->height);
    std::free(g);
    std::free(t);
    return r;
}

class TabbarOverflowOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
        wm.emplace(xvfb.display());
        ws::testing::XClient probe(xvfb.display());
        ASSERT_TRUE(eventually([&] { return !probe.property_text(probe.root(), "_NET_SUPPORTING_WM_CHECK").empty(); }))
            << "openbox did not start";
        auto started = ws::x11::Presenter::start({xvfb.display(), true, [] { ADD_FAILURE() << "the display went away"; }});
        ASSERT_TRUE(started);
        presenter = std::move(*started);
        conn = xcb_connect(xvfb.display().c_str(), nullptr);
        root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
        install_host_chrome_overlays();
    }
    void TearDown() override {
        if (window) {
            const ws::Hwnd hwnd = to_hwnd(*window);
            (void)post_window_task(*window, [hwnd] { close_overflow_sheet(hwnd); });
            destroy_host_window(*window);
            EXPECT_TRUE(eventually([&] { return !ws::is_window(hwnd); }));
        }
        if (conn) xcb_disconnect(conn);
        presenter.reset();
        wm.reset();
    }
    // Runs `task` on the host window's thread and waits for it.
    template <class Task>
    void on_window_thread(Task task) {
        std::atomic<bool> done = false;
        ASSERT_TRUE(post_window_task(*window, [&] {
            task();
            done = true;
        }));
        ASSERT_TRUE(eventually([&] { return done.load(); }));
        presenter->flush();
    }
    // A bottom tab bar of ten pages whose fifth cell is the more cell.
    static chrome::SidebarModel bottom_bar() {
        chrome::SidebarModel s;
        s.enabled = true;
        s.edge = 0;
        s.extent = 56;
        s.group_id = "g1";
        s.tab_more_index = 4;
        s.tab_background_color = 0x336699;
        for (std::uint64_t i = 0; i < 10; ++i)
            s.tab_entries.push_back({"p" + std::to_string(i), "Page " + std::to_string(i), "", std::nullopt, i, false});
        return s;
    }
    xcb_window_t x_window_of(ws::Hwnd hwnd) const { return presenter->x_window(hwnd); }

    ws::testing::Xvfb xvfb;  // 1280 × 800
    std::optional<ws::testing::Openbox> wm;
    std::unique_ptr<ws::x11::Presenter> presenter;
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
    std::optional<WindowHandle> window;
};

TEST_F(TabbarOverflowOnX11, TheSheetCoversTheHostsClientAreaPastTheScreensEdgeAndFollowsIt) {
    auto created = create_host_window("app.overflow:pages/index#1");
    ASSERT_TRUE(created) << created.error();
    window = *created;
    const ws::Hwnd host = to_hwnd(*window);
    // Its left edge past the screen's: a third of the window is off screen.
    on_window_thread([&] {
        (void)ws::move_window(host, -160, 120, 480, 360);
        ws::show_window(host, ws::SW_SHOW);
    });
    ASSERT_TRUE(eventually([&] { return x_window_of(host) != 0; }));
    const xcb_window_t host_x = x_window_of(host);
    ASSERT_TRUE(eventually([&] { return on_screen(conn, root, host_x).left < 0; }))
        << "the window manager kept the host on the screen: " << on_screen(conn, root, host_x).left;
    const ws::Rect client = on_screen(conn, root, host_x);
    ASSERT_EQ(client.width(), 480);

    ws::Hwnd sheet = ws::Hwnd::Null;
    on_window_thread([&] {
        open_overflow_sheet(host, bottom_bar());
        if (const auto state = overflow_sheet_of(host)) sheet = state->sheet;
    });
    ASSERT_NE(sheet, ws::Hwnd::Null);
    ASSERT_TRUE(eventually([&] { return x_window_of(sheet) != 0; }));
    const xcb_window_t sheet_x = x_window_of(sheet);
    ws::testing::XClient x(xvfb.display());
    EXPECT_TRUE(x.override_redirect(sheet_x)) << "placed by us, not by the window manager";
    EXPECT_TRUE(eventually([&] { return on_screen(conn, root, sheet_x) == on_screen(conn, root, host_x); }))
        << "sheet at " << on_screen(conn, root, sheet_x).left << "," << on_screen(conn, root, sheet_x).top
        << ", host at " << client.left << "," << client.top;

    // Once the panel has slid up, its colour shows on screen at the panel's
    // right end, just inside the host's visible part.
    const auto geometry = overflow_sheet_of(host)->geometry;
    const ws::Point panel_point{geometry.panel.right - 4, geometry.panel.top + 40};
    EXPECT_TRUE(eventually([&] {
        const ws::Rect now = on_screen(conn, root, host_x);
        return x.pixel(root, now.left + panel_point.x, now.top + panel_point.y) == 0x336699;
    })) << "pixel " << std::hex << x.pixel(root, client.left + panel_point.x, client.top + panel_point.y);

    // The desktop moves the host past the bottom right corner, as a
    // window-moving tool does: the sheet goes with it.
    const std::uint32_t to[] = {1000, 600};
    xcb_configure_window(conn, host_x, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, to);
    xcb_flush(conn);
    ASSERT_TRUE(eventually([&] { return on_screen(conn, root, host_x).left > 800; }));
    EXPECT_TRUE(eventually([&] { return on_screen(conn, root, sheet_x) == on_screen(conn, root, host_x); }))
        << "sheet at " << on_screen(conn, root, sheet_x).left << "," << on_screen(conn, root, sheet_x).top
        << ", host at " << on_screen(conn, root, host_x).left << "," << on_screen(conn, root, host_x).top;
}

}  // namespace
}  // namespace orvane::windows
