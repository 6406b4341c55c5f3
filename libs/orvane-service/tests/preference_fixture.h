#pragma once
// The runtime records the preference hosts need, over a temporary data folder.
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "orvane/app_context/context_owner.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/testing/reset_hooks.h"
#include "orvane/service/host_services.h"
#include "orvane/service/native_runtime.h"
#include "orvane/service/preference_methods.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::service {

class PreferenceHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        register_preference_host_methods();
        auto runtime = std::make_shared<NativeRuntime>();
        runtime->data_dir = dir_.path() / "data";
        install_native_runtime(std::move(runtime));
        // The mini-app runtime keeps the preferences in force and stores them.
        ovapp::testing::reset_platform_handle();
        ovapp::testing::reset_host_appearance();
        auto handle = std::make_shared<ovapp::PlatformHandle>();
        handle->data_dir = dir_.path() / "data";
        ovapp::install_platform_handle(std::move(handle));
    }
    void TearDown() override {
        ovapp::testing::reset_platform_handle();
        ovapp::testing::reset_host_appearance();
    }

    // Without a runtime until a test installs one; a test may start over.
    app_context::AppContext context_;
    std::optional<HostServices> services_{std::in_place};
    ostrel::testing::TempDir dir_;
};

}  // namespace orvane::service
