// Shortcuts pressed on a real keyboard: XTest key events on an Xvfb of our
// own reach a shown host window through the presenter and the host window
// procedure.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <ostrel/winsys/testing/x_client.h>
#include <ostrel/winsys/testing/xvfb.h>
#include <ostrel/winsys/window_system.h>
#include <ostrel/winsys/x11/presenter.h>

#include "host_window.h"
#include "shortcuts.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using namespace std::chrono_literals;

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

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

TEST(ShortcutKeysOnX11, CtrlBackslashFromTheKeyboardTogglesTheSidebar) {
    ws::testing::Xvfb xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    auto presenter = ws::x11::Presenter::start({xvfb.display(), true});
    ASSERT_TRUE(presenter);

    std::mutex mutex;
    std::vector<std::string> events;
    ShortcutActions actions;
    actions.sidebar_state = [](ws::Hwnd) { return 0; };
    actions.toggle_sidebar = [&](ws::Hwnd, bool collapsed) {
        std::lock_guard lock(mutex);
        events.push_back(collapsed ? "peek" : "sidebar.toggle");
    };
    install_shortcut_actions(std::move(actions));

    auto window = create_host_window("app.keys:pages/index#1");
    ASSERT_TRUE(window) << window.error();
    const ws::Hwnd hwnd = to_hwnd(*window);
    std::atomic<bool> shown = false;
    ASSERT_TRUE(post_window_task(*window, [&] {
        (void)ws::move_window(hwnd, 40, 40, 480, 360);
        ws::show_window(hwnd, ws::SW_SHOW);
        ws::set_focus(hwnd);
        shown = true;
    }));
    ASSERT_TRUE(eventually([&] { return shown.load(); }));
    (*presenter)->flush();
    ASSERT_TRUE(eventually([&] { return (*presenter)->x_window(hwnd) != 0; }));

    ws::testing::XClient client(xvfb.display());
    xcb_connection_t* conn = xcb_connect(xvfb.display().c_str(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    const auto control = keycode_of(conn, 0xFFE3);    // Control_L
    const auto backslash = keycode_of(conn, 0x005C);  // backslash
    ASSERT_NE(control, 0);
    ASSERT_NE(backslash, 0);
    // The pointer over the window: the server's focus follows it.
    xcb_test_fake_input(conn, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, 200, 200, 0);
    for (auto [type, code] : {std::pair{XCB_KEY_PRESS, control}, {XCB_KEY_PRESS, backslash},
                              {XCB_KEY_RELEASE, backslash}, {XCB_KEY_RELEASE, control}})
        xcb_test_fake_input(conn, std::uint8_t(type), code, XCB_CURRENT_TIME, root, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));

    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return events == std::vector<std::string>{"sidebar.toggle"};
    })) << "events: " << events.size();
    xcb_disconnect(conn);

    destroy_host_window(*window);
    EXPECT_TRUE(eventually([&] { return !ws::is_window(hwnd); }));
    install_shortcut_actions({});
    presenter->reset();
}

}  // namespace
}  // namespace orvane::windows
