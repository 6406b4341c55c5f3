#pragma once
// A fixture for tests outside this library that need running mini-apps: a
// temporary host with the manager installed, a script runtime whose messages
// the test reads instead of a worker, and a window host that accepts every
// presentation. Link orvane-ovapp-testing to use it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "orvane/ovapp/bridge/dispatch.h"
#include "orvane/ovapp/session/ovapps.h"
#include "orvane/ovapp/testing/reset_hooks.h"
#include "orvane/ovapp/appservice/service_message.h"
#include "orvane/ovapp/appservice/worker_registry.h"
#include "orvane/ovapp/core/grants.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/manager/manager.h"
#include "orvane/ovapp/core/metadata_database.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "ostrel/testing/temp_dir.h"
#include "orvane/ovapp/testing/running_app.h"

namespace orvane::ovapp::test {

// Presents everything, closes nothing.
class AcceptingSurfaceHost : public SurfaceHost {
public:
    std::expected<void, platform::PlatformError> present_app_surface(const SurfacePresentation&) override { return {}; }
    std::expected<void, platform::PlatformError> close_surface_windows_for(const std::string&, std::uint64_t) override {
        return {};
    }
    void invoke_surface_hook(const std::string&) override {}
    void post_ui_update(const std::string&) override {}
};

class RunningAppFixture : public ::testing::Test {
protected:
    void SetUp() override {
        reset_slots();
        std::filesystem::create_directories(dir_.path() / "data" / "orvane");
        std::filesystem::create_directories(dir_.path() / "cache");
        std::filesystem::create_directories(dir_.path() / "assets");
        auto opened = open_metadata_database(dir_.path() / "data" / "orvane" / "ovapp-index.kvs");
        ASSERT_TRUE(opened) << to_string(opened.error());
        install_metadata_database(*opened);
        auto handle = std::make_shared<PlatformHandle>();
        handle->data_dir = dir_.path() / "data";
        handle->cache_dir = dir_.path() / "cache";
        handle->assets_dir = dir_.path() / "assets";
        platform_ = install_platform_handle(handle);

        auto workers = test_worker_pool();
        receiver_ = std::move(workers.receiver);
        pool_ = std::move(workers.pool);
        manager_ = std::make_shared<OvApps>(platform_, pool_);
        install_ovapps_manager(manager_, &bridge::revoke_page_document);
        install_surface_host(std::make_shared<AcceptingSurfaceHost>());
    }

    void TearDown() override {
        install_surface_host(nullptr);
        reset_slots();
    }

    // A running instance of `app_id` with the pages "pages/home" and
    // "pages/detail", registered in the manager.
    std::shared_ptr<OvApp> start_app(std::string_view app_id) {
        const auto dir = dir_.path() / "data" / "orvane" / "ovapps" / derive_fingermark(app_id, false);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "ovapp.json") << shop_manifest(app_id);
        return start_registered_app(app_id, platform_, pool_, *manager_);
    }

    // "{event}:{reason}" of every app-service event sent to logic since the
    // last call; other messages are skipped.
    std::vector<std::string> app_events() {
        std::vector<std::string> out;
        while (auto next = receiver_.try_receive()) {
            // Page-service requests stay pending, as a worker would keep them:
            // a dropped reply fails the page's creation and removes the page.
            if (auto* create = std::get_if<appservice::CreatePage>(&next->body)) {
                page_service_requests_.push_back(std::move(*create));
                continue;
            }
            if (const auto* event = std::get_if<appservice::AppServiceEvent>(&next->body))
                out.push_back(fmt::format("{}:{}", event->event, event->args.value("reason", std::string())));
        }
        return out;
    }

    static void reset_slots() {
        orvane::ovapp::testing::reset_ovapps_manager();
        orvane::ovapp::testing::reset_surface_states();
        orvane::ovapp::testing::reset_metadata_database();
        orvane::ovapp::testing::reset_platform_handle();
        orvane::ovapp::testing::reset_app_source_overrides();
    }

    ostrel::testing::TempDir dir_;
    std::shared_ptr<const PlatformHandle> platform_;
    std::shared_ptr<const WorkerPoolHandle> pool_;
    std::shared_ptr<OvApps> manager_;
    appservice::ServiceReceiver receiver_;
    std::vector<appservice::CreatePage> page_service_requests_;
};

}  // namespace orvane::ovapp::test
