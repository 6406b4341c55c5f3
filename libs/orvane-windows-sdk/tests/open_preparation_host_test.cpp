// The shell's open preparation over the real mini-app manager, store and
// registry: the repository's sample assets (the home app and the notes app
// shipped beside it) in a temporary host with the real script runtime.
#include "shell/open_preparation_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "orvane/app_context/app_config_reader.h"
#include "orvane/app_context/app_context.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/ovapp/core/index_tables.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/open_requests.h"
#include "orvane/ovapp/manager/manager.h"
#include "orvane/ovapp/testing/chosen_registry.h"
#include "orvane/ovapp/testing/running_app_fixture.h"
#include "orvane/update/version.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/run_awaitable.h"
#include "ostrel/testing/source_dir.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::windows {
namespace {

namespace fs = std::filesystem;
namespace rt = shell::runtime;
using ostrel::testing::run_awaitable;

constexpr std::string_view kNotes = "app.ostrel.notes";

// Lists every app with one status.
class StatusRegistry final : public ovapp::OvAppRegistryProvider {
public:
    explicit StatusRegistry(ovapp::RegistryStatus status) : status_(status) {}
    asio::awaitable<FetchResult> fetch(std::string, bool) override {
        ovapp::RegistryEntry entry;
        entry.status = status_;
        co_return std::optional<ovapp::RegistryEntry>(entry);
    }

private:
    ovapp::RegistryStatus status_;
};

// The host of the sample assets started as the window host starts it: the
// configuration of assets/app.json, the manager's start-up over a temporary
// state root (which installs and starts the home app), then the open
// preparation's ports.
class OpenPreparationHost : public ::testing::Test {
protected:
    void SetUp() override {
        const auto assets = ostrel::testing::sample_assets();
        auto config = app_context::parse_app_config_text(ostrel::testing::read_file(assets / "app.json"));
        ASSERT_TRUE(config) << config.error().to_string();
        home_ = config->home_app_id;
        // The configuration is the process's for good: a run of the whole
        // binary may have installed another one (ctest runs each case alone).
        if (!app_context::install_app_config(std::move(*config)) && app_context::home_app_id() != home_)
            GTEST_SKIP() << "another host configuration is installed in this process";
        ovapp::install_surface_host(std::make_shared<ovapp::test::AcceptingSurfaceHost>());

        platform::WindowsAppConfig host;
        host.data_dir = dir_.path() / "data";
        host.cache_dir = dir_.path() / "cache";
        host.assets_dir = assets;
        host.user_locale_name = "en-US";
        host.windows_app_id = "app.ostrel.test";
        host.product_name = "Ostrel";
        auto started = ovapp::init_ovapps(host, nullptr, nullptr, nullptr);
        ASSERT_TRUE(started) << ovapp::to_string(started.error());
        ASSERT_EQ(started->started_home_app_id, home_);
        ASSERT_TRUE(logs_.wait_for("[Worker 0] Successfully loaded logic JS", home_));

        ASSERT_TRUE(install_open_preparation_host());
        ASSERT_TRUE(*ovapp::lock_registry_status_hook()) << "the shell notice takes registry refusals";
        *ovapp::lock_registry_status_hook() = std::make_shared<ovapp::RegistryStatusHandler>(
            [this](ovapp::RegistryStatus status) { refused_.push_back(status); });
    }

    void TearDown() override {
        rt::remove_open_preparation_ports();
        *ovapp::lock_registry_status_hook() = nullptr;
        ovapp::install_surface_host(nullptr);
    }

    static bool notes_installed() {
        auto record = ovapp::read_installed_record(kNotes, ovapp::ReleaseType::Release);
        return record && *record;
    }

    ostrel::testing::TempDir dir_;
    log::testing::LogCapture logs_;
    ovapp::testing::ChosenRegistry registry_;
    // The test's own mini-app state: the manager, the database and the
    // platform handle its start-up fills go with it.
    ovapp::MiniApps mini_apps_{registry_.given()};
    std::string home_;
    std::vector<ovapp::RegistryStatus> refused_;
};

TEST_F(OpenPreparationHost, TheShippedAppIsInstalledOnItsFirstOpenAndItsLogicLaunches) {
    EXPECT_FALSE(ovapp::lookup_ovapp(kNotes)) << "not started with the host";
    EXPECT_FALSE(notes_installed());

    auto prepared = run_awaitable(rt::prepare_ovapp_open(std::string(kNotes), false));
    ASSERT_TRUE(prepared) << ovapp::to_string(prepared.error());
    auto record = ovapp::read_installed_record(kNotes, ovapp::ReleaseType::Release);
    ASSERT_TRUE(record && *record);
    EXPECT_EQ(update::version_text((*record)->version), "0.1.0");
    EXPECT_TRUE(fs::is_regular_file((*record)->install_path / "logic.js"));
    ASSERT_TRUE(ovapp::lookup_ovapp(kNotes));

    auto opened = run_awaitable(rt::open_preparation_ports().manager->open_ovapp(std::string(kNotes), {}));
    ASSERT_TRUE(opened) << ovapp::to_string(opened.error());
    EXPECT_TRUE(logs_.wait_for("notes: onLaunch (scene 8000)", std::string(kNotes)));
    EXPECT_TRUE(refused_.empty());
}

TEST_F(OpenPreparationHost, AMaintainedAppIsRefusedWithCode3000AndNothingOpens) {
    registry_.set(std::make_shared<StatusRegistry>(ovapp::RegistryStatus::Maintain));

    auto prepared = run_awaitable(rt::prepare_ovapp_open(std::string(kNotes), false));
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().kind, ovapp::OvAppError::Kind::VeskJSHost);
    EXPECT_EQ(prepared.error().code, "3000");
    EXPECT_EQ(prepared.error().message, "ovapp app.ostrel.notes is maintain and cannot be opened");

    run_awaitable(rt::open_pinned_ovapp_task(std::string(kNotes)));
    EXPECT_EQ(refused_, std::vector<ovapp::RegistryStatus>{ovapp::RegistryStatus::Maintain});
    EXPECT_FALSE(ovapp::lookup_ovapp(kNotes));
    EXPECT_FALSE(notes_installed());
    EXPECT_EQ(logs_.count("notes: onLaunch (scene 8000)"), 0u);
}

}  // namespace
}  // namespace orvane::windows
