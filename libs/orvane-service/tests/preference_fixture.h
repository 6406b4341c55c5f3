#pragma once
// The runtime records the preference hosts need, over a temporary data folder.
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "orvane/app_context/context_owner.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/mini_apps.h"
#include "orvane/service/host_services.h"
#include "orvane/service/native_runtime.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::service {

class PreferenceHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!started_) return;
        auto runtime = std::make_shared<NativeRuntime>();
        runtime->data_dir = dir_.path() / "data";
        install_native_runtime(std::move(runtime));
        // The mini-app runtime keeps the preferences in force and stores them.
        auto handle = std::make_shared<ovapp::PlatformHandle>();
        handle->data_dir = dir_.path() / "data";
        ovapp::install_platform_handle(std::move(handle));
    }

    // False: the host before its start-up, with neither the native runtime
    // nor the platform handle.
    bool started_ = true;
    // Without a runtime until a test installs one; a test may start over.
    app_context::AppContext context_;
    // Its platform handle and appearance are the test's.
    ovapp::MiniApps mini_apps_;
    std::optional<HostServices> services_{std::in_place};
    ostrel::testing::TempDir dir_;
};

}  // namespace orvane::service
