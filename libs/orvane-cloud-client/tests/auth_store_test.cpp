// The auth store over a fault-injecting in-memory host: generations, the
// manifest as the commit point, budgets, tolerant loads and the logout wipe.
#include <gtest/gtest.h>

#include <memory>

#include "cloud_fakes.h"
#include "orvane/log/testing/log_capture.h"
#include "ostrel/cloud/auth_store.h"
#include "ostrel/cloud/cloud_client.h"
#include "ostrel/cloud/cloud_runtime.h"

namespace ostrel::cloud {
namespace {

using testing::FakeHost;

// The default refresh token gives a tenant three entries per generation: access token, refresh
// token and metadata. A test that counts entries depends on that, and passing no refresh token
// brings the count down to two.
StoredTenant stored_tenant(std::string id, std::string access, std::optional<std::string> refresh = "refresh-1") {
    StoredTenant t;
    t.id = std::move(id);
    t.client_id = "client";
    t.access_token = std::move(access);
    t.refresh_token = std::move(refresh);
    t.user_id = "user-" + t.id;
    // This number, and the user id built from the tenant id ("t1" gives "user-t1"), turn up again
    // word for word in the metadata text expected below, so a change here must be made there too.
    t.access_token_expires_at_ms = 1700000000000;
    return t;
}

// The active id is taken as given and not looked up among the tenants, which lets a test build a
// store whose active tenant does not exist.
AuthStoreData store_of(std::vector<StoredTenant> tenants, std::optional<std::string> active) {
    return AuthStoreData{std::move(tenants), std::move(active)};
}

// Saves and loads reach the host through the context's adapter, while the helpers look straight
// into the same host's two maps, so a test sees both what the store reports and what it left
// behind. gtest builds a new fixture for each test, so the host starts empty and a first save
// lands in generation 1.
class AuthStore : public ::testing::Test {
protected:
    AuthStore() {
        context_.scope_key = "ostrel.test";
        // The address ends in a slash here, but the tests read the request identity under the
        // address without one; both spellings must lead to the same identity.
        context_.server = "https://cloud.example/";
        // The context shares this host with the fixture. A test that put another object into host_
        // would have to set the adapter again, or its checks would look at a host the store does
        // not use.
        context_.adapter = host_;
    }
    std::string service() const { return environment_service_name(context_); }
    // For "t1" and 1 this gives the service name, ".tenant.", the digest of "t1" and ".g1"; the
    // entry's own ending, such as ".access" or ".meta", follows. The tenant id itself does not
    // appear in the key.
    std::string prefix(std::string_view id, int g) const {
        return service() + ".tenant." + tenant_digest(id) + ".g" + std::to_string(g);
    }
    // Matches anywhere in a key and looks through both maps, so a tenant digest alone counts the
    // entries of both generations. Values are not searched: a digest listed inside the manifest
    // does not count.
    std::size_t keys_with(std::string_view part) const {
        std::size_t n = 0;
        for (const auto& [key, value] : host_->secrets) n += key.find(part) != std::string::npos;
        for (const auto& [key, value] : host_->state) n += key.find(part) != std::string::npos;
        return n;
    }
    // Reads runtime_ at the time of the call, so a test that swaps the runtime gets the new one
    // from its next load on.
    CloudResult<AuthStoreData> load() { return auth_store_with_lock(*runtime_, context_); }

    // Where a save publishes the request identity.
    CloudClient client_;
    std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
    // The default configuration names no legacy id, so loads in this fixture leave entries of
    // older layouts alone; the migration fixture replaces this object.
    std::shared_ptr<CloudRuntime> runtime_ = std::make_shared<CloudRuntime>(CloudRuntimeConfig{});
    CloudAppContext context_;
};

TEST_F(AuthStore, NamesAreDigestsOfTheirScope) {
    const std::string_view parts[] = {"a", "b"};
    const auto digest = scope_digest(parts);
    // The length matters beyond this test: the manifest reader refuses a tenant digest that is one
    // character short.
    EXPECT_EQ(digest.size(), 43u);
    // Both lists join to "ab", so a digest taken over the joined text alone could not tell them
    // apart.
    const std::string_view shifted[] = {"ab", ""};
    EXPECT_NE(scope_digest(shifted), digest) << "lengths are part of the digest";
    auto dev = context_;
    dev.production = false;
    EXPECT_NE(environment_service_name(dev), service()) << "prod and dev keep apart stores";
    auto other_server = context_;
    // An app that moves to another server address keeps its service name, and with it the entries
    // already stored.
    other_server.server = "https://elsewhere.example";
    EXPECT_EQ(environment_service_name(other_server), service()) << "the server is not part of the scope";
}

TEST_F(AuthStore, ANeverWrittenStoreIsEmptyAndSavesAlternateGenerations) {
    // A host without a manifest yields an empty store as a value, not an error, so a first start
    // needs no special case in the caller.
    auto empty = load();
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_EQ(*empty, AuthStoreData{});

    const auto first = store_of({stored_tenant("t1", "access-1")}, "t1");
    ASSERT_TRUE(save_auth_store(*runtime_, context_, first));
    EXPECT_EQ(keys_with(prefix("t1", 1)), 3u);
    EXPECT_EQ(keys_with(prefix("t1", 2)), 0u);
    // Compared as exact text, so member order and spacing are part of the stored format. The
    // metadata sits in the plain state map and therefore tells just whether a refresh token
    // exists, not what it is.
    EXPECT_EQ(host_->state.at(prefix("t1", 1) + ".meta"),
              R"({"tenant_id":"t1","user_id":"user-t1","client_id":"client","expires_at_ms":1700000000000,)"
              R"("has_refresh_token":true})");
    // The manifest lists digests, not tenant ids: "s" is the tenant, "g" the generation to read
    // and "a" the active tenant. The id comes from the metadata entry, which is why a load has to
    // match the two.
    EXPECT_EQ(host_->secrets.at(service() + ".manifest"),
              R"({"v":2,"t":[{"s":")" + tenant_digest("t1") + R"(","g":1}],"a":")" + tenant_digest("t1") + R"("})");
    auto loaded = load();
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(loaded->tenants.size(), 1u);
    EXPECT_EQ(loaded->tenants[0].access_token, "access-1");
    EXPECT_EQ(loaded->tenants[0].refresh_token, std::optional<std::string>("refresh-1"));
    EXPECT_EQ(loaded->tenants[0].user_id, std::optional<std::string>("user-t1"));
    EXPECT_EQ(loaded->active_tenant_id, std::optional<std::string>("t1"));
    EXPECT_EQ(read_request_identity("ostrel.test", "https://cloud.example").tenant_id, std::optional<std::string>("t1"))
        << "a save publishes the request identity";

    // The second save moves to generation 2; only its entries remain.
    auto second = first;
    second.tenants[0].access_token = "access-2";
    second.tenants[0].refresh_token.reset();
    ASSERT_TRUE(save_auth_store(*runtime_, context_, second));
    // Once the manifest points to generation 2, the three entries of generation 1 must go, or the
    // refresh token dropped by this save would stay behind in the host.
    EXPECT_EQ(keys_with(prefix("t1", 1)), 0u);
    EXPECT_EQ(keys_with(prefix("t1", 2)), 2u) << "no refresh entry for a tenant without a refresh token";
    loaded = load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->tenants[0].access_token, "access-2");
    EXPECT_FALSE(loaded->tenants[0].refresh_token);

    // A tenant removed from the data loses both generations.
    auto two = store_of({stored_tenant("t1", "a"), stored_tenant("t2", "b")}, "t2");
    ASSERT_TRUE(save_auth_store(*runtime_, context_, two));
    // This changes the data in memory alone. The entries of "t2" are still in the host until the
    // next save sees that the tenant is gone.
    remove_tenant(two, "t2");
    EXPECT_EQ(two.active_tenant_id, std::optional<std::string>("t1")) << "the mark passes to the first tenant left";
    ASSERT_TRUE(save_auth_store(*runtime_, context_, two));
    EXPECT_EQ(keys_with(tenant_digest("t2")), 0u);
}

TEST_F(AuthStore, AFailedSaveLeavesThePreviousContentInForce) {
    const auto old = store_of({stored_tenant("t1", "old-access")}, "t1");
    ASSERT_TRUE(save_auth_store(*runtime_, context_, old));
    auto next = old;
    next.tenants[0].access_token = "new-access";

    // The manifest write fails after the new generation was written.
    const std::string manifest = service() + ".manifest";
    // Just the write of the manifest fails. Writing the new entries and reading them back goes
    // through, so the save gets as far as its commit step before it stops. The hook refers to a
    // local of this test and is cleared below.
    host_->fault = [&](FakeHost::Op op, std::string_view key) -> std::optional<ApiError> {
        if (op == FakeHost::Op::Set && key == manifest) return ApiError::make("E_INTERNAL", "Platform error: disk full");
        return std::nullopt;
    };
    auto failed = save_auth_store(*runtime_, context_, next);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Platform error: disk full") << "adapter errors pass unchanged";
    host_->fault = nullptr;
    auto loaded = load();
    ASSERT_TRUE(loaded);
    // The manifest still names generation 1, so the entries already written to generation 2 have
    // no effect on a load.
    EXPECT_EQ(loaded->tenants.at(0).access_token, "old-access");

    // A new entry that reads back different fails verification, old generation intact.
    host_->tamper = [](std::string_view key, std::optional<std::string> value) -> std::optional<std::string> {
        if (key.ends_with(".g2.access")) return std::string("garbled");
        return value;
    };
    failed = save_auth_store(*runtime_, context_, next);
    ASSERT_FALSE(failed);
    // The message names the entry by its key and repeats neither the token expected nor the one
    // read, so it can be logged without giving a credential away.
    EXPECT_EQ(failed.error().message, "auth secret '" + prefix("t1", 2) + ".access' failed write verification");
    host_->tamper = nullptr;
    loaded = load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->tenants.at(0).access_token, "old-access");

    // The same save, unhindered, commits the generation the failed ones chose.
    ASSERT_TRUE(save_auth_store(*runtime_, context_, next));
    // The failed saves left entries in generation 2. This save writes over them, because the
    // generation is chosen from the committed manifest, and then clears generation 1.
    EXPECT_EQ(keys_with(prefix("t1", 1)), 0u);
    EXPECT_EQ(load()->tenants.at(0).access_token, "new-access");
}

TEST_F(AuthStore, SavesCheckTheirDataAndBudgetsBeforeWriting) {
    struct Case {
        const char* what;
        AuthStoreData data;
        std::string message;
    };
    // The token limit is 1024 bytes, so 1025 is the smallest length refused. An empty id and a
    // repeated id share one message. The active id "u" is well formed but belongs to no tenant in
    // the data.
    const Case cases[] = {
        {"an empty id", store_of({stored_tenant("", "a")}, std::nullopt), "auth store contains an invalid tenant id"},
        {"a repeated id", store_of({stored_tenant("t", "a"), stored_tenant("t", "b")}, std::nullopt),
         "auth store contains an invalid tenant id"},
        {"an unknown active id", store_of({stored_tenant("t", "a")}, "u"), "active auth tenant is missing from the store"},
        {"a long access token", store_of({stored_tenant("t", std::string(1025, 'a'))}, "t"),
         "Cloud credential access token exceeds the secure-storage limit (1025 > 1024 bytes)."},
        {"a long refresh token", store_of({stored_tenant("t", "a", std::string(1025, 'r'))}, "t"),
         "Cloud credential refresh token exceeds the secure-storage limit (1025 > 1024 bytes)."},
    };
    for (const auto& c : cases) {
        auto saved = save_auth_store(*runtime_, context_, c.data);
        ASSERT_FALSE(saved) << c.what;
        EXPECT_EQ(saved.error(), ApiError::make("E_INTERNAL", c.message)) << c.what;
        // The cases share one host, so an entry written by one of them would make the cases after
        // it fail as well. Checks therefore have to come before the first write, not between
        // writes.
        EXPECT_TRUE(host_->secrets.empty() && host_->state.empty()) << c.what << ": nothing is written";
    }
    // A manifest over budget: 19 tenants of 54 bytes each.
    std::vector<StoredTenant> many;
    // Each tenant has a short token that passes its own limit, so what is refused here can only be
    // the size of the manifest that lists them.
    for (int i = 0; i < 19; ++i) many.push_back(stored_tenant("t" + std::to_string(i), "a"));
    auto saved = save_auth_store(*runtime_, context_, store_of(std::move(many), std::nullopt));
    ASSERT_FALSE(saved);
    // The exact byte count is left out of the comparison, as it depends on the length of the
    // entries.
    EXPECT_TRUE(saved.error().message.starts_with("Cloud credential manifest exceeds the secure-storage limit ("))
        << saved.error().message;
}

TEST_F(AuthStore, ManifestsAreCheckedWhenRead) {
    const std::string key = service() + ".manifest";
    const std::string s = tenant_digest("t1");
    struct Case {
        std::string manifest;
        std::string message;
    };
    // The two digest cases differ in kind: the first is one character short, the second has the
    // right length but holds a "+". Generation 3 lies outside the pair 1 and 2. The repeated
    // digest appears with two generations, once as an object and once as an array. In the
    // duplicate field case, column 10 is the closing quote of the second "v". In the last, 14
    // bytes of JSON and 1011 spaces make 1025.
    const Case cases[] = {
        {R"({"v":1,"t":[]})", "unsupported auth store version 1"},
        {R"({"v":2,"t":[{"s":")" + s.substr(1) + R"(","g":1}]})", "auth manifest contains an invalid tenant entry"},
        {R"({"v":2,"t":[{"s":")" + s.substr(1) + R"(+","g":1}]})", "auth manifest contains an invalid tenant entry"},
        {R"({"v":2,"t":[{"s":")" + s + R"(","g":3}]})", "auth manifest contains an invalid tenant entry"},
        {R"({"v":2,"t":[{"s":")" + s + R"(","g":1},[")" + s + R"(",2]]})",
         "auth manifest contains an invalid tenant entry"},
        {R"({"v":2,"t":[],"a":")" + s + R"("})", "active auth tenant scope is missing from manifest"},
        {R"({"v":2,"v":2})", "parse auth manifest '" + key + "' failed: duplicate field `v` at line 1 column 10"},
        {std::string(R"({"v":2,"t":[]})") + std::string(1011, ' '),
         "Cloud credential manifest exceeds the secure-storage limit (1025 > 1024 bytes)."},
    };
    for (const auto& c : cases) {
        // Written straight into the host, past the checks of a save, so that texts a save would
        // refuse to produce reach the reader.
        host_->secrets[key] = c.manifest;
        auto loaded = load();
        ASSERT_FALSE(loaded) << c.manifest;
        // A manifest that cannot be used ends the load with an error. Taking it for an empty store
        // would sign out the tenants it lists.
        EXPECT_EQ(loaded.error(), ApiError::make("E_INTERNAL", c.message)) << c.manifest;
    }
    // Near the budget only warns.
    orvane::log::testing::LogCapture logs;
    // 14 bytes of JSON and 886 spaces make 900. Trailing spaces are valid JSON but count towards
    // the size, so the text still loads and just the warning is added.
    host_->secrets[key] = std::string(R"({"v":2,"t":[]})") + std::string(886, ' ');
    ASSERT_TRUE(load());
    EXPECT_EQ(logs.count("[orvane-cloud] manifest is near secure-storage limit: 900 / 1024 bytes"), 1u);
}

TEST_F(AuthStore, ANormalLoadSignsOutATenantWhoseEntriesVanished) {
    ASSERT_TRUE(save_auth_store(*runtime_, context_, store_of({stored_tenant("t1", "a1"), stored_tenant("t2", "a2")}, "t2")));
    // Only the access token vanishes. The refresh token and the metadata of "t2" stay in the host,
    // and the load below has to delete them.
    host_->secrets.erase(prefix("t2", 1) + ".access");

    // A strict load refuses; a normal load drops the tenant and repairs the manifest.
    const auto manifest = read_auth_manifest(*host_, service() + ".manifest");
    // Two checks in one: the read did not fail, and a manifest was there. Both must hold before
    // the double dereference on the next line.
    ASSERT_TRUE(manifest && *manifest);
    // The false asks for a strict load. It has to run before the normal load, which repairs the
    // store and would leave nothing missing to find.
    auto strict = load_tenants(*host_, service(), **manifest, false);
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error().message, "auth secret '" + prefix("t2", 1) + ".access' is missing");

    orvane::log::testing::LogCapture logs;
    auto loaded = load();
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(loaded->tenants.size(), 1u);
    EXPECT_EQ(loaded->tenants[0].id, "t1");
    // Unlike remove_tenant, which passes the mark to the first tenant left, a load that drops the
    // active tenant leaves no tenant active, so the user is not switched to "t1" unasked.
    EXPECT_FALSE(loaded->active_tenant_id) << "the active mark went with the tenant";
    EXPECT_EQ(logs.count("[orvane-cloud] auth manifest lists 1 tenant(s) with missing credentials; signing them out"),
              1u);
    EXPECT_EQ(keys_with(tenant_digest("t2")), 0u) << "its other entries are deleted";
    // The load itself writes the repaired manifest back; otherwise the next load would find the
    // same tenant missing again.
    EXPECT_EQ(host_->secrets.at(service() + ".manifest").find(tenant_digest("t2")), std::string::npos);

    // Metadata of another tenant under this digest is a hard failure.
    host_->state[prefix("t1", 1) + ".meta"] = R"({"tenant_id":"t9","client_id":"c"})";
    auto mismatched = load();
    ASSERT_FALSE(mismatched);
    EXPECT_EQ(mismatched.error().message, "auth tenant metadata does not match its scope");
}

TEST_F(AuthStore, AStoreThatCannotBeReachedFailsTheLoadAndKeepsEverything) {
    ASSERT_TRUE(save_auth_store(*runtime_, context_, store_of({stored_tenant("t1", "a1")}, "t1")));
    // Copies, not references, so that the comparison at the end is with the content before the
    // failed load.
    const auto before_secrets = host_->secrets;
    const auto before_state = host_->state;
    // The read fails with an error instead of reporting that the entry is absent. That difference
    // decides the outcome: an absent entry signs the tenant out, while a failed read must leave
    // the tenant alone, since the token may be readable again later.
    host_->fault = [](FakeHost::Op op, std::string_view key) -> std::optional<ApiError> {
        if (op == FakeHost::Op::Get && key.ends_with(".access"))
            return ApiError::make("E_INTERNAL", "Platform error: the keyring is locked");
        return std::nullopt;
    };
    auto loaded = load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, "Platform error: the keyring is locked");
    // Whole maps are compared, so a deleted entry and a rewritten manifest would both show up
    // here.
    EXPECT_EQ(host_->secrets, before_secrets);
    EXPECT_EQ(host_->state, before_state);
}

TEST_F(AuthStore, LogoutWipesEveryEntryOfTheStore) {
    ASSERT_TRUE(save_auth_store(*runtime_, context_, store_of({stored_tenant("t1", "a1"), stored_tenant("t2", "a2")}, "t1")));
    ASSERT_TRUE(save_auth_store_after_logout(*runtime_, context_, AuthStoreData{}));
    EXPECT_EQ(keys_with(".tenant."), 0u);
    // The manifest is kept and emptied, not deleted, and has no "a" member when no tenant is
    // active.
    EXPECT_EQ(host_->secrets.at(service() + ".manifest"), R"({"v":2,"t":[]})");
    // The fallback is a store with a tenant in it, so a load that fails cannot pass for the empty
    // store expected.
    EXPECT_EQ(load().value_or(store_of({stored_tenant("x", "x")}, std::nullopt)), AuthStoreData{});
    // The save at the top published "t1" as the request identity; the logout has to take that back
    // as well as the stored entries.
    EXPECT_EQ(read_request_identity("ostrel.test", "https://cloud.example"), RequestIdentity{});
    ASSERT_TRUE(save_auth_store_after_logout(*runtime_, context_, AuthStoreData{})) << "wiping an empty store succeeds";
}

// ---- Migrations from older layouts ----------------------------------------------

class AuthStoreMigration : public AuthStore {
protected:
    // Must run before the first load, as it replaces the runtime that load() uses. The build
    // values agree with the fixture's context, so entries of older layouts belong to the
    // environment that load() reads.
    void with_legacy_id() {
        CloudRuntimeConfig config;
        config.legacy_orvane_id = "legacy.id";
        config.build_production = true;
        config.build_server_url = "https://cloud.example";
        runtime_ = std::make_shared<CloudRuntime>(config);
    }
    // The old layout is a single entry holding the tenants with their tokens inline. This one has
    // no user id and no expiry, so the migration has to cope without them.
    static constexpr const char* kV1 =
        R"({"tenants":[{"id":"t1","client_id":"c","access_token":"a1","refresh_token":"r1"}],"active_tenant_id":"t1"})";
};

TEST_F(AuthStoreMigration, WithoutALegacyIdOldEntriesAreNeverTouched) {
    host_->secrets[legacy_v1_key("legacy.id")] = kV1;
    auto loaded = load();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->tenants.empty());
    // The one secret left is the old entry, which shows that the load wrote no manifest of its own
    // either.
    EXPECT_EQ(host_->secrets.size(), 1u);
}

TEST_F(AuthStoreMigration, AV1EntryMovesIntoTheBuildEnvironmentsStore) {
    with_legacy_id();
    host_->secrets[legacy_v1_key("legacy.id")] = kV1;
    orvane::log::testing::LogCapture logs;
    auto loaded = load();
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(loaded->tenants.size(), 1u);
    EXPECT_EQ(loaded->tenants[0].refresh_token, std::optional<std::string>("r1"));
    EXPECT_EQ(loaded->active_tenant_id, std::optional<std::string>("t1"));
    // The old entry holds live tokens, so it must be gone once its content has been moved.
    EXPECT_FALSE(host_->secrets.contains(legacy_v1_key("legacy.id")));
    EXPECT_EQ(keys_with(prefix("t1", 1)), 3u);
    EXPECT_EQ(logs.count("[orvane-cloud] migrated auth store from V1 to V2"), 1u);

    // Seen first from the other environment: migrated into the build's store, empty here.
    host_->secrets.clear();
    host_->state.clear();
    host_->secrets[legacy_v1_key("legacy.id")] = kV1;
    auto dev = context_;
    dev.production = false;
    // The load is made for the development environment, but the build is set to production, so the
    // tenants go to the production store and this result is empty.
    auto other = auth_store_with_lock(*runtime_, dev);
    ASSERT_TRUE(other) << other.error().message;
    EXPECT_TRUE(other->tenants.empty());
    EXPECT_FALSE(host_->secrets.contains(legacy_v1_key("legacy.id")));
    EXPECT_EQ(load()->tenants.size(), 1u) << "the build environment sees the tenants";
}

TEST_F(AuthStoreMigration, AnUnreadableV1EntryFailsOnlyItsOwnEnvironment) {
    with_legacy_id();
    host_->secrets[legacy_v1_key("legacy.id")] = "not json";
    auto loaded = load();
    ASSERT_FALSE(loaded);
    // Just the start of the message is fixed; the JSON parser's own wording after it is left open.
    EXPECT_TRUE(loaded.error().message.starts_with("parse legacy auth store 'orvane.cloud.auth.v1.legacy.id' failed: "))
        << loaded.error().message;
    auto dev = context_;
    dev.production = false;
    // Same host, same runtime and same broken entry; only the environment differs. The entry
    // belongs to the build's environment, so this load reports an empty store instead of failing
    // with it.
    auto other = auth_store_with_lock(*runtime_, dev);
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->tenants.empty());
    EXPECT_TRUE(host_->secrets.contains(legacy_v1_key("legacy.id"))) << "the entry stays";
}

TEST_F(AuthStoreMigration, AServerScopedStoreMovesAndIsDeletedAfterItsCopyReadsBack) {
    with_legacy_id();
    const std::string server = server_service_name("legacy.id", context_.server);
    // Writes a complete store under the service name it is given, without the runtime and its
    // migrations, which puts the entries exactly where a server-scoped store would have them.
    ASSERT_TRUE(write_auth_store_into(*host_, server, store_of({stored_tenant("t1", "a1")}, "t1")));
    auto loaded = load();
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->tenants.at(0).access_token, "a1");
    // Counts by service name, so the old manifest has to be gone along with the tenant's entries.
    EXPECT_EQ(keys_with(server), 0u);
    EXPECT_EQ(keys_with(prefix("t1", 1)), 3u);

    // A blank server skips that step.
    auto blank = context_;
    // Spaces and a slash amount to no server at all.
    blank.server = " / ";
    host_->secrets.clear();
    host_->state.clear();
    // An empty store consists of its manifest alone, so there is one key before the load, and the
    // count of one after it shows that the load left the key alone.
    ASSERT_TRUE(write_auth_store_into(*host_, server_service_name("legacy.id", blank.server), store_of({}, {})));
    EXPECT_TRUE(auth_store_with_lock(*runtime_, blank));
    EXPECT_EQ(keys_with(server_service_name("legacy.id", blank.server)), 1u);
}

}  // namespace
}  // namespace ostrel::cloud
