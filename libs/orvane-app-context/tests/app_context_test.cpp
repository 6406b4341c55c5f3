/*
 * Exercises the app context through free functions: the install_* calls put values in, and
 * accessors such as product_version() and app_link_hosts() read them back. The functions take no
 * context argument, so the fixture keeps an AppContext alive for them. A config can be installed
 * once and a different second one is refused, which is why table-driven tests call restart()
 * before each row, then build a config from minimal(), install it and compare the accessors. The
 * localized-name tests add a language provider, which is asked when the name is read.
 */
#include "orvane/app_context/app_context.h"

#include <gtest/gtest.h>

#include <optional>
#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "orvane/app_context/service_env.h"
#include "orvane/app_context/context_owner.h"

namespace orvane::app_context {
namespace {

// gtest constructs a new fixture for each test, so nothing installed in one test is seen by the
// next.
class AppContextTest : public ::testing::Test {
protected:
    // A new process: nothing installed.
    void restart() {
        // The old context is gone before its successor is built, so two of them never exist side
        // by side.
        context_.reset();
        context_.emplace();
    }

    // Already engaged when the test body starts; a test needs restart() only when it wants to
    // install something different a second time.
    std::optional<AppContext> context_{std::in_place};

    // Name and version are enough for a valid config: ConcurrentEqualInstallationsAllSucceed
    // installs this one unchanged.
    static AppConfig minimal() {
        AppConfig c;
        c.product_name = "Orvane";
        c.product_version = "1.2.3";
        return c;
    }
};

TEST_F(AppContextTest, AccessorsWithoutContextGiveTheirDefaults) {
    EXPECT_EQ(installed_app_config(), nullptr);
    EXPECT_EQ(product_version(), std::nullopt);
    EXPECT_EQ(home_app_id(), std::nullopt);
    EXPECT_EQ(orvane_id(), std::nullopt);
    EXPECT_EQ(update_check_interval(), std::nullopt);
    EXPECT_EQ(localized_product_name(), std::nullopt);
    EXPECT_TRUE(app_link_hosts().empty());
    EXPECT_FALSE(capabilities_browser());
    EXPECT_FALSE(browser_feature_enabled());
    // 2147483648 is 2048 << 20, the same 2048 MiB that StorageLimitsInBytes expects for a default
    // StorageConfig.
    EXPECT_EQ(cache_max_size_bytes(), 2147483648u);
    EXPECT_EQ(temp_max_size_bytes(), 1024ull << 20);
    EXPECT_EQ(data_max_size_bytes(), 4096ull << 20);
    EXPECT_EQ(app_storage_max_size_bytes(), 16384ull << 20);
    // With no config to name a channel, the arguments alone decide: starting from (true, false),
    // flipping either one turns direct updates off.
    EXPECT_TRUE(package_uses_direct_updates(true, false));
    EXPECT_FALSE(package_uses_direct_updates(true, true));
    EXPECT_FALSE(package_uses_direct_updates(false, false));
}

TEST_F(AppContextTest, SecondInstallationMustBeEqual) {
    AppConfig c = minimal();
    c.home_app_id = "home";
    // The stored config still compares equal to `c` below, so the empty string is kept as it is
    // and turned into nullopt only when orvane_id() reads it.
    c.orvane_id = "";
    ASSERT_TRUE(install_app_config(c).has_value());
    ASSERT_NE(installed_app_config(), nullptr);
    EXPECT_EQ(*installed_app_config(), c);
    EXPECT_EQ(product_version(), "1.2.3");
    EXPECT_EQ(home_app_id(), "home");
    EXPECT_EQ(orvane_id(), std::nullopt);  // empty counts as absent

    // Installing an equal config again is a success, not a conflict.
    EXPECT_TRUE(install_app_config(c).has_value());

    AppConfig other = c;
    other.product_version = "1.2.4";
    auto r = install_app_config(other);
    // Calling error() on an expected that holds a value is undefined behaviour, so the test has to
    // stop here if the installation went through.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), AppConfigLoadError::invalid("app config is already initialized with different values"));
    EXPECT_EQ(r.error().to_string(), "invalid app config: app config is already initialized with different values");
    // The refused installation leaves the first config in force.
    EXPECT_EQ(product_version(), "1.2.3");

    // A difference deep inside a nested record counts too.
    other = c;
    other.capabilities = CapabilitiesConfig{};
    EXPECT_FALSE(install_app_config(other).has_value());
}

// The threads offer eight different versions, 1.0.0 to 1.0.7, so whichever comes first, the seven
// others must be refused.
TEST_F(AppContextTest, ConcurrentInstallationsKeepExactlyOne) {
    constexpr int kThreads = 8;
    std::atomic<int> ok{0};
    // Sized up front and never grown, with each thread writing only to its own slot, so the
    // strings need no lock.
    std::vector<std::string> errors(kThreads);
    {
        // A jthread joins in its destructor, so the end of this inner block waits for all threads;
        // `ok` and `errors` are read only after that.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            // `i` is captured by value because the loop goes on changing it while the threads run.
            threads.emplace_back([&, i] {
                AppConfig c = minimal();
                c.product_version = "1.0." + std::to_string(i);
                auto r = install_app_config(c);
                if (r) {
                    ++ok;
                } else {
                    errors[i] = r.error().message;
                }
            });
        }
    }
    EXPECT_EQ(ok.load(), 1);
    for (const std::string& e : errors) {
        // The winner's slot stays empty.
        if (e.empty()) continue;
        // Which of the two texts a loser gets depends on timing, so either one passes.
        EXPECT_TRUE(e == "app config is already initialized with different values" ||
                    e == "app config was initialized concurrently with different values")
            << e;
    }
    ASSERT_NE(installed_app_config(), nullptr);
}

TEST_F(AppContextTest, ConcurrentEqualInstallationsAllSucceed) {
    std::atomic<int> ok{0};
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&] {
                // With equal configs, losing the race is no failure: each of the eight calls has
                // to report success.
                if (install_app_config(minimal())) ++ok;
            });
        }
    }
    EXPECT_EQ(ok.load(), 8);
}

TEST_F(AppContextTest, AppConfigLoadErrorDisplay) {
    EXPECT_EQ(AppConfigLoadError::parse("x").to_string(), "invalid app.json: x");
    EXPECT_EQ(AppConfigLoadError::invalid("y").to_string(), "invalid app config: y");
}

// Limits are configured in MiB and reported in bytes, a shift by 20 that has to saturate instead
// of wrapping. An explicit 0 stays a limit of 0 bytes and does not bring back the default.
TEST_F(AppContextTest, StorageLimitsInBytes) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t top_level_cache;
        // The last row's {1, 0, kMax, big} follows the field order of StorageConfig, not that of
        // the expected columns: 1 comes out as the temp limit of 1 MiB and 0 as the cache limit.
        std::optional<StorageConfig> storage;
        std::uint64_t cache, temp, data, app_storage;
    };
    // The smallest MiB count that no longer fits: 2^44 * 2^20 is 2^64, one more than kMax, so kMax
    // is reported. One less gives 2^64 - 2^20 bytes, which fits and must be exact.
    const std::uint64_t big = std::uint64_t{1} << 44;
    const Case cases[] = {
        {0, std::nullopt, 0, 1024ull << 20, 4096ull << 20, 16384ull << 20},
        {big, std::nullopt, kMax, 1024ull << 20, 4096ull << 20, 16384ull << 20},
        {big - 1, std::nullopt, (big - 1) << 20, 1024ull << 20, 4096ull << 20, 16384ull << 20},
        // With `storage`, the top-level cache limit no longer counts.
        {5, StorageConfig{}, 2048ull << 20, 1024ull << 20, 4096ull << 20, 16384ull << 20},
        {5, StorageConfig{1, 0, kMax, big}, 0, 1ull << 20, kMax, kMax},
    };
    for (const Case& tc : cases) {
        restart();
        AppConfig c = minimal();
        c.cache_max_size_mb = tc.top_level_cache;
        c.storage = tc.storage;
        ASSERT_TRUE(install_app_config(c));
        SCOPED_TRACE(tc.top_level_cache);
        EXPECT_EQ(cache_max_size_bytes(), tc.cache);
        EXPECT_EQ(temp_max_size_bytes(), tc.temp);
        EXPECT_EQ(data_max_size_bytes(), tc.data);
        EXPECT_EQ(app_storage_max_size_bytes(), tc.app_storage);
    }
}

TEST_F(AppContextTest, UpdateCheckInterval) {
    // Zero counts as no interval, just like an unset value. The config holds an unsigned 64-bit
    // count, while chrono::seconds is signed, so 2^64 - 1 is clamped to seconds::max().
    const std::pair<std::optional<std::uint64_t>, std::optional<std::chrono::seconds>> cases[] = {
        {std::nullopt, std::nullopt},
        {0, std::nullopt},
        {3600, std::chrono::seconds(3600)},
        {std::numeric_limits<std::uint64_t>::max(), std::chrono::seconds::max()},
    };
    for (const auto& [secs, expected] : cases) {
        restart();
        AppConfig c = minimal();
        c.update_check_interval_secs = secs;
        ASSERT_TRUE(install_app_config(c));
        EXPECT_EQ(update_check_interval(), expected);
    }
}

TEST_F(AppContextTest, AppLinkHostsFollowTheServiceEnvironment) {
    using Hosts = std::optional<std::vector<std::string>>;
    // The rows pin down which list applies. A non-empty list for the running environment wins; if
    // only the other environment has entries, there are no hosts at all; if neither has any, the
    // general `hosts` are used.
    struct Case {
        const char* name;
        ServiceEnv env;
        // nullopt leaves a list unset, while an empty vector sets it to nothing. In the rows with
        // an empty vector, it has the same effect as an unset list.
        Hosts dev, prod;
        std::vector<std::string> expected;
    };
    // Trimming turns " a.example " into "a.example", and the entries "" and "  " are dropped as
    // blank, so two hosts remain.
    const std::vector<std::string> hosts = {" a.example ", "", "  ", "b.example"};
    const Case cases[] = {
        {"prod, no lists: trimmed non-blank hosts", ServiceEnv::Prod, std::nullopt, std::nullopt, {"a.example", "b.example"}},
        {"prod, only a dev list", ServiceEnv::Prod, Hosts{{"d.example"}}, std::nullopt, {}},
        {"prod, empty prod list", ServiceEnv::Prod, Hosts{{"d.example"}}, Hosts{std::vector<std::string>{}}, {}},
        {"prod, empty dev list falls back", ServiceEnv::Prod, Hosts{std::vector<std::string>{}}, std::nullopt, {"a.example", "b.example"}},
        {"prod, prod list", ServiceEnv::Prod, std::nullopt, Hosts{{" p.example", "q.example "}}, {"p.example", "q.example"}},
        {"dev, dev list", ServiceEnv::Dev, Hosts{{"d.example"}}, Hosts{{"p.example"}}, {"d.example"}},
        {"dev, only a prod list", ServiceEnv::Dev, std::nullopt, Hosts{{"p.example"}}, {}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        restart();
        AppConfig c = minimal();
        c.env = tc.env;
        // The per-environment record is present in each row, even with both lists unset, so the
        // first row also shows that the record alone does not displace the general hosts.
        c.app_links = AppLinksConfig{hosts, AppLinkHostsByEnv{tc.dev, tc.prod}};
        ASSERT_TRUE(install_app_config(c));
        EXPECT_EQ(app_link_hosts(), tc.expected);
    }
}

TEST_F(AppContextTest, AppLinkHostsUseTheInstalledRunEnvironment) {
    // A prod build running dev (switched through service-env.json).
    AppConfig c = minimal();
    // Under prod, a lone dev list gives no hosts, as in the table above, so "d.example" can only
    // come from the installed run state.
    c.app_links = AppLinksConfig{{"h.example"}, AppLinkHostsByEnv{std::vector<std::string>{"d.example"}, std::nullopt}};
    ServiceEnvState state;
    state.selectable_envs = {ServiceEnv::Dev, ServiceEnv::Prod};
    state.current_env = ServiceEnv::Dev;
    ASSERT_TRUE(install_service_env("/data", state));
    ASSERT_TRUE(install_app_config(c));
    EXPECT_EQ(app_link_hosts(), std::vector<std::string>{"d.example"});
}

TEST_F(AppContextTest, DirectUpdatesFollowTheDeliveryChannel) {
    struct Case {
        std::optional<HostUpdateChannel> channel;
        // A "windows" entry overrides the general channel, while a "macos" entry changes nothing.
        // With neither a channel nor an entry, updates are direct.
        std::map<std::string, HostUpdateChannel> channels;
        bool expected;
    };
    const Case cases[] = {
        {std::nullopt, {}, true},
        {HostUpdateChannel::Store, {}, false},
        {HostUpdateChannel::Direct, {}, true},
        {HostUpdateChannel::Direct, {{"windows", HostUpdateChannel::Store}}, false},
        {HostUpdateChannel::Store, {{"windows", HostUpdateChannel::Direct}}, true},
        {HostUpdateChannel::Store, {{"macos", HostUpdateChannel::Direct}}, false},
    };
    for (const Case& tc : cases) {
        restart();
        AppConfig c = minimal();
        c.update_channel = tc.channel;
        c.update_channels = tc.channels;
        ASSERT_TRUE(install_app_config(c));
        EXPECT_EQ(package_uses_direct_updates(true, false), tc.expected);
        // The channel can only take direct updates away: these two argument pairs stay false even
        // in the rows that choose Direct.
        EXPECT_FALSE(package_uses_direct_updates(true, true));
        EXPECT_FALSE(package_uses_direct_updates(false, false));
    }
}

TEST_F(AppContextTest, HostFeatureFlagsAreSetOnce) {
    EXPECT_EQ(host_feature_flags(), HostFeatureFlags{});
    // The first call wins; the later one returns false and leaves the flags as they were.
    EXPECT_TRUE(install_host_feature_flags({true, false, false}));
    EXPECT_FALSE(install_host_feature_flags({false, true, true}));
    EXPECT_EQ(host_feature_flags(), (HostFeatureFlags{true, false, false}));

    // The browser feature also needs the product to declare it.
    EXPECT_FALSE(browser_feature_enabled());
    AppConfig c = minimal();
    // The optional has to be engaged first, because `->` on an empty one is undefined behaviour.
    c.capabilities = CapabilitiesConfig{};
    c.capabilities->browser = true;
    ASSERT_TRUE(install_app_config(c));
    EXPECT_TRUE(capabilities_browser());
    EXPECT_TRUE(browser_feature_enabled());
}

// The mirror case of the test above: the product declares the browser, but the host flags stay at
// their defaults, so the feature is off.
TEST_F(AppContextTest, BrowserFeatureNeedsTheHostFlag) {
    AppConfig c = minimal();
    c.capabilities = CapabilitiesConfig{};
    c.capabilities->browser = true;
    ASSERT_TRUE(install_app_config(c));
    EXPECT_FALSE(browser_feature_enabled());
}

class LocalizedProductNameTest : public AppContextTest {
protected:
    // A failed ASSERT in here returns from this helper only; the calling test carries on, without
    // a provider.
    void install(std::map<std::string, std::string> names, std::optional<std::string> language) {
        AppConfig c = minimal();
        // Differs from each localized name in the tables, so a fallback can be told from a match.
        c.product_name = "Default";
        c.product_names = std::move(names);
        ASSERT_TRUE(install_app_config(c));
        // The provider keeps its own copy of `language`, as it runs later, inside
        // localized_product_name(), when the parameter is gone.
        install_display_language_provider([language] { return language; });
    }
};

TEST_F(LocalizedProductNameTest, PicksTheEntryOfTheFirstMatchingCandidate) {
    using Names = std::map<std::string, std::string>;
    // Candidates go from specific to general: for "zh-hant-tw" the script is dropped before the
    // region, so zh-TW is tried, then zh-Hant, then zh. With zh-Hant and zh-TW both present the
    // result is "T"; with zh-Hant and zh it is "H". A POSIX locale name works too: "en_US.UTF-8"
    // loses its encoding and matches "en-US".
    struct Case {
        // Converted to an engaged optional, even for ""; a provider that returns nullopt is
        // covered by the next test.
        const char* language;
        Names names;
        const char* expected;
    };
    const Case cases[] = {
        {"en_US.UTF-8", {{"en", "E"}}, "E"},
        {"en_US.UTF-8", {{"en", "E"}, {"en-US", "U"}}, "U"},
        {"de_DE@euro", {{"de-DE", "D"}}, "D"},
        {"  en-us  ", {{"en-US", "U"}}, "U"},
        {"en", {{"EN", "X"}}, "X"},
        {"en", {{"EN", "upper"}, {"en", "lower"}}, "lower"},  // exact match first
        {"en", {{"EN", "1"}, {"En", "2"}}, "1"},              // then the first key in key order
        {"zh_Hant_TW", {{"zh-TW", "T"}, {"zh", "Z"}}, "T"},
        {"zh-hant-tw", {{"zh-Hant", "H"}, {"zh-TW", "T"}}, "T"},  // zh-TW comes before zh-Hant
        {"zh-Hant-TW", {{"zh-Hant", "H"}, {"zh", "Z"}}, "H"},
        {"zh-Hant-TW", {{"zh", "Z"}}, "Z"},
        {"iw", {{"he", "Hebrew"}}, "Hebrew"},  // deprecated subtag, canonical form
        {"fr", {{"en", "E"}}, "Default"},
        {"auto", {{"auto", "A"}}, "Default"},  // not a valid tag
        {"en--US", {{"en", "E"}}, "Default"},  // ill-formed
        {"", {{"en", "E"}}, "Default"},
        {"C", {{"en", "E"}}, "Default"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.language);
        restart();
        install(tc.names, tc.language);
        EXPECT_EQ(localized_product_name(), tc.expected);
    }
}

TEST_F(LocalizedProductNameTest, FallsBackWithoutAUsableLanguage) {
    install({{"en", "E"}}, std::nullopt);
    EXPECT_EQ(localized_product_name(), "Default");

    // The first half installed a provider, and only a new context is without one.
    restart();
    AppConfig c = minimal();
    c.product_name = "Default";
    c.product_names = {{"en", "E"}};
    ASSERT_TRUE(install_app_config(c));  // no provider installed
    EXPECT_EQ(localized_product_name(), "Default");
}

// With no localized names there is nothing to choose from, so the answer must come without asking
// for the language.
TEST_F(LocalizedProductNameTest, EmptyNamesSkipTheProvider) {
    bool called = false;
    AppConfig c = minimal();
    c.product_name = "Default";
    ASSERT_TRUE(install_app_config(c));
    install_display_language_provider([&called] {
        called = true;
        return std::optional<std::string>("en");
    });
    EXPECT_EQ(localized_product_name(), "Default");
    EXPECT_FALSE(called);
}

TEST_F(LocalizedProductNameTest, ProviderIsInstalledOnce) {
    // Names for both languages are present, so the result tells which provider is in force: "E"
    // for the first, "F" for the second.
    install({{"en", "E"}, {"fr", "F"}}, "en");
    EXPECT_FALSE(install_display_language_provider([] { return std::optional<std::string>("fr"); }));
    EXPECT_EQ(localized_product_name(), "E");
}

}  // namespace
}  // namespace orvane::app_context
