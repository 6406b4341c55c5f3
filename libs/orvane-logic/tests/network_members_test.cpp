// ov.getNetworkInfo / ov.onNetworkChange and the normalisation of network
// records.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_script_fixture.h"
#include "device/network_members.h"
#include "orvane/platform/network_status.h"

namespace orvane::logic::device {
namespace {

// Checks the normaliser on JSON records first, then the script members built on it in a running
// app. The normalised text is the yardstick for getNetworkInfo, while the listener test counts the
// platform's registrations before and after scripts subscribe and unsubscribe. Its steps share the
// script globals offA and offB, so they must run in order.
TEST(NetworkInfo, RecordsAreNormalised) {
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {R"({"networkType":" WiFi ","isConnected":true})",
         R"({"isConnected":true,"networkType":"wifi","ipv4":[],"ipv6":[]})"},
        {R"({"networkType":"lte"})", R"({"isConnected":true,"networkType":"unknown","ipv4":[],"ipv6":[]})"},
        {R"({"networkType":"none","isConnected":true,"ipv4":["10.0.0.1"]})",
         R"({"isConnected":true,"networkType":"none","ipv4":["10.0.0.1"],"ipv6":[]})"},
        {R"({"networkType":"wifi","isConnected":false,"ipv4":["10.0.0.1"]})",
         R"({"isConnected":false,"networkType":"none","ipv4":[],"ipv6":[]})"},
        {R"({"networkType":"ethernet","ipv4":[" 192.168.1.2 ","192.168.1.2","127.0.0.1","0.0.0.0",5,"abc","9.9.9.9","10.0.0.2"]})",
         R"({"isConnected":true,"networkType":"ethernet","ipv4":["10.0.0.2","192.168.1.2","9.9.9.9"],"ipv6":[]})"},
        {R"({"networkType":"4g","ipv6":["fe80::1","::1","ff02::1","2001:DB8::1","::","fd00::5"]})",
         R"({"isConnected":true,"networkType":"4g","ipv4":[],"ipv6":["2001:db8::1","fd00::5"]})"},
        {R"([1,2])", R"({"isConnected":true,"networkType":"unknown","ipv4":[],"ipv6":[]})"},
    };
    // Comparing dumped text pins the order of the keys too.
    for (const auto& c : cases)
        EXPECT_EQ(normalize_network_info(nlohmann::json::parse(c.input)).dump(), c.expected) << c.input;
}

class NetworkMembers : public testing::AppScriptTest {
protected:
    NetworkMembers() : AppScriptTest("app.network") {}
    void SetUp() override {
        AppScriptTest::SetUp();
        if (HasFatalFailure()) return;
        start_script();
    }
    // A script error comes back as text with the prefix "threw: ", so a failing script shows up in
    // the comparison instead of ending the test.
    std::string run(const std::string& source) {
        auto out = context_.eval(source);
        if (!out) return "threw: " + out.error().message;
        return out->to_string().value_or("?");
    }
};

TEST_F(NetworkMembers, GetNetworkInfoAnswersTheNormalisedSnapshot) {
    const auto snapshot = platform::network_info_snapshot();
    ASSERT_TRUE(snapshot);
    // The expectation is built from this machine's own state, so the test holds with or without a
    // network.
    const auto expected = normalize_network_info(nlohmann::json::parse(*snapshot)).dump();
    EXPECT_EQ(settle("ov.getNetworkInfo().then(JSON.stringify)"), "ok:" + expected);
}

TEST_F(NetworkMembers, ListenersOfAContextShareOnePlatformRegistration) {
    // Counts are compared with this starting value, as other listeners may be registered already.
    const auto before = platform::network_status_listeners().size();
    ASSERT_EQ(run("globalThis.offA = ov.onNetworkChange(() => {}); globalThis.offB = ov.onNetworkChange(() => {}); "
                  "typeof offA + typeof offB"),
              "functionfunction");
    EXPECT_EQ(platform::network_status_listeners().size(), before + 1);
    // Calling offA twice must count once; otherwise the second call would drop the registration
    // that offB's listener still needs.
    EXPECT_EQ(run("String(offA()) + String(offA())"), "undefinedundefined");
    EXPECT_EQ(platform::network_status_listeners().size(), before + 1) << "a listener is left";
    run("offB()");
    EXPECT_EQ(platform::network_status_listeners().size(), before);
    EXPECT_TRUE(run("try { ov.onNetworkChange(5) } catch (e) { e.name }").starts_with("TypeError"));
    // A refused argument must not leave a registration behind.
    EXPECT_EQ(platform::network_status_listeners().size(), before);
}

}  // namespace
}  // namespace orvane::logic::device
