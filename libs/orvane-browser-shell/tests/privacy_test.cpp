// Clearing the browser's cache, site data and history.
#include <sqlite3.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "orvane/browser_shell/history.h"
#include "orvane/browser_shell/privacy.h"
#include "orvane/windows/web_view_error.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::browser_shell {
namespace {

namespace fs = std::filesystem;
using Kind = OvAppError::Kind;

constexpr const char* kNoProfile = "WebView error: website data requires a live WebView2 profile";

TEST(PrivacyRangesTest, RangesAndTheirLowerBounds) {
    constexpr std::uint64_t now = 10'000'000'000;
    struct Case {
        const char* name;
        std::optional<std::uint64_t> since;
    };
    for (const auto& c : {Case{"lastHour", now - 3'600'000}, Case{"last24Hours", now - 86'400'000},
                          Case{"last7Days", now - 604'800'000}, Case{"last4Weeks", now - 2'419'200'000},
                          Case{"allTime", std::nullopt}}) {
        const auto range = parse_time_range(c.name);
        ASSERT_TRUE(range.has_value()) << c.name;
        EXPECT_EQ(time_range_since_ms(*range, now), c.since) << c.name;
    }
    EXPECT_EQ(time_range_since_ms(TimeRange::LastHour, 1'000), 0u) << "saturates at the epoch";
    EXPECT_FALSE(parse_time_range("LastHour").has_value());
}

TEST(PrivacyErrorsTest, WebViewErrorsAndClearedCategories) {
    EXPECT_EQ(webview_error_to_ovapp_error("privacy.clearCache", windows::WebViewError::web_view("gone")),
              OvAppError::runtime("privacy.clearCache: WebView error: gone"));
    const auto unsupported = webview_error_to_ovapp_error(
        "privacy.clearBrowsingData.cache",
        windows::WebViewError::unsupported("clearing browsing data from a point in time"));
    EXPECT_EQ(unsupported,
              OvAppError::unsupported_operation("privacy.clearBrowsingData.cache: clearing browsing data from a point "
                                                "in time is not supported on this platform"));
    EXPECT_EQ(with_cleared_categories({}, unsupported), unsupported) << "nothing cleared keeps the kind";
    EXPECT_EQ(with_cleared_categories({"cache", "site data"}, OvAppError::runtime("history broke")),
              OvAppError::runtime("cache, site data cleared; history broke"));
}

class PrivacyCommandTest : public ::testing::Test {
protected:
    CommandResult clear(const char* input) { return clear_browsing_data_command(context, std::string(input), nullptr); }
    ostrel::testing::TempDir dir;
    CommandContext context{dir.path(), {}, {}};
};

TEST_F(PrivacyCommandTest, BrowsingDataInputAndCategories) {
    EXPECT_EQ(clear(R"({"timeRange":"allTime","history":false,"cache":false,"siteData":false})"),
              std::unexpected(OvAppError::invalid_parameter("select at least one browsing data category")));
    const auto bad_range = clear(R"({"timeRange":"lastYear","history":true})");
    ASSERT_FALSE(bad_range.has_value());
    EXPECT_TRUE(bad_range.error().message.starts_with("Invalid input JSON: ")) << bad_range.error().message;
    EXPECT_EQ(clear_browsing_data_command(context, std::nullopt, nullptr),
              std::unexpected(OvAppError::invalid_parameter("Missing input")));

    // Only history: no profile is needed.
    {
        std::lock_guard lock(history_db_lock());
        auto db = open_history_db(dir.path());
        ASSERT_TRUE(db.has_value());
        ASSERT_EQ(sqlite3_exec(db->get(), "INSERT INTO history VALUES ('a','u','u','t',1),('b','u','u','t',2)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    EXPECT_EQ(clear(R"(["allTime", true, null, false])"), R"({"historyRemoved":2})");
}

TEST_F(PrivacyCommandTest, WithoutALiveProfileTheWebViewStepsFailWithTheirNames) {
    EXPECT_EQ(clear_all_site_data_command(context, std::nullopt, nullptr),
              std::unexpected(OvAppError::runtime(std::string("privacy.clearAllSiteData: ") + kNoProfile)));
    EXPECT_EQ(clear_cache_command(context, std::nullopt, nullptr),
              std::unexpected(OvAppError::runtime(std::string("privacy.clearCache: ") + kNoProfile)));
    EXPECT_EQ(clear(R"({"timeRange":"lastHour","cache":true,"siteData":true,"history":true})"),
              std::unexpected(OvAppError::runtime(std::string("privacy.clearBrowsingData.cache: ") + kNoProfile)));
}

TEST(PrivacyUsageTest, CookieDomainsCountAsOneSiteWhateverTheirDotsAndCase) {
    EXPECT_EQ(count_cookie_sites({".example.com", "example.com", "EXAMPLE.COM"}), 1u);
    EXPECT_EQ(count_cookie_sites({"a.example", "b.example", "..", ""}), 2u) << "empty results add no site";
    EXPECT_EQ(count_cookie_sites({}), 0u);
}

TEST_F(PrivacyCommandTest, SiteCommandsCheckTheirInputBeforeTheTab) {
    EXPECT_EQ(clear_site_data_command(context, std::string(R"({"tabId":"t1"})"), nullptr),
              std::unexpected(OvAppError::invalid_parameter("select site data or cache to clear")));
    EXPECT_EQ(clear_site_data_command(context, std::nullopt, nullptr),
              std::unexpected(OvAppError::invalid_parameter("Missing input")));
    const auto unknown = site_data_context_command(context, std::string(R"({"tabId":"no-such-tab"})"), nullptr);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().kind, OvAppError::Kind::Runtime);
    // An unknown tab is told apart from a tab without its web view; the
    // command shows the browser's text.
    const auto url = live_tab_url("no-such-tab");
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url.error().kind, TabUrlError::Kind::TabNotFound);
    EXPECT_EQ(unknown.error().message, "privacy.getSiteDataContext: " + to_string(url.error()));
    const auto cleared = clear_site_data_command(context, std::string(R"(["no-such-tab", true, false])"), nullptr);
    ASSERT_FALSE(cleared.has_value());
    EXPECT_TRUE(cleared.error().message.starts_with("privacy.clearSiteData: ")) << cleared.error().message;
    EXPECT_EQ(privacy_usage_command(context, std::nullopt, nullptr),
              std::unexpected(OvAppError::runtime(std::string("privacy.getUsage: ") + kNoProfile)));
}

}  // namespace
}  // namespace orvane::browser_shell
