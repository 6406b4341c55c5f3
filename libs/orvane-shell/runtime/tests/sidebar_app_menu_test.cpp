/*
 * Picks entries in the sidebar's app menu, or calls the functions behind them, and compares the
 * service calls and log lines that result, in order. The fixture runs maintenance tasks inline, so
 * a choice has done its work by the time its calls are read. Reading the calls or the log also
 * empties it, which lets one test check several steps in turn. The last test puts the default
 * spawner back and waits for a task on another thread.
 */
#include "orvane/shell/runtime/sidebar_app_menu.h"

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <condition_variable>
#include <thread>

#include "menu_handler_fixture.h"

namespace orvane::shell::runtime::test {
namespace {

class SidebarAppMenu : public MenuHandlerTest {
protected:
    void SetUp() override {
        MenuHandlerTest::SetUp();
        services->apps.emplace("app.mail", running("app.mail"));
        // The home app's one surface is also its main surface, so when another app leaves the main
        // area there is something to activate: "activate_surface app.home home.main".
        services->surface_entries["app.home"] = {{"home.main", 0, "app.home", false, {}, {}, std::nullopt, true, true}};
        services->main_surfaces["home.main"] = windows::chrome::OvappContent{"app.home"};
        // Running the task on the spot keeps the checks free of waiting; on the pool, the calls
        // could be read before the task had made them.
        install_maintenance_spawner([](std::function<void()> task) { task(); });
    }
    void TearDown() override {
        // Null brings back the default spawner, so the inline one does not leak into other tests.
        install_maintenance_spawner(nullptr);
        MenuHandlerTest::TearDown();
    }
    // Opens the app's sidebar menu and picks the entry by its label.
    std::vector<std::string> choose(std::string_view app, std::string_view label) {
        // The event names the app by its tab id, the app id behind "ovapp:", as in
        // "ovapp:app.mail".
        return MenuHandlerTest::choose("sidebar.auxiliary.context-menu", {{"tab_id", fmt::format("ovapp:{}", app)}},
                                       label);
    }
};

// Each command of the menu, from the chrome event to the services it reaches.
TEST_F(SidebarAppMenu, EachCommandReachesItsService) {
    services->menu_entries["app.mail"] = {3, {"Compose"}};
    // Order matters in the longer cases. The cache is cleared before the restart, and the panel
    // page is registered before the main surface is demoted, after which the home app's surface
    // takes its place. Compose is entry 0 of the list numbered 3, hence "more:3:0".
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"Pin to Sidebar", {"mutate_pins ovapp app.mail true", "relayout app.home"}},
        {"Restart", {"restart app.mail"}},
        {"Clear cache", {"clear_cache app.mail", "restart app.mail"}},
        {"Uninstall", {"capsule app.mail 1 uninstall"}},
        {"Compose", {"capsule app.mail 1 more:3:0"}},
        {"Open in Side Panel",
         {"register_panel_page app.mail pages/index 'app.mail name'", "demote app.mail -",
          "activate_surface app.home home.main", "present_main app.home", "relayout app.home"}},
    };
    for (const auto& [label, calls] : cases) EXPECT_EQ(choose("app.mail", label), calls) << label;
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(SidebarAppMenu, APinnedAppIsUnpinned) {
    // The pins in the shell state decide the label: with app.mail already pinned the menu offers
    // Unpin, and the same service call carries false.
    init_shell_state({ShellPinTarget::ovapp("app.mail")});
    EXPECT_EQ(choose("app.mail", "Unpin"),
              (std::vector<std::string>{"mutate_pins ovapp app.mail false", "relayout app.home"}));
}

TEST_F(SidebarAppMenu, TheHomeAppIsNeverPinnedOrUninstalledButMayBeUnpinned) {
    // Called directly because the home app's menu has no such entry; the refusal therefore has to
    // sit in the function and not just in the menu.
    EXPECT_FALSE(set_ovapp_pinned("app.home", "app.home", true));
    spawn_sidebar_app_action("app.home", "uninstall");
    EXPECT_TRUE(services->take().empty());
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"WARN ignoring Pin request for home ovapp 'app.home'",
                                                     "WARN ignoring Uninstall request for home ovapp 'app.home'"}));
    // Only adding the pin is refused. A direct call also makes no relayout, unlike a choice from
    // the menu.
    EXPECT_TRUE(set_ovapp_pinned("app.home", "app.home", false));
    EXPECT_EQ(services->take(), std::vector<std::string>{"mutate_pins ovapp app.home false"});
}

TEST_F(SidebarAppMenu, AFullSidebarShowsTheNoticeOtherPinErrorsAreLogged) {
    services->pins_error = ShellError::pin_limit(8);
    // The fake writes the notice's window as an integer, so the handle is looked up first to build
    // the expected text.
    const auto window = shell_host_window("app.home");
    ASSERT_TRUE(window);
    // A failed pin change is not followed by a relayout, since the sidebar is still as it was.
    EXPECT_EQ(choose("app.mail", "Pin to Sidebar"),
              (std::vector<std::string>{"mutate_pins ovapp app.mail true",
                                        fmt::format("notice {} Sidebar Pins | The sidebar is full. Unpin an item "
                                                    "before adding another.",
                                                    static_cast<std::uintptr_t>(*window))}));
    EXPECT_TRUE(log_lines().empty());

    // An error other than the limit goes to the log and shows no notice.
    services->pins_error = ShellError::io("disk full");
    EXPECT_EQ(choose("app.mail", "Pin to Sidebar"), std::vector<std::string>{"mutate_pins ovapp app.mail true"});
    EXPECT_EQ(log_lines(), std::vector<std::string>{
                               "WARN failed to update ovapp Pin 'app.mail': shell state I/O failed: disk full"});
}

TEST_F(SidebarAppMenu, MaintenanceFailuresAreLoggedAndAFailedCleanSkipsTheRestart) {
    services->cache_errors["app.mail"] = ShellError::failed("failed to remove /cache/app.mail: denied");
    EXPECT_EQ(choose("app.mail", "Clear cache"), std::vector<std::string>{"clear_cache app.mail"});
    // The uninstall request is still sent, but comes back as not handled. There is no error to
    // quote, so the warning ends after the app id.
    services->capsule_handled = false;
    EXPECT_EQ(choose("app.mail", "Uninstall"), std::vector<std::string>{"capsule app.mail 1 uninstall"});
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               "WARN failed to clean cache + restart sidebar ovapp app.mail: failed to remove "
                               "/cache/app.mail: denied",
                               "WARN failed to uninstall sidebar ovapp app.mail"}));

    // The app stopped after its menu opened.
    dispatch_chrome_event("app.home", event("sidebar.auxiliary.context-menu",
                                            {{"tab_id", "ovapp:app.mail"}, {"screen_x", 1}, {"screen_y", 2}}));
    // The open menu keeps its entries, so both picks below succeed, but the app is looked up again
    // when the command runs and no service is called.
    services->apps.erase("app.mail");
    (void)services->take();
    ASSERT_TRUE(picker->pick("Uninstall"));
    ASSERT_TRUE(picker->pick("Restart"));
    EXPECT_TRUE(services->take().empty());
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               "WARN failed to uninstall sidebar ovapp app.mail: ovapp is not active",
                               "WARN failed to restart sidebar ovapp app.mail: ovapp is not active: app.mail"}));
}

TEST_F(SidebarAppMenu, SidePanelMoveNeedsAMainAppWithAPageAndUndoesARefusal) {
    services->apps.at("app.mail").placement = 1;  // already an aside
    EXPECT_FALSE(move_ovapp_main_to_side_panel("app.mail", ""));
    services->apps.at("app.mail").placement = 0;
    services->auto_pages = false;  // no page instance
    EXPECT_FALSE(move_ovapp_main_to_side_panel("app.mail", ""));
    EXPECT_TRUE(services->take().empty());

    services->auto_pages = true;
    // The page is registered before the demotion is tried, so a refusal has to withdraw it again;
    // otherwise the panel would keep a page for an app still in the main area.
    services->demote_errors["app.mail"] = ShellError::refused("the stable root main surface cannot change role");
    EXPECT_FALSE(move_ovapp_main_to_side_panel("app.mail", "aside.mail"));
    EXPECT_EQ(services->take(), (std::vector<std::string>{"register_panel_page app.mail pages/index 'app.mail name'",
                                                          "demote app.mail aside.mail", "withdraw app.mail"}));
    EXPECT_EQ(log_lines(), std::vector<std::string>{"WARN main demotion refused for app.mail: the stable root main "
                                                    "surface cannot change role"});
}

TEST_F(SidebarAppMenu, TasksRunOnTheBlockingPoolByDefault) {
    install_maintenance_spawner(nullptr);
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread::id ran_on;
    class Signalling : public FakeServices {
    public:
        std::function<void()> on_restart;
        std::expected<void, ShellError> restart_ovapp(std::string_view app) override {
            on_restart();
            return FakeServices::restart_ovapp(app);
        }
    };
    // These services replace the fixture's, so the running apps are copied over; without app.mail
    // the restart would stop at "ovapp is not active".
    auto signalling = std::make_shared<Signalling>();
    signalling->apps = services->apps;
    // Has to be set before the spawn, because calling an empty std::function throws. The mutex
    // guards ran_on and done, which this thread writes and the test thread reads.
    signalling->on_restart = [&] {
        std::lock_guard lock(mutex);
        ran_on = std::this_thread::get_id();
        done = true;
        changed.notify_all();
    };
    ASSERT_TRUE(install_shell_services(shell_services_of(signalling)));
    spawn_ovapp_restart("app.mail", false);
    std::unique_lock lock(mutex);
    // The predicate covers a task that finished before the wait began, and the limit turns a task
    // that does not run into a failure instead of a hang.
    ASSERT_TRUE(changed.wait_for(lock, ostrel::testing::kWaitLimit, [&] { return done; }));
    EXPECT_NE(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace orvane::shell::runtime::test
