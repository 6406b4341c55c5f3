// The network access policy of script transfers as a table over an injected
// resolver and domain decision.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fs/network_security/app_network_policy.h"
#include "orvane/ovapp/core/network_access.h"

namespace orvane::logic::fs::policy_tests {
namespace {

// Puts URLs through check_url_against with a fake resolver and a grant function, then checks the
// address of an established connection through connected_address_allowed and AppNetworkPolicy. The
// URL check goes from host to grants to resolution to the resolved addresses, and the first stage
// that objects gives the refusal. The connection check repeats the address rule because a name can
// resolve differently by the time the client connects. The last test leaves the fake aside and
// asks the system's resolver.
struct FakeResolver {
    std::map<std::string, ResolvedAddresses> answers;
    std::vector<std::string> asked;
    ResolvedAddresses operator()(const std::string& host, std::uint16_t port) {
        // The question is noted before the lookup, so names without an answer are recorded as
        // well.
        asked.push_back(host + ":" + std::to_string(port));
        if (auto it = answers.find(host); it != answers.end()) return it->second;
        // An unknown host is a resolver error, unlike a host in the table with an empty list,
        // which resolves to nothing; the policy words the two differently.
        return std::unexpected(std::string("Name or service not known"));
    }
};

// make_address throws on text that is no address, so a typing error in a table fails the test
// instead of producing an odd address.
std::vector<asio::ip::address> addresses(std::initializer_list<const char*> texts) {
    std::vector<asio::ip::address> out;
    for (const auto* text : texts) out.push_back(asio::ip::make_address(text));
    return out;
}

// One row of the table: the request, the app's grants, the kind of run and the expected outcome.
// The kind matters for refused rows alone, and its default lets rows refused by the grants leave
// it out.
struct Case {
    const char* url;
    std::set<std::string> grants;
    bool dev;
    const char* refusal;  // nullptr: allowed
    transfer::NetworkAccessRefusal::Kind kind = transfer::NetworkAccessRefusal::Kind::NotAllowed;
};

TEST(NetworkPolicy, DecidesEachRequestByGrantsResolutionAndAddresses) {
    FakeResolver resolver;
    resolver.answers = {
        {"cdn.example.com", addresses({"93.184.216.34"})},
        {"intranet.example.com", addresses({"10.0.0.5"})},
        {"mixed.example.com", addresses({"93.184.216.34", "192.168.1.9", "10.0.0.1"})},
        {"local.example.com", addresses({"127.0.0.1"})},
        {"empty.example.com", std::vector<asio::ip::address>{}},
    };
    using enum transfer::NetworkAccessRefusal::Kind;
    const std::set<std::string> all{"*"};
    const Case cases[] = {
        {"file:///etc/passwd", all, false, "Network access denied: URL has no host"},
        {"not a url", all, false, "Network access denied: URL has no host"},
        {"https://cdn.example.com/a.zip", all, false, nullptr},
        {"https://cdn.example.com/a.zip", {"*.example.com"}, false, nullptr},
        {"https://cdn.example.com/a.zip", {"other.org"}, false,
         "Network access denied: domain 'cdn.example.com' is not allowed by ovapp security policy"},
        // A granted name that resolves to a private address is refused in both kinds of run.
        {"https://intranet.example.com/", all, false,
         "Network access denied: domain 'intranet.example.com' resolves to non-public address 10.0.0.5", NonPublic},
        {"https://local.example.com/", all, true,
         "Network access denied: domain 'local.example.com' resolves to non-public address 127.0.0.1", NonPublic},
        // The resolver's order decides which address is named.
        {"https://mixed.example.com/", all, false,
         "Network access denied: domain 'mixed.example.com' resolves to non-public address 192.168.1.9", NonPublic},
        {"https://empty.example.com/", all, false,
         "Network access denied: domain 'empty.example.com' resolved to no addresses", Unresolved},
        {"https://nowhere.example.com/", all, false,
         "Network access denied: failed to resolve domain 'nowhere.example.com': Name or service not known", Unresolved},
        // Address literals: refused by the grants outside development runs,
        // accepted unseen inside them.
        {"http://127.0.0.1/x", all, false,
         "Network access denied: domain '127.0.0.1' is not allowed by ovapp security policy"},
        {"http://127.0.0.1:8080/x", all, true, nullptr},
        {"http://[::1]/x", all, true, nullptr},
        {"http://[::1]/x", {"example.com"}, true,
         "Network access denied: domain '[::1]' is not allowed by ovapp security policy"},
        {"http://8.8.8.8/x", all, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // The inputs are rebuilt for each row because grants and run differ. The resolver goes in
        // through std::ref, so it is not copied.
        const NetworkPolicyInputs inputs{
            .domain_allowed = [&](std::string_view host) { return ovapp::host_allowed(c.grants, host, c.dev); },
            .dev = c.dev,
            .resolve = std::ref(resolver),
        };
        const auto decision = check_url_against(c.url, inputs);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(decision.has_value()) << decision.error().text;
        } else {
            // Has to be fatal, since error() on an allowed decision would be undefined behaviour.
            ASSERT_FALSE(decision.has_value());
            // Kind and text are compared together, so a right message under the wrong kind fails.
            EXPECT_EQ(decision.error(), (transfer::NetworkAccessRefusal{c.kind, c.refusal}));
        }
    }
}

TEST(NetworkPolicy, AsksTheResolverOnlyForAllowedNamesWithTheSchemePort) {
    FakeResolver resolver;
    resolver.answers = {{"cdn.example.com", addresses({"93.184.216.34"})}};
    // With std::ref the policy calls this very object. A copy would collect the questions itself
    // and leave resolver.asked empty.
    const NetworkPolicyInputs inputs{
        .domain_allowed = [](std::string_view host) { return host == "cdn.example.com"; },
        .dev = false,
        .resolve = std::ref(resolver),
    };
    EXPECT_TRUE(check_url_against("https://cdn.example.com/a", inputs));
    EXPECT_TRUE(check_url_against("http://cdn.example.com:8081/a", inputs));
    EXPECT_FALSE(check_url_against("https://blocked.example.com/a", inputs));
    // Without a port https asks for 443, while the explicit 8081 is kept. The blocked host is
    // absent: grants are judged first, so a refused name never reaches the resolver.
    EXPECT_EQ(resolver.asked, (std::vector<std::string>{"cdn.example.com:443", "cdn.example.com:8081"}));
}

TEST(NetworkPolicy, ConnectedAddressesMustBePublicUnlessALiteralInADevelopmentRun) {
    const auto loopback = asio::ip::make_address("127.0.0.1");
    const char* refused = "Network access denied: domain 'h.example.com' resolves to non-public address 127.0.0.1";
    EXPECT_EQ(connected_address_allowed("h.example.com", loopback, false).error().text, refused);
    // A name that turned private between the check and the connect stays refused in development runs.
    EXPECT_EQ(connected_address_allowed("h.example.com", loopback, true).error().text, refused);
    // The host as written in the URL decides, not the address: loopback is accepted here because
    // the host is itself a literal. An IPv6 host keeps its brackets, while the address comes
    // without them.
    EXPECT_TRUE(connected_address_allowed("127.0.0.1", loopback, true));
    EXPECT_TRUE(connected_address_allowed("[::1]", asio::ip::make_address("::1"), true));
    // Outside a development run the same literal is refused like a name.
    EXPECT_FALSE(connected_address_allowed("[::1]", asio::ip::make_address("::1"), false));
    EXPECT_TRUE(connected_address_allowed("h.example.com", asio::ip::make_address("93.184.216.34"), false));
}

TEST(NetworkPolicy, TheHookChecksTheAddressTheClientReached) {
    // No app, no development run: only the connected address decides.
    const AppNetworkPolicy policy(nullptr);
    // The expectations below hold for an ordinary run alone; in a development run the [::1]
    // literal would be accepted.
    ASSERT_FALSE(policy.dev());
    EXPECT_TRUE(policy.check_connected("cdn.example.com", "93.184.216.34"));
    EXPECT_EQ(policy.check_connected("cdn.example.com", "10.1.2.3").error().text,
              "Network access denied: domain 'cdn.example.com' resolves to non-public address 10.1.2.3");
    EXPECT_EQ(policy.check_connected("[::1]", "::1").error().text,
              "Network access denied: domain '[::1]' resolves to non-public address ::1");
    // Without a readable address nothing shows that the peer is public, so the check fails closed.
    EXPECT_EQ(policy.check_connected("cdn.example.com", "").error().kind, transfer::NetworkAccessRefusal::Kind::NonPublic)
        << "an address that does not parse is refused";
}

TEST(NetworkPolicy, SystemResolverAnswersLiteralsAndReportsItsErrors) {
    // A numeric address needs no name lookup, so this half works without a network.
    const auto literal = resolve_with_system("127.0.0.1", 80);
    ASSERT_TRUE(literal.has_value()) << literal.error();
    ASSERT_FALSE(literal->empty());
    EXPECT_EQ(literal->front().to_string(), "127.0.0.1");
    // The top-level name "invalid" is reserved and never resolves, so the failure does not depend
    // on the network.
    const auto bad = resolve_with_system("no-such-host.invalid", 80);
    ASSERT_FALSE(bad.has_value());
    EXPECT_FALSE(bad.error().empty());
}

}  // namespace
}  // namespace orvane::logic::fs::policy_tests
