// The Wi-Fi members of `ov` and the reading of the service's records.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "device/wifi_members.h"
#include "records/input_records.h"
#include "no_system_bus_app.h"

namespace orvane::logic::device {
namespace {

// Both readers get the same input but fall back differently. The entry takes the caller's 100 and
// true; the payload takes 100 and true when connected, otherwise 0 and false. Without a
// "connected" member, the named network counts as connected and the empty names do not.
TEST(WifiRecords, EntriesAndPayloadsAreReadByTheirRules) {
    const struct {
        const char* input;
        const char* entry;    // read_wifi_entry with 100 / true
        const char* payload;  // wifi_connected_payload
    } cases[] = {
        {R"({"SSID":"Home"})", R"({"ssid":"Home","secure":true,"signalStrength":100})",
         R"({"ssid":"Home","secure":true,"signalStrength":100,"connected":true,"state":"connected"})"},
        {R"({"ssid":"x","connected":false,"signalStrength":250})", R"({"ssid":"x","secure":true,"signalStrength":100})",
         R"({"ssid":"x","secure":false,"signalStrength":100,"connected":false,"state":"disconnected"})"},
        {R"({"ssid":"","secure":false,"signalStrength":0,"connected":false,"state":"disconnected"})",
         R"({"ssid":"","secure":false,"signalStrength":0})",
         R"({"ssid":"","secure":false,"signalStrength":0,"connected":false,"state":"disconnected"})"},
        {R"({"ssid":5,"BSSID":"aa:bb","frequency":4294967298,"signalStrength":-3,"state":"odd"})",
         R"({"ssid":"","bssid":"aa:bb","secure":true,"signalStrength":100,"frequency":2})",
         R"({"ssid":"","secure":false,"signalStrength":0,"connected":false,"state":"odd","bssid":"aa:bb","frequency":2})"},
        {R"([1])", R"({"ssid":"","secure":true,"signalStrength":100})",
         R"({"ssid":"","secure":false,"signalStrength":0,"connected":false,"state":"disconnected"})"},
    };
    // A strength of 250 is capped to 100, while -3 gives way to the fallback, hence 100 in the
    // entry and 0 in the payload. The frequency 4294967298 is 2^32 + 2 and keeps its low 32 bits,
    // 2.
    for (const auto& c : cases) {
        const auto value = nlohmann::json::parse(c.input);
        // Comparing dumped text pins the order of the members as well as their values.
        EXPECT_EQ(wifi_entry_json(records::read_wifi_info(value, 100, true)).dump(), c.entry) << c.input;
        EXPECT_EQ(wifi_connected_payload(value).dump(), c.payload) << c.input;
    }
}

class WifiMembers : public testing::NoSystemBusAppTest {
protected:
    WifiMembers() : NoSystemBusAppTest("app.wifi") {}
};

TEST_F(WifiMembers, WithoutNetworkManagerTheMembersAnswerTheirRefusals) {
    // The catch turns the rejection into a value, so the text starts with "ok:" although the call
    // was refused.
    EXPECT_EQ(settle("ov.startWifi().catch(e => e.code + ':' + e.data.bizCode + ':' + e.message)"),
              "ok:E_INVALID_STATE:12009:WiFi is disabled (Please enable WiFi in system settings)");
    EXPECT_EQ(settle("ov.stopWifi()"), "ok:undefined");
    // Only the start is compared, as the message goes on with further detail.
    EXPECT_TRUE(settle("ov.getWifiList()").starts_with("err:Error:1005:Wi-Fi service unavailable: "))
        << settle("ov.getWifiList()");
    EXPECT_EQ(settle("ov.getConnectedWifi().then(JSON.stringify)"),
              R"(ok:{"ssid":"","secure":false,"signalStrength":0})");
    // The call is not awaited, so the catch sees only an error thrown at once; a rejected promise
    // would give "no throw".
    EXPECT_EQ(settle("(async () => { try { ov.connectWifi({password: 'secret12'}); return 'no throw' } "
                     "catch (e) { return e.name + ':' + e.code + ':' + e.message } })()"),
              "ok:TypeError:E_MISSING_PROPERTY:Required field 'ssid' is missing");
}

}  // namespace
}  // namespace orvane::logic::device
