#pragma once
// A host window at (100, 50), 800 × 600, on a manual clock, whose procedure
// hands its messages to the peek's host share, the keyboard shortcuts and the
// chrome's pointer handling as the window host does; the chrome panel
// operations installed, an owner key, a sidebar model of the test's choice,
// and a handler that keeps the chrome events it is sent. Pointer input is
// injected at client points.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <ostrel/winsys/testing/winsys_fixture.h>

#include <orvane/windows/contract_registries.h>

#include "chrome_ui/chrome_input.h"
#include "chrome_ui/chrome_panel_hooks.h"
#include "host/host_window.h"
#include "orvane/windows/chrome/chrome_frame.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/window_layout.h"
#include "host/shortcuts.h"
#include "chrome_ui/sidebar_peek_window.h"
#include "chrome_ui/drag_ghost.h"
#include "own_window_host.h"

namespace orvane::windows {

class ChromeHostWindowTest : public ostrel::winsys::testing::WinsysTest {
protected:
    explicit ChromeHostWindowTest(std::string owner) : owner_key(std::move(owner)) {}

    void SetUp() override {
        namespace ws = ostrel::winsys;
        WinsysTest::SetUp();
        dpi_ = chrome::enter_dpi(96);
        previous_ops_ = installed_chrome_panel_ops();
        install_chrome_panel_ops(std::make_shared<chrome::PanelOps>());
        install_chrome_input_hooks(with_panel_ops_hit_test({}));
        host = make_window(ws::Rect::from_xywh(100, 50, 800, 600), ws::WS_POPUP | ws::WS_VISIBLE, ws::Hwnd::Null, 0,
                           [](ws::Hwnd h, std::uint32_t msg, ws::WParam w, ws::LParam l) -> std::optional<ws::LResult> {
                               if (auto r = sidebar_peek_host_message(h, msg, w, l)) return *r;
                               if (msg == ws::WM_KEYDOWN || msg == ws::WM_SYSKEYDOWN || msg == ws::WM_CHAR ||
                                   msg == ws::WM_SYSCHAR)
                                   return host_key_message(host_window_of(h), msg, w, l);
                               return chrome_pointer_message(host_window_of(h), msg, w, l);
                           });
        register_window_owner_key(to_handle(host), owner_key);
        register_chrome_event_handler(owner_key, [this](ChromeEvent e) { events.push_back(std::move(e)); });
    }
    void TearDown() override {
        close_sidebar_peek(host);
        destroy_drag_ghost();
        install_chrome_input_hooks({});
        install_chrome_panel_ops(previous_ops_);
        remove_host_window_key(owner_key);
        chrome::restore_dpi_override(dpi_);
        WinsysTest::TearDown();
    }

    // An enabled side sidebar (group "g1") with `rows` rows.
    static chrome::SidebarModel side_sidebar(std::uint8_t edge, std::int32_t extent, bool collapsed, int rows) {
        chrome::SidebarModel s;
        s.enabled = true;
        s.edge = edge;
        s.collapsed = collapsed;
        s.group_id = "g1";
        s.main_tab_id = "ovapp:main";
        s.extent = extent;
        for (int i = 0; i < rows; ++i) s.rows.push_back(chrome::SidebarRow{"tab-" + std::to_string(i)});
        return s;
    }
    void use_sidebar(chrome::SidebarModel s) {
        chrome::ChromeModel m;
        m.full_chrome = true;
        m.sidebar = std::move(s);
        model = m;
        register_surface_state_object(owner_key, std::make_shared<chrome::ChromeModel>(std::move(m)));
    }
    // The sidebar the chrome lays out for the model, client pixels.
    ostrel::winsys::Rect sidebar_rect() const {
        return chrome::chrome_layout(ostrel::winsys::client_rect(host), model).sidebar.value_or(ostrel::winsys::Rect{});
    }
    void pointer(ostrel::winsys::PointerInput::Kind kind, ostrel::winsys::PointerButton button,
                 ostrel::winsys::Point client) {
        ostrel::winsys::inject_pointer({kind, button, ostrel::winsys::client_to_screen(host, client)});
        ostrel::winsys::pump_pending();
    }

    std::string owner_key;
    ostrel::winsys::Hwnd host = ostrel::winsys::Hwnd::Null;
    chrome::ChromeModel model;
    std::vector<ChromeEvent> events;

private:
    OwnWindowHost own_windows_;
    chrome::DpiOverride dpi_;
    std::shared_ptr<const ChromePanelOps> previous_ops_;
};

}  // namespace orvane::windows
