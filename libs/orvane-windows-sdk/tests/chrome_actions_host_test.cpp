// The chrome rows the window host carries out: the tab switcher's list and its
// owner window, the app menu's About and Exit, and the page menu's commands.
#include "orvane/shell/runtime/testing/not_there_services.h"
#include "host_shell_services.h"
#include "chrome_ui/chrome_actions_host.h"

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <orvane/windows/contract_registries.h>
#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/constants.h>
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/winsys/window_system.h>

#include <pthread.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include "host/about_box.h"
#include "chrome_ui/compact_tab_switcher.h"
#include "start/host_backend_impl.h"
#include "host/host_window.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/shell/runtime/aside_panel_menus.h"
#include "orvane/shell/runtime/chrome_events.h"
#include "orvane/shell/runtime/popup_menu.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/shell/shell_runtime.h"
#include "orvane/windows/chrome/support.h"
#include "shell/shell_services_host.h"
#include "host/surface_registries.h"

// The chrome item model's record of the last tab strip, kept for the runtime's own sources.
namespace orvane::shell::runtime::detail {
void store_last_tab_strip(std::vector<std::pair<std::string, bool>> strip);
}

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
    std::set<std::string, std::less<>> standalone;
    bool is_standalone_tab(std::string_view id) override { return standalone.contains(id); }
    // The owner's surfaces: mini-app entries show their app.
    std::vector<rt::SurfaceEntryInfo> entries;
    std::optional<rt::SurfaceGraphInfo> graph;
    std::vector<rt::SurfaceEntryInfo> app_surface_entries(std::string_view) override { return entries; }
    std::optional<rt::SurfaceGraphInfo> surface_graph_snapshot(std::string_view) override { return graph; }
    std::optional<chrome::HostSurfaceContent> find_app_surface(std::string_view, std::string_view id) override {
        for (const auto& e : entries)
            if (e.surface_id == id && e.kind == 0) return chrome::OvappContent{e.app_id, std::nullopt};
        return std::nullopt;
    }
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
    std::expected<bool, ShellError> toggle_bookmark(std::string_view url, std::string_view title) override {
        calls.push_back(fmt::format("bookmark {} {}", url, title));
        return true;
    }
    void relayout_app_surface(std::string_view app_id) override { calls.push_back(fmt::format("relayout {}", app_id)); }
    bool write_clipboard_text(std::string_view text) override {
        calls.push_back(fmt::format("clipboard {}", text));
        return true;
    }
    std::expected<std::string, ShellError> open_new_tab_for_owner(std::string_view owner, std::uint64_t session,
                                                                   std::string_view url) override {
        calls.push_back(fmt::format("open {} {} {}", owner, session, url));
        return std::unexpected(ShellError::failed("scripted"));
    }
    std::expected<std::string, ShellError> open_browser_url_in_tab(std::string_view url,
                                                                    std::optional<std::string_view>) override {
        calls.push_back(fmt::format("open {}", url));
        return std::unexpected(ShellError::failed("scripted"));
    }
    std::expected<std::string, ShellError> open_owned_browser_tab(std::string_view url, std::string_view owner,
                                                                   std::uint64_t session) override {
        calls.push_back(fmt::format("open {} {} {}", owner, session, url));
        return std::unexpected(ShellError::failed("scripted"));
    }
};

class ChromeActionsHostTest : public ws::testing::WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        services = std::make_shared<CahServices>();
        ASSERT_TRUE(install_as_shell_services(services));
        rt::set_presented_browser_tab(std::nullopt);
    }
    void TearDown() override {
        if (window != ws::Hwnd::Null) remove_compact_tab_switcher(to_handle(window));
        shell::runtime::testing::install_not_there_shell_services();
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
        {4, web, true, {}, "orvane://downloads"},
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

// ---- the rows the dispatcher hands over ------------------------------------------

// Clicks on sidebar actions as the shell state takes them.
class CahShellHost final : public shell::ShellHost {
public:
    std::vector<std::string> activated;
    std::expected<std::vector<shell::ResolvedSidebarAction>, shell::ShellError> resolve_sidebar_actions(
        std::uint64_t, const std::vector<shell::SidebarAction>&) override {
        return std::vector<shell::ResolvedSidebarAction>{};
    }
    std::expected<void, shell::ShellError> push_sidebar_actions(const std::vector<shell::ResolvedSidebarAction>&) override {
        return {};
    }
    std::expected<void, shell::ShellError> push_pins(const std::vector<shell::ShellPinTarget>&) override { return {}; }
    std::expected<void, shell::ShellError> activate_sidebar_action(std::string_view id, std::uint64_t generation) override {
        activated.push_back(fmt::format("{}@{}", id, generation));
        return {};
    }
};

class ChromeRowsHostTest : public ChromeActionsHostTest {
protected:
    void SetUp() override {
        ChromeActionsHostTest::SetUp();
        window = make_window({0, 0, 800, 600});
        services->main_window = to_handle(window);
        chrome::set_home_control_app_id("home");
        rt::install_popup_menu_presenter(menus);
    }
    void TearDown() override {
        rt::install_popup_menu_presenter(nullptr);
        ChromeActionsHostTest::TearDown();
    }
    void dispatch(std::string name, nlohmann::ordered_json payload) {
        ChromeEvent event{std::move(name)};
        event.payload = std::move(payload);
        rt::dispatch_chrome_event("home", event);
    }
    // "label|icon" per entry ("-" for a separator, "*" after a checked one).
    std::vector<std::string> shown_menu() const {
        std::vector<std::string> out;
        if (menus->requests.empty()) return out;
        for (const auto& item : menus->requests.back().items)
            out.push_back(item.separator ? "-" : fmt::format("{}|{}{}", item.label, item.icon, item.checked ? "*" : ""));
        return out;
    }
    std::shared_ptr<CahMenus> menus = std::make_shared<CahMenus>();
};

TEST_F(ChromeRowsHostTest, SidebarActionClicksGoToTheShellStateWithTheirGenerationThenRelayout) {
    auto host = std::make_shared<CahShellHost>();
    shell::ActiveShell active_shell;
    shell::init_active_shell_state(std::filesystem::temp_directory_path(), shell::LoadedShellState{}, host);
    auto runtime = shell::active_shell_runtime().value();
    ASSERT_TRUE(shell::replace_shell_state_if_current(*runtime, 0, {{"compose", "Compose", "c.svg"}}, 1, true));
    ASSERT_TRUE(shell::replace_shell_state_if_current(*runtime, 1, {{"compose", "Compose", "c.svg"}}, 2, true));
    struct Case {
        std::string name;
        nlohmann::ordered_json payload;
        std::vector<std::string> activated;
        std::string warning;  // empty: none
        bool relayout;
    };
    const Case cases[] = {
        {"sidebar.action", {{"action_id", "compose"}, {"generation", 2}}, {"compose@2"}, "", true},
        {"sidebar-footer-action.click", {{"panel_id", "compose"}, {"generation", 1}}, {"compose@2"}, "", true},
        {"sidebar.action", {{"action_id", "gone"}, {"generation", 1}}, {},
         "shell sidebar action 'gone' failed: stale shell sidebar action generation 1; current generation is 2", true},
        {"sidebar.action", {{"action_id", "compose"}}, {}, "Windows shell chrome command sidebar.action missing u64 field generation", false},
    };
    for (const auto& c : cases) {
        host->activated.clear();
        services->calls.clear();
        log::testing::LogCapture logs;
        dispatch(c.name, c.payload);
        EXPECT_EQ(host->activated, c.activated) << c.payload.dump();
        if (!c.warning.empty()) { EXPECT_EQ(logs.count(c.warning), 1u) << c.payload.dump(); }
        EXPECT_EQ(services->calls, c.relayout ? std::vector<std::string>{"relayout home"} : std::vector<std::string>{})
            << c.payload.dump();
    }
}

TEST_F(ChromeRowsHostTest, ClosingABrowserPanelClosesItsWindowOnANamedThreadElseForgetsTheRecord) {
    install_host_backend(std::make_shared<WindowsHostBackendImpl>());
    const std::string webtag = "app.orvane.browser:pages/browser#4";
    PresentedSurface panel;
    panel.webtag = webtag;
    write_presented_surface("panel.web", panel);
    attach_surface_key("panel.web");
    rt::set_panel_open("panel.web", true);

    // A registered window: its close runs on "orvane-windows-close-" + key (cut to 15 bytes).
    std::promise<std::string> thread_name;
    register_surface_close_handler(webtag, [&thread_name] {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        thread_name.set_value(name);
    });
    dispatch("browser-panel.close", {{"panel_id", "panel.web"}});
    auto closed = thread_name.get_future();
    ASSERT_EQ(closed.wait_for(ostrel::testing::kWaitLimit), std::future_status::ready);
    EXPECT_EQ(closed.get(), std::string("orvane-windows-close-app.orvane.browser").substr(0, 15));
    EXPECT_TRUE(presented_surface("panel.web")) << "the surface's own close forgets it";
    EXPECT_EQ(services->calls, std::vector<std::string>{"relayout home"});

    // No window for the key: the record goes, with its open key.
    remove_host_window_key(webtag);
    services->calls.clear();
    dispatch("browser-panel.close", {{"panel_id", "panel.web"}});
    EXPECT_FALSE(presented_surface("panel.web"));
    EXPECT_FALSE(is_surface_attached("panel.web"));
    EXPECT_FALSE(rt::is_panel_open("panel.web"));
    EXPECT_EQ(services->calls, std::vector<std::string>{"relayout home"});

    // An unknown panel only relayouts.
    services->calls.clear();
    dispatch("browser-panel.close", {{"panel_id", "panel.web"}});
    EXPECT_EQ(services->calls, std::vector<std::string>{"relayout home"});
    install_host_backend(nullptr);
}

TEST_F(ChromeRowsHostTest, TheAsideTabBarMenuChecksTheSelectedItemAndSendsTheChosenId) {
    std::vector<rt::AsidePanelEvent> sent;
    rt::install_aside_panel_handler(
        std::make_shared<const rt::AsidePanelHandler>([&](rt::AsidePanelEvent e) { sent.push_back(std::move(e)); }));
    dispatch("aside-panel.tabbar.menu", {{"panel_id", "ov.aside-panel"}, {"screen_x", 40}, {"screen_y", 50}});
    EXPECT_TRUE(menus->requests.empty()) << "no tab bar registered";

    set_panel_tabs("ov.aside-panel", {{{0, "Inbox"}, {2, "Sent"}, {3, "Drafts"}}, {0, 0, 0, 0, 2}});
    dispatch("aside-panel.tabbar.menu", {{"panel_id", "ov.aside-panel"}, {"screen_x", 40}, {"screen_y", 50}});
    ASSERT_EQ(menus->requests.size(), 1u);
    EXPECT_EQ(menus->requests[0].window, to_handle(window));
    EXPECT_EQ(menus->requests[0].screen_x, 40);
    EXPECT_EQ(shown_menu(), (std::vector<std::string>{"Inbox|44", "Sent|44*", "Drafts|44"}));
    menus->requests[0].chosen(2);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (rt::AsidePanelEvent{7, "ov.aside-panel", 3, std::nullopt}));
    remove_panel_tabs("ov.aside-panel");
    rt::install_aside_panel_handler(nullptr);
}

TEST_F(ChromeRowsHostTest, ABrowserTabOfTheSidebarListGetsItsPageSidePanelAndCloseSections) {
    services->tabs = {cah_tab("t1", "Docs", "https://docs.example/a", false),
                      cah_tab("t2", "Blank", "orvane://newtab", false),
                      cah_tab("t3", "Mail", "https://mail.example/", false)};
    rt::detail::store_last_tab_strip({{"surface:s.home", false}, {"t1", true}, {"t2", true}, {"t3", true}});
    const auto menu_of = [&](std::string tab) {
        menus->requests.clear();
        dispatch("sidebar.auxiliary.context-menu", {{"tab_id", tab}, {"screen_x", 7}, {"screen_y", 9}});
        return shown_menu();
    };
    using Menu = std::vector<std::string>;
    EXPECT_EQ(menu_of("t1"), (Menu{"Pin to Sidebar|8", "Copy Link|11", "-", "Open in Side Panel|34", "-",
                                   "Close Tab|22", "Close Others|14", "Close Below|15"}));
    EXPECT_EQ(menu_of("t2"), (Menu{"Close Tab|22", "Close Others|14", "Close Below|15"})) << "a new-tab page";
    services->standalone = {"t3"};
    EXPECT_EQ(menu_of("t3"), (Menu{"Pin to Sidebar|8", "Copy Link|11", "-", "Close Tab|22", "Close Others|14"}))
        << "the last row, already in the side panel";
    EXPECT_TRUE(menu_of("t9").empty()) << "not in the list";

    // An app entry that one of the owner's surfaces shows gets that surface's menu.
    rt::SurfaceEntryInfo mail;
    mail.surface_id = "s.mail";
    mail.app_id = "app.mail";
    services->entries = {mail};
    services->graph = rt::SurfaceGraphInfo{4, "s.mail", {{"s.mail", true, false, false}}};
    EXPECT_EQ(menu_of("pin:ovapp:app.mail"), Menu{"Close Tab|22"});
    ASSERT_FALSE(menus->requests.empty());
    EXPECT_EQ(menus->requests.back().window, to_handle(window));

    // The choice goes to the tab menu's handler.
    ASSERT_FALSE(menu_of("t1").empty());
    services->calls.clear();
    menus->requests.back().chosen(1);
    EXPECT_EQ(services->calls, std::vector<std::string>{"clipboard https://docs.example/a"});
    rt::detail::store_last_tab_strip({});
}

}  // namespace
}  // namespace orvane::windows
