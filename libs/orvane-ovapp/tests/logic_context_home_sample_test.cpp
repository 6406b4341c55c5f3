// The sample home mini-app shipped in assets/: started by the manager's
// start-up with the real script runtime, opened, and closed again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <future>

#include <asio/co_spawn.hpp>

#include "orvane/app_context/app_context.h"
#include "orvane/app_context/app_config_reader.h"
#include "orvane/ovapp/appservice/executor.h"
#include "orvane/ovapp/instance_close.h"
#include "orvane/ovapp/manager.h"
#include "orvane/ovapp/manifest.h"
#include "orvane/ovapp/session.h"
#include "instance_test_support.h"
#include "session_test_support.h"

using namespace orvane::ovapp;
namespace fs = std::filesystem;

namespace {

// The repository's assets directory: found above the test binary (the build
// directory lies inside the source tree); empty when it is not there.
fs::path repository_assets() {
    std::error_code ec;
    auto dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
    for (; !ec && !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
        if (fs::is_regular_file(dir / "assets" / "app.json")) return dir / "assets";
    }
    return {};
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

nlohmann::json eval_in(const std::shared_ptr<OvApp>& app, std::string script) {
    std::promise<appservice::EvalReply> reply;
    auto answer = reply.get_future();
    asio::co_spawn(shared_runtime(), appservice::eval_in_logic(app, std::move(script), false),
                   [&reply](std::exception_ptr, appservice::EvalReply value) { reply.set_value(std::move(value)); });
    auto value = answer.get();
    EXPECT_TRUE(value) << (value ? "" : to_string(value.error()));
    return value ? *value : nlohmann::json();
}

class HomeSample : public ::testing::Test {
protected:
    void SetUp() override {
        assets_ = repository_assets();
        if (assets_.empty()) GTEST_SKIP() << "the repository's assets directory is not above the test binary";
        ASSERT_TRUE(orvane::ovapp::test::install_home_app_config());
        orvane::ovapp::test::FingerprintProvider::installed().set("device-1");
        reset_slots();
        surfaces_ = std::make_shared<orvane::ovapp::test::RecordingSurfaceHost>();
        install_surface_host(surfaces_);
    }

    void TearDown() override {
        install_surface_host(nullptr);
        reset_slots();
    }

    static void reset_slots() {
        orvane::ovapp::test::reset_manager_slots();
        orvane::ovapp::testing::reset_surface_states();
    }

    // The sample, copied into a temporary assets directory under the id this
    // binary's configuration names as its home app.
    void stage_sample_as_home() {
        const auto sample = assets_ / "app.ostrel.home";
        const auto staged = dir_.path() / "assets" / "h";
        fs::create_directories(staged.parent_path());
        fs::copy(sample, staged, fs::copy_options::recursive);
        auto manifest = nlohmann::json::parse(read_text(staged / "ovapp.json"));
        manifest["appId"] = "h";
        manifest["version"] = "1.2.0";
        std::ofstream(staged / "ovapp.json", std::ios::binary | std::ios::trunc) << manifest.dump(2);
    }

    fs::path assets_;
    ostrel::testing::TempDir dir_;
    std::shared_ptr<orvane::ovapp::test::RecordingSurfaceHost> surfaces_;
};

TEST_F(HomeSample, TheAssetsNameTheSampleAsTheHomeApp) {
    auto config = orvane::app_context::parse_app_config_text(read_text(assets_ / "app.json"));
    ASSERT_TRUE(config) << config.error().to_string();
    EXPECT_EQ(config->home_app_id, "app.ostrel.home");
    EXPECT_EQ(config->home_app_version, "0.1.0");
    auto manifest = parse_ovapp_config(nlohmann::json::parse(read_text(assets_ / "app.ostrel.home" / "ovapp.json")));
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->app_id, "app.ostrel.home");
    EXPECT_EQ(manifest->version, "0.1.0");
    ASSERT_EQ(manifest->pages.size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(assets_ / "app.ostrel.home" / (manifest->pages.front().path + ".json")));
    EXPECT_TRUE(fs::is_regular_file(assets_ / "app.ostrel.home" / (manifest->pages.front().path + ".html")));
}

TEST_F(HomeSample, StartingTheHomeAppRunsItsLogicInOrder) {
    stage_sample_as_home();
    orvane::ovapp::test::LogCapture log;
    auto started = init_ovapps(orvane::ovapp::test::temporary_host_config(dir_.path()), nullptr, nullptr, nullptr);
    ASSERT_TRUE(started) << to_string(started.error());
    ASSERT_EQ(started->started_home_app_id, "h");
    auto home = lookup_ovapp("h");
    ASSERT_TRUE(home);
    ASSERT_TRUE(log.wait_for("[Worker 0] Successfully loaded logic JS", "h"));

    ASSERT_TRUE(open_ovapp_session(home, StartupOptions{}));
    ASSERT_TRUE(log.wait_for("home: onShow (open)", "h"));
    std::vector<std::string> order;
    for (const auto& record : log.containing("home: on")) order.push_back(record.message());
    EXPECT_EQ(order, (std::vector<std::string>{"home: onLaunch (scene 8000)", "home: onShow (open)"}));

    // The page's service exists in the logic, and the namespace stays sealed.
    EXPECT_TRUE(orvane::ovapp::test::eventually([&] {
        return eval_in(home, "return getCurrentPages().map((p) => p.route).join();") == "pages/index/index";
    }));
    EXPECT_EQ(eval_in(home, "Vesk.version = '1.0.0'; return Vesk.version;"), "0.7.0");

    // Closing the app gives its worker back.
    ASSERT_TRUE(close_ovapp("h"));
    EXPECT_TRUE(log.wait_for("Released dedicated worker 0 from app h", "h"));
    EXPECT_EQ(home->session_state(), SessionState::Closed);
    EXPECT_EQ(ovapps_manager()->worker_pool->registry.available_workers->snapshot().size(), kScriptWorkerCount);
}

}  // namespace
