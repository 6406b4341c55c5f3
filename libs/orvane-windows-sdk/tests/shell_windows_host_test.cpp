// The window host's answers to the shell runtime: the footer band and chrome
// colours the sidebar record gets, the address editor a click on the address
// bar opens, the edges of presented side surfaces, closing an app's surface
// windows, showing a host window, and the refusals of the side-panel
// operations that need the platform's surface layer.
#include "orvane/shell/runtime/testing/not_there_services.h"
#include "host_shell_services.h"
#include "shell/shell_services_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <ostrel/winsys/constants.h>
#include <ostrel/winsys/testing/reset.h>
#include <ostrel/winsys/window_system.h>

#include "chrome_test_dpi.h"
#include "eventually.h"
#include "host/host_window.h"
#include "own_window_host.h"
#include "orvane/host/shell_host.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/session/host_appearance.h"
#include "orvane/ovapp/session/surface_panels.h"
#include "orvane/ovapp/session/surface_windows.h"
#include "orvane/ovapp/mini_apps.h"
#include "orvane/ovapp/testing/running_app_fixture.h"
#include "orvane/shell/runtime/asides.h"
#include "orvane/shell/runtime/chrome_events.h"
#include "orvane/shell/runtime/inline_editor.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/windows/chrome/chrome_frame.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/theme.h"
#include "ostrel/testing/temp_dir.h"
#include "host/surface_registries.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using testing::eventually;

// A fresh window system with one 800 × 600 popup of the test's thread.
ws::Hwnd fresh_test_window(bool visible) {
    // Starts from an empty window system, because several tests in this program register the same
    // class name and count on a window with no history.
    ws::reset_for_tests();
    // A failed registration or creation comes back as the null handle instead of failing here, so
    // callers have to assert on the result before using it.
    if (!ws::register_class({"ShellWindowsHostTest", 0, &ws::def_window_proc, std::nullopt, ws::CursorId::Arrow}))
        return ws::Hwnd::Null;
    ws::CreateParams params;
    params.class_name = "ShellWindowsHostTest";
    params.style = ws::WS_POPUP | (visible ? ws::WS_VISIBLE : 0u);
    params.width = 800;
    params.height = 600;
    return ws::create_window(params).value_or(ws::Hwnd::Null);
}

// Runs until a pass handles nothing, because handling one message can post another. A single pass
// could leave a posted step undone when the test checks its effect.
void pump_test_thread() {
    while (ws::pump_pending() > 0) {
    }
}

TEST(ShellWindowsHostFooter, TheBandHoldsTheShellsFooterActionsAtTheSidebarsWidth) {
    // 96 DPI is the 100 % scale, so the band heights below are plain design pixels with no
    // rounding.
    ChromeTestDpi dpi(96);
    HostShellWindows windows;
    // Has to come before the shell state is set up: without that state the answer is 0 at a width
    // that later gives a band.
    EXPECT_EQ(windows.footer_row_count(300), 0) << "no shell state: no footer band";

    ostrel::testing::TempDir dir;
    shell::ActiveShell active_shell;
    shell::init_active_shell_state(dir.path(), {}, std::make_shared<host::WindowsShellHost>(std::nullopt));
    using shell::SidebarPlacement;
    // Builds an action whose id, placement and value matter to the layout; the label is the same
    // throughout, so differences in the result come from those three and the width.
    auto action = [](std::string id, SidebarPlacement placement, std::optional<std::string> value = std::nullopt) {
        return shell::SidebarAction{std::move(id), "Label", "", std::move(value), placement, false};
    };
    struct Case {
        std::vector<shell::SidebarAction> actions;
        std::int32_t width;
        // One line gives 1 + 16 + 30 = 47 and two lines give 1 + 16 + 60 + 4 = 81. A header action
        // alone gives 0, without even the border and padding. Two plain actions share a line at
        // 300 wide but need two at 60, and adding one with a value takes a second line at 300.
        std::int32_t band;  // 1 + 2 × 8 + lines × 30 + gaps × 4
    };
    const Case cases[] = {
        {{action("h", SidebarPlacement::Header)}, 300, 0},
        {{action("a", SidebarPlacement::Footer), action("b", SidebarPlacement::Footer)}, 300, 47},
        {{action("a", SidebarPlacement::Footer), action("b", SidebarPlacement::Footer)}, 60, 81},
        {{action("a", SidebarPlacement::Footer), action("v", SidebarPlacement::Footer, "3"),
          action("b", SidebarPlacement::Footer)},
         300, 81},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " wide, " + std::to_string(c.actions.size()) + " actions");
        // The list belongs to the shell runtime, not to the host object, so each case replaces the
        // one before and the height is worked out anew from the current list.
        shell::runtime::set_resolved_sidebar_actions(c.actions);
        EXPECT_EQ(windows.footer_row_count(c.width), c.band);
    }
    // Takes the last case's actions back out of the shared runtime state before the test ends.
    shell::runtime::set_resolved_sidebar_actions(std::nullopt);
}

TEST(ShellWindowsHostPalette, TabColoursFollowTheHostAppearance) {
    // Declared first and so destroyed last: the platform handle below points its data folder here
    // and must not outlive it.
    ostrel::testing::TempDir state;
    // The test's own: the platform handle and the appearance go with it.
    const ovapp::MiniApps mini_apps;
    auto platform = std::make_shared<ovapp::PlatformHandle>();
    platform->data_dir = state.path();
    ovapp::install_platform_handle(platform);
    // Supplies a fixed accent in place of the desktop's, leaving the other inputs at their
    // defaults. The refresh that follows is what takes it into the current theme.
    chrome::install_theme_reader([] {
        chrome::ThemeInputs inputs;
        inputs.accent = 0x2A7AE2;
        return inputs;
    });
    (void)chrome::refresh_chrome_theme();

    HostShellWindows windows;
    ASSERT_TRUE(ovapp::set_host_appearance(2));
    // Asserted before the colours, so that a preference that failed to reach the chrome is
    // reported as such and not as a wrong colour.
    ASSERT_TRUE(chrome::chrome_is_dark());
    EXPECT_EQ(windows.palette_text(), 0xFFFFFFu);
    EXPECT_EQ(windows.palette_accent(), 0x2A7AE2u) << "the desktop's accent";
    ASSERT_TRUE(ovapp::set_host_appearance(1));
    ASSERT_FALSE(chrome::chrome_is_dark());
    // The text is black at alpha 0xE4, 228 of 255, laid over the light base. Each channel keeps
    // 27/255 of 243, about 26, which is why the result is near black and not 0. The accent stays
    // the same in both appearances.
    EXPECT_EQ(windows.palette_text(), chrome::blend_over(0xE4000000, 0xF3F3F3)) << "near-black text on the light base";
    EXPECT_EQ(windows.palette_accent(), 0x2A7AE2u);

    // The reader is installed process-wide, so it is taken out again before other tests read the
    // theme.
    chrome::install_theme_reader(nullptr);
}

// The presented tab "tab-1" of the main browser, shown in the test's window.
class AddressBarServices final : public HostShellServices {
public:
    explicit AddressBarServices(ws::Hwnd window) : window_(window) {}
    // The page path and instance given here decide the web tag under which the host then asks for
    // the tab's window, so they have to agree with capture_target_window.
    std::vector<BrowserTabChromeEntry> list_browser_tabs() override {
        BrowserTabChromeEntry tab;
        tab.tab_id = "tab-1";
        tab.page_path = "pages/tab";
        tab.instance = 7;
        tab.url = "https://news.example/today";
        return {tab};
    }
    bool is_standalone_tab(std::string_view) override { return false; }
    // Answers for one tag only, made of the browser's app id, the page path and instance 7. A tag
    // put together in another way gets no window, and then no editor can open.
    std::optional<WindowHandle> capture_target_window(std::string_view webtag) override {
        if (webtag != "app.orvane.browser:pages/tab#7") return std::nullopt;
        return to_handle(window_);
    }
    // Records the call instead of loading anything. The lock is needed because the test polls the
    // list while a navigation may still be arriving.
    std::expected<void, ShellError> navigate_tab(std::string_view tab, std::string_view url) override {
        std::lock_guard lock(mutex);
        navigated.emplace_back(tab, url);
        return {};
    }
    void relayout_app_surface(std::string_view) override {}

    // Guards navigated; hold it for reads as well as writes.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> navigated;

private:
    // Borrowed from the fixture, which resets the window system after replacing these services.
    ws::Hwnd window_;
};

class ShellWindowsHostAddressBar : public ovapp::test::RunningAppFixture {
protected:
    void SetUp() override {
        // The base comes first, because start_app below relies on the running platform it sets up.
        RunningAppFixture::SetUp();
        host = fresh_test_window(true);
        ASSERT_NE(host, ws::Hwnd::Null);
        ASSERT_TRUE(start_app("app.home"));
        // The same app id as the one click_address_bar dispatches for; the click is meant to be
        // the home control app's.
        chrome::set_home_control_app_id("app.home");
        services = std::make_shared<AddressBarServices>(host);
        ASSERT_TRUE(install_as_shell_services(services));
        // This id has to match the entry from list_browser_tabs, from which the editor gets its
        // address.
        shell::runtime::set_presented_browser_tab("tab-1");
    }
    // Undoes SetUp before the base goes: first the presented tab, then the services that hold the
    // window handle, and the windows themselves after that.
    void TearDown() override {
        shell::runtime::set_presented_browser_tab(std::nullopt);
        shell::runtime::testing::install_not_there_shell_services();
        chrome::set_home_control_app_id(std::nullopt);
        ws::reset_for_tests();
        RunningAppFixture::TearDown();
    }
    // Sends the click as the home control app would and then empties the thread's queue, so work
    // posted by the click is done before the caller looks for an editor.
    void click_address_bar() {
        ChromeEvent click;
        click.name = "browser.address-bar";
        shell::runtime::dispatch_chrome_event("app.home", std::move(click));
        pump_test_thread();
    }

    OwnWindowHost own_windows_;
    ws::Hwnd host = ws::Hwnd::Null;
    std::shared_ptr<AddressBarServices> services;
};

TEST_F(ShellWindowsHostAddressBar, TheEditorOpensOverThePaintedBarAndItsTextNavigatesTheTab) {
    click_address_bar();
    EXPECT_FALSE(shell::runtime::inline_editor_for(host)) << "no address bar painted yet";

    // Too narrow or too low for anything inside the 12-pixel insets: nothing.
    for (const ws::Rect bar : {ws::Rect{100, 40, 124, 72}, ws::Rect{100, 40, 500, 40}}) {
        // The first bar is 24 wide, which the two 12-pixel insets use up entirely; the second has
        // top and bottom both at 40 and so no height.
        chrome::set_address_rect(host, bar);
        click_address_bar();
        EXPECT_FALSE(shell::runtime::inline_editor_for(host));
    }

    // 400 wide and 32 high, enough for an editor inside the insets.
    chrome::set_address_rect(host, ws::Rect{100, 40, 500, 72});
    click_address_bar();
    const auto editor = shell::runtime::inline_editor_for(host);
    ASSERT_TRUE(editor);
    // Across, 100 + 12 = 112 and 500 - 12 = 488. Down, the 32-pixel bar leaves (32 - 16) / 2 = 8
    // above the text, so it runs from 48 to 64.
    EXPECT_EQ(editor->rect, (ws::Rect{112, 48, 488, 64})) << "16 high, centred, 12 in from either end";
    EXPECT_EQ(ws::window_text(editor->control), "https://news.example/today");
    ASSERT_TRUE(ws::set_window_text(editor->control, " example.org/read "));
    ws::inject_key({ws::VK_RETURN, true, 0});
    pump_test_thread();
    EXPECT_FALSE(shell::runtime::inline_editor_for(host)) << "committed once";
    // The editor is gone once the messages are handled, but the navigation may come later. The
    // lock is taken afresh on each attempt, so that navigate_tab can get in between them.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(services->mutex);
        return !services->navigated.empty();
    }));
    std::lock_guard lock(services->mutex);
    EXPECT_EQ(services->navigated,
              (std::vector<std::pair<std::string, std::string>>{{"tab-1", "https://example.org/read"}}));
}

TEST(ShellWindowsHostEdges, APanelsEdgeReachesItsPresentedRecordsOnly) {
    HostShellWindows windows;
    PresentedSurface web;
    web.webtag = "app.side:pages/a";
    web.edge = 1;
    write_presented_surface("side.web", web);
    // A copy that differs from the first record in its tag and the overlay mark, so a different
    // flag_c below can come only from the overlay.
    PresentedSurface over = web;
    over.webtag = "app.over:pages/a";
    over.overlay = true;
    write_presented_surface("side.over", over);
    PresentedNativeSurface native;
    native.label = "Terminal";
    native.edge = 1;
    write_presented_native_surface("side.native", native);
    struct Case {
        std::uint8_t edge;
        bool web_top_or_bottom;
        bool native_top_or_bottom;
    };
    // The order makes flag_c go on, off, on, off, which shows that it is cleared as well as set.
    // Ending on edge 1 puts the records back where they began, ready for the override check.
    for (const auto& c : {Case{2, true, true}, Case{0, false, false}, Case{3, true, true}, Case{1, false, false}}) {
        SCOPED_TRACE(int(c.edge));
        // "side.none" has no record and must still have none after the calls; the other three
        // cover both registries.
        for (const auto* key : {"side.web", "side.over", "side.native", "side.none"})
            windows.update_aside_panel_edge(key, c.edge);
        const auto web_now = presented_surface("side.web");
        const auto over_now = presented_surface("side.over");
        const auto native_now = presented_native_surface("side.native");
        // The records are optionals, so their presence is asserted before they are read.
        ASSERT_TRUE(web_now && over_now && native_now);
        EXPECT_EQ(web_now->edge, c.edge);
        EXPECT_EQ(web_now->flag_c, c.web_top_or_bottom);
        EXPECT_EQ(over_now->edge, c.edge);
        EXPECT_FALSE(over_now->flag_c) << "an overlay never takes a top or bottom band";
        EXPECT_EQ(native_now->edge, c.edge);
        EXPECT_EQ(native_now->flag_c, c.native_top_or_bottom);
        EXPECT_EQ(web_now->webtag, "app.side:pages/a") << "the rest of the record stays";
    }
    EXPECT_FALSE(presented_surface("side.none") || presented_native_surface("side.none")) << "no record is made";

    // The runtime's edge override goes the same way.
    ASSERT_TRUE(install_as_shell_services(std::make_shared<HostShellServices>()));
    // Goes through the installed services rather than calling the host directly, so this covers
    // the path from the runtime to the presented record.
    shell::runtime::set_panel_edge_override("side.web", 3);
    EXPECT_EQ(presented_surface("side.web")->edge, 3);
    EXPECT_TRUE(presented_surface("side.web")->flag_c);
    // Clearing the override is not a no-op: the record moves from edge 3 back to edge 1.
    shell::runtime::set_panel_edge_override("side.web", shell::runtime::kNoPanelEdge);
    EXPECT_EQ(presented_surface("side.web")->edge, 1) << "back to the right edge";
    shell::runtime::testing::install_not_there_shell_services();

    // These registries outlive the test, so its records are removed by key.
    for (const auto* key : {"side.web", "side.over"}) forget_presented_surface(key);
    forget_presented_native_surface("side.native");
}

// Records what it is asked to close; fails while `refuse` is set.
class ClosingSurfaceHost final : public ovapp::test::AcceptingSurfaceHost {
public:
    // The call is recorded before the refusal is considered, so a refused close shows up in the
    // list too.
    std::expected<void, platform::PlatformError> close_surface_windows_for(const std::string& app_id,
                                                                           std::uint64_t session_id) override {
        closed.emplace_back(app_id, session_id);
        if (refuse) return std::unexpected(platform::PlatformError::platform("window thread gone"));
        return {};
    }
    std::vector<std::pair<std::string, std::uint64_t>> closed;
    bool refuse = false;
};

class ShellWindowsHostApps : public ovapp::test::RunningAppFixture {};

TEST_F(ShellWindowsHostApps, AnAppsSurfaceWindowsCloseForItsCurrentSession) {
    const auto app = start_app("app.panel");
    ASSERT_TRUE(app);
    auto surfaces = std::make_shared<ClosingSurfaceHost>();
    ovapp::install_surface_host(surfaces);
    HostShellWindows windows;

    EXPECT_TRUE(windows.close_surface_windows_for("app.panel"));
    // The caller names only the app; the session id is looked up by the host and has to be that of
    // the running instance.
    EXPECT_EQ(surfaces->closed, (std::vector<std::pair<std::string, std::uint64_t>>{{"app.panel", app->session_id()}}));

    surfaces->refuse = true;
    // The surface host's failure is handed on as a shell failure with the platform error's full
    // text, including the "Platform error: " prefix.
    EXPECT_EQ(windows.close_surface_windows_for("app.panel"),
              std::unexpected(ShellError::failed("Platform error: window thread gone")));

    // Two calls are recorded by now, so the list is emptied to let the last check speak for the
    // unknown app alone. The surface host still refuses, yet the answer is not_running: the app is
    // looked up before the surface host is asked.
    surfaces->closed.clear();
    EXPECT_EQ(windows.close_surface_windows_for("app.gone"),
              std::unexpected(ShellError::not_running("app.gone")));
    EXPECT_TRUE(surfaces->closed.empty()) << "no session to close for";
}

TEST(ShellWindowsHostShow, AHiddenOrMinimisedWindowComesBackOnItsThread) {
    // Created hidden, so the first half shows a window that was not visible and the second
    // restores one that was minimised.
    const auto window = fresh_test_window(false);
    ASSERT_NE(window, ws::Hwnd::Null);
    HostShellWindows windows;
    ASSERT_FALSE(ws::is_window_visible(window));
    windows.show_host_window(to_handle(window));
    EXPECT_FALSE(ws::is_window_visible(window)) << "posted, not done on the spot";
    pump_test_thread();
    EXPECT_TRUE(ws::is_window_visible(window));

    // Minimising is a different state from hidden, so both are checked after the second call: the
    // window must no longer be iconic and must be visible.
    ws::show_window(window, ws::SW_MINIMIZE);
    ASSERT_TRUE(ws::is_iconic(window));
    windows.show_host_window(to_handle(window));
    pump_test_thread();
    EXPECT_FALSE(ws::is_iconic(window));
    EXPECT_TRUE(ws::is_window_visible(window));
    ws::reset_for_tests();
}

TEST(ShellWindowsHostSurfaceLayer, SidePanelPagesAreKeptWhileWithdrawnAndAsidesLeaveThePanel) {
    const ovapp::MiniApps mini_apps;  // its own panels and surface records
    HostShellWindows windows;
    windows.register_aside_panel_page("app.none", "pages/a", "None");
    EXPECT_FALSE(ovapp::find_panel_entry("app.none")) << "an app that does not run has no page to show";
    EXPECT_FALSE(windows.withdraw_aside_panel_page("app.none"));

    // Recorded directly, because registering a page needs a running app, as the lines above show.
    ovapp::record_panel_entry("app.side", {"app.side:pages/a#p#2", "Side"});
    EXPECT_TRUE(windows.withdraw_aside_panel_page("app.side"));
    EXPECT_FALSE(ovapp::find_panel_entry("app.side"));
    // The withdrawn entry has to come back whole, with the same tag and title, and not be built
    // anew from the app id.
    windows.restore_aside_panel_page("app.side");
    EXPECT_EQ(ovapp::find_panel_entry("app.side"), (ovapp::PanelEntry{"app.side:pages/a#p#2", "Side"}));
    EXPECT_FALSE(windows.withdraw_aside_panel_page("app.other"));

    EXPECT_FALSE(windows.forget_surface_browser_panel("aside.tab")) << "no record";
    ovapp::SurfaceWindowRecord record;
    record.webtag = "app.orvane.browser:/tabs/t1#1";
    record.role = ovapp::SurfaceWindowRole::Aside;
    record.web = true;
    // With a record under this key the call that answered false above now answers true.
    ovapp::insert_surface_window_record("aside.tab", record);
    EXPECT_TRUE(windows.forget_surface_browser_panel("aside.tab"));

    {
        // The block ends before the host is called, so the lock is released by then;
        // remove_aside_surface has to work on this same state.
        auto state = ovapp::lock_aside_panel_state();
        // The surface to be removed is both the current one and in the middle, so its removal has
        // to keep the others in order and choose a successor.
        state->owners = {"aside.a", "aside.tab", "aside.b"};
        state->current = "aside.tab";
    }
    windows.remove_aside_surface("aside.tab");
    {
        auto state = ovapp::lock_aside_panel_state();
        EXPECT_EQ(state->owners, (std::vector<std::string>{"aside.a", "aside.b"}));
        EXPECT_EQ(state->current, "aside.b") << "the last remaining owner takes over";
    }
    // Called with no expectation on its result; the test checks just that it returns in this
    // state.
    windows.sync_aside_panel();
}

}  // namespace
}  // namespace orvane::windows
