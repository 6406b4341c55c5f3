// The sample home mini-app shipped in assets/: started by the manager's
// start-up with the real script runtime, opened, and closed again.
#include <gtest/gtest.h>

#include "orvane/app_context/app_context.h"
#include "orvane/app_context/app_config_reader.h"
#include "orvane/ovapp/session/instance_close.h"
#include "orvane/ovapp/manager/manager.h"
#include "orvane/ovapp/manifest/manifest.h"
#include "orvane/ovapp/session/session.h"
#include "home_sample_support.h"

using namespace orvane::ovapp;
using namespace orvane::ovapp::test;
namespace fs = std::filesystem;

namespace {

// Checks the shipped sample in two ways: first its files on disk, by parsing the app config and
// the manifest, then the running app, from start-up through opening to closing. The running test
// is one chain in which each step needs the one before: the record of the loaded script must
// arrive before the session is opened, and the session must be open before expressions about its
// pages are evaluated. The log capture is made before the start-up, so that no early record is
// missed.
class HomeSample : public HomeSampleFixture {};

TEST_F(HomeSample, TheAssetsNameTheSampleAsTheHomeApp) {
    auto config = orvane::app_context::parse_app_config_text(ostrel::testing::read_file(assets_ / "app.json"));
    ASSERT_TRUE(config) << config.error().to_string();
    EXPECT_EQ(config->home_app_id, "app.ostrel.home");
    EXPECT_EQ(config->home_app_version, "0.1.0");
    auto manifest = parse_ovapp_config(nlohmann::json::parse(ostrel::testing::read_file(assets_ / "app.ostrel.home" / "ovapp.json")));
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_EQ(manifest->app_id, "app.ostrel.home");
    EXPECT_EQ(manifest->version, "0.1.0");
    ASSERT_FALSE(manifest->pages.empty());
    // A page path in the manifest has no extension, so one entry such as pages/index/index needs
    // two files, one .json and one .html.
    for (const auto& page : manifest->pages) {
        EXPECT_TRUE(fs::is_regular_file(assets_ / "app.ostrel.home" / (page.path + ".json"))) << page.path;
        EXPECT_TRUE(fs::is_regular_file(assets_ / "app.ostrel.home" / (page.path + ".html"))) << page.path;
    }
}

TEST_F(HomeSample, StartingTheHomeAppRunsItsLogicInOrder) {
    stage_sample_as_home();
    LogCapture log;
    auto started = init_ovapps(temporary_host_config(dir_.path()), nullptr, nullptr, nullptr);
    ASSERT_TRUE(started) << to_string(started.error());
    ASSERT_EQ(started->started_home_app_id, "h");
    auto home = lookup_ovapp("h");
    ASSERT_TRUE(home);
    ASSERT_TRUE(log.wait_for("[Worker 0] Successfully loaded logic JS", "h"));

    ASSERT_TRUE(open_ovapp_session(home, StartupOptions{}));
    ASSERT_TRUE(log.wait_for("home: onShow (open)", "h"));
    std::vector<std::string> order;
    // The whole sequence is compared, so a hook that ran twice or in the wrong order fails the
    // test as well.
    for (const auto& record : log.containing("home: on")) order.push_back(record.message());
    EXPECT_EQ(order, (std::vector<std::string>{"home: onLaunch (scene 8000)", "home: onShow (open)"}));

    // The page's service exists in the logic, and the namespace stays sealed.
    EXPECT_TRUE(eventually([&] {
        // The page list can lag behind the opening, so the expression is evaluated again until it
        // gives the route.
        return eval_in(home, "return getCurrentPages().map((p) => p.route).join();") == "pages/index/index";
    }));
    // The assignment does not end the script with an error; it just has no effect, and the
    // built-in version is read back.
    EXPECT_EQ(eval_in(home, "Vesk.version = '1.0.0'; return Vesk.version;"), "0.7.0");

    // The logic's localStorage is the app's own file beside its user data.
    EXPECT_EQ(eval_in(home, "localStorage.setItem('k', 'v'); return localStorage.getItem('k');"), "v");
    EXPECT_TRUE(std::filesystem::exists(home->user_data_dir() / "local-storage.kvs"));

    // Closing the app gives its worker back.
    ASSERT_TRUE(close_ovapp("h"));
    EXPECT_TRUE(log.wait_for("Released dedicated worker 0 from app h", "h"));
    EXPECT_EQ(home->session_state(), SessionState::Closed);
    // The list of free workers must be at its full size again, which fails if the closed app still
    // holds one.
    EXPECT_EQ(ovapps_manager()->worker_pool->registry.available_workers->snapshot().size(), kScriptWorkerCount);
}

}  // namespace
