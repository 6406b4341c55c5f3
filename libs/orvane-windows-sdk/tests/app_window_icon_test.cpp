// The process's application icons on host windows: nothing before they are
// set, both kinds on every new host window after, earlier windows keeping
// theirs when the icons change, and the About box falling back to the large one.
#include "host/app_window_icon.h"

#include <algorithm>

#include <gtest/gtest.h>
#include <ostrel/winsys/window_icon.h>
#include <ostrel/winsys/window_system.h>

#include "host/about_box.h"
#include "chrome_ui/chrome_actions_host.h"
#include "eventually.h"
#include "host/host_window.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

AppWindowIcons app_icons_filled(std::uint32_t pixel) {
    auto small = ws::Image::blank(16, 16), large = ws::Image::blank(48, 48);
    std::ranges::fill(small.pixels, pixel);
    std::ranges::fill(large.pixels, pixel);
    return {std::make_shared<const ws::Image>(std::move(small)), std::make_shared<const ws::Image>(std::move(large))};
}

void app_icon_close_host_window(WindowHandle w) {
    destroy_host_window(w);
    ASSERT_TRUE(testing::eventually([&] { return !ws::is_window(to_hwnd(w)); }));
}

class AppWindowIconTest : public ::testing::Test {
protected:
    void SetUp() override { install_host_chrome_actions(); }  // once per process
    void TearDown() override { set_app_window_icons(std::nullopt); }
};

TEST_F(AppWindowIconTest, EveryNewHostWindowGetsTheIconsOnceTheyAreSet) {
    set_app_window_icons(std::nullopt);
    auto before = create_host_window("app.icon:pages/index#1");
    ASSERT_TRUE(before) << before.error();
    EXPECT_EQ(ws::window_icon(to_hwnd(*before), ws::IconKind::Small), nullptr) << "no icons yet";
    EXPECT_EQ(ws::window_icon(to_hwnd(*before), ws::IconKind::Big), nullptr);

    const auto first = app_icons_filled(0xFF112233);
    set_app_window_icons(first);
    auto w = create_host_window("app.icon:pages/index#2");
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(ws::window_icon(to_hwnd(*w), ws::IconKind::Small), first.small);
    EXPECT_EQ(ws::window_icon(to_hwnd(*w), ws::IconKind::Big), first.large);

    // New icons reach new windows; a window keeps the ones it was given.
    const auto second = app_icons_filled(0xFF445566);
    set_app_window_icons(second);
    auto later = create_host_window("app.icon:pages/index#3");
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(ws::window_icon(to_hwnd(*later), ws::IconKind::Big), second.large);
    EXPECT_EQ(ws::window_icon(to_hwnd(*w), ws::IconKind::Big), first.large);

    for (const auto h : {*before, *w, *later}) app_icon_close_host_window(h);
    apply_app_icon(*w);  // a window that is gone is skipped
}

TEST_F(AppWindowIconTest, TheAboutBoxFallsBackToTheLargeIcon) {
    set_app_window_icons(std::nullopt);
    EXPECT_FALSE(configured_about_content().icon);
    const auto icons = app_icons_filled(0xFF778899);
    set_app_window_icons(icons);
    const auto icon = configured_about_content().icon;
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 48);
    EXPECT_EQ(icon->pixels, icons.large->pixels);
}

}  // namespace
}  // namespace orvane::windows
