// The host route registry: keys, refusals, audiences and the page bridge's
// own tables.
#include <gtest/gtest.h>

#include <tuple>

#include "orvane/ovapp/bridge/bridge_routes.h"
#include "orvane/ovapp/mini_apps.h"

namespace orvane::ovapp {
namespace {

// Registers host methods and channels under "namespace.name" keys and reads them back through the
// audience lookup, the handler lookup and the per-caller listing. The registration calls are free
// functions that take no table, while the fixture's MiniApps member is built anew for each test.
// The page bridge test compares the complete key list, so keys left over from another test would
// break it. Refusals end the process and are therefore run as death tests in a child process.
class BridgeRoutesTest : public ::testing::Test {
protected:
    // Its own route table.
    MiniApps mini_apps_;
};

HostMethodRegistration method(std::string ns, std::string name, BridgeRouteAudience audience,
                              HostMethodHandler handler = nullptr) {
    // The values follow the member order of HostMethodRegistration, and the mode is fixed to Call.
    // Tests that look at keys or audiences leave the handler null.
    return {std::move(ns), std::move(name), HostRouteMode::Call, audience, std::move(handler)};
}

TEST_F(BridgeRoutesTest, RegisteredMethodIsFoundWithItsAudienceAndHandler) {
    register_host_route(method("app", "getInfo", BridgeRouteAudience::BrowserControlOnly,
                                           [](const std::optional<std::string>& params) -> HostMethodResult {
                                               return params.value_or("none");
                                           }));
    EXPECT_EQ(bridge_route_audience("app.getInfo"), BridgeRouteAudience::BrowserControlOnly);
    EXPECT_EQ(bridge_route_audience("app.getinfo"), std::nullopt);  // byte-exact keys
    EXPECT_EQ(bridge_route_audience("getInfo"), std::nullopt);

    const auto route = find_host_method("app.getInfo");
    ASSERT_TRUE(route.has_value());
    EXPECT_EQ(route->mode, HostRouteMode::Call);
    // The handler can tell absent parameters from present ones: nullopt gives the fallback "none",
    // while the text "{}" comes back unchanged.
    EXPECT_EQ((*route->handler)(std::nullopt), "none");
    EXPECT_EQ((*route->handler)(std::string("{}")), "{}");
}

// A refused registration is a programming error of the host's start: the host stops with its reason.
TEST_F(BridgeRoutesTest, ASecondRegistrationOfAKeyStopsTheHost) {
    // The threadsafe style starts the test program again for a death test and runs this test from
    // its top, so the child also makes the first registration before it reaches the refused one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    register_host_route(method("navigation", "navigateTo", BridgeRouteAudience::AppSessionOnly));
    // The second audience differs from the first, which shows that the key alone decides a
    // duplicate.
    EXPECT_DEATH(register_host_route(method("navigation", "navigateTo", BridgeRouteAudience::AnyAuthenticated)),
                 "duplicate effective route registration for host\\.navigation\\.navigateTo");
    // Methods and channels share one key space: a channel cannot take a key that a method holds.
    EXPECT_DEATH(register_host_channel("navigation", "navigateTo", BridgeRouteAudience::AppSessionOnly, nullptr),
                 "duplicate effective route registration for host\\.navigation\\.navigateTo");
    EXPECT_EQ(bridge_route_audience("navigation.navigateTo"), BridgeRouteAudience::AppSessionOnly);
}

TEST_F(BridgeRoutesTest, OnlyTheExactChannelNamespaceIsReservedAndStopsTheHost) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(register_host_route(method("channel", "open", BridgeRouteAudience::AppSessionOnly)),
                 "host namespace 'channel' is reserved by the JS API; choose a different namespace");
    EXPECT_EQ(bridge_route_audience("channel.open"), std::nullopt);
    // "channels" is longer by one letter and "Channel" differs in case, so neither equals the
    // reserved word.
    register_host_route(method("channels", "open", BridgeRouteAudience::AppSessionOnly));
    register_host_route(method("Channel", "open", BridgeRouteAudience::AppSessionOnly));
    EXPECT_EQ(bridge_route_audience("channels.open"), BridgeRouteAudience::AppSessionOnly);
}

TEST_F(BridgeRoutesTest, AudienceWordsAreTheirNames) {
    EXPECT_EQ(to_string(BridgeRouteAudience::AppSessionOnly), "AppSessionOnly");
    EXPECT_EQ(to_string(BridgeRouteAudience::AnyAuthenticated), "AnyAuthenticated");
    EXPECT_EQ(to_string(BridgeRouteAudience::ControlAppOnly), "ControlAppOnly");
    EXPECT_EQ(to_string(BridgeRouteAudience::ControlSurfaceOnly), "ControlSurfaceOnly");
    EXPECT_EQ(to_string(BridgeRouteAudience::BrowserControlOnly), "BrowserControlOnly");
    EXPECT_EQ(to_string(BridgeRouteAudience::ControlAppOrBrowserOnly), "ControlAppOrBrowserOnly");
}

TEST_F(BridgeRoutesTest, PageBridgeTablesRegisterOnceForPages) {
    register_page_bridge_host_methods();
    register_page_bridge_host_methods();  // a second call adds nothing and refuses nothing
    // The comparison below depends on byte order: "reLaunch" stands before "redirectTo" because
    // 'L' (0x4C) is less than 'd' (0x64).
    const std::vector<std::string> expected{
        "device.makePhoneCall",     "device.openUrl",        "navigation.leave",        "navigation.navigateBack",
        "navigation.navigateTo",    "navigation.reLaunch",   "navigation.redirectTo",   "navigation.setLeaveGuard",
        "navigation.switchTab",     "navigator.navigateBackApp", "navigator.navigateToApp",
    };
    EXPECT_EQ(registered_host_routes(), expected);
    for (const auto& key : expected) EXPECT_EQ(bridge_route_audience(key), BridgeRouteAudience::AppSessionOnly) << key;
    // An ordinary app's ready message lists exactly these, as calls, and no channel.
    const auto listing = host_routes_for(bridge::AppCaller{});
    // A fatal check, because the loop below indexes the listing up to the expected size.
    ASSERT_EQ(listing.methods.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(listing.methods[i], (std::pair<std::string, std::string>{expected[i], "call"}));
    EXPECT_TRUE(listing.channels.empty());
    EXPECT_TRUE(host_routes_for(bridge::BrowserDocumentCaller{}).methods.empty());

    // Every route of the page bridge is served.
    for (const auto& key : expected) EXPECT_TRUE(find_host_method(key)->method) << key;
}

}  // namespace
}  // namespace orvane::ovapp
