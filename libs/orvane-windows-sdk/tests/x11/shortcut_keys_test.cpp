// Shortcuts pressed on a real keyboard: XTest key events on an Xvfb of our
// own reach a shown host window through the presenter and the host window
// procedure.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>
#include <ostrel/winsys/testing/x_client.h>
#include <ostrel/winsys/testing/xvfb.h>
#include <ostrel/winsys/window_system.h>
#include <ostrel/winsys/x11/presenter.h>

#include "host/host_window.h"
#include "chrome_ui/shortcut_actions.h"
#include "host/shortcuts.h"
#include "chrome_ui/tabbar_popup.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using namespace std::chrono_literals;

using ostrel::testing::eventually;

// The keycode that gives `keysym` in the server's keyboard map (first column).
xcb_keycode_t keycode_of(xcb_connection_t* conn, xcb_keysym_t keysym) {
    const auto* setup = xcb_get_setup(conn);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto* map = xcb_get_keyboard_mapping_reply(conn, xcb_get_keyboard_mapping(conn, setup->min_keycode, std::uint8_t(count)),
                                               nullptr);
    xcb_keycode_t found = 0;
    if (map) {
        const auto* syms = xcb_get_keyboard_mapping_keysyms(map);
        for (int k = 0; k < count && !found; ++k)
            if (syms[k * map->keysyms_per_keycode] == keysym) found = xcb_keycode_t(setup->min_keycode + k);
        std::free(map);
    }
    return found;
}

// An Xvfb with the presenter, a host window shown on it, and keys typed on
// the server's keyboard through XTest.
class ShortcutKeysOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
        auto started = ws::x11::Presenter::start({xvfb.display(), true, [] { ADD_FAILURE() << "the display went away"; }});
        ASSERT_TRUE(started);
        presenter = std::move(*started);
    }
    void TearDown() override {
        if (window) {
            const ws::Hwnd hwnd = to_hwnd(*window);
            destroy_host_window(*window);
            EXPECT_TRUE(eventually([&] { return !ws::is_window(hwnd); }));
        }
        install_shortcut_actions({});
        presenter.reset();
    }
    void show_host_window() {
        auto created = create_host_window("app.keys:pages/index#1");
        ASSERT_TRUE(created) << created.error();
        window = *created;
        const ws::Hwnd hwnd = to_hwnd(*window);
        std::atomic<bool> shown = false;
        ASSERT_TRUE(post_window_task(*window, [&] {
            (void)ws::move_window(hwnd, 40, 40, 480, 360);
            ws::show_window(hwnd, ws::SW_SHOW);
            ws::set_focus(hwnd);
            shown = true;
        }));
        ASSERT_TRUE(eventually([&] { return shown.load(); }));
        presenter->flush();
        ASSERT_TRUE(eventually([&] { return presenter->x_window(hwnd) != 0; }));
    }
    // Presses the keys in order and releases them in reverse, the pointer over the window.
    void type_chord(std::initializer_list<xcb_keysym_t> keysyms) {
        xcb_connection_t* conn = xcb_connect(xvfb.display().c_str(), nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
        std::vector<xcb_keycode_t> codes;
        for (const auto sym : keysyms) {
            codes.push_back(keycode_of(conn, sym));
            ASSERT_NE(codes.back(), 0) << "keysym " << sym;
        }
        // The pointer over the window: the server's focus follows it.
        xcb_test_fake_input(conn, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, 200, 200, 0);
        for (const auto code : codes) xcb_test_fake_input(conn, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, root, 0, 0, 0);
        for (auto it = codes.rbegin(); it != codes.rend(); ++it)
            xcb_test_fake_input(conn, XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME, root, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
        xcb_disconnect(conn);
    }

    ws::testing::Xvfb xvfb;
    std::unique_ptr<ws::x11::Presenter> presenter;
    std::optional<WindowHandle> window;
};

TEST_F(ShortcutKeysOnX11, CtrlBackslashFromTheKeyboardTogglesTheSidebar) {
    std::mutex mutex;
    std::vector<std::string> events;
    ShortcutActions actions;
    actions.sidebar_state = [](ws::Hwnd) { return 0; };
    actions.toggle_sidebar = [&](ws::Hwnd, bool collapsed) {
        std::lock_guard lock(mutex);
        events.push_back(collapsed ? "peek" : "sidebar.toggle");
    };
    install_shortcut_actions(std::move(actions));
    show_host_window();
    type_chord({0xFFE3 /* Control_L */, 0x005C /* backslash */});

    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return events == std::vector<std::string>{"sidebar.toggle"};
    })) << "events: " << events.size();
}

TEST_F(ShortcutKeysOnX11, EscapeFromTheKeyboardClosesTheTabBarPopup) {
    ShortcutActions actions;
    add_window_host_shortcuts(actions);
    install_shortcut_actions(std::move(actions));
    show_host_window();
    const ws::Hwnd hwnd = to_hwnd(*window);
    std::atomic<bool> opened = false;
    ASSERT_TRUE(post_window_task(*window, [&] {
        // Under the pointer that type_chord places, so its hover check keeps it open.
        open_tabbar_popup(hwnd, ws::Rect::from_xywh(180, 190, 120, 24), ws::Rect::from_xywh(150, 190, 28, 28),
                          chrome::TabbarPopupLabel{"Alpha"}, false);
        opened = tabbar_popup_of(hwnd).has_value();
    }));
    ASSERT_TRUE(eventually([&] { return opened.load(); }));
    type_chord({0xFF1B /* Escape */});

    EXPECT_TRUE(eventually([&] { return !tabbar_popup_of(hwnd); })) << "the popup is still open";
}

}  // namespace
}  // namespace orvane::windows
