// The window host's shortcut actions: reopening a closed browser tab, Escape
// closing a real shell notice and chrome popup, keys reaching the focused
// native panel, the primary-surface kind toggle on a surface graph, the home
// overlay web views and the steps that need a home control mini-app.
#include "chrome_ui/shortcut_actions.h"

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <chrono>
#include <functional>
#include <thread>

#include "chrome_popup_fixture.h"
#include "orvane/browser/browser_app.h"
#include "orvane/browser/tabs.h"
#include "orvane/browser/testing/tab_webview_world.h"
#include "orvane/browser/testing/test_browser.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/session/ovapps.h"
#include "orvane/ovapp/testing/running_app_fixture.h"
#include "orvane/windows/chrome/focus.h"
#include "orvane/ovapp/session/surface_graph.h"
#include "orvane/ovapp/session/surface_state.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/contract_registries.h"
#include "chrome_ui/shell_notice.h"
#include "host/shortcuts.h"
#include "host/surface_registries.h"
#include "chrome_ui/tabbar_popup.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
// The reopen runs on a thread of its own.
using ostrel::testing::eventually;

// Puts the window host's own shortcut actions in place around a chrome popup window, so the key
// messages in these tests take the host's real route.
class SaEscapeTest : public ChromePopupWindowTest {
protected:
    void SetUp() override {
        ChromePopupWindowTest::SetUp();
        ShortcutActions actions;
        add_window_host_shortcuts(actions);
        install_shortcut_actions(std::move(actions));
    }
    void TearDown() override {
        // An empty set replaces the host's actions, which are installed process-wide.
        install_shortcut_actions({});
        // Closes a popup that a test left open while its window still exists; the base fixture
        // tears down after this.
        close_chrome_popup(window);
        ChromePopupWindowTest::TearDown();
    }
    void open_label_popup() {
        // Both rectangles are in screen coordinates. The second starts 30 to the left of the first
        // and is 28 wide, so a gap of 2 remains between them.
        const ws::Point at = screen(40, 40);
        open_tabbar_popup(window, ws::Rect::from_xywh(at.x, at.y, 120, 24), ws::Rect::from_xywh(at.x - 30, at.y, 28, 28),
                          chrome::TabbarPopupLabel{"Alpha"}, false);
    }
};

TEST_F(SaEscapeTest, EscapeClosesTheOpenTabBarPopup) {
    open_label_popup();
    // Kept from before the key press: once the popup is closed its entry is gone, and the handle
    // could no longer be looked up to check that the window was destroyed.
    const auto open = tabbar_popup_of(window);
    ASSERT_TRUE(open && ws::is_window(open->popup));
    EXPECT_TRUE(has_chrome_popup(window));

    EXPECT_EQ(host_key_message(host_window_of(window), ws::WM_KEYDOWN, ws::VK_ESCAPE, 1), 0);
    EXPECT_FALSE(has_chrome_popup(window));
    EXPECT_FALSE(tabbar_popup_of(window));
    EXPECT_FALSE(ws::is_window(open->popup)) << "the popup window is destroyed";
    // Nothing left to close: Escape goes on (no home control mini-app).
    EXPECT_FALSE(has_chrome_popup(window));
}

TEST_F(SaEscapeTest, EscapeClosesTheShellNoticeBeforeAPopup) {
    show_shell_notice(to_handle(window), "Sidebar Pins", "The sidebar is full.");
    const auto notice = shell_notice_of(to_handle(window));
    ASSERT_TRUE(notice);
    // Opened while the notice is still up, so one Escape has two candidates and the order between
    // them becomes visible.
    open_label_popup();

    EXPECT_EQ(host_key_message(host_window_of(window), ws::WM_KEYDOWN, ws::VK_ESCAPE, 1), 0);
    EXPECT_FALSE(shell_notice_of(to_handle(window)));
    EXPECT_FALSE(ws::is_window(to_hwnd(*notice)));
    EXPECT_TRUE(has_chrome_popup(window)) << "one step per Escape";
    // Moves the clock by the notice's whole display time, so that a timer left running would be
    // due at the next pump.
    clock->advance(std::chrono::milliseconds(kShellNoticeMillis));
    ws::pump_pending();  // the stopped timer fires nothing

    // The popup is still open here, yet the answer is false: this step deals with the notice and
    // leaves chrome popups to a later one, which the next Escape reaches.
    EXPECT_FALSE(close_transient_overlay(window));
    EXPECT_EQ(host_key_message(host_window_of(window), ws::WM_KEYDOWN, ws::VK_ESCAPE, 1), 0);
    EXPECT_FALSE(has_chrome_popup(window));
}

// A native panel whose key handler keeps what it is given.
struct SaPanelKeys : SurfaceKeyHandler {
    // Stores the event before answering, so a test can inspect what arrived whatever the answer
    // is.
    bool handle_key(const KeyEvent& event) override {
        seen.push_back(event);
        return consume;
    }
    std::vector<KeyEvent> seen;
    bool consume = true;
};

// Adds a native panel that has the keyboard focus to the Escape setup. The presented record, the
// attached key, the handler and the remembered focus all go by the same key.
class SaFocusedPanelTest : public SaEscapeTest {
protected:
    static constexpr std::string_view kPanel = "sa.terminal";
    void SetUp() override {
        SaEscapeTest::SetUp();
        // Installs the sources that the chrome asks for the focused key; TearDown takes them out
        // again.
        install_host_keyboard_focus_sources();
        write_presented_native_surface(kPanel, PresentedNativeSurface{.label = "Terminal"});
        attach_surface_key(kPanel);
        register_surface_key_handler(kPanel, panel);
        // Remembering the key is not enough by itself: the focus counts only while the key is
        // attached, as the detach in the test below shows.
        chrome::remember_keyboard_focus_key(kPanel);
    }
    void TearDown() override {
        // Takes the registrations back in the opposite order to SetUp, since these registries are
        // shared by the tests in the process.
        chrome::forget_keyboard_focus_key(kPanel);
        register_surface_key_handler(kPanel, nullptr);
        detach_surface_key(kPanel);
        forget_presented_native_surface(kPanel);
        chrome::install_keyboard_focus_sources(nullptr);
        SaEscapeTest::TearDown();
    }
    // Shared with the handler registry, so the test can read the recorded events while the handler
    // is registered.
    std::shared_ptr<SaPanelKeys> panel = std::make_shared<SaPanelKeys>();
};

TEST_F(SaFocusedPanelTest, KeysReachTheFocusedPanelsHandler) {
    EXPECT_EQ(chrome::keyboard_focus_key(), std::string(kPanel));
    // A key press fills only the key code and a character message only the character: 'A' arrives
    // as no character with key 'A', and 'a' as the character with key 0.
    EXPECT_EQ(host_key_message(host_window_of(window), ws::WM_KEYDOWN, 'A', 0), 0);
    EXPECT_EQ(host_key_message(host_window_of(window), ws::WM_CHAR, 'a', 0), 0);
    // 0xD800 is half of a UTF-16 pair. The event still reaches the panel, so three are counted,
    // but it carries neither a character nor a key.
    EXPECT_EQ(host_key_message(host_window_of(window), ws::WM_CHAR, 0xD800, 0), 0);
    ASSERT_EQ(panel->seen.size(), 3u);
    EXPECT_EQ(panel->seen[0], (KeyEvent{std::nullopt, 'A'}));
    EXPECT_EQ(panel->seen[1], (KeyEvent{U'a', 0}));
    EXPECT_EQ(panel->seen[2], (KeyEvent{std::nullopt, 0})) << "a surrogate is no character";

    // Escape skips the popup while the panel has the focus and goes to it.
    open_label_popup();
    EXPECT_EQ(host_key_message(host_window_of(window), ws::WM_KEYDOWN, ws::VK_ESCAPE, 0), 0);
    EXPECT_TRUE(has_chrome_popup(window));
    EXPECT_EQ(panel->seen.back(), (KeyEvent{std::nullopt, ws::VK_ESCAPE}));

    // A detached panel has no focus: nothing is forwarded and Escape closes the popup.
    detach_surface_key(kPanel);
    EXPECT_FALSE(chrome::keyboard_focus_key());
    // Counted after the detach, so one comparison at the end covers both the Escape and the 'B'
    // that follow.
    const auto seen = panel->seen.size();
    EXPECT_EQ(host_key_message(host_window_of(window), ws::WM_KEYDOWN, ws::VK_ESCAPE, 0), 0);
    EXPECT_FALSE(has_chrome_popup(window));
    (void)host_key_message(host_window_of(window), ws::WM_KEYDOWN, 'B', 0);
    EXPECT_EQ(panel->seen.size(), seen);
}

TEST_F(SaEscapeTest, WebViewEscapeIsConsumedOnlyWithAPopupOrAHomeOverlay) {
    // The accelerator is given a web tag and not a window, so the tag has to be tied to the window
    // first.
    register_window_for_key("sa-tag", to_handle(window));
    EXPECT_FALSE(handle_webview_accelerator("sa-tag", ws::VK_ESCAPE)) << "nothing to close";
    open_label_popup();
    // Answers that the key is consumed while the popup still exists; the closing happens when the
    // window's queue is pumped.
    EXPECT_TRUE(handle_webview_accelerator("sa-tag", ws::VK_ESCAPE));
    EXPECT_TRUE(has_chrome_popup(window)) << "not closed inside the web view's event";
    ws::pump_pending();
    EXPECT_FALSE(has_chrome_popup(window)) << "closing was posted to the window";
}

// A web view counts when its surface id is in the set, its record is marked as an overlay and the
// aside panel is present. The test starts with all three true for "sa-a" and takes them away one
// at a time.
TEST(SaHomeOverlay, OverlayWebViewInTheContractSet) {
    write_presented_surface("ov.aside-panel", PresentedSurface{.webtag = "sa-a", .overlay = true});
    // Also an overlay and differing from the first record in id and tag, so its refusal is due to
    // the id.
    write_presented_surface("sa.plain", PresentedSurface{.webtag = "sa-b", .overlay = true});
    set_aside_panel_present(true);
    EXPECT_TRUE(is_home_overlay_webview("sa-a"));
    EXPECT_FALSE(is_home_overlay_webview("sa-b")) << "its id is not in the set";
    EXPECT_FALSE(is_home_overlay_webview("sa-c"));
    write_presented_surface("ov.aside-panel", PresentedSurface{.webtag = "sa-a", .overlay = false});
    EXPECT_FALSE(is_home_overlay_webview("sa-a")) << "not an overlay";
    // Puts the overlay mark back, so the next refusal can come only from the panel's presence.
    write_presented_surface("ov.aside-panel", PresentedSurface{.webtag = "sa-a", .overlay = true});
    set_aside_panel_present(false);
    EXPECT_FALSE(is_home_overlay_webview("sa-a"));
    forget_presented_surface("ov.aside-panel");
    forget_presented_surface("sa.plain");
}

// Sets the id and content and leaves the other fields at their defaults, which is enough for the
// toggle to find the main surface.
ovapp::SurfaceNode sa_node(std::string id, ovapp::SurfaceContent content) {
    ovapp::SurfaceNode node;
    node.id = std::move(id);
    node.content = std::move(content);
    return node;
}

TEST(SaPrimaryToggle, HidesTheShownContentKindAndShowsItAgain) {
    using ovapp::AsideLayer;
    // With no main surface there is no kind to pick; the toggle reports false and must leave the
    // graph untouched.
    ovapp::SurfaceGraph empty;
    EXPECT_FALSE(toggle_primary_content_kind(empty));
    EXPECT_TRUE(empty.collapsed_layers.empty()) << "no surface with a role: nothing changes";

    ovapp::SurfaceGraph graph;
    graph.nodes.push_back(sa_node("main", ovapp::SurfaceContent::ovapp("app.sa", "pages/index")));
    graph.current_main = "main";
    graph.focused = "main";
    // The main surface shows a mini-app page, so the first press collapses the Panel layer and the
    // second takes it out of the list again.
    ASSERT_TRUE(toggle_primary_content_kind(graph));
    EXPECT_EQ(graph.collapsed_layers, std::vector<AsideLayer>{AsideLayer::Panel});
    EXPECT_FALSE(graph.focused) << "hiding the kind releases its focus";
    ASSERT_TRUE(toggle_primary_content_kind(graph));
    EXPECT_TRUE(graph.collapsed_layers.empty()) << "a second press shows it again";

    // A window showing only native content: the mini-app kind stays shown.
    ovapp::SurfaceGraph native;
    native.nodes.push_back(sa_node("panel", ovapp::SurfaceContent::declared("panel")));
    native.current_main = "panel";
    // The toggle reports a change here too, but it must not show up as a collapsed layer, since
    // the main surface is declared content and not a mini-app page.
    ASSERT_TRUE(toggle_primary_content_kind(native));
    EXPECT_TRUE(native.collapsed_layers.empty());
}

TEST(SaPrimaryToggle, WithoutAHomeControlAppNothingHappens) {
    // The home control app id is process-wide. It is saved here and put back at the end, which is
    // reached even if an expectation fails.
    const auto before = chrome::home_control_app_id();
    chrome::set_home_control_app_id(std::nullopt);
    EXPECT_FALSE(toggle_home_primary_surface());
    EXPECT_FALSE(clear_home_surface_focus());
    // An id that is set but belongs to no running app has to be refused in the same way as no id
    // at all.
    chrome::set_home_control_app_id("app.sa.not-running");
    EXPECT_FALSE(toggle_home_primary_surface());
    EXPECT_FALSE(clear_home_surface_focus());
    chrome::set_home_control_app_id(before);
}

TEST(SaFocusedPanel, NoFocusedPanelConsumesNothing) {
    EXPECT_FALSE(forward_to_focused_panel(ws::WM_KEYDOWN, ws::VK_ESCAPE));
    // 27 is the Escape character, the character form of the key pressed in the line above.
    EXPECT_FALSE(forward_to_focused_panel(ws::WM_CHAR, 27));
}

class SaReopenTest : public ovapp::test::RunningAppFixture {
protected:
    // Before the other members: they may reach it until they are gone.
    browser::testing::TestBrowser browser_;
    void SetUp() override {
        RunningAppFixture::SetUp();
        // Needs the platform from the base fixture, so it comes after the base SetUp.
        browser::testing::install_tab_webview_world(platform_);
    }
    void TearDown() override {
        // The tabs' web views go while the platform they were installed on is still there.
        browser::testing::destroy_tab_webviews();
        RunningAppFixture::TearDown();
    }
};

TEST_F(SaReopenTest, CtrlShiftTReopensTheLastClosedTabOnAThreadOfItsOwn) {
    // Starts capturing before the first reopen, so the warning from the background thread cannot
    // be missed.
    log::testing::LogCapture capture;
    start_app(browser::kBrowserAppId);
    EXPECT_FALSE(reopen_closed_tab_in_background()) << "an empty list leaves the key alone";

    const auto tab = browser::open_tab("https://example.com/sa");
    ASSERT_TRUE(tab);
    ASSERT_TRUE(browser::close_tab(*tab, "user"));
    // True means that a reopen was started, not that it succeeded, so its effects are polled for
    // below.
    ASSERT_TRUE(reopen_closed_tab_in_background());
    EXPECT_TRUE(eventually([] { return browser::list_recently_closed_tabs().empty(); }));
    // The closed list can become empty before the new tab is selected, so the selection is awaited
    // separately and asserted before it is read.
    ASSERT_TRUE(eventually([] { return browser::selected_browser_tab().has_value(); }));
    // Reopening makes a new tab with its own id rather than bringing back the old one.
    EXPECT_NE(*browser::selected_browser_tab(), *tab);

    // Without the browser app the reopen fails, is logged and the tab stays remembered.
    ASSERT_TRUE(browser::close_tab(*browser::selected_browser_tab(), "user"));
    // Gone from the manager too, or the reopen would take it from there.
    ASSERT_TRUE(ovapp::remove_instance_entry(manager_->instances, browser::kBrowserAppId));
    // Still true although this reopen is bound to fail: the closed list is not empty, and the
    // failure comes up later on the other thread.
    ASSERT_TRUE(reopen_closed_tab_in_background());
    EXPECT_TRUE(capture.wait_until([](const log::LogRecord& r) {
        return r.level() == log::Level::Warn && r.message() == "reopen tab: builtin ovapp source not registered: app.orvane.browser not found";
    }));
    // Polled as well, because the remembered tab may be back in the list only after the warning
    // has been logged.
    EXPECT_TRUE(eventually([] { return browser::list_recently_closed_tabs().size() == 1; }));
}

}  // namespace
}  // namespace orvane::windows
