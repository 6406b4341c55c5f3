/*
 * Checks the process-wide list of mini-app ids: registering stores the ids with the tenant scope
 * the runtime answers, and a snapshot gives them back only while that scope is still current. A
 * scope with a set number of passes and a runtime with a fixed answer let a test choose at which
 * check the identity ends. The list outlives a single test, so a test registers its own ids before
 * it reads them. The last test drives the same list through an agent tool.
 */
#include <atomic>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_directory.h"
#include "ostrel/agent/agent_bridge.h"
#include "ostrel/agent/tools.h"
#include "ostrel/cloud/cloud_runtime.h"

namespace ostrel::native {
namespace {

using ostrel::cloud::CloudIdentityError;
using ostrel::cloud::CloudIdentityState;
using Ids = std::vector<std::string>;

// The error of a snapshot whose registration no longer belongs to the current identity.
constexpr std::string_view kNotReady =
    "(unavailable): App directory is not ready for the current identity. Wait for Home to finish loading, then retry.";

// Current for as many tests as it has passes left.
class CountedScope final : public ostrel::cloud::TenantScope {
public:
    explicit CountedScope(int passes) : passes_(passes) {}
    // Each call spends one pass. fetch_sub returns the count before the subtraction, so one pass
    // answers true and then false, and zero passes answer false at once.
    bool is_current() const override { return passes_.fetch_sub(1) > 0; }
    void end() { passes_ = 0; }
    // Far more passes than a test can spend, so the scope counts as current until end() is called.
    void renew() { passes_ = INT_MAX / 2; }

private:
    // Mutable because the const is_current() has to count down.
    mutable std::atomic<int> passes_;
};

// A runtime whose identity answer the test chooses.
class SignedInRuntime final : public ostrel::cloud::CloudRuntime {
public:
    explicit SignedInRuntime(std::expected<std::shared_ptr<const ostrel::cloud::TenantScope>, CloudIdentityError> answer)
        : CloudRuntime(ostrel::cloud::CloudRuntimeConfig{}), answer_(std::move(answer)) {}
    std::expected<std::shared_ptr<const ostrel::cloud::TenantScope>, CloudIdentityError> active_tenant_scope(
        const ostrel::cloud::FunctionsBinding& binding) const override {
        // Kept so that a test can see which target the registration asked for.
        bound_target = binding.target;
        return answer_;
    }
    mutable std::string bound_target;

private:
    std::expected<std::shared_ptr<const ostrel::cloud::TenantScope>, CloudIdentityError> answer_;
};

// The blanks around "home" are deliberate: the first test expects the runtime to be asked for the
// trimmed target. Callers may pass a temporary runtime, which is gone before the snapshot is read;
// what the list relies on afterwards is the scope.
std::expected<void, std::string> register_for(const Ids& ids, const ostrel::cloud::CloudRuntime& runtime) {
    return register_app_ids(ids, &runtime, std::string(" home "), std::string("orv-1"));
}

TEST(AppDirectory, RegistersTrimmedIdsOnceInFirstSeenOrderForTheHomeBinding) {
    auto scope = std::make_shared<CountedScope>(INT_MAX / 2);
    SignedInRuntime runtime(scope);
    // Trimming comes before the duplicate check: " shop\t" becomes "shop" and is dropped, as is
    // the last "shop", which leaves two ids.
    ASSERT_TRUE(register_for({"shop", " shop\t", "notes", "shop"}, runtime));
    EXPECT_EQ(runtime.bound_target, "home");
    EXPECT_EQ(app_directory_snapshot(), Ids({"shop", "notes"}));
    // An empty list is a registration too.
    ASSERT_TRUE(register_for({}, runtime));
    // Success with no ids, which differs from the not-ready error.
    EXPECT_EQ(app_directory_snapshot(), Ids());
}

TEST(AppDirectory, EveryRefusalLeavesTheDirectoryAsItWas) {
    auto kept = std::make_shared<CountedScope>(INT_MAX / 2);
    // The baseline has a scope of its own, so the failing scopes below cannot end it.
    ASSERT_TRUE(register_for({"kept"}, SignedInRuntime(kept)));

    const SignedInRuntime signed_in(std::make_shared<CountedScope>(INT_MAX / 2));
    // The base class's own answer, not a scripted one, is under test here.
    const ostrel::cloud::CloudRuntime this_build(ostrel::cloud::CloudRuntimeConfig{});
    const SignedInRuntime store_failed(std::unexpected(CloudIdentityError{CloudIdentityState::Unavailable, "locked"}));
    // No pass at all: the first look at the scope already fails, which reads as a switch in
    // progress.
    const SignedInRuntime switched(std::make_shared<CountedScope>(0));
    // One pass: the check after sign-in succeeds and spends it, then the check before storing
    // fails. That is why this case has another message than the one with zero passes.
    const SignedInRuntime changes_before_storing(std::make_shared<CountedScope>(1));
    struct Case {
        const char* what;
        Ids ids;
        const ostrel::cloud::CloudRuntime* runtime;
        std::optional<std::string> home;
        std::optional<std::string> orvane_id;
        std::string message;
    };
    // Each case spoils one input and leaves the others valid, so the message shows which check
    // refused. A missing home app and a blank one are told apart.
    const std::vector<Case> cases = {
        {"blank second id", {"a", "  "}, &signed_in, "home", "orv", "appId cannot be empty"},
        {"no cloud runtime", {"a"}, nullptr, "home", "orv", "Cloud is not initialized."},
        {"no home app", {"a"}, &signed_in, std::nullopt, "orv", "Cloud identity is unavailable: Home app is not configured."},
        {"blank home app", {"a"}, &signed_in, " ", "orv", "Cloud identity is unavailable: Quennet ovappId cannot be empty."},
        {"no orvaneId", {"a"}, &signed_in, "home", std::nullopt,
         "Cloud identity is unavailable: orvaneId is not configured for the current host app"},
        {"no sign-in in this build", {"a"}, &this_build, "home", "orv", "No identity is signed in."},
        {"auth store not loaded", {"a"}, &store_failed, "home", "orv", "Cloud identity is unavailable: locked"},
        {"tenant switched", {"a"}, &switched, "home", "orv", "Cloud identity is switching."},
        {"identity changed before storing", {"a"}, &changes_before_storing, "home", "orv",
         "(unavailable): Identity changed while registering apps; retry for the current identity."},
    };
    for (const auto& c : cases) {
        const auto result = register_app_ids(c.ids, c.runtime, c.home, c.orvane_id);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error(), c.message) << c.what;
        // Read after each case, so a refusal that cleared or half replaced the list would show up
        // at the case that caused it.
        EXPECT_EQ(app_directory_snapshot(), Ids({"kept"})) << c.what;
    }
}

TEST(AppDirectory, ARegistrationOfAnEarlierIdentityIsDroppedForGood) {
    auto scope = std::make_shared<CountedScope>(INT_MAX / 2);
    ASSERT_TRUE(register_for({"shop"}, SignedInRuntime(scope)));
    scope->end();
    // Ending the scope notifies nobody; the list learns of it in this call and drops the
    // registration. Without this read, renewing the scope below would go unnoticed.
    EXPECT_EQ(app_directory_snapshot(), std::unexpected(std::string(kNotReady)));
    // Back to the same identity: the home app must register again.
    scope->renew();
    EXPECT_EQ(app_directory_snapshot(), std::unexpected(std::string(kNotReady)));
}

TEST(AppDirectory, HomeAppIsListedFirstAndOnce) {
    struct Case {
        Ids ids;
        std::optional<std::string> home;
        Ids expected;
    };
    // A home app found in the list moves to the front; one that is not in it ("H") is added there.
    // The home id is trimmed before it is compared, and a blank or missing one leaves the order
    // alone.
    const std::vector<Case> cases = {
        {{"B", "A"}, "A", {"A", "B"}},
        {{"B", "A"}, "H", {"H", "B", "A"}},
        {{"B", "A"}, " A ", {"A", "B"}},
        {{"B", "A"}, std::nullopt, {"B", "A"}},
        {{"B", "A"}, "  ", {"B", "A"}},
    };
    for (const auto& c : cases) EXPECT_EQ(order_home_first(c.ids, c.home), c.expected) << c.home.value_or("none");
}

// The host's app-directory seam: the mini-app tools take exactly the ids
// registered for the current identity.
TEST(AppDirectory, AgentToolsAcceptOnlyTheRegisteredIdsOfTheCurrentIdentity) {
    ostrel::agent::AgentBridge bridge;
    std::vector<std::string> routed;
    ostrel::agent::ToolServices services;
    // Records what gets past the directory check and answers with an empty object, so the length
    // of routed counts the accepted calls.
    services.router = [&](orvane::control::ControlRequest request) {
        routed.push_back(request.method + " " + (request.params ? request.params->get().dump() : "null"));
        return orvane::control::ControlResponse{request.id, orvane::control::JsonValue(orvane::control::Json::object())};
    };
    // With no home app, an id can be accepted only because it was registered.
    services.home_app_id = [] { return std::optional<std::string>(); };
    services.app_directory = &agent_tool_app_directory;
    ostrel::agent::install_tool_services(std::move(services));
    const auto* pages = ostrel::agent::find_tool("ostrel_app_pages");
    ASSERT_NE(pages, nullptr);
    auto pages_of = [&](const char* app) {
        return ostrel::agent::call_agent_tool(*pages, orvane::control::JsonValue(orvane::control::Json{{"app", app}}), false,
                                              "mervok");
    };

    auto scope = std::make_shared<CountedScope>(INT_MAX / 2);
    ASSERT_TRUE(register_for({"shop", "notes"}, SignedInRuntime(scope)));
    const auto listed = pages_of("notes");
    EXPECT_EQ(listed.status(), "ok") << listed.json_text();
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_NE(routed[0].find("\"notes\""), std::string::npos) << routed[0];

    const auto unlisted = pages_of("other");
    EXPECT_NE(unlisted.json_text().find("`other` is not a mini-app of the signed-in user"), std::string::npos)
        << unlisted.json_text();
    // The same id that was accepted above is now refused in the words used for an unknown one.
    scope->end();
    const auto after_switch = pages_of("notes");
    EXPECT_NE(after_switch.json_text().find("`notes` is not a mini-app of the signed-in user"), std::string::npos)
        << after_switch.json_text();
    // Still the one call for "notes": both refusals came before the router was reached.
    EXPECT_EQ(routed.size(), 1u);
}

}  // namespace
}  // namespace ostrel::native
