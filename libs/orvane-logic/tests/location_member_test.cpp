// ov.getLocation: its options, its refusals and the GCJ-02 conversion.
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "app_script_fixture.h"
#include "device/location_member.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::logic::device {
namespace {

TEST(Gcj02, ConvertsInsideItsBoxOnly) {
    const auto [lat, lng] = wgs84_to_gcj02(39.9, 116.4);
    EXPECT_NEAR(lat, 39.9014, 0.0001);
    EXPECT_NEAR(lng, 116.4062, 0.0001);
    EXPECT_TRUE(inside_gcj02_bounds(39.9, 116.4));
    EXPECT_TRUE(inside_gcj02_bounds(30.0, 72.004)) << "edges are inside";
    EXPECT_TRUE(inside_gcj02_bounds(55.8271, 137.8347));
    EXPECT_FALSE(inside_gcj02_bounds(48.85, 2.35));
    EXPECT_FALSE(inside_gcj02_bounds(0.8292, 100.0));
}

class LocationMember : public testing::AppScriptTest {
protected:
    LocationMember() : AppScriptTest("app.location") {}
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

TEST_F(LocationMember, OptionsAndRefusals) {
    EXPECT_EQ(settle("ov.getLocation({coordinateSystem: 'GCJ02'})"),
              "err:Error:1002:getLocation invalid coordinateSystem: GCJ02");
    EXPECT_EQ(settle("ov.getLocation().catch(e => e.code + ':' + e.data.bizCode)"), "ok:E_INVALID_STATE:4001")
        << "no location service";
    EXPECT_EQ(settle("ov.getLocation(null).catch(e => e.data.bizCode)"), "ok:4001");
    EXPECT_EQ(settle("(async () => { try { ov.getLocation(5) } catch (e) { return e.code + ':' + e.message } })()"),
              "ok:E_TYPE:Not JS Object");
    EXPECT_TRUE(settle("(async () => { try { ov.getLocation({altitude: 'yes'}) } catch (e) { return e.message } })()")
                    .starts_with("ok:Failed to convert field 'altitude': "));
}

}  // namespace
}  // namespace orvane::logic::device
