// Permission grants: the conversion of registry permissions, the choice of a
// stored grant, the background registry lookup with its fall-backs, the holder
// and the hand-over of resource privileges.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "instance_test_support.h"
#include "orvane/ovapp/core/grants.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/registry_grants.h"

using namespace orvane::ovapp;
using namespace orvane::ovapp::test;

namespace {

using Strings = std::vector<std::string>;

RegistryPermissions permissions(std::optional<Strings> domains, std::optional<Strings> privileges) {
    return RegistryPermissions{std::move(domains), std::move(privileges)};
}

TEST(GrantConversion, RulesAndRefusals) {
    struct Case {
        const char* name;
        MaybePermissions input;
        GrantSet expected;
        const char* refusal;  // the reason logged, or null
    };
    const Case cases[] = {
        {"no permissions at all", std::nullopt, default_grants(), nullptr},
        {"neither list", permissions(std::nullopt, std::nullopt), default_grants(), nullptr},
        {"wildcard twice", permissions(Strings{"*", " * "}, std::nullopt), GrantSet{{"*"}, std::nullopt}, nullptr},
        {"hosts sorted, unique, lower-cased",
         permissions(Strings{"B.example.com.", "*.Example.org", "b.example.com"}, Strings{}),
         GrantSet{{"*.example.org", "b.example.com"}, std::set<std::string>{}}, nullptr},
        {"empty domain list allows no host", permissions(Strings{}, Strings{"downloads", " host ", "downloads", "*"}),
         GrantSet{{}, std::set<std::string>{"*", "downloads", "host"}}, nullptr},
        {"wildcard beside a host", permissions(Strings{"*", "a.com"}, std::nullopt), deny_all_grants(),
         "wildcard cannot be combined with other hosts"},
        {"scheme", permissions(Strings{"https://a.com"}, std::nullopt), deny_all_grants(), "invalid host"},
        {"port", permissions(Strings{"a.com:8080"}, std::nullopt), deny_all_grants(), "invalid host"},
        {"capital privilege", permissions(std::nullopt, Strings{"automation", "Downloads"}), deny_all_grants(),
         "invalid privilege id"},
        {"privilege with a space", permissions(std::nullopt, Strings{"down loads"}), deny_all_grants(),
         "invalid privilege id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(grants_from_stored(c.input), c.expected);
        const auto refusals = log.containing("Permissions denied: invalid ovapp grant (");
        if (c.refusal) {
            ASSERT_EQ(refusals.size(), 1u);
            EXPECT_EQ(refusals[0].message(), std::string("Permissions denied: invalid ovapp grant (") + c.refusal + ")");
        } else {
            EXPECT_TRUE(refusals.empty());
        }
    }
}

TEST(GrantConversion, ListHelpers) {
    EXPECT_EQ(privilege_ids_from_grant(Strings{"*", " host "}), (Strings{"*", "host"}));
    EXPECT_EQ(privilege_ids_from_grant(Strings{"ok", "Bad"}).error(),
              (GrantError{GrantError::Kind::InvalidPrivilege, "invalid privilege id"}));
    EXPECT_EQ(hosts_from_grant(Strings{"A.com"}), Strings{"a.com"});
    EXPECT_EQ(hosts_from_grant(Strings{"a.com", "a.com/path"}).error(), (GrantError{GrantError::Kind::InvalidHost, "invalid host"}));

    std::unordered_set<std::string> rules{"old.com"};
    fill_host_rules(rules, Strings{"a.com/path", "B.com", "x:1"});
    EXPECT_EQ(rules, (std::unordered_set<std::string>{"b.com"}));

    auto p = with_privileges(with_trusted_domains({}, Strings{"d"}), Strings{"p"});
    EXPECT_EQ(p, permissions(Strings{"d"}, Strings{"p"}));
}

TEST(GrantHolders, PrivilegeChecks) {
    auto [publisher, holder] = new_grant_holder();
    EXPECT_FALSE(has_privilege(holder, "downloads"));  // empty holder
    publisher.publish(GrantSet{{"*"}, std::set<std::string>{"host"}});
    EXPECT_TRUE(has_privilege(holder, "host"));
    EXPECT_FALSE(has_privilege(holder, "downloads"));
    EXPECT_EQ(holder.current().version, 1u);
    EXPECT_TRUE(has_privilege(filled_grant_holder(default_grants()), "anything"));
    EXPECT_TRUE(has_privilege(filled_grant_holder(GrantSet{{}, std::set<std::string>{"*"}}), "anything"));
    EXPECT_FALSE(has_privilege(filled_grant_holder(deny_all_grants()), "downloads"));
}

class RegistryLookup : public HostFixture {
protected:
    void store_grant(std::string_view app_id, const char* channel, std::optional<StoredPermissions> stored,
                     std::int64_t age) {
        RegistryRecord record = read_registry_record(app_id).value_or(RegistryRecord{});
        record.appid = std::string(app_id);
        record.grants[channel] = StoredGrant{std::move(stored), unix_now_seconds() - age};
        ASSERT_TRUE(write_registry_record(record));
    }

    // Runs the lookup for the app with the given time-out; gives what it
    // published (null: nothing).
    std::shared_ptr<const GrantSet> lookup(std::string app_id, bool draft,
                                           std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        auto [publisher, holder] = new_grant_holder();
        asio::io_context io;
        bool finished = false;
        asio::co_spawn(io, registry_grant_lookup(std::move(app_id), draft, std::move(publisher), timeout),
                       [&](std::exception_ptr) { finished = true; });
        EXPECT_TRUE(run_until(io, [&] { return finished; }));
        return holder.value();
    }
};

TEST_F(RegistryLookup, AnswersAndFallBacks) {
    const auto one_domain = StoredPermissions{Strings{"cached.com"}, std::nullopt};
    struct Case {
        const char* name;
        bool provider;
        ScriptedRegistry::Answer answer;
        bool cached;  // a stored grant of the channel, days old
        GrantSet expected;
        const char* warning;  // or null
    };
    RegistryEntry with_permissions;
    with_permissions.permissions = permissions(Strings{"live.com"}, Strings{"host"});
    const Case cases[] = {
        {"no provider", false, nullptr, true, default_grants(), nullptr},
        {"no entry", true, ScriptedRegistry::no_entry(), true, default_grants(), nullptr},
        {"entry without permissions", true, ScriptedRegistry::entry(RegistryEntry{}), true, default_grants(), nullptr},
        {"entry with permissions", true, ScriptedRegistry::entry(with_permissions), true,
         GrantSet{{"live.com"}, std::set<std::string>{"host"}}, nullptr},
        {"failure uses the cached grant", true, ScriptedRegistry::failure(), true, GrantSet{{"cached.com"}, std::nullopt},
         "Registry grant lookup failed for app.l: "},
        {"failure without cache denies all", true, ScriptedRegistry::failure(), false, deny_all_grants(),
         "Registry grant lookup failed for app.l: "},
        {"time-out uses the cached grant", true, ScriptedRegistry::slow(std::chrono::seconds(30)), true,
         GrantSet{{"cached.com"}, std::nullopt}, "Registry grant lookup timed out for app.l"},
        {"time-out without cache denies all", true, ScriptedRegistry::slow(std::chrono::seconds(30)), false,
         deny_all_grants(), "Registry grant lookup timed out for app.l"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        registry_.set(nullptr);
        auto txn = *db_->begin_write();
        ASSERT_TRUE(txn.erase(*db_->table(kRegistryTable), registry_record_key("app.l")));
        ASSERT_TRUE(txn.commit());
        if (c.cached) store_grant("app.l", "release", one_domain, 3 * 86400);
        store_grant("app.l", "draft", StoredPermissions{Strings{"draft.com"}, std::nullopt}, 0);
        if (c.provider) use_registry(c.answer);

        LogCapture log;
        auto published = lookup("app.l", false, std::chrono::milliseconds(100));
        ASSERT_TRUE(published);
        EXPECT_EQ(*published, c.expected);
        if (c.warning) {
            EXPECT_EQ(log.count_containing(c.warning), 1u);
        } else {
            EXPECT_EQ(log.count_containing("Registry grant lookup"), 0u);
        }
    }
}

TEST_F(RegistryLookup, DroppedInstancePublishesNothingAndLogsNothing) {
    auto registry = use_registry(ScriptedRegistry::slow(std::chrono::seconds(30)));
    LogCapture log;
    auto [publisher, holder] = new_grant_holder();
    auto watch = holder.watch();
    asio::io_context io;
    bool finished = false;
    asio::co_spawn(io, registry_grant_lookup("app.d", false, std::move(publisher)),
                   [&](std::exception_ptr) { finished = true; });
    ASSERT_TRUE(run_until(io, [&] { return registry->calls.load() == 1; }));
    {
        auto dropped = std::move(holder);
    }
    ASSERT_TRUE(run_until(io, [&] { return finished; }));
    EXPECT_FALSE(watch.current().value);
    EXPECT_EQ(log.count_containing("Registry grant lookup"), 0u);
    EXPECT_FALSE(read_registry_record("app.d"));
}

TEST(CachedGrants, FreshnessAtSetUpOnly) {
    RegistryRecord record;
    record.grants["release"] = StoredGrant{StoredPermissions{Strings{"a.com"}, std::nullopt}, unix_now_seconds() - 901};
    record.grants["draft"] = StoredGrant{std::nullopt, unix_now_seconds() + 100};
    EXPECT_FALSE(stored_grant_for_channel(record, false, true));  // stale at set-up
    auto any_age = stored_grant_for_channel(record, false, false);
    ASSERT_TRUE(any_age);
    EXPECT_EQ(**any_age, permissions(Strings{"a.com"}, std::nullopt));
    EXPECT_FALSE(stored_grant_for_channel(record, true, true));  // in the future
    auto draft = stored_grant_for_channel(record, true, false);
    ASSERT_TRUE(draft);
    EXPECT_FALSE(*draft);  // a grant without permissions
    record.grants.erase("draft");
    EXPECT_FALSE(stored_grant_for_channel(record, true, false));
}

// What the resolvers each test installs into its own runtime state saw.
struct ResolverCalls {
    std::mutex mutex;
    std::vector<std::pair<std::string, ResourcePrivilegeSet>> app_resource;
    std::vector<std::pair<std::string, ResourcePrivilegeSet>> resources;
};

class ResourceHandOver : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        ASSERT_TRUE(install_native_app_resource_grant_resolver(
            [calls = calls_](const std::string& app_id, std::uint64_t, OvAppKind, const ResourcePrivilegeSet& granted) {
                std::lock_guard lock(calls->mutex);
                calls->app_resource.emplace_back(app_id, granted);
            }));
        ASSERT_TRUE(install_native_devtools_grant_resolver(
            [calls = calls_](const std::string& app_id, std::uint64_t, OvAppKind, const ResourcePrivilegeSet& granted) {
                std::lock_guard lock(calls->mutex);
                calls->resources.emplace_back(app_id, granted);
            }));
        ::unsetenv("ORVANE_RUNNER");
    }

    std::size_t calls_for(const std::string& app_id) {
        std::lock_guard lock(calls_->mutex);
        std::size_t n = 0;
        for (const auto& [id, granted] : calls_->app_resource) n += id == app_id;
        return n;
    }

    std::shared_ptr<ResolverCalls> calls_ = std::make_shared<ResolverCalls>();
};

TEST_F(ResourceHandOver, KnownGrantsAreHandedOverOnceAtStart) {
    // A constructed instance holds deny-all: its grants are known, nothing granted.
    auto plain = construct_ovapp("app.res", platform_, nullptr, false, OvAppKind::Regular);
    start_instance_services(plain);
    EXPECT_TRUE(plain->resources_applied());
    EXPECT_EQ(plain->granted_resources(), ResourcePrivilegeSet{});
    EXPECT_EQ(calls_for("app.res"), 1u);
    apply_resource_grants(*plain);
    EXPECT_EQ(calls_for("app.res"), 1u);  // at most once
    EXPECT_EQ(ovapp_arc_binding(*plain), plain);
}

TEST_F(ResourceHandOver, WatcherHandsOverOncePublished) {
    // A stale stored grant: the instance starts with an empty holder.
    const auto dev = root() / "dev";
    write_file(dev / "ovapp.json",
               R"({"appId": "app.w", "appName": "W", "version": "1.0.0", "pages": [{"name": "a", "path": "pages/a"}]})");
    set_app_source_override_value("app.w", AppSourceOverride::dev_path(dev));
    RegistryEntry entry;
    entry.permissions = permissions(std::nullopt, Strings{"downloads", "host"});
    auto registry = use_registry(ScriptedRegistry::entry(entry));

    asio::io_context io;
    auto app = create_regular_ovapp("app.w", platform_, nullptr, false, io.get_executor());
    ASSERT_TRUE(app);
    start_instance_services(*app, io.get_executor());
    EXPECT_FALSE((*app)->resources_applied());
    ASSERT_TRUE(run_until(io, [&] { return (*app)->resources_applied(); }));
    EXPECT_EQ((*app)->granted_resources(),
              (ResourcePrivilegeSet{ResourcePrivilege::Downloads, ResourcePrivilege::Host}));
    EXPECT_EQ(calls_for("app.w"), 1u);
    std::lock_guard lock(calls_->mutex);
    ASSERT_FALSE(calls_->resources.empty());
    EXPECT_EQ(calls_->resources.back().first, "app.w");
}

}  // namespace
