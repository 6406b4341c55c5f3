#pragma once
// The sample home mini-app of the repository's assets, staged as this
// binary's home app "h" in a temporary host and started by the manager's
// start-up with the real script runtime.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>

#include <asio/co_spawn.hpp>
#include <nlohmann/json.hpp>

#include "instance_test_support.h"
#include "orvane/ovapp/appservice/executor.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/manager/manager.h"
#include "orvane/ovapp/core/ovapp.h"
#include "session_test_support.h"
#include "ostrel/testing/files.h"

namespace orvane::ovapp::test {

// The repository's assets directory: found above the test binary (the build
// directory lies inside the source tree); empty when it is not there.
inline std::filesystem::path repository_assets() {
    namespace fs = std::filesystem;
    std::error_code ec;
    auto dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
    for (; !ec && !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
        if (fs::is_regular_file(dir / "assets" / "app.json")) return dir / "assets";
    }
    return {};
}

// The value the script completes with in the app's logic.
inline nlohmann::json eval_in(const std::shared_ptr<OvApp>& app, std::string script) {
    std::promise<appservice::EvalReply> reply;
    auto answer = reply.get_future();
    asio::co_spawn(shared_runtime(), appservice::eval_in_logic(app, std::move(script), false),
                   [&reply](std::exception_ptr, appservice::EvalReply value) { reply.set_value(std::move(value)); });
    auto value = answer.get();
    EXPECT_TRUE(value) << (value ? "" : to_string(value.error()));
    return value ? nlohmann::json(*value) : nlohmann::json();
}

class HomeSampleFixture : public ::testing::Test {
protected:
    void SetUp() override {
        assets_ = repository_assets();
        if (assets_.empty()) GTEST_SKIP() << "the repository's assets directory is not above the test binary";
        ASSERT_TRUE(install_home_app_config());
        FingerprintProvider::installed().set("device-1");
        surfaces_ = std::make_shared<RecordingSurfaceHost>();
        install_surface_host(surfaces_);
    }

    void TearDown() override { install_surface_host(nullptr); }

    // The sample, copied into a temporary assets directory under the id this
    // binary's configuration names as its home app.
    void stage_sample_as_home() {
        namespace fs = std::filesystem;
        const auto staged = dir_.path() / "assets" / "h";
        fs::create_directories(staged.parent_path());
        fs::copy(assets_ / "app.ostrel.home", staged, fs::copy_options::recursive);
        auto manifest = nlohmann::json::parse(ostrel::testing::read_file(staged / "ovapp.json"));
        manifest["appId"] = "h";
        manifest["version"] = "1.2.0";
        std::ofstream(staged / "ovapp.json", std::ios::binary | std::ios::trunc) << manifest.dump(2);
    }

    // Stages the sample as "h" and runs the manager's start-up; the home
    // instance once its logic is loaded on worker 0, or null.
    std::shared_ptr<OvApp> start_home(LogCapture& log) {
        stage_sample_as_home();
        auto started = init_ovapps(temporary_host_config(dir_.path()), nullptr, nullptr, nullptr);
        EXPECT_TRUE(started) << (started ? "" : to_string(started.error()));
        if (!started) return nullptr;
        auto home = lookup_ovapp("h");
        if (!home || !log.wait_for("[Worker 0] Successfully loaded logic JS", "h")) return nullptr;
        return home;
    }

    std::filesystem::path assets_;
    ostrel::testing::TempDir dir_;
    // The test's own: the manager, the surface states and what else the
    // start-up fills go with it.
    MiniApps mini_apps_;
    std::shared_ptr<RecordingSurfaceHost> surfaces_;
};

}  // namespace orvane::ovapp::test
