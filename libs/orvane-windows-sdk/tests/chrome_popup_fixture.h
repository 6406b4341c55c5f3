#pragma once
// A host window at (100, 50), 800 × 600, on a manual clock, with the chrome
// panel operations and the chrome's drag and popup hooks installed, an owner
// key, a chrome model of the test's choice and a handler that keeps the
// chrome events it is sent.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <ostrel/winsys/testing/winsys_fixture.h>

#include <orvane/windows/contract_registries.h>

#include "chrome_ui/chrome_input.h"
#include "chrome_ui/chrome_panel_hooks.h"
#include "chrome_ui/drag_ghost.h"
#include "chrome_ui/drop_targets.h"
#include "chrome_ui/tabbar_popup.h"
#include "host/host_window.h"
#include "orvane/windows/chrome/chrome_frame.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/window_layout.h"
#include "own_window_host.h"

namespace orvane::windows {

class ChromePopupWindowTest : public ostrel::winsys::testing::WinsysTest {
protected:
    static constexpr std::string_view kOwner = "app.popups:pages/index#1";

    void SetUp() override {
        WinsysTest::SetUp();
        dpi_ = chrome::enter_dpi(96);
        previous_ops_ = installed_chrome_panel_ops();
        install_chrome_panel_ops(std::make_shared<chrome::PanelOps>());
        install_chrome_input_hooks(with_panel_ops_hit_test({}));
        install_chrome_drag_hooks();
        window = make_window(ostrel::winsys::Rect::from_xywh(100, 50, 800, 600), ostrel::winsys::WS_POPUP | ostrel::winsys::WS_VISIBLE,
                             ostrel::winsys::Hwnd::Null, 0,
                             [](ostrel::winsys::Hwnd, std::uint32_t, ostrel::winsys::WParam, ostrel::winsys::LParam)
                                 -> std::optional<ostrel::winsys::LResult> { return std::nullopt; });
        register_window_owner_key(to_handle(window), std::string(kOwner));
        register_chrome_event_handler(kOwner, [this](ChromeEvent e) { events.push_back(std::move(e)); });
    }
    void TearDown() override {
        cancel_tabbar_popup_open(window);
        close_tabbar_popup(window);
        destroy_drag_ghost();
        chrome::set_sidebar_drag_over(false);
        install_chrome_input_hooks({});
        install_chrome_panel_ops(previous_ops_);
        remove_host_window_key(kOwner);
        chrome::restore_dpi_override(dpi_);
        WinsysTest::TearDown();
    }
    // A full-chrome model with an enabled sidebar (group "g1") on `edge`,
    // `extent` wide (or high) and `pages` tab entries "Page i" of index first + i.
    static chrome::ChromeModel sidebar_chrome(std::uint8_t edge, std::int32_t extent, std::size_t pages = 0,
                                              std::uint64_t first = 0) {
        chrome::ChromeModel m;
        m.full_chrome = true;
        chrome::SidebarModel s;
        s.enabled = true;
        s.edge = edge;
        s.extent = extent;
        s.group_id = "g1";
        s.main_tab_id = "ovapp:home";
        for (std::uint64_t i = 0; i < pages; ++i)
            s.tab_entries.push_back({"p" + std::to_string(i), "Page " + std::to_string(i), "", std::nullopt, first + i, false});
        m.sidebar = s;
        return m;
    }
    void use_model(const chrome::ChromeModel& m) {
        model = m;
        register_surface_state_object(kOwner, std::make_shared<chrome::ChromeModel>(m));
    }
    // The sidebar (or bottom bar) the chrome lays out for the model.
    ostrel::winsys::Rect sidebar_rect() const {
        return chrome::chrome_layout(ostrel::winsys::client_rect(window), model).sidebar.value_or(ostrel::winsys::Rect{});
    }
    ostrel::winsys::Point screen(std::int32_t x, std::int32_t y) const {
        return ostrel::winsys::client_to_screen(window, {x, y});
    }
    // A click (down and up) of the left button at a screen point, delivered.
    void click_at(ostrel::winsys::Point p) {
        using ostrel::winsys::PointerInput;
        ostrel::winsys::inject_pointer({PointerInput::Kind::Down, ostrel::winsys::PointerButton::Left, p});
        ostrel::winsys::pump_pending();
        ostrel::winsys::inject_pointer({PointerInput::Kind::Up, ostrel::winsys::PointerButton::Left, p});
        ostrel::winsys::pump_pending();
        ostrel::winsys::pump_pending();  // the dispatched event's task
    }
    // The pointer rests on a client point: the cursor and the host's move.
    void hover(ostrel::winsys::Point client) {
        ostrel::winsys::set_cursor_pos(screen(client.x, client.y));
        on_pointer_move(message_for(window), client.x, client.y, true);
    }
    void advance(std::chrono::milliseconds by) {
        clock->advance(by);
        ostrel::winsys::pump_pending();
    }

    ostrel::winsys::Hwnd window = ostrel::winsys::Hwnd::Null;
    chrome::ChromeModel model;
    std::vector<ChromeEvent> events;

private:
    OwnWindowHost own_windows_;
    chrome::DpiOverride dpi_;
    std::shared_ptr<const ChromePanelOps> previous_ops_;
};

}  // namespace orvane::windows
