// The network policy: which hosts an app's grants admit, which addresses are
// public, and the hooks a logic worker's runtime consults.
#include <gtest/gtest.h>

#include <orvane/ovapp/appservice/network_policy.h>
#include <orvane/ovapp/core/network_access.h>
#include <vesk/network_policy.h>

#include "appservice_test_support.h"

namespace orvane::ovapp {
namespace {

using Patterns = std::set<std::string>;

TEST(NetworkAccess, HostsAgainstGrantedPatterns) {
    struct Case {
        Patterns granted;
        std::string host;
        bool dev;
        bool allowed;
    };
    const Case cases[] = {
        // "*" admits every name with a dot, never a single label.
        {{"*"}, "example.com", false, true},
        {{"*"}, "localhost", false, false},
        {{"*"}, "localhost", true, false},
        {{"*"}, "intranet.", false, false},
        // Exact names, also with a trailing dot or in capitals.
        {{"api.example.com"}, "api.example.com", false, true},
        {{"api.example.com"}, "API.Example.COM.", false, true},
        {{"api.example.com"}, "www.example.com", false, false},
        // "*.x": every name below x, not x itself nor a name that merely ends in its letters.
        {{"*.example.com"}, "a.example.com", false, true},
        {{"*.example.com"}, "b.a.example.com", false, true},
        {{"*.example.com"}, "example.com", false, false},
        {{"*.example.com"}, "badexample.com", false, false},
        // Private literals: refused outside development runs.
        {{"*"}, "127.0.0.1", false, false},
        {{"*"}, "[::1]", false, false},
        {{"*"}, "127.0.0.1", true, true},
        {{"*"}, "[::1]", true, true},
        {{"127.0.0.1"}, "127.0.0.1", true, true},
        {{"example.com"}, "127.0.0.1", true, false},
        {{"127.0.0.1"}, "[::1]", true, false},
        // Public literals: IPv4 by "*" or its exact entry, IPv6 only by "*".
        {{"8.8.8.8"}, "8.8.8.8", false, true},
        {{"*"}, "8.8.8.8", false, true},
        {{"example.com"}, "8.8.8.8", false, false},
        {{"*"}, "[2606:4700::1111]", false, true},
        {{"2606:4700::1111"}, "[2606:4700::1111]", false, false},
        // Names a URL parser would read as addresses are not names.
        {{"*"}, "127.1", false, false},
        {{"*"}, "0x7f.0.0.1", false, false},
        // Nothing granted, nothing reached; junk never matches.
        {{}, "example.com", false, false},
        {{"*"}, "exa mple.com", false, false},
        {{"*"}, "", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host_allowed(c.granted, c.host, c.dev), c.allowed)
            << c.host << " dev=" << c.dev << " granted=" << (c.granted.empty() ? "" : *c.granted.begin());
    }
}

TEST(NetworkAccess, PublicAddresses) {
    const std::pair<std::string, bool> cases[] = {
        {"8.8.8.8", true},          {"0.1.2.3", false},        {"10.1.1.1", false},
        {"100.64.0.1", false},      {"100.128.0.1", true},     {"127.0.0.1", false},
        {"169.254.1.1", false},     {"172.16.0.1", false},     {"172.32.0.1", true},
        {"192.0.0.8", false},       {"192.0.2.1", false},      {"192.88.99.1", false},
        {"192.168.1.1", false},     {"198.18.0.1", false},     {"198.20.0.1", true},
        {"198.51.100.1", false},    {"203.0.113.9", false},    {"224.0.0.1", false},
        {"255.255.255.255", false}, {"::", false},             {"::1", false},
        {"::ffff:10.0.0.1", false}, {"::ffff:8.8.8.8", true},  {"2001:db8::1", false},
        {"fec0::1", false},         {"fe80::1", false},        {"fd00::1", false},
        {"ff02::1", false},         {"2606:4700::1111", true},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(is_public_ip(asio::ip::make_address(text)), expected) << text;
    }
}

}  // namespace
}  // namespace orvane::ovapp

namespace orvane::ovapp::appservice::testing {
namespace {

// An instance whose grants admit one host.
class GrantedInstance : public FakeInstance {
public:
    using FakeInstance::FakeInstance;
    bool may_reach_host(std::string_view host) const override { return host == "api.example.com"; }
    bool private_addresses_allowed() const override { return development; }
    bool development = false;
};

nlohmann::json refusal(std::string detail) {
    return {{"bizCode", 3000}, {"detail", std::move(detail)}};
}

TEST(NetworkPolicy, RefusalsCarryPermissionDeniedWithBizCode3000) {
    auto instance = std::make_shared<GrantedInstance>("net.app");
    auto policy = app_network_policy(instance);
    EXPECT_TRUE(policy("api.example.com"));

    auto refused = policy("evil.example.com.");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().name, "Error");
    EXPECT_EQ(refused.error().code, "E_PERMISSION_DENIED");
    EXPECT_EQ(refused.error().message, "Permission denied");
    EXPECT_EQ(refused.error().data->dump(),
              R"({"bizCode":3000,"detail":"domain 'evil.example.com.' is not allowed by ovapp security policy"})");

    // A terminated session reaches nothing, granted or not; so does a departed app.
    instance->terminate();
    ASSERT_FALSE(policy("api.example.com"));
    EXPECT_EQ(*policy("api.example.com").error().data,
              refusal("domain 'api.example.com' is not allowed by ovapp security policy"));
    instance.reset();
    EXPECT_FALSE(policy("api.example.com"));

    auto denied = deny_all_network_policy()("api.example.com");
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().code, "E_PERMISSION_DENIED");
    EXPECT_EQ(*denied.error().data, refusal("network access is denied"));
}

// The first refusal of each host is explained in the log, by what a developer
// can do about it; the refusal itself stays the fixed error.
TEST(NetworkPolicy, EachRefusedHostIsExplainedOnceInTheLog) {
    auto instance = std::make_shared<GrantedInstance>("net.hint");
    auto policy = app_network_policy(instance);
    LogCapture log;
    const std::string loopback = "network access to '127.0.0.1' refused: loopback and private addresses are reached "
                                 "only in a development run (ORVANE_DEV_WS_URL set), by an app whose grant holds '*' "
                                 "or the address";
    const std::string ungranted = "network access to 'evil.example.com' refused: the app's grant does not name it; "
                                  "grants come from the registry, while the home app and every app of a host without "
                                  "a registry hold every domain";
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(policy("127.0.0.1"));
        EXPECT_FALSE(policy("evil.example.com"));
    }
    EXPECT_EQ(log.count(loopback, "net.hint"), 1u);
    EXPECT_EQ(log.count(ungranted, "net.hint"), 1u);

    // In a development run a loopback refusal is the grant's.
    instance->development = true;
    EXPECT_FALSE(policy("[::1]"));
    EXPECT_EQ(log.count_containing("network access to '[::1]' refused: the app's grant does not name it"), 1u);
}

TEST(NetworkPolicy, AWorkerRuntimeFollowsItsAppsLifecycle) {
    auto created = vesk::Runtime::create();
    ASSERT_TRUE(created);
    auto runtime = std::move(*created);
    // Nobody configured it: nothing is reached.
    EXPECT_FALSE(vesk::check_network_request(*runtime, "api.example.com"));

    auto instance = std::make_shared<GrantedInstance>("net.app");
    auto context = build_logic_context(*runtime, instance, 0);
    ASSERT_TRUE(context);
    EXPECT_TRUE(vesk::check_network_request(*runtime, "api.example.com"));
    auto refused = vesk::check_network_request(*runtime, "other.example.com");
    ASSERT_FALSE(refused);
    EXPECT_EQ(*refused.error().data, refusal("domain 'other.example.com' is not allowed by ovapp security policy"));

    // Once the worker no longer serves the app, every request is refused.
    ASSERT_TRUE(run_task(*runtime, teardown_logic_context(*context)));
    refused = vesk::check_network_request(*runtime, "api.example.com");
    ASSERT_FALSE(refused);
    EXPECT_EQ(*refused.error().data, refusal("network access is denied"));
    context->release();
}

TEST(NetworkPolicy, OnlyADevelopmentRunsAppReachesPrivateAddresses) {
    auto created = vesk::Runtime::create();
    ASSERT_TRUE(created);
    auto runtime = std::move(*created);
    for (const bool development : {true, false}) {
        auto instance = std::make_shared<GrantedInstance>("net.app");
        instance->development = development;
        auto context = build_logic_context(*runtime, instance, 0);
        ASSERT_TRUE(context);
        EXPECT_EQ(vesk::private_addresses_allowed(*runtime), development);
        // A worker that no longer serves the app reaches no private address either.
        ASSERT_TRUE(run_task(*runtime, teardown_logic_context(*context)));
        EXPECT_FALSE(vesk::private_addresses_allowed(*runtime));
        context->release();
    }
}

}  // namespace
}  // namespace orvane::ovapp::appservice::testing
