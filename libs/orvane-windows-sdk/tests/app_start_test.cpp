#include "orvane/windows/app_start.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <orvane/windows/contract_registries.h>

#include "host/app_window_icon.h"
#include "host/desktop_entry.h"
#include "host/launch.h"
#include "orvane/app_context/app_context.h"
#include "orvane/base/thread_set.h"
#include "orvane/webview/engine.h"
#include "orvane/webview/native_view_host.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/window_layout.h"
#include "ostrel/testing/eventually.h"
#include "ostrel/testing/source_dir.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::windows {
namespace {

TEST(AppUserModelId, CleanedForTheDesktop) {
    std::string long_id;
    for (int i = 0; i < 40; ++i) long_id += "ab c";  // 160 characters with spaces
    const auto cleaned = clean_app_user_model_id(long_id);
    ASSERT_EQ(cleaned.size(), 127u);
    EXPECT_EQ(cleaned.substr(0, 8), "ab.cab.c");
    EXPECT_EQ(clean_app_user_model_id("app\torvane\nx"), "app.orvane.x");
    EXPECT_EQ(clean_app_user_model_id(std::string(126, 'a') + "\xC3\xA9\xC3\xA9"), std::string(126, 'a') + "\xC3\xA9");
}

WindowsAppOptions options_for(const std::filesystem::path& assets) {
    WindowsAppOptions options;
    options.asset_dir = assets;
    return options;
}

std::string write_ui(const ostrel::testing::TempDir& dir, const std::string& text) {
    std::ofstream(dir.path() / "ui.json") << text;
    return text;
}

// One process starts the host once for real, so the failing start, the start
// on the sample assets and the launch refusals that need a running home
// mini-app share a test, in that order.
TEST(StartWindowsApp, FailsWithoutAppJsonThenStartsAndAppliesTheLaunch) {
    // The threads the start begins, which end with the app, are joined by a
    // thread set of the test's own, as the host's would join them.
    orvane::base::BackgroundThreads threads;
    ostrel::testing::TempDir state;
    ostrel::testing::TempDir empty_assets;
    ostrel::testing::TempDir data_home;
    ::setenv("ORVANE_STATE_ROOT", state.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", data_home.path().c_str(), 1);

    WindowsApp app;
    const auto failed = app.start(options_for(empty_assets.path()));
    ASSERT_FALSE(failed);
    EXPECT_EQ(host::debug_string(failed.error()), R"(Runtime(Internal("failed to load host app configuration")))");
    // The window side is in place before the bootstrap runs.
    ASSERT_TRUE(host_backend());
    EXPECT_NE(webview::webview_native_view_host(), nullptr);
    EXPECT_NE(webview::webview_engine(), nullptr);
    EXPECT_TRUE(*visibility_handler_slot());
    EXPECT_NE(chrome::installed_panel_ops(), nullptr) << "host windows get a surface layout";
    EXPECT_EQ(app_context::installed_app_config(), nullptr);

    // The icon file named by the environment becomes the process's window icons.
    const auto icon_file = ostrel::testing::sample_assets() / "icons" / "tray.svg";
    ::setenv("ORVANE_APP_ICON_PATH", icon_file.c_str(), 1);
    const auto started = app.start(options_for(ostrel::testing::sample_assets()));
    ASSERT_TRUE(started) << host::debug_string(started.error());
    const auto icons = app_window_icons();
    ASSERT_TRUE(icons && icons->small && icons->large);
    EXPECT_EQ(std::pair(icons->small->width, icons->small->height), std::pair(16, 16));
    EXPECT_EQ(std::pair(icons->large->width, icons->large->height), std::pair(48, 48));
    // The chrome draws the host's entries with the same file, and its own
    // chrome icon, shipped as a drawing, is found from there.
    EXPECT_EQ(chrome::host_app_icon_path(), chrome::IconFile{icon_file});
    EXPECT_EQ(chrome::chrome_fallback_icon_path(), ostrel::testing::sample_assets() / "icons" / "host-chrome.svg");
    // The host's desktop entry and icon: under a state root in its own
    // "desktop" folder, none in the user's data folder. They are written off
    // the start's way after a page shows (none does here), the entry file last.
    const auto desktop = state / "desktop";
    desktop_entry_may_begin(EntryStart::Now);
    EXPECT_TRUE(ostrel::testing::eventually(
        [&] { return std::filesystem::is_regular_file(desktop / "applications" / "app.orvane.windows.desktop"); }));
    EXPECT_TRUE(std::filesystem::is_regular_file(desktop / "icons" / "hicolor" / "256x256" / "apps" /
                                                 "app.orvane.windows.png"));
    EXPECT_TRUE(std::filesystem::is_empty(data_home.path()));
    ASSERT_NE(app_context::installed_app_config(), nullptr);
    EXPECT_EQ(home_control_app_id(), "app.ostrel.home");
    ASSERT_FALSE(declared_main_surfaces().empty());
    EXPECT_EQ(declared_main_surfaces().front().id, "home");
    EXPECT_FALSE(declared_native_asides().empty());

    // Refusals that need the running home mini-app.
    ostrel::testing::TempDir ui;
    const std::optional<std::string> home = "app.ostrel.home";
    struct Case {
        std::string surfaces;  // the `surfaces` array, opened at "a"
        const char* error;
    };
    const Case cases[] = {
        {R"([{"role": "main", "id": "a", "content": {"kind": "url", "url": "u"}},
             {"role": "main", "id": "a", "content": {"kind": "url", "url": "v"}}])",
         R"(InvalidUi("duplicate main surface id 'a'"))"},
        {R"([{"role": "main", "id": "a", "content": {"kind": "ovapp", "appId": "app.other", "page": "index"}}])",
         R"(InvalidUi("ovapp main 'a' must match the ready home app 'app.ostrel.home' before its page can be resolved"))"},
        {R"([{"role": "main", "id": "a", "content": {"kind": "ovapp", "appId": "app.ostrel.home", "query": []}}])",
         R"(InvalidUi("query must be an object"))"},
        {R"([{"role": "main", "id": "a", "content": {"kind": "native", "name": "terminal"}}])",
         R"(OpenTerminal("declared terminal main requires the terminal-runtime feature"))"},
        {R"([{"role": "main", "id": "a", "content": {"kind": "native", "name": "clock"}}])",
         R"(InvalidUi("unsupported main surface content: Native { capability: \"clock\", instance_key: None }"))"},
        {R"([{"role": "main", "id": "a", "content": {"kind": "ovapp", "appId": "app.ostrel.home"}},
             {"role": "aside", "id": "", "content": {"kind": "native", "name": "x"}}])",
         R"(InvalidUi("native aside is missing id or content.name"))"},
    };
    for (const auto& c : cases) {
        write_ui(ui, R"({"launch": {"initialSurface": "a"}, "surfaces": )" + c.surfaces + "}");
        auto r = apply_launch(ui.path(), home);
        ASSERT_FALSE(r) << c.surfaces;
        EXPECT_EQ(host::debug_string(r.error()), c.error) << c.surfaces;
    }
    // An ovapp main needs a home mini-app; without one the host's own owner has to be running.
    write_ui(ui, R"({"launch": {"initialSurface": "a"}, "surfaces": [
        {"role": "main", "id": "a", "content": {"kind": "ovapp", "appId": "app.x"}}]})");
    EXPECT_EQ(host::debug_string(apply_launch(ui.path(), std::nullopt).error()),
              R"(InvalidUi("home control ovapp is not ready: app.orvane.host-surface-owner"))");
    // Nothing declared and no home: nothing opens, the owner is the home control mini-app.
    ostrel::testing::TempDir bare;
    EXPECT_TRUE(apply_launch(bare.path(), std::nullopt));
    EXPECT_EQ(home_control_app_id(), "app.orvane.host-surface-owner");
    ::unsetenv("ORVANE_STATE_ROOT");
    ::unsetenv("ORVANE_APP_ICON_PATH");
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace orvane::windows
