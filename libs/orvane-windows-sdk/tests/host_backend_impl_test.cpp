// The host backend's own operations on the registries and windows (the
// presenting flows it hands on are tested with them).
#include "start/host_backend_impl.h"

#include "host/group_registry.h"
#include "host_webview_fixture.h"
#include "host/host_window.h"
#include "host/surface_registries.h"
#include "host/visibility_worker.h"

#include <ostrel/winsys/testing/winsys_fixture.h>

#include <orvane/windows/contract_registries.h>

#include "orvane/windows/chrome/focus.h"
#include "orvane/windows/chrome/native_panel_items.h"

#include <gtest/gtest.h>

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using ws::testing::WinsysTest;

class HostBackendImplTest : public WinsysTest {
protected:
    // A host window registered for `key` and made the current group's window.
    ws::Hwnd current_host_window(const std::string& key) {
        if (!ws::class_registered(kHostWindowClass)) {
            EXPECT_TRUE(ws::register_class({std::string(kHostWindowClass), 0, &ws::def_window_proc, std::nullopt,
                                            ws::CursorId::Arrow}));
        }
        ws::CreateParams p;
        p.class_name = std::string(kHostWindowClass);
        p.style = ws::WS_POPUP | ws::WS_VISIBLE;
        p.x = 0, p.y = 0, p.width = 800, p.height = 600;
        auto h = ws::create_window(p);
        EXPECT_TRUE(h);
        register_window_for_key(key, to_handle(*h));
        register_window_owner_key(to_handle(*h), key);
        set_current_group_key(key);
        ws::validate_rect(*h, std::nullopt);
        return *h;
    }

    WindowsHostBackendImpl backend;
};

TEST_F(HostBackendImplTest, AnswersWithoutACurrentHostWindow) {
    EXPECT_FALSE(backend.group_main_preferred());
    EXPECT_EQ(backend.main_window_owner_key(), std::nullopt);
    EXPECT_TRUE(backend.restore_main_group());
    EXPECT_FALSE(backend.repaint_chrome_item("ov.aside-panel"));
    EXPECT_FALSE(backend.repaint_surface_header("ov.aside-panel"));
    EXPECT_EQ(backend.current_surface_screen_geometry(), std::nullopt);
    EXPECT_EQ(backend.surface_geometry("app.x:p"), std::nullopt);
    backend.focus_surface_webview("app.x:p");  // no window: nothing happens, nothing is reported
    backend.focus_main_window_webview();
    EXPECT_FALSE(backend.relayout_window(std::nullopt));
    EXPECT_FALSE(backend.relayout_window(WindowHandle::Null));
    EXPECT_FALSE(backend.hide_tray_popup());

    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    EXPECT_FALSE(backend.post_to_window_thread(WindowHandle::Null, [held = std::move(held)] {}));
    EXPECT_TRUE(watch.expired()) << "the refused task is released unrun";
}

TEST_F(HostBackendImplTest, OwnerKeyAndGeometryOfTheCurrentHostWindow) {
    const ws::Hwnd h = current_host_window("app.home:pages/index");
    EXPECT_FALSE(backend.group_main_preferred());
    EXPECT_EQ(backend.main_window_owner_key(), "app.home:pages/index");
    const auto geometry = backend.surface_geometry("app.home:pages/index");
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->window, to_handle(h));
    EXPECT_EQ(geometry->scale, 1.0);
    EXPECT_GE(geometry->width, 0);
    const auto screen = backend.current_surface_screen_geometry();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->dpi, 96u);
    EXPECT_EQ(screen->width, geometry->width);
}

TEST_F(HostBackendImplTest, NativeSurfacesOpenAndClose) {
    current_host_window("app.home:pages/index");
    ASSERT_TRUE(backend.register_native_surface("ov.terminal", "Terminal", "ready", 2));
    EXPECT_TRUE(backend.is_surface_open("ov.terminal"));
    const auto native = presented_native_surface("ov.terminal");
    ASSERT_TRUE(native);
    EXPECT_EQ(native->label, "Terminal");
    EXPECT_EQ(native->message, "ready");
    EXPECT_TRUE(native->flag_c) << "kind 2 and above";
    EXPECT_EQ(native->edge, 2);

    ASSERT_TRUE(backend.set_native_surface_text("ov.terminal", "busy"));
    EXPECT_EQ(presented_native_surface("ov.terminal")->message, "busy");
    EXPECT_TRUE(backend.set_surface_keeps_below_visible("ov.terminal", true));
    EXPECT_TRUE(presented_native_surface("ov.terminal")->overlay) << "a native surface keeps below through `overlay`";

    ASSERT_TRUE(backend.close_surface("ov.terminal"));
    EXPECT_FALSE(backend.is_surface_open("ov.terminal"));
    EXPECT_TRUE(backend.close_surface("ov.never-open")) << "closing what is not open still succeeds";
}

TEST_F(HostBackendImplTest, ForgettingAPlacementDropsItsRecords) {
    write_presented_surface("ov.aside-panel", {"app.x:pages/a", "A", 0, 0, false, true, false, 2});
    attach_surface_key("ov.aside-panel");
    chrome::remember_keyboard_focus_key("ov.aside-panel");
    ASSERT_TRUE(backend.set_native_panel_items("ov.aside-panel", {{"one", 1, 0}}));
    EXPECT_TRUE(backend.set_surface_keeps_below_visible("ov.aside-panel", true));
    EXPECT_TRUE(presented_surface("ov.aside-panel")->keeps_below_visible);

    EXPECT_TRUE(backend.forget_surface_placement("app.x:pages/a"));
    EXPECT_EQ(presented_surface("ov.aside-panel"), std::nullopt);
    EXPECT_FALSE(backend.is_surface_open("ov.aside-panel"));
    EXPECT_EQ(chrome::native_panel_items("ov.aside-panel"), std::nullopt);
    EXPECT_FALSE(backend.forget_surface_placement("app.x:pages/a")) << "nothing left to forget";
    EXPECT_FALSE(backend.set_surface_keeps_below_visible("ov.unknown", true));
}

TEST_F(HostBackendImplTest, RepaintingAnUnknownItemRepaintsTheWholeWindow) {
    const ws::Hwnd h = current_host_window("app.home:pages/index");
    EXPECT_TRUE(backend.repaint_chrome_item("no-such-item"));
    EXPECT_EQ(ws::update_rect(h), ws::client_rect(h));

    ws::validate_rect(h, std::nullopt);
    EXPECT_TRUE(backend.repaint_surface_header("no-such-item"));
    EXPECT_EQ(ws::update_rect(h), ws::client_rect(h));
}

TEST_F(HostBackendImplTest, TheShellsRecordedEdgeElseEdgeOne) {
    EXPECT_EQ(surface_edge_for("ov.nobody-declared-this"), 1);
    set_panel_edge_override("ov.nobody-declared-this", 0);
    EXPECT_EQ(surface_edge_for("ov.nobody-declared-this"), 0) << "the shell's record comes first";
    set_panel_edge_override("ov.nobody-declared-this", kNoEdge);
    EXPECT_EQ(surface_edge_for("ov.nobody-declared-this"), 1) << "the record is gone";
}

TEST_F(HostBackendImplTest, PresentingWithoutALiveWebViewFailsAndOpensNothing) {
    current_host_window("app.home:pages/index");
    const auto not_found = WebViewError::web_view("WebView handler not found for app.gone:p");
    EXPECT_EQ(backend.present_declared_surface("app.gone:p", "Gone", "ov.gone").error(), not_found);
    EXPECT_EQ(backend.present_surface_with_edge("app.gone:p", "Gone", "ov.gone", 2, 300, 0).error(), not_found);
    EXPECT_EQ(backend.present_aside_surface("app.gone:p", "Gone", "ov.gone", 1).error(), not_found);
    EXPECT_EQ(backend.present_in_host_window("app.gone:p", "Gone", true).error(), not_found);
    EXPECT_FALSE(backend.is_surface_open("ov.gone"));
}

TEST_F(HostBackendImplTest, AContentResizeToNothingIsRefused) {
    EXPECT_EQ(backend.resize_surface_content("app.x:p", 0, 10).error(),
              WebViewError::web_view("invalid window content size 0x10"));
}

// Presenting through the backend with live web views (the recording engine)
// in host windows of the window host.
class HostBackendPresentTest : public HostWebViewTest {
protected:
    WindowsHostBackendImpl backend;
};

TEST_F(HostBackendPresentTest, ADeclaredSurfaceIsOpenUntilItIsClosed) {
    const auto main = webview::testing::unique_webtag("main");
    const auto side = webview::testing::unique_webtag("side");
    ASSERT_TRUE(open(main) && open(side));
    // A wide current host window: the surface goes beside the main, no cover.
    const ws::Hwnd host = to_hwnd(views[0]->host_window());
    ASSERT_TRUE(webview::testing::on_ui([&] {
        return ws::set_window_pos(host, ws::Hwnd::Null, 0, 0, 1200, 800,
                                  ws::SWP_NOMOVE | ws::SWP_NOZORDER | ws::SWP_NOACTIVATE)
            .has_value();
    }));
    set_current_group_key(main);

    ASSERT_TRUE(backend.present_declared_surface(side, "Side", "ov.declared-test"));
    EXPECT_TRUE(backend.is_surface_open("ov.declared-test"));
    const auto record = presented_surface("ov.declared-test");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->webtag, side);
    EXPECT_EQ(record->edge, 1) << "declared by no one";
    EXPECT_EQ(backend.surface_geometry(side)->window, to_handle(host)) << "placed in the current host window";

    ASSERT_TRUE(backend.close_surface("ov.declared-test"));
    EXPECT_FALSE(backend.is_surface_open("ov.declared-test"));
    EXPECT_TRUE(backend.forget_surface_placement(side));
    set_current_group_key(std::nullopt);
}

TEST_F(HostBackendPresentTest, AGroupMainBecomesTheCurrentKeyOfItsWindow) {
    const auto tag = webview::testing::unique_webtag("group");
    ASSERT_TRUE(open(tag));
    ASSERT_TRUE(backend.present_group_main(tag));
    EXPECT_EQ(current_group_key(), tag);
    EXPECT_EQ(backend.main_window_owner_key(), tag);
    EXPECT_EQ(backend.present_group_main_for("app.none:x#1", "dropped").error(),
              WebViewError::web_view("WebView handler not found for app.none:x#1"));
    set_current_group_key(std::nullopt);
}

}  // namespace
}  // namespace orvane::windows
