// ov.tabBar.update on a running app that declares three tabs, with a window
// host that confirms every UI update: one push per change, none without a
// change, and the patch checked as a whole before anything is stored.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include "app_script_fixture.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_config.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/session/language_delivery.h"
#include "orvane/ovapp/testing/running_app.h"

namespace orvane::logic {
namespace {

// SetUp starts a second app with three tabs in place of the base fixture's app_, opens its home
// page and installs a presenter that stands in for the window. Tests call the script API through
// settle(), then compare the stored state with the number of pushes the presenter saw.
class TabBars : public testing::AppScriptTest {
protected:
    TabBars() : AppScriptTest("app.tabs.plain") {}
    void SetUp() override {
        AppScriptTest::SetUp();
        // An ASSERT that fails in the base SetUp returns only from there; without this check the
        // code below would go on with a half-built fixture.
        if (HasFatalFailure()) return;
        const std::string id = "app.tabs.three";
        const auto bundle = dir_.path() / "data" / "orvane" / "ovapps" / ovapp::derive_fingermark(id, false);
        std::filesystem::create_directories(bundle / "icons");
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before the app starts. Its content is just the text "png", enough for the icon update
        // below to succeed.
        std::ofstream(bundle / "icons" / "new.png") << "png";
        // Tabs 0 and 2 share the page "home", so a tab can be told apart only by its index; valid
        // indexes are 0 to 2.
        std::ofstream(bundle / "ovapp.json") << ovapp::test::shop_manifest(
            id, R"(, "tabBar": {"items": [{"page": "home", "text": "Home"}, {"page": "detail", "text": "Detail"},
                                          {"page": "home", "text": "Again"}]})");
        app_ = ovapp::test::start_registered_app(id, platform_, pool_, *manager_);
        ASSERT_TRUE(app_);
        start_script();
        auto page = ovapp::build_page(app_, "pages/home");
        ASSERT_TRUE(page);
        {
            // The inner block releases the session lock before the state change below. The page
            // goes into the table and onto the stack under one lock, so no holder of that lock
            // sees a stack entry without its page.
            auto session = app_->lock_page_session();
            session->page_table[page->instance_id] = page;
            session->page_stack.push_back(page->instance_id);
        }
        app_->set_session_state(ovapp::SessionState::Opened);
        page_ = page;
        // An update settles only once confirm is called, so other apps are confirmed at once and
        // left out of the counts.
        ovapp::install_ui_update_presenter([this](const std::string& app_id, std::function<void(bool)> confirm) {
            if (app_id != "app.tabs.three") return confirm(true);
            ++pushes_;
            // Reading the title during the push shows that the new state is already stored when
            // the window is told.
            titles_.push_back(title());
            if (hold_) held_.push_back(std::move(confirm));
            else confirm(true);
        });
    }
    void TearDown() override {
        // The presenter captures this, so it is removed before the base teardown and before the
        // fixture is destroyed.
        ovapp::install_ui_update_presenter(nullptr);
        AppScriptTest::TearDown();
    }
    // Returns a copy made while the temporary lock is still held; at() throws for an index beyond
    // the last tab.
    ovapp::TabBarItem item(std::size_t index) { return app_->lock_instance_state()->tab_bar->items.at(index); }

    std::string title() {
        std::lock_guard lock(page_->state_mutex);
        const auto* text = std::get_if<std::string>(&page_->state.view_state.title.value);
        // "?" marks a title that holds no string, keeping it distinct from an empty title.
        return text ? *text : "?";
    }
    ovapp::PageViewState view() {
        std::lock_guard lock(page_->state_mutex);
        return page_->state.view_state;
    }
    // Drives the script runtime until done() holds; false means the wait limit passed first.
    bool run_until(const std::function<bool()>& done) { return runtime_->run_until(done, ostrel::testing::kWaitLimit); }

    std::shared_ptr<ovapp::PageInstance> page_;
    std::atomic<int> pushes_{0};
    std::vector<std::string> titles_;  // the page's title at each push
    bool hold_ = false;                // confirmations wait for the test
    // Entries stay after being called, so the size is also the number of pushes made while hold_
    // is set.
    std::vector<std::function<void(bool)>> held_;
};

TEST_F(TabBars, AChangePushesOneUpdateAndNoChangePushesNone) {
    ASSERT_EQ(settle("ov.tabBar.update({items: [{index: 1, badge: '3', text: 'Cart'}]})"), "ok:undefined");
    EXPECT_EQ(pushes_.load(), 1);
    EXPECT_EQ(item(1).badge, "3");
    EXPECT_EQ(item(1).text_override, "Cart");
    // Omitted fields keep their value, so repeating badge '3' without text leaves "Cart" alone. A
    // null visibility changes nothing here because no override was set.
    for (const auto* same : {"ov.tabBar.update({items: [{index: 1, badge: '3'}]})", "ov.tabBar.update({})",
                             "ov.tabBar.update({items: [], visibility: null})"})
        EXPECT_EQ(settle(same), "ok:undefined") << same;
    EXPECT_EQ(pushes_.load(), 1) << "nothing changed";

    // A red dot takes the badge's place and the other way round; an empty badge with a dot is fine.
    ASSERT_EQ(settle("ov.tabBar.update({items: [{index: 1, redDot: true}, {index: 0, badge: '', redDot: true}]})"),
              "ok:undefined");
    EXPECT_FALSE(item(1).badge);
    EXPECT_TRUE(item(1).red_dot);
    EXPECT_TRUE(item(0).red_dot);
    // A null text removes the override, whereas leaving text out would keep "Cart". The non-empty
    // badge also clears the dot set by the previous call.
    ASSERT_EQ(settle("ov.tabBar.update({visibility: 'hidden', items: [{index: 1, badge: 'new', text: null, "
                     "iconPath: 'icons/new.png'}]})"),
              "ok:undefined");
    EXPECT_EQ(item(1).badge, "new");
    EXPECT_FALSE(item(1).red_dot);
    EXPECT_FALSE(item(1).text_override);
    ASSERT_TRUE(item(1).current_icon_path);
    EXPECT_TRUE(item(1).current_icon_path->ends_with("icons/new.png"));
    EXPECT_EQ(app_->lock_instance_state()->tab_bar->visibility_override, ovapp::TabBarVisibility::Hidden);
    // One push each for the cart text, the dots and this last call, however many tabs or fields a
    // call changes.
    EXPECT_EQ(pushes_.load(), 3);
}

TEST_F(TabBars, APatchThatFailsAnywhereChangesNothing) {
    // In "tabBar.items[1].index: duplicate index 2", the bracketed number is the position in the
    // patch and the last one is the tab.
    const std::pair<const char*, const char*> cases[] = {
        {"ov.tabBar.update(() => 1)", "err:Error:1002:tabBar: expected a JSON-compatible object"},
        {"ov.tabBar.update({items: [{text: 'x'}]})", "err:Error:1002:tabBar: missing field `index`"},
        {"ov.tabBar.update({color: 'red'})", "err:Error:1002:tabBar: unknown field `color`"},
        {"ov.tabBar.update({visibility: 'shown'})",
         "err:Error:1002:tabBar: unknown variant for `visibility`, expected one of `auto`, `hidden`, `visible`"},
        {"ov.tabBar.update({items: [{index: 0, badge: '1'}, {index: 3}]})",
         "err:Error:1002:Invalid parameter: tabBar.items[1].index: index 3 is out of range"},
        {"ov.tabBar.update({items: [{index: -1}]})",
         "err:Error:1002:Invalid parameter: tabBar.items[0].index: index -1 is out of range"},
        {"ov.tabBar.update({items: [{index: 2, text: 'a'}, {index: 2, badge: 'b'}]})",
         "err:Error:1002:Invalid parameter: tabBar.items[1].index: duplicate index 2"},
        {"ov.tabBar.update({items: [{index: 0, badge: '1', redDot: true}]})",
         "err:Error:1002:Invalid parameter: tabBar.items[0]: badge and redDot true are mutually exclusive"},
    };
    for (const auto& [call, outcome] : cases) EXPECT_EQ(settle(call), outcome) << call;
    // Only the start of the error is compared: rfind with position 0 returns 0 just when the text
    // begins with the prefix. The valid change comes first, so applying items one by one would
    // leave "kept?" behind.
    EXPECT_EQ(settle("ov.tabBar.update({items: [{index: 0, text: 'kept?'}, {index: 1, iconPath: '../../x.png'}]})")
                  .rfind("err:Error:", 0),
              0u);
    EXPECT_FALSE(item(0).badge);
    EXPECT_FALSE(item(0).text_override) << "the first item's change went with the failing second";
    EXPECT_EQ(pushes_.load(), 0);
}

TEST_F(TabBars, NavigationBarPatchesMergeAndOnlyAChangeIsPushed) {
    for (const auto* same : {"ov.navigationBar.update({})", "ov.navigationBar.update({homeButton: null, style: {}})"})
        EXPECT_EQ(settle(same), "ok:undefined") << same;
    EXPECT_EQ(pushes_.load(), 0);
    ASSERT_EQ(settle("ov.navigationBar.update({title: 'Cart', style: {backgroundColor: ' #112233 ', "
                     "dividerColor: '#11223344'}})"),
              "ok:undefined");
    EXPECT_EQ(pushes_.load(), 1);
    EXPECT_EQ(title(), "Cart");
    // Colours are stored as RRGGBBAA: the blanks are trimmed and a six-digit colour gains alpha
    // FF. The divider may be translucent and keeps its 44.
    EXPECT_EQ(view().style.background_color->value, 0x112233FFu);
    EXPECT_EQ(view().style.divider_color->value, 0x11223344u);
    EXPECT_EQ(settle("ov.navigationBar.update({title: 'Cart'})"), "ok:undefined");
    EXPECT_EQ(pushes_.load(), 1) << "the same title again";

    // A missing "#" and a bad digit give different messages. The background refuses the same
    // '#11223344' the divider accepted, and alpha FE, one short of FF, already counts as not
    // opaque.
    const std::pair<const char*, const char*> cases[] = {
        {"ov.navigationBar.update(Symbol())", "err:Error:1002:navigationBar: expected a JSON-compatible object"},
        {"ov.navigationBar.update({colour: 1})", "err:Error:1002:navigationBar: unknown field `colour`"},
        {"ov.navigationBar.update({style: {backgroundColor: '112233'}})",
         "err:Error:1002:navigationBar: expected #RRGGBB or #RRGGBBAA"},
        {"ov.navigationBar.update({style: {foregroundColor: '#11223x'}})",
         "err:Error:1002:navigationBar: expected hexadecimal #RRGGBB"},
        {"ov.navigationBar.update({title: 'kept?', style: {backgroundColor: '#11223344'}})",
         "err:Error:1002:navigationBar.style.backgroundColor: expected opaque #RRGGBB"},
        {"ov.navigationBar.update({style: {foregroundColor: '#000000FE', backgroundColor: '#000000'}})",
         "err:Error:1002:navigationBar.style.foregroundColor: expected opaque #RRGGBB"},
    };
    for (const auto& [call, outcome] : cases) EXPECT_EQ(settle(call), outcome) << call;
    EXPECT_EQ(title(), "Cart") << "a refused patch leaves the page as it was";

    // Null does not mean the same everywhere: a null title becomes empty and a null style resets
    // every colour, while a null homeButton and an empty style changed nothing above.
    ASSERT_EQ(settle("ov.navigationBar.update({title: null, homeButton: false, style: null})"), "ok:undefined");
    EXPECT_EQ(title(), "");
    EXPECT_EQ(view().home_button, ovapp::HomeButtonVisibility::Hidden);
    EXPECT_EQ(view().style, ovapp::NavigationBarStyle{});
    EXPECT_EQ(pushes_.load(), 2);
}

TEST_F(TabBars, ConcurrentChromeUpdatesApplyInCallOrder) {
    hold_ = true;
    // All three calls start in one script without waiting for each other. The closing 0 makes the
    // script's result a plain number instead of a promise.
    ASSERT_TRUE(context_.eval("globalThis.order = []; "
                              "ov.navigationBar.update({title: 'A'}).then(() => order.push('A')); "
                              "ov.navigationBar.update({title: 'B'}).then(() => order.push('B')); "
                              "ov.tabBar.update({items: [{index: 0, badge: '1'}]}).then(() => order.push('tab')); 0"));
    ASSERT_TRUE(run_until([&] { return held_.size() == 1; }));
    EXPECT_EQ(title(), "A") << "the second call waits for the first one's confirmation";
    // Each confirmation lets the next queued update push, so held_ grows from 1 to 3 and back() is
    // the one still waiting. Navigation bar and tab bar updates share this one queue.
    for (std::size_t confirmed = 1; confirmed <= 3; ++confirmed) {
        ASSERT_TRUE(run_until([&] { return held_.size() == confirmed; }));
        held_.back()(true);
    }
    // The then() callbacks run only as the runtime turns, so the order is polled rather than read
    // once.
    ASSERT_TRUE(run_until([&] {
        auto order = context_.eval("order.join()");
        return order && order->as_string().value_or("") == "A,B,tab";
    }));
    // The third push comes from the tab bar, which leaves the page title at "B".
    EXPECT_EQ(titles_, (std::vector<std::string>{"A", "B", "B"}));
}

}  // namespace
}  // namespace orvane::logic
