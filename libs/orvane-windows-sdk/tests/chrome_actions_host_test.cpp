// The chrome rows the window host carries out: the tab switcher's list and its
// owner window, the app menu's About and Exit, and the page menu's commands.
#include "chrome_actions_host.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/constants.h>
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/winsys/window_system.h>

#include <filesystem>
#include <fstream>

#include "about_box.h"
#include "compact_tab_switcher.h"
#include "host_window.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/shell/runtime/chrome_events.h"
#include "orvane/shell/runtime/popup_menu.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/windows/chrome/support.h"
#include "shell_services_host.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
namespace rt = shell::runtime;

rt::BrowserTabChromeEntry cah_tab(std::string id, std::optional<std::string> title, std::optional<std::string> url,
                                  bool compact) {
    rt::BrowserTabChromeEntry tab;
    tab.tab_id = std::move(id);
    tab.title = std::move(title);
    tab.url = std::move(url);
    tab.compact_group = compact;
    return tab;
}

std::vector<rt::BrowserTabChromeEntry> cah_tabs() {
    return {cah_tab("t1", "Docs", "https://docs.example/a", false),
            cah_tab("t2", "", "https://news.example/x", true),
            cah_tab("t3", std::nullopt, std::nullopt, false),
            cah_tab("t4", "Mail", "https://mail.example/", true)};
}

TEST(CompactSwitcherItems, ThePresentedTabsGroupOnlyWithDisplayTitles) {
    using Items = std::vector<rt::CompactSwitcherItem>;
    struct Case {
        std::optional<std::string> presented;
        Items expected;
    };
    const Case cases[] = {
        {std::nullopt, Items{{"t1", "Docs", false}, {"t3", "New Tab", false}}},
        {"t3", Items{{"t1", "Docs", false}, {"t3", "New Tab", true}}},
        {"t4", Items{{"t2", "news.example", false}, {"t4", "Mail", true}}},
        {"gone", Items{{"t1", "Docs", false}, {"t3", "New Tab", false}}},  // unknown: the ordinary tabs
    };
    for (const auto& c : cases)
        EXPECT_EQ(compact_switcher_items(cah_tabs(), c.presented), c.expected) << c.presented.value_or("none");
    EXPECT_TRUE(compact_switcher_items({cah_tabs()[1]}, std::nullopt).empty()) << "no ordinary tab";
}

// The host's services with a scripted browser and owner, recording what the
// page menu asks of them.
class CahServices final : public HostShellServices {
public:
    std::vector<rt::BrowserTabChromeEntry> tabs = cah_tabs();
    bool owner_running = true;
    std::vector<std::string> calls;

    std::vector<rt::BrowserTabChromeEntry> list_browser_tabs() override { return tabs; }
    std::optional<rt::RunningOvapp> find_running_ovapp(std::string_view app_id) override {
        if (!owner_running || app_id != "home") return std::nullopt;
        rt::RunningOvapp app;
        app.app_id = "home";
        app.session_id = 9;
        return app;
    }
    std::optional<WindowHandle> main_window;
    std::optional<WindowHandle> main_window_if_usable() override { return main_window; }
    std::optional<rt::PageView> page_view(std::string_view, std::string_view) override {
        return rt::PageView{.webtag = "home:pages/index#1"};
    }
    std::optional<std::string> lookup_app_display_name(std::string_view) override { return "Home App"; }
    std::string app_icon_path(std::string_view) override { return "/apps/home/icon.png"; }
    std::expected<bool, std::string> toggle_bookmark(std::string_view url, std::string_view title) override {
        calls.push_back(fmt::format("bookmark {} {}", url, title));
        return true;
    }
    void relayout_app_surface(std::string_view app_id) override { calls.push_back(fmt::format("relayout {}", app_id)); }
    bool write_clipboard_text(std::string_view text) override {
        calls.push_back(fmt::format("clipboard {}", text));
        return true;
    }
    std::expected<std::string, std::string> open_new_tab_for_owner(std::string_view owner, std::uint64_t session,
                                                                   std::string_view url) override {
        calls.push_back(fmt::format("open {} {} {}", owner, session, url));
        return std::unexpected(std::string("scripted"));
    }
    std::expected<std::string, std::string> open_browser_url_in_tab(std::string_view url,
                                                                    std::optional<std::string_view>) override {
        calls.push_back(fmt::format("open {}", url));
        return std::unexpected(std::string("scripted"));
    }
    std::expected<std::string, std::string> open_owned_browser_tab(std::string_view url, std::string_view owner,
                                                                   std::uint64_t session) override {
        calls.push_back(fmt::format("open {} {} {}", owner, session, url));
        return std::unexpected(std::string("scripted"));
    }
};

class ChromeActionsHostTest : public ws::testing::WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        services = std::make_shared<CahServices>();
        rt::install_shell_services(services);
        rt::set_presented_browser_tab(std::nullopt);
    }
    void TearDown() override {
        if (window != ws::Hwnd::Null) remove_compact_tab_switcher(to_handle(window));
        rt::install_shell_services(nullptr);
        rt::set_presented_browser_tab(std::nullopt);
        chrome::set_home_control_app_id(std::nullopt);
        chrome::set_host_app_icon(std::nullopt);
        WinsysTest::TearDown();
    }
    rt::ChromeAction cycle(ws::Hwnd source) {
        rt::ChromeAction action;
        action.name = "browser.tabs.cycle";
        action.owner = "home";
        action.source_window = to_handle(source);
        return action;
    }
    std::shared_ptr<CahServices> services;
    ws::Hwnd window = ws::Hwnd::Null;
};

TEST_F(ChromeActionsHostTest, TheTabsButtonTogglesTheSwitcherOverTheReportingWindow) {
    window = make_window({0, 0, 400, 600});
    chrome::set_home_control_app_id("home");
    rt::set_presented_browser_tab("t4");
    // Through the dispatcher, as the chrome reports the tabs button.
    ChromeEvent event{"browser.tabs.cycle"};
    event.payload = nlohmann::ordered_json{{"source_window", static_cast<std::uintptr_t>(window)}};
    rt::dispatch_chrome_event("home", event);
    ws::pump_pending();
    const auto opened = compact_tab_switcher_of(to_handle(window));
    ASSERT_TRUE(opened);
    EXPECT_EQ(ws::window_rect(to_hwnd(*opened)), (ws::Rect{0, 0, 400, 600}));
    // The compact group's two tabs: the sheet is 2 × 40 + 52 high, the scrim above it.
    const auto frame = ws::compose_window(window);
    ASSERT_TRUE(frame);
    EXPECT_EQ(ws::pixel_a(frame->at(200, 600 - 132 - 1)), 89);
    EXPECT_EQ(ws::pixel_a(frame->at(200, 600 - 132 + 1)), 255);

    run_host_chrome_action(cycle(window));
    ws::pump_pending();
    EXPECT_FALSE(compact_tab_switcher_of(to_handle(window))) << "a second press closes it";
}

TEST_F(ChromeActionsHostTest, NoUsableWindowWarnsAndAnEmptyGroupDoesNothingQuietly) {
    log::testing::LogCapture logs;
    window = make_window({0, 0, 400, 600}, ws::WS_POPUP);  // hidden: not usable
    run_host_chrome_action(cycle(window));
    ws::pump_pending();
    EXPECT_FALSE(compact_tab_switcher_of(to_handle(window)));
    EXPECT_EQ(logs.count("compact browser tab switcher has no owner window for home"), 1u);

    services->tabs = {cah_tabs()[1]};  // only a compact tab, none presented
    log::testing::LogCapture quiet;
    run_host_chrome_action(cycle(make_window({0, 0, 400, 600})));
    EXPECT_EQ(quiet.count_containing("compact browser tab switcher"), 0u);
}

// Takes the menus the chrome asks for instead of showing them.
class CahMenus final : public rt::PopupMenuPresenter {
public:
    void show(rt::PopupMenuRequest request) override { requests.push_back(std::move(request)); }
    std::vector<rt::PopupMenuRequest> requests;
};

TEST_F(ChromeActionsHostTest, TheAppMenuButtonShowsAboutAndExitAtThePointOnTheOwnersWindow) {
    window = make_window({0, 0, 800, 600});
    services->main_window = to_handle(window);
    chrome::set_home_control_app_id("home");
    auto menus = std::make_shared<CahMenus>();
    rt::install_popup_menu_presenter(menus);
    ChromeEvent event{"app-menu.click"};
    event.payload = nlohmann::ordered_json{{"screen_x", 120}, {"screen_y", 60}};
    rt::dispatch_chrome_event("home", event);
    rt::install_popup_menu_presenter(nullptr);
    ASSERT_EQ(menus->requests.size(), 1u);
    const auto& menu = menus->requests[0];
    EXPECT_EQ(menu.window, to_handle(window));
    EXPECT_EQ(menu.screen_x, 120);
    EXPECT_EQ(menu.screen_y, 60);
    ASSERT_EQ(menu.items.size(), 2u);
    EXPECT_EQ(menu.items[0].label, "About");
    EXPECT_EQ(menu.items[1].label, "Exit");
    log::testing::LogCapture logs;
    menu.chosen(1);  // Exit, with no host to quit
    EXPECT_EQ(logs.count_containing("failed to exit from Windows app menu: "), 1u);
}

TEST_F(ChromeActionsHostTest, TheAppMenusAboutDataNameTheAppItsVersionAndIcon) {
    window = make_window({0, 0, 400, 600});
    auto about = app_menu_about_data("home", to_handle(window));
    EXPECT_EQ(about.window_title, "About");
    EXPECT_EQ(about.app_title, "Home App") << "no product name installed: the owner's name";
    EXPECT_TRUE(about.version_text.starts_with("Version "));
    EXPECT_EQ(about.icon_path, std::filesystem::path("/apps/home/icon.png"));
    EXPECT_EQ(about.window, to_handle(window));
    chrome::set_host_app_icon(chrome::IconFile{"/host/AppIcon.png", false});
    EXPECT_EQ(app_menu_about_data("home", to_handle(window)).icon_path, std::filesystem::path("/host/AppIcon.png"))
        << "the host's icon first";
}

TEST_F(ChromeActionsHostTest, AboutShowsTheBoxOverTheWindowAndExitWithoutAHostWarns) {
    window = make_window({0, 0, 800, 600});
    const auto dir = std::filesystem::temp_directory_path() / "cah-about-icon";
    std::filesystem::create_directories(dir);
    {
        std::ofstream svg(dir / "icon.svg");
        svg << R"(<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32"><rect width="32" height="32" fill="#36c"/></svg>)";
    }
    const AboutData about{"About", "Home App", "Version 1.2.3", dir / "icon.svg", to_handle(window)};
    std::optional<AboutContent> shown;
    // The box is modal: read it and close it from inside its loop.
    (void)ws::post_task(window, [&] {
        for (const auto t : ws::top_level_windows())
            if (ws::class_name(t) == kAboutBoxClass && ws::get_window(t, ws::GW_OWNER) == window) {
                shown = about_box_content(t);
                (void)ws::destroy_window(t);
            }
    });
    run_app_menu_action(about, 0);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title, "About");
    EXPECT_EQ(shown->instruction, "Home App");
    EXPECT_EQ(shown->content, "Version 1.2.3");
    ASSERT_TRUE(shown->icon);
    EXPECT_EQ(shown->icon->width, 64);
    std::filesystem::remove_all(dir);

    log::testing::LogCapture logs;
    run_app_menu_action(about, 1);
    EXPECT_EQ(logs.count_containing("failed to exit from Windows app menu: "), 1u);
    run_app_menu_action(about, 2);  // no such entry
    EXPECT_EQ(logs.count_containing("failed to exit"), 1u);
}

TEST_F(ChromeActionsHostTest, PageMenuCommandsActOnlyWhereTheirPageAllows) {
    // Internal pages open through the browser's authority, absent here: the
    // attempt shows as the open's failure line naming the page and the owner.
    struct Case {
        std::uint8_t command;
        std::optional<std::string> url;
        bool owner_running;
        std::vector<std::string> calls;
        std::string opened;
    };
    const std::string web = "https://docs.example/a";
    const Case cases[] = {
        {0, web, true, {"bookmark https://docs.example/a Docs", "relayout home"}, ""},
        {0, "file:///tmp/a.txt", true, {}, ""},
        {2, web, true, {"clipboard https://docs.example/a"}, ""},
        {2, "about:blank", true, {}, ""},
        {3, "file:///tmp/a.txt", true, {}, ""},
        {3, web, false, {}, ""},
        {4, web, true, {}, ""},
        {5, web, true, {}, "orvane://bookmarks"},
        {6, "about:blank", true, {}, "orvane://history"},
        {7, web, false, {}, ""},
        {7, web, true, {}, "orvane://settings"},
        {8, web, true, {}, "orvane://settings#clear-site-data?tabId=t1"},
        {8, "file:///tmp/a.txt", true, {}, ""},
        {9, web, true, {}, ""},
    };
    for (const auto& c : cases) {
        log::testing::LogCapture logs;
        services->calls.clear();
        services->owner_running = c.owner_running;
        run_browser_page_menu_action({c.command, "home", "t1", "Docs", c.url});
        const std::string label = std::to_string(c.command) + " " + c.url.value_or("none");
        EXPECT_EQ(services->calls, c.calls) << label;
        const auto opens = logs.containing("failed to open browser page ");
        if (c.opened.empty()) {
            EXPECT_TRUE(opens.empty()) << label;
        } else {
            ASSERT_EQ(opens.size(), 1u) << label;
            EXPECT_TRUE(opens[0].message().starts_with("failed to open browser page " + c.opened + " for home: "))
                << opens[0].message();
        }
    }
}

}  // namespace
}  // namespace orvane::windows
