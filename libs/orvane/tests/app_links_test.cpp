#include "orvane/host/app_links.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "orvane/log/log_sink.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/app_source.h"

namespace orvane::host {
namespace {

using service::AppLink;
using update::ReleaseType;

constexpr std::string_view kTarget = "orvane::navigation";

class NavigationLog {
public:
    NavigationLog() : receiver_((log::init_logging(false), log::installed_log_sink()->subscribe())) {}

    // Waits (briefly polling) until `message` was logged under the navigation target.
    bool saw(const std::string& message, std::chrono::seconds patience = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            while (auto record = receiver_.try_recv()) {
                if (record->target() == kTarget) messages_.push_back(record->message());
            }
            for (const auto& m : messages_) {
                if (m == message) return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    log::LogReceiver receiver_;
    std::vector<std::string> messages_;
};

AppLink link(std::optional<std::string> app_id, std::string path, std::string query,
             std::optional<ReleaseType> channel = std::nullopt) {
    return AppLink{"https://links.example/ovapp/open?from=test", std::move(app_id), std::move(path), std::move(query),
                   channel};
}

TEST(PlanAppLinkOpen, PicksTheAppChannelAndStartupRequest) {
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
        expected.channel = c.channel == ReleaseType::Draft ? 1 : 0;
        EXPECT_EQ(plan->options, expected);
    }
}

TEST(PlanAppLinkOpen, LogsWhatItAccepts) {
    NavigationLog logs;
    ASSERT_TRUE(plan_app_link_open(link("app.y", "pages/a?k=v", ""), std::nullopt));
    EXPECT_TRUE(logs.saw("AppLink accepted: appid=app.y, path=pages/a?k=v, releaseType=release",
                         std::chrono::seconds(0)));
}

// This binary installs no host configuration, so there is no home app: the
// handler answers at once and opens on the shared runtime, where no mini-app
// manager runs.
TEST(HandleAppLink, NamesNoAppWithoutAppIdOrHome) {
    NavigationLog logs;
    EXPECT_EQ(handle_app_link(link(std::nullopt, "index", "")), service::AppLinkOutcome::NotHandled);
    EXPECT_EQ(handle_app_link(link("  ", "index", "")), service::AppLinkOutcome::NotHandled);
    EXPECT_TRUE(logs.saw("AppLink missing appId and the host has no homeAppId", std::chrono::seconds(0)));
}

TEST(HandleAppLink, OpensOnTheSharedRuntimeAndLogsItsFailure) {
    NavigationLog logs;
    EXPECT_EQ(handle_app_link(link("app.z", "", "")), service::AppLinkOutcome::Handled);
    EXPECT_TRUE(logs.saw("AppLink open failed for app.z: Runtime error: OvApps manager not initialized"));
}

}  // namespace
}  // namespace orvane::host
