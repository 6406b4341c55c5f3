/*
 * Checks how an App Link is turned into a plan for opening an ovapp, and what the handler answers
 * and logs. Planning is a direct call that takes the home app as an argument, so its result and
 * log lines are there when it returns. Handling finds the home app itself and may answer before
 * the open has failed, so that failure has to be awaited in the log.
 */
#include "orvane/host/app_links.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "orvane/log/testing/log_capture.h"
#include "orvane/ovapp/common/app_source.h"

namespace orvane::host {
namespace {

using service::AppLink;
using update::ReleaseType;

constexpr std::string_view kTarget = "orvane::navigation";

// Waits until `message` was logged under the navigation target.
bool saw(log::testing::LogCapture& logs, const std::string& message,
         std::chrono::milliseconds patience = log::testing::kLogPatience) {
    // The whole message must match, not a part of it. Zero patience suits lines logged before the
    // tested call returned; the default leaves time for work on the shared runtime.
    return logs.wait_until(
        [&](const log::LogRecord& record) { return record.target() == kTarget && record.message() == message; },
        patience);
}

// The url is fixed and does not reflect the other arguments. The plan must pass it on unchanged.
AppLink link(std::optional<std::string> app_id, std::string path, std::string query,
             std::optional<ReleaseType> channel = std::nullopt) {
    return AppLink{"https://links.example/ovapp/open?from=test", std::move(app_id), std::move(path), std::move(query),
                   channel};
}

TEST(PlanAppLinkOpen, PicksTheAppChannelAndStartupRequest) {
    // Has to be set before planning: the last case's link asks for no channel, so its draft comes
    // from this override alone.
    ovapp::set_app_source_override_value("app.dev-sourced", ovapp::AppSourceOverride::dev_path("/tmp/dev-app"));
    struct Case {
        std::string name;
        AppLink link;
        std::optional<std::string> home;
        std::string app_id;
        ReleaseType channel;
        std::string path;
        std::string query;
    };
    const std::vector<Case> cases = {
        {"no appId opens the home app", link(std::nullopt, "", ""), "app.home", "app.home", ReleaseType::Release, "", ""},
        {"a blank appId counts as none", link(" \t ", "index", ""), "app.home", "app.home", ReleaseType::Release,
         "index", ""},
        {"appId trimmed, draft asked for", link(" app.x ", "", "", ReleaseType::Draft), "app.home", "app.x",
         ReleaseType::Draft, "", ""},
        {"the path's own query is dropped", link("app.x", "pages/detail?id=1", "ref=mail&x=2"), std::nullopt, "app.x",
         ReleaseType::Release, "pages/detail", "ref=mail&x=2"},
        {"a development source opens the draft", link("app.dev-sourced", "", ""), std::nullopt, "app.dev-sourced",
         ReleaseType::Draft, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plan = plan_app_link_open(c.link, c.home);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->app_id, c.app_id);
        EXPECT_EQ(plan->channel, c.channel);
        ovapp::StartupOptions expected;
        expected.path = c.path;
        expected.query = c.query;
        expected.url = c.link.url;
        expected.scene = 8003;
        // The plan carries the channel twice, as a ReleaseType and as this number, and the two
        // must agree: draft is 1 and release is 0.
        expected.channel = c.channel == ReleaseType::Draft ? 1 : 0;
        EXPECT_EQ(plan->options, expected);
    }
}

TEST(PlanAppLinkOpen, LogsWhatItAccepts) {
    log::testing::LogCapture logs;
    ASSERT_TRUE(plan_app_link_open(link("app.y", "pages/a?k=v", ""), std::nullopt));
    // The log keeps the path as it arrived, with ?k=v, although the plan's own path drops that
    // part.
    EXPECT_TRUE(saw(logs, "AppLink accepted: appid=app.y, path=pages/a?k=v, releaseType=release",
                         std::chrono::seconds(0)));
}

TEST(PlanAppLinkOpen, RefusesAnAppIdThatIsNotOnePathComponent) {
    log::testing::LogCapture logs;
    // "a/b" has two components, while "." and ".." stand for a directory itself and its parent,
    // not for an entry in it.
    for (const char* id : {"a/b", "..", "."}) EXPECT_FALSE(plan_app_link_open(link(id, "", ""), std::nullopt)) << id;
    EXPECT_TRUE(saw(logs, "AppLink refused: Invalid parameter: App Link appId is not a single path component: \"a/b\"",
                    std::chrono::seconds(0)));
    EXPECT_EQ(logs.count_containing("AppLink accepted"), 0u);
}

// A plain link on an App Link host names no app; the home app is not opened for it.
TEST(PlanAppLinkOpen, LeavesAPlainLinkAlone) {
    auto plain = link(std::nullopt, "", "x=1");
    plain.is_ovapp_link = false;
    // A home app is passed so that the flag decides: the table above opens the home app for a link
    // without an appId.
    EXPECT_FALSE(plan_app_link_open(plain, std::string("app.home")));
}

// This binary installs no host configuration, so there is no home app: the
// handler answers at once and opens on the shared runtime, where no mini-app
// manager runs.
TEST(HandleAppLink, NamesNoAppWithoutAppIdOrHome) {
    log::testing::LogCapture logs;
    EXPECT_EQ(handle_app_link(link(std::nullopt, "index", "")), service::AppLinkOutcome::NotHandled);
    EXPECT_EQ(handle_app_link(link("  ", "index", "")), service::AppLinkOutcome::NotHandled);
    EXPECT_TRUE(saw(logs, "AppLink missing appId and the host has no homeAppId", std::chrono::seconds(0)));
}

TEST(HandleAppLink, OpensOnTheSharedRuntimeAndLogsItsFailure) {
    log::testing::LogCapture logs;
    // Handled means the link was taken on, not that the app opened; the failure shows up just in
    // the log.
    EXPECT_EQ(handle_app_link(link("app.z", "", "")), service::AppLinkOutcome::Handled);
    EXPECT_TRUE(saw(logs, "AppLink open failed for app.z: Runtime error: host app config is not initialized"));
}

}  // namespace
}  // namespace orvane::host

namespace orvane::host {
namespace {

// Without a mini-app manager no instance can be loaded, so no target to an
// app passes the host's page check.
TEST(ValidateNavigationPage, AnAppThatCannotLoadIsNotAvailable) {
    auto refused = validate_navigation_page("app.x", std::string("index"));
    ASSERT_FALSE(refused);
    // The text after "is not available: " is the load error itself, so a change to either wording
    // fails here.
    EXPECT_EQ(refused.error(), service::NavigationError::invalid_target(
                                   "ovapp app.x is not available: Runtime error: OvApps manager not initialized"));
}

}  // namespace
}  // namespace orvane::host
