// The chrome's actions on an app: tab bar clicks, capsule actions, back
// presses and pull-down refresh, each answered by a bool and a log line.
#include <gtest/gtest.h>

#include "orvane/ovapp/instance/ui_events.h"
#include "orvane/ovapp/session/ovapps.h"
#include "session_test_support.h"

using namespace orvane::ovapp;

namespace {

class UiEvents : public orvane::ovapp::test::SessionFixture {
protected:
    void TearDown() override {
        // The handler may capture locals of a test body that has already returned, so it is
        // removed before the base teardown can run anything that might call it.
        install_pull_down_indicator(nullptr);
        SessionFixture::TearDown();
    }
};

TEST_F(UiEvents, RefusalsAndSmallActionsAnswerWithALogLine) {
    auto app = start_app("ui.app");
    ASSERT_TRUE(app);
    {
        // The block ends the life of `state` before the first dispatch, so no event is handled
        // while the test still holds the instance state.
        auto state = app->lock_instance_state();
        TabBar bar;
        for (const auto* path : {"pages/home", "pages/detail"}) {
            TabBarItem item;
            item.page_path = path;
            bar.items.push_back(item);
        }
        // With two tabs, 0 and 1 are the valid indexes. Tab 1 is already selected, so the "+1"
        // click below is handled without sending anything.
        bar.selected_index = 1;
        state->tab_bar = bar;
        state->more_actions = {{"share", "Share"}, {"copy", "Copy"}};
        state->more_actions_stamp = 7;
    }
    struct Case {
        UiEventKind kind;
        std::string data;
        bool handled;
        std::string line;  // a log line it writes
    };
    // "x1" fails as a number and "2" as an index, hence different lines. A false answer does not
    // always mean an unknown action: "refresh" is logged as clicked and still returns false.
    const std::vector<Case> cases = {
        {UiEventKind::TabBarClick, "x1", false, "Invalid tab index format: x1"},
        {UiEventKind::TabBarClick, "2", false, "Invalid tab index: 2"},
        {UiEventKind::TabBarClick, "+1", true, "TabBar item 1 clicked"},
        {UiEventKind::CapsuleClick, "more:7", false, "Unknown capsule action: more:7"},
        {UiEventKind::CapsuleClick, "more:7:1:2", false, "Unknown capsule action: more:7:1:2"},
        {UiEventKind::CapsuleClick, "more:7:1", true, "Capsule button 'more:7:1' clicked"},
        {UiEventKind::CapsuleClick, "minimize", true, "OvApp minimize requested"},
        {UiEventKind::NavigationClick, "sideways", false, "Unknown navigation action: sideways"},
        {UiEventKind::NavigationClick, "refresh", false, "Navigation button 'refresh' clicked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        // A fresh capture per case keeps lines of earlier cases out of the count of exactly one.
        orvane::ovapp::test::LogCapture log;
        EXPECT_EQ(dispatch_ui_event(app, c.kind, c.data), c.handled);
        EXPECT_EQ(log.count(c.line, std::string("ui.app")), 1u);
    }
    // Checked after the whole loop, so the single entry also proves that the other eight cases
    // sent nothing. It carries the 7 and 1 of "more:7:1", where 7 equals the stamp set above.
    EXPECT_EQ(sent(), std::vector<std::string>{"bus:ov.moreActions:7:1"});
}

TEST_F(UiEvents, CloseAndBackPressDismissAnAppThatIsNotHome) {
    auto app = start_app("ui.close");
    ASSERT_TRUE(app);
    ASSERT_TRUE(ovapp_stack_push(*manager_, "ui.close"));
    EXPECT_TRUE(dispatch_ui_event(app, UiEventKind::CapsuleClick, "close"));
    EXPECT_EQ(surfaces_->closed, std::vector<std::string>{fmt::format("ui.close#{}", app->session_id())});
    // Passes for an empty stack too, since an empty optional differs from one holding a value.
    EXPECT_NE(ovapp_stack_top(*manager_), std::optional<std::string>("ui.close"));

    // The close took the app off the top, so it is pushed again for the back press. `closed` keeps
    // the first entry, which is why two are expected afterwards.
    ASSERT_TRUE(ovapp_stack_push(*manager_, "ui.close"));
    EXPECT_TRUE(dispatch_ui_event(app, UiEventKind::BackPress, ""));
    EXPECT_EQ(surfaces_->closed.size(), 2u);
    EXPECT_NE(ovapp_stack_top(*manager_), std::optional<std::string>("ui.close"));
}

TEST_F(UiEvents, APullForAPageThatIsGoneStopsTheIndicator) {
    auto app = start_app("ui.pull");
    ASSERT_TRUE(app);
    std::vector<std::string> indicator;
    // Records the calls in order and returns an empty expected, which reports success to the
    // caller.
    install_pull_down_indicator([&](const std::string& webtag, bool start) -> std::expected<void, orvane::platform::PlatformError> {
        indicator.push_back(fmt::format("{}:{}", start ? "start" : "stop", webtag));
        return {};
    });
    orvane::ovapp::test::LogCapture log;
    EXPECT_FALSE(dispatch_ui_event(app, UiEventKind::PullDownRefresh, "ui.pull:pages/home#gone#1"));
    EXPECT_EQ(log.count("No page to refresh for pull on ui.pull:pages/home#gone#1", std::string("ui.pull")), 1u);
    // The pull is refused, yet the indicator must still be stopped for that same webtag. Comparing
    // the whole list also rules out a start call or a second stop.
    EXPECT_EQ(indicator, std::vector<std::string>{"stop:ui.pull:pages/home#gone#1"});
}

}  // namespace
