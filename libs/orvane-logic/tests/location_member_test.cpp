// ov.getLocation: its options, its refusals and the GCJ-02 conversion.
#include <string>

#include <gtest/gtest.h>

#include "device/location_member.h"
#include "no_system_bus_app.h"

namespace orvane::logic::device {
namespace {

// Checks the size of the shift, about 0.0014 degrees of latitude and 0.0062 of longitude at this
// point, and the limits of the box. The point (48.85, 2.35) fails by its longitude alone, (0.8292,
// 100.0) by its latitude alone.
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

class LocationMember : public testing::NoSystemBusAppTest {
protected:
    LocationMember() : NoSystemBusAppTest("app.location") {}
};

TEST_F(LocationMember, OptionsAndRefusals) {
    EXPECT_EQ(settle("ov.getLocation({coordinateSystem: 'GCJ02'})"),
              "err:Error:1002:getLocation invalid coordinateSystem: GCJ02");
    // Missing options are accepted, so the call gets as far as the location service and fails
    // there with 4001.
    EXPECT_EQ(settle("ov.getLocation().catch(e => e.code + ':' + e.data.bizCode)"), "ok:E_INVALID_STATE:4001")
        << "no location service";
    EXPECT_EQ(settle("ov.getLocation(null).catch(e => e.data.bizCode)"), "ok:4001");
    // The call is not awaited inside the try, so the catch sees only an error thrown at once. A
    // rejected promise would pass it by. The altitude check below works the same way.
    EXPECT_EQ(settle("(async () => { try { ov.getLocation(5) } catch (e) { return e.code + ':' + e.message } })()"),
              "ok:E_TYPE:Not JS Object");
    EXPECT_TRUE(settle("(async () => { try { ov.getLocation({altitude: 'yes'}) } catch (e) { return e.message } })()")
                    .starts_with("ok:Failed to convert field 'altitude': "));
    // A limit that wraps or means nothing is refused, never taken as another limit.
    for (const char* limit : {"-5", "-0.5", "NaN", "Infinity", "-Infinity", "4294967296"})
        EXPECT_EQ(settle(std::string("ov.getLocation({timeoutMs: ") + limit + "})"),
                  "err:Error:1002:getLocation timeoutMs must be from 0 to 4294967295")
            << limit;
    EXPECT_EQ(settle("ov.getLocation({timeoutMs: 0}).catch(e => e.data.bizCode)"), "ok:4001") << "0: no limit";
}

}  // namespace
}  // namespace orvane::logic::device
