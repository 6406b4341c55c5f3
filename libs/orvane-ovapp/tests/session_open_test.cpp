// Opening sessions: the gate, the role lock, roll-back of a failed open, the
// launch order of the first page, and re-targeting an app in front.
#include <gtest/gtest.h>

#include "orvane/ovapp/manager/manager.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/ovapp/common/shutdown_gate.h"
#include "session_test_support.h"

using namespace orvane::ovapp;
using orvane::ovapp::test::SessionFixture;

namespace {

StartupOptions aside_options() {
    StartupOptions options;
    options.aside = true;
    options.surface_id = "panel-1";
    return options;
}

class SessionOpen : public SessionFixture {};

TEST_F(SessionOpen, FirstOpenLaunchesTheEntryPageInOrder) {
    auto app = start_app("app.shop", R"(, "logic": true)");
    ASSERT_TRUE(app);
    StartupOptions options;
    options.query = "a=1";
    ASSERT_TRUE(open_ovapp_session(app, options));

    EXPECT_EQ(app->session_state(), SessionState::Opened);
    EXPECT_EQ(sent(), (std::vector<std::string>{"CreateContext", "onLaunch:", "onShow:open"}));
    EXPECT_EQ(current_page_path(*app), "pages/home");
    EXPECT_EQ(app->lock_instance_state()->options.path, "pages/home");
    EXPECT_EQ(app->lock_instance_state()->role_lock, SurfaceRole::Main);
    ASSERT_EQ(surfaces_->presented.size(), 1u);
    EXPECT_EQ(surfaces_->presented[0].display_name, "Shop");
    EXPECT_EQ(ovapp_stack_top(*manager_), "app.shop");
    auto page = current_page_instance(*app);
    ASSERT_TRUE(page);
    EXPECT_EQ((*page)->state.query, (nlohmann::json{{"a", "1"}}));

    // The app is in front and shown by the focused primary surface: a second
    // open only brings it forward and sends onShow with "switch_back".
    StartupOptions again;
    again.scene = 8003;
    again.url = "https://example.com/x";
    ASSERT_TRUE(open_ovapp_session(app, again));
    EXPECT_EQ(sent(), (std::vector<std::string>{"onShow:switch_back"}));
    EXPECT_EQ(surfaces_->brought_forward, std::vector<std::string>{"app.shop"});
    EXPECT_EQ(surfaces_->presented.size(), 1u);
    EXPECT_EQ(app->lock_instance_state()->options.scene, kDefaultScene);
    EXPECT_EQ(app->lock_instance_state()->options.url, "");
}

TEST_F(SessionOpen, AsideThenMainIsRefused) {
    auto app = start_app("app.side");
    ASSERT_TRUE(open_ovapp_session(app, aside_options()));
    auto refused = open_ovapp_session(app, StartupOptions{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), OvAppError::surface_conflict(
                                   "ovapp 'app.side' is already open as aside; close it before opening as main"));
    EXPECT_EQ(app->lock_instance_state()->role_lock, SurfaceRole::Aside);
}

TEST_F(SessionOpen, TheGateCountsOpensAndBlocksThemDuringShutdown) {
    auto app = start_app("app.gate");
    auto& gate = *manager_->gate;
    const auto seen = gate.published_uses.version();
    {
        auto guard = check_opening_allowed(manager_->gate, "app.gate");
        ASSERT_TRUE(guard && *guard);
        EXPECT_EQ(gate.active_use_count(), 1u);
        EXPECT_NE(gate.published_uses.version(), seen);
    }
    EXPECT_EQ(gate.active_use_count(), 0u);
    EXPECT_EQ(gate.published_uses.get(), 0u);

    ASSERT_TRUE(begin_gate_shutdown(gate, {std::string(kHostSurfaceOwner)}));
    auto refused = open_ovapp_session(app, StartupOptions{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), OvAppError::runtime("OvApp shutdown in progress; opening is blocked"));
    EXPECT_EQ(app->session_state(), SessionState::Closed);
    EXPECT_FALSE(app->lock_instance_state()->role_lock);

    // The host's own surfaces may still open, uncounted; so may an exempt app.
    auto allowed = check_opening_allowed(manager_->gate, kHostSurfaceOwner);
    ASSERT_TRUE(allowed);
    EXPECT_FALSE(*allowed);
    app->set_gate_exempt(true);
    EXPECT_TRUE(open_ovapp_session(app, StartupOptions{}));

    EXPECT_EQ(begin_gate_shutdown(gate, {"other"}).error(),
              OvAppError::runtime("A different OvApp shutdown is already in progress"));
    EXPECT_EQ(end_gate_shutdown(gate).error(), OvAppError::runtime("OvApp shutdown has not completed"));
}

TEST_F(SessionOpen, AFailedFirstOpenLeavesTheSessionClosedWithoutRole) {
    auto app = start_app("app.fail");
    surfaces_->refuse = true;
    auto failed = open_ovapp_session(app, StartupOptions{});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), OvAppError::runtime(orvane::platform::to_string(orvane::platform::PlatformError::platform("no window"))));
    EXPECT_EQ(app->session_state(), SessionState::Closed);
    EXPECT_FALSE(app->lock_instance_state()->role_lock);
    EXPECT_EQ(surfaces_->closed, std::vector<std::string>{fmt::format("app.fail#{}", app->session_id())});

    // Nothing is left locked: the app now opens as aside.
    surfaces_->refuse = false;
    EXPECT_TRUE(open_ovapp_session(app, aside_options()));

    // A terminated instance never opens again.
    app->mark_terminated();
    EXPECT_EQ(open_ovapp_session(app, aside_options()).error(),
              OvAppError::runtime("OvApp instance has been terminated"));
}

TEST_F(SessionOpen, UnknownPageNameIsRefused) {
    auto app = start_app("app.names");
    StartupOptions options;
    options.page_name = "nowhere";
    EXPECT_EQ(open_ovapp_session(app, options).error(), OvAppError::resource_not_found("page name: nowhere"));
    EXPECT_FALSE(app->lock_instance_state()->role_lock);
}

TEST_F(SessionOpen, StartupUrlAndQueryObject) {
    auto app = start_app("app.url");
    struct Case {
        std::string path, query, expected;
    };
    for (const auto& c : std::vector<Case>{{"pages/a?x=1", "y=2", "pages/a?x=1&y=2"},
                                           {"pages/a", "y=2", "pages/a?y=2"},
                                           {"", "", "pages/home"}}) {
        StartupOptions options;
        options.path = c.path;
        options.query = c.query;
        EXPECT_EQ(build_startup_url(options, *app), c.expected);
    }
    StartupOptions named;
    named.page_name = "detail";
    EXPECT_EQ(build_startup_url(named, *app), "pages/detail");

    EXPECT_EQ(parse_query_object("a=1&b&c=%41&d=x=y").dump(), R"({"a":"1","b":"","c":"A","d":"x=y"})");
    EXPECT_EQ(parse_query_object("a=1&a=2").dump(), R"({"a":"2"})");
    EXPECT_EQ(parse_query_object("").dump(), "{}");
    EXPECT_EQ(parse_query_object("a=%FF").dump(), R"({"a":"%FF"})");
    EXPECT_EQ(parse_query_object("a=1&&b=2").dump(), R"({"a":"1","":"","b":"2"})");
    EXPECT_EQ(parse_query_object("p=a+b%20c").dump(), R"({"p":"a+b c"})");
}

}  // namespace
