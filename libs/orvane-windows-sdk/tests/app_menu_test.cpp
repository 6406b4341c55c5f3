// The app menu's keys and commands on a subclassed window: a plain accelerator
// and a menu command reach the handler on its own thread; modified keys,
// unknown commands and a missing handler go on to the window's own procedure.
#include "chrome_ui/app_menu.h"

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>
#include <ostrel/winsys/constants.h>
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/winsys/window_system.h>

#include <condition_variable>
#include <algorithm>
#include <mutex>
#include <thread>

#include "chrome_ui/app_menu_bar.h"
#include "host/host_window.h"
#include "orvane/ovapp/core/display_language.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using namespace std::chrono_literals;

constexpr std::uint32_t kAppMenuTestCommand = 0x0111;

class AppMenuTest : public ws::testing::WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        set_app_menu_model({{"File", {{"Reload", 'R', 7, false}, {std::nullopt, std::nullopt, 0, false}, {"Close", std::nullopt, 9, true}}}});
        set_app_menu_command_handler(std::make_shared<const AppMenuCommandHandler>([this](std::uint32_t id) {
            std::lock_guard lock(mutex);
            ran.emplace_back(id, std::this_thread::get_id());
            changed.notify_all();
        }));
        window = make_window({0, 0, 300, 200}, ws::WS_POPUP | ws::WS_VISIBLE, ws::Hwnd::Null, 0,
                             [this](ws::Hwnd, std::uint32_t m, ws::WParam, ws::LParam) -> std::optional<ws::LResult> {
                                 if (m != ws::WM_KEYDOWN && m != kAppMenuTestCommand) return std::nullopt;
                                 ++own;
                                 return 5;
                             });
        install_app_menu(to_handle(window));
    }
    void TearDown() override {
        if (ws::is_window(window)) (void)ws::destroy_window(window);  // leaves the subclass table
        set_app_menu_model({});
        set_app_menu_command_handler(nullptr);
        WinsysTest::TearDown();
    }
    std::vector<std::pair<std::uint32_t, std::thread::id>> wait_ran(std::size_t n) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, ostrel::testing::kWaitLimit, [&] { return ran.size() >= n; });
        return ran;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::uint32_t, std::thread::id>> ran;
    ws::Hwnd window = ws::Hwnd::Null;
    int own = 0;
};

TEST_F(AppMenuTest, APlainAcceleratorAndAMenuCommandRunTheHandlerOnItsOwnThread) {
    EXPECT_EQ(ws::send_message(window, ws::WM_KEYDOWN, 'R', 0), 0);
    EXPECT_EQ(ws::send_message(window, kAppMenuTestCommand, 9, 0), 0);  // from a menu
    EXPECT_EQ(ws::send_message(window, kAppMenuTestCommand, (1u << 16) | 7, 0), 0);  // from an accelerator
    const auto done = wait_ran(3);
    ASSERT_EQ(done.size(), 3u);
    std::vector<std::uint32_t> ids;
    for (const auto& [id, thread] : done) {
        ids.push_back(id);
        EXPECT_NE(thread, std::this_thread::get_id()) << "never on the window's thread";
    }
    std::ranges::sort(ids);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{7, 7, 9}));
    EXPECT_EQ(own, 0);
}

TEST_F(AppMenuTest, ModifiedKeysUnknownCommandsAndNoHandlerReachTheWindow) {
    (void)ws::set_focus(window);
    ws::inject_key({ws::VK_CONTROL, true, 0});
    ws::inject_key({'R', true, 0});
    ws::pump_pending();
    ws::inject_key({'R', false, 0});
    ws::inject_key({ws::VK_CONTROL, false, 0});
    ws::pump_pending();
    EXPECT_EQ(own, 2) << "Ctrl down, then Ctrl+R: both the window's";
    EXPECT_EQ(ws::send_message(window, ws::WM_KEYDOWN, 'Q', 0), 5);
    EXPECT_EQ(ws::send_message(window, kAppMenuTestCommand, 42, 0), 5);
    EXPECT_EQ(ws::send_message(window, kAppMenuTestCommand, (2u << 16) | 7, 0), 5) << "a control's notification";
    set_app_menu_command_handler(nullptr);
    EXPECT_FALSE(dispatch_app_menu_command(7));
    EXPECT_EQ(ws::send_message(window, ws::WM_KEYDOWN, 'R', 0), 5);
    EXPECT_TRUE(wait_ran(0).empty());

    // Installing twice subclasses once; the window goes away cleanly.
    install_app_menu(to_handle(window));
    own = 0;
    EXPECT_EQ(ws::send_message(window, ws::WM_KEYDOWN, 'Q', 0), 5);
    EXPECT_EQ(own, 1);
    EXPECT_TRUE(ws::destroy_window(window));
    install_app_menu(to_handle(window));  // gone: only remembered
}

// The host's menu titles speak the display language and keep their English
// letter for Alt, so Alt+F and Alt+H still open them in Chinese.
TEST(HostAppMenus, TitlesFollowTheDisplayLanguageAndKeepTheirLetters) {
    struct Case {
        std::optional<std::string> preference;
        std::string file, help;
    };
    for (const auto& c : {Case{"zh-CN", "文件(&F)", "帮助(&H)"}, Case{"en-US", "&File", "&Help"},
                          Case{"zh-Hant-TW", "文件(&F)", "帮助(&H)"}}) {
        ovapp::set_display_language_preference(c.preference);
        const auto menus = host_app_menus();
        ASSERT_EQ(menus.size(), 2u) << *c.preference;
        EXPECT_EQ(menus[0].title, c.file);
        EXPECT_EQ(menus[1].title, c.help);
        EXPECT_EQ(app_menu_for_mnemonic(menus, 'F'), 0u) << *c.preference;
        EXPECT_EQ(app_menu_for_mnemonic(menus, 'H'), 1u) << *c.preference;
        ASSERT_EQ(menus[0].items.size(), 1u);
        EXPECT_EQ(menus[0].items[0].command, kAppMenuExitCommand);
    }
    ovapp::set_display_language_preference(std::nullopt);
}

}  // namespace
}  // namespace orvane::windows
