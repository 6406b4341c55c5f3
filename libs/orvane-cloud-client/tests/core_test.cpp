// Error codes, tenant-list operations and the small shared utilities.
#include <gtest/gtest.h>

#include "ostrel/cloud/error_codes.h"
#include "ostrel/cloud/tenant_list.h"

namespace ostrel::cloud {
namespace {

// Pins down small pure functions whose results other code compares or shows: error code mapping,
// error lines, the tenant list, token freshness and blank texts. The recurring question is where
// blanks and case matter. Code texts and tenant ids are compared exactly as given, while error
// details and endpoints are trimmed first. The tenant functions change an AuthStoreData in place,
// so the tests copy it when they need the same start twice.
TEST(CloudErrorCodes, CodeTextsMapExactlyAndEverythingElseFails) {
    const std::pair<std::string_view, CloudErrorCode> cases[] = {
        {"E_INVALID_ARG", CloudErrorCode::Usage},
        {"E_NOT_FOUND", CloudErrorCode::NotFound},
        {"E_PERMISSION_DENIED", CloudErrorCode::Permission},
        {"E_TIMEOUT", CloudErrorCode::Timeout},
        {"E_NETWORK", CloudErrorCode::Unavailable},
        {"E_NOT_SUPPORTED", CloudErrorCode::Unsupported},
        {"E_INTERNAL", CloudErrorCode::Internal},
        {"e_not_found", CloudErrorCode::Failed},
        {" E_NOT_FOUND", CloudErrorCode::Failed},
        {"E_NOT_FOUND ", CloudErrorCode::Failed},
        {"E_ABORT", CloudErrorCode::Failed},
        {"E_INVALID_STATE", CloudErrorCode::Failed},
        {"E_TYPE", CloudErrorCode::Failed},
        {"E_MISSING_PROPERTY", CloudErrorCode::Failed},
        {"", CloudErrorCode::Failed},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(cloud_error_code_from_text(text), code) << text;
    // The numbers are fixed along with the names, so inserting or reordering enumerators fails
    // here.
    EXPECT_EQ(static_cast<int>(CloudErrorCode::NotFound), 1);
    EXPECT_EQ(static_cast<int>(CloudErrorCode::DelegateNotAllowed), 3);
    EXPECT_EQ(static_cast<int>(CloudErrorCode::Failed), 8);
    EXPECT_EQ(cloud_error_code_name(CloudErrorCode::Unavailable), "unavailable");
}

TEST(CloudErrorCodes, OnlyAPlatformDelegateRefusalRefinesPermission) {
    using O = std::optional<std::string>;
    const auto permission = CloudErrorCode::Permission;
    // Three things must hold together: the code is Permission, the second argument is "platform"
    // and the third is the exact upper-case text. Blanks around the two texts are ignored. Each
    // line below breaks one of the three and gets its code back unchanged.
    EXPECT_EQ(refine_delegate_not_allowed(permission, O(" platform "), O("DELEGATE_NOT_ALLOWED ")),
              CloudErrorCode::DelegateNotAllowed);
    EXPECT_EQ(refine_delegate_not_allowed(permission, O("business"), O("DELEGATE_NOT_ALLOWED")), permission);
    EXPECT_EQ(refine_delegate_not_allowed(permission, std::nullopt, O("DELEGATE_NOT_ALLOWED")), permission);
    EXPECT_EQ(refine_delegate_not_allowed(permission, O("platform"), O("delegate_not_allowed")), permission);
    EXPECT_EQ(refine_delegate_not_allowed(CloudErrorCode::Timeout, O("platform"), O("DELEGATE_NOT_ALLOWED")),
              CloudErrorCode::Timeout);
}

TEST(CloudErrorCodes, ErrorLinesTrimAndLeaveOutWhatIsBlank) {
    using O = std::optional<std::string>;
    EXPECT_EQ(cloud_error_line(CloudErrorCode::NotFound, "  gone  ", std::nullopt), "(not_found): gone");
    EXPECT_EQ(cloud_error_line(CloudErrorCode::DelegateNotAllowed, "denied", O("DELEGATE_NOT_ALLOWED")),
              "(delegate_not_allowed): DELEGATE_NOT_ALLOWED: denied");
    // A blank message disappears together with the colon in front of it. When both texts are
    // blank, as in the next check, only the prefix and its trailing space remain.
    EXPECT_EQ(cloud_error_line(CloudErrorCode::Permission, " ", O(" NO_SESSION ")), "(permission): NO_SESSION");
    EXPECT_EQ(cloud_error_line(CloudErrorCode::Failed, "", O("  ")), "(failed): ");
}

StoredTenant tenant(std::string id, std::string token = "") {
    StoredTenant t;
    t.id = std::move(id);
    t.access_token = std::move(token);
    return t;
}

std::vector<std::string> ids(const AuthStoreData& data) {
    std::vector<std::string> out;
    for (const auto& t : data.tenants) out.push_back(t.id);
    return out;
}

TEST(TenantList, RemovalMovesTheActiveIdOnlyWhenItWasTheRemovedOne) {
    // The id "A" is listed twice on purpose: removal takes out every match, not just the first.
    // The active id then moves to the tenant that is left, "B".
    AuthStoreData data{{tenant("A"), tenant("B"), tenant("A")}, "A"};
    auto removed_a = data;
    remove_tenant(removed_a, "A");
    EXPECT_EQ(ids(removed_a), std::vector<std::string>{"B"});
    EXPECT_EQ(removed_a.active_tenant_id, "B");

    auto removed_b = data;
    remove_tenant(removed_b, "B");
    // Removing a tenant that is not active leaves the active id alone, and the duplicates stay
    // too.
    EXPECT_EQ(ids(removed_b), (std::vector<std::string>{"A", "A"}));
    EXPECT_EQ(removed_b.active_tenant_id, "A");

    AuthStoreData single{{tenant("A")}, "A"};
    remove_tenant(single, "A");
    EXPECT_TRUE(single.tenants.empty());
    // With nobody left to move to, the active id is cleared and does not keep naming a removed
    // tenant.
    EXPECT_FALSE(single.active_tenant_id);
}

TEST(TenantList, UpsertReplacesInPlaceOrAppendsAndLookupsAreExact) {
    AuthStoreData data{{tenant("A"), tenant("B", "old"), tenant("C")}, std::nullopt};
    // The replaced record keeps its place in the middle of the list, while an unknown id goes to
    // the end.
    upsert_tenant(data, tenant("B", "new"));
    EXPECT_EQ(ids(data), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(data.tenants[1].access_token, "new");
    upsert_tenant(data, tenant("D"));
    EXPECT_EQ(ids(data), (std::vector<std::string>{"A", "B", "C", "D"}));

    // No active id and an active id that matches no tenant both give a null pointer, so callers
    // cannot tell the two apart from this result.
    EXPECT_EQ(active_tenant(data), nullptr);
    set_active_tenant(data, "a");
    EXPECT_EQ(active_tenant(data), nullptr) << "ids are compared byte for byte";
    set_active_tenant(data, "C");
    ASSERT_NE(active_tenant(data), nullptr);
    EXPECT_EQ(active_tenant(data)->id, "C");
    set_active_tenant(data, "nobody");
    EXPECT_EQ(data.active_tenant_id, "nobody") << "the list is not consulted";
}

TEST(TenantList, ATokenIsFreshOnlyWithMoreThanFiveMinutesLeft) {
    const std::uint64_t now = 1'700'000'000'000;
    // Exactly 300000 ms left is already too little; one millisecond more is enough.
    EXPECT_FALSE(access_token_is_fresh_at(now + 300000, now));
    EXPECT_TRUE(access_token_is_fresh_at(now + 300001, now));
    // A token without a known expiry counts as fresh.
    EXPECT_TRUE(access_token_is_fresh_at(std::nullopt, now));
    // Adding the margin to the current time would wrap round to 299999, which is below the expiry,
    // and an expired token would look fresh.
    EXPECT_FALSE(access_token_is_fresh_at(now, UINT64_MAX)) << "no wrap-around near the end of the range";
    // This also catches a clock in seconds, whose count would be far below this number of
    // milliseconds.
    EXPECT_GT(now_unix_millis(), now);
}

TEST(TenantList, BlankTextsAreNothing) {
    EXPECT_FALSE(non_blank_text(std::string("  ")));
    EXPECT_FALSE(non_blank_text(std::nullopt));
    EXPECT_EQ(non_blank_text(std::string(" x ")), "x");
    // Neither character is ASCII white space, so trimming by ASCII rules would leave both in
    // place.
    EXPECT_EQ(non_blank_owned("\u3000y\u00a0"), "y") << "white space is the Unicode property";
    DiscoveryConfig discovery;
    discovery.quennet_endpoint = " \t";
    EXPECT_FALSE(non_blank_quennet_endpoint(discovery));
    discovery.quennet_endpoint = " https://q.example/ ";
    EXPECT_EQ(non_blank_quennet_endpoint(discovery), "https://q.example/");
}

}  // namespace
}  // namespace ostrel::cloud
