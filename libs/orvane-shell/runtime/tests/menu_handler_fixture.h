#pragma once
// Menus walked to the runtime's own handlers: a home mini-app that runs as
// the shell owner, a main window, the menu picker and the installed handlers.
#include <memory>

#include "menu_picker.h"
#include "orvane/shell/runtime/popup_menu.h"
#include "orvane/shell/runtime/sidebar_app_menu.h"
#include "runtime_fixture.h"

namespace orvane::shell::runtime::test {

class MenuHandlerTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        auto home = running("app.home");
        home.is_configured_home = true;
        services->apps.emplace("app.home", home);
        services->main_window = windows::WindowHandle{42};
        windows::chrome::set_home_control_app_id("app.home");
        picker = std::make_shared<MenuPicker>();
        install_popup_menu_presenter(picker);
        install_runtime_menu_handlers();
    }
    void TearDown() override {
        install_ovapp_menu_handler(nullptr);
        install_aside_tab_menu_handler(nullptr);
        install_aside_overflow_handler(nullptr);
        install_popup_menu_presenter(nullptr);
        RuntimeTest::TearDown();
    }
    // Sends the chrome event that opens a menu and picks the entry by its label; the calls it made.
    std::vector<std::string> choose(std::string name, nlohmann::ordered_json payload, std::string_view label) {
        payload["screen_x"] = 1;
        payload["screen_y"] = 2;
        dispatch_chrome_event("app.home", event(std::move(name), std::move(payload)));
        (void)services->take();
        EXPECT_TRUE(picker->pick(label)) << label;
        return services->take();
    }
    std::shared_ptr<MenuPicker> picker;
};

}  // namespace orvane::shell::runtime::test
