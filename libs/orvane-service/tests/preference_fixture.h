#pragma once
// The runtime records the preference hosts need, over a temporary data folder.
#include <memory>

#include <gtest/gtest.h>

#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/testing/reset_hooks.h"
#include "orvane/service/native_runtime.h"
#include "orvane/service/preference_methods.h"
#include "orvane/service/testing/reset_hooks.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::service {

class PreferenceHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        register_preference_host_methods();
        testing::reset_native_runtime();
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
        testing::reset_native_runtime();
        ovapp::testing::reset_platform_handle();
        ovapp::testing::reset_host_appearance();
    }

    ostrel::testing::TempDir dir_;
};

}  // namespace orvane::service
