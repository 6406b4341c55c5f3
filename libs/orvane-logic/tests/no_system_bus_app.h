#pragma once
// An app script test whose system bus is missing, so no system service
// (NetworkManager, GeoClue2) answers.
#include <stdlib.h>

#include <string>

#include "app_script_fixture.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::logic::testing {

class NoSystemBusAppTest : public AppScriptTest {
protected:
    using AppScriptTest::AppScriptTest;
    void SetUp() override {
        AppScriptTest::SetUp();
        if (HasFatalFailure()) return;
        const std::string missing = "unix:path=" + (dir_ / "no-bus").string();
        setenv("DBUS_SYSTEM_BUS_ADDRESS", missing.c_str(), 1);
        start_script();
    }
    void TearDown() override {
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        AppScriptTest::TearDown();
    }
    ostrel::testing::TempDir dir_;
};

}  // namespace orvane::logic::testing
