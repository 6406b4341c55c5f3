// The window host's shortcut actions: Escape closing a real chrome popup,
// the primary-surface kind toggle on a surface graph, the home overlay web
// views and the steps that need a home control mini-app.
#include "shortcut_actions.h"

#include <gtest/gtest.h>

#include "chrome_popup_fixture.h"
#include "orvane/ovapp/session/surface_graph.h"
#include "orvane/ovapp/session/surface_state.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/contract_registries.h"
#include "shortcuts.h"
#include "surface_registries.h"
#include "tabbar_popup.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

class SaEscapeTest : public ChromePopupWindowTest {
protected:
    void SetUp() override {
        ChromePopupWindowTest::SetUp();
        ShortcutActions actions;
        add_window_host_shortcuts(actions);
        install_shortcut_actions(std::move(actions));
    }
    void TearDown() override {
        install_shortcut_actions({});
        close_chrome_popup(window);
        ChromePopupWindowTest::TearDown();
    }
    void open_label_popup() {
        const ws::Point at = screen(40, 40);
        open_tabbar_popup(window, ws::Rect::from_xywh(at.x, at.y, 120, 24), ws::Rect::from_xywh(at.x - 30, at.y, 28, 28),
                          chrome::TabbarPopupLabel{"Alpha"}, false);
    }
};

TEST_F(SaEscapeTest, EscapeClosesTheOpenTabBarPopup) {
    open_label_popup();
    const auto open = tabbar_popup_of(window);
    ASSERT_TRUE(open && ws::is_window(open->popup));
    EXPECT_TRUE(has_chrome_popup(window));

    EXPECT_EQ(host_key_message(window, ws::WM_KEYDOWN, ws::VK_ESCAPE, 1), 0);
    EXPECT_FALSE(has_chrome_popup(window));
    EXPECT_FALSE(tabbar_popup_of(window));
    EXPECT_FALSE(ws::is_window(open->popup)) << "the popup window is destroyed";
    // Nothing left to close: Escape goes on (no home control mini-app).
    EXPECT_FALSE(has_chrome_popup(window));
}

TEST_F(SaEscapeTest, WebViewEscapeIsConsumedOnlyWithAPopupOrAHomeOverlay) {
    register_window_for_key("sa-tag", to_handle(window));
    EXPECT_FALSE(handle_webview_accelerator("sa-tag", ws::VK_ESCAPE)) << "nothing to close";
    open_label_popup();
    EXPECT_TRUE(handle_webview_accelerator("sa-tag", ws::VK_ESCAPE));
    EXPECT_TRUE(has_chrome_popup(window)) << "not closed inside the web view's event";
    ws::pump_pending();
    EXPECT_FALSE(has_chrome_popup(window)) << "closing was posted to the window";
}

TEST(SaHomeOverlay, OverlayWebViewInTheContractSet) {
    write_presented_surface("ov.aside-panel", PresentedSurface{.webtag = "sa-a", .overlay = true});
    write_presented_surface("sa.plain", PresentedSurface{.webtag = "sa-b", .overlay = true});
    set_aside_panel_present(true);
    EXPECT_TRUE(is_home_overlay_webview("sa-a"));
    EXPECT_FALSE(is_home_overlay_webview("sa-b")) << "its id is not in the set";
    EXPECT_FALSE(is_home_overlay_webview("sa-c"));
    write_presented_surface("ov.aside-panel", PresentedSurface{.webtag = "sa-a", .overlay = false});
    EXPECT_FALSE(is_home_overlay_webview("sa-a")) << "not an overlay";
    write_presented_surface("ov.aside-panel", PresentedSurface{.webtag = "sa-a", .overlay = true});
    set_aside_panel_present(false);
    EXPECT_FALSE(is_home_overlay_webview("sa-a"));
    forget_presented_surface("ov.aside-panel");
    forget_presented_surface("sa.plain");
}

ovapp::SurfaceNode sa_node(std::string id, std::uint8_t kind) {
    ovapp::SurfaceNode node;
    node.id = std::move(id);
    node.content.kind = kind;
    node.content.app_id = "app.sa";
    return node;
}

TEST(SaPrimaryToggle, HidesTheShownContentKindAndShowsItAgain) {
    using ovapp::WindowSizeClass;
    ovapp::SurfaceGraph empty;
    EXPECT_FALSE(toggle_primary_content_kind(empty, WindowSizeClass::Medium));
    EXPECT_TRUE(empty.suppressed_layers.empty()) << "no surface with a role: nothing changes";

    ovapp::SurfaceGraph graph;
    graph.nodes.push_back(sa_node("main", ovapp::kContentOvappPage));
    graph.current_main = "main";
    graph.focused = "main";
    ASSERT_TRUE(toggle_primary_content_kind(graph, WindowSizeClass::Medium));
    EXPECT_EQ(graph.suppressed_layers, (std::set<std::uint8_t>{ovapp::kLayerContent}));
    EXPECT_FALSE(graph.focused) << "hiding the kind releases its focus";
    ASSERT_TRUE(toggle_primary_content_kind(graph, WindowSizeClass::Medium));
    EXPECT_TRUE(graph.suppressed_layers.empty()) << "a second press shows it again";

    // A window showing only native content: the mini-app kind stays shown.
    ovapp::SurfaceGraph native;
    native.nodes.push_back(sa_node("panel", ovapp::kContentNative));
    native.current_main = "panel";
    ASSERT_TRUE(toggle_primary_content_kind(native, WindowSizeClass::Medium));
    EXPECT_TRUE(native.suppressed_layers.empty());
}

TEST(SaPrimaryToggle, WithoutAHomeControlAppNothingHappens) {
    const auto before = chrome::home_control_app_id();
    chrome::set_home_control_app_id(std::nullopt);
    EXPECT_FALSE(toggle_home_primary_surface());
    EXPECT_FALSE(clear_home_surface_focus());
    chrome::set_home_control_app_id("app.sa.not-running");
    EXPECT_FALSE(toggle_home_primary_surface());
    EXPECT_FALSE(clear_home_surface_focus());
    chrome::set_home_control_app_id(before);
}

TEST(SaFocusedPanel, NoFocusedPanelConsumesNothing) {
    EXPECT_FALSE(forward_to_focused_panel(ws::WM_KEYDOWN, ws::VK_ESCAPE));
    EXPECT_FALSE(forward_to_focused_panel(ws::WM_CHAR, 27));
}

}  // namespace
}  // namespace orvane::windows
