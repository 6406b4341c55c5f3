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
#include "orvane/ovapp/testing/chosen_registry.h"
#include "orvane/ovapp/appservice/service_message.h"
#include "orvane/ovapp/appservice/worker_registry.h"
#include "orvane/ovapp/core/grants.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/manager/manager.h"
#include "orvane/ovapp/mini_apps.h"
#include "orvane/ovapp/core/metadata_database.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "ostrel/testing/temp_dir.h"
#include "orvane/ovapp/testing/running_app.h"

namespace orvane::ovapp::test {

// Presents everything, closes nothing.
class AcceptingSurfaceHost : public SurfaceHost {
public:
    std::expected<void, platform::PlatformError> present_app_surface(const SurfacePresentation&) override;
    std::expected<void, platform::PlatformError> close_surface_windows_for(const std::string&, std::uint64_t) override;
    void invoke_surface_hook(const std::string&) override;
    void post_ui_update(const std::string&) override;
};

// The fixture's bodies are in running_app.cpp: they compile once for every
// test binary instead of in each of their batches.
class RunningAppFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A running instance of `app_id` with the pages "pages/home" and
    // "pages/detail", registered in the manager.
    std::shared_ptr<OvApp> start_app(std::string_view app_id);

    // "{event}:{reason}" of every app-service event sent to logic since the
    // last call; other messages are skipped.
    std::vector<std::string> app_events();

    ostrel::testing::TempDir dir_;
    // The registry the test's MiniApps asks: none until the test sets one.
    testing::ChosenRegistry registry_;
    // The test's own runtime state: its manager, platform handle, database and
    // surfaces go with it, before the folder they live in.
    MiniApps mini_apps_{registry_.given()};
    std::shared_ptr<const PlatformHandle> platform_;
    std::shared_ptr<const WorkerPoolHandle> pool_;
    std::shared_ptr<OvApps> manager_;
    appservice::ServiceReceiver receiver_;
    std::vector<appservice::CreatePage> page_service_requests_;
};

}  // namespace orvane::ovapp::test
