// Logic's entries in the host's menus: the tray menu handed to a recording
// tray hook with its listener names, tray clicks asked for while anyone
// listens, and more actions whose clicks reach only the newest generation.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app_script_fixture.h"
#include "orvane/logic/install_ov_api.h"
#include "orvane/ovapp/appservice/event_bus.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/instance/instance_helpers.h"
#include "orvane/platform/tray_hooks.h"
#include "script_context_fixture.h"
#include "ui/host_menus.h"

namespace orvane::logic::ui {
namespace {

// The names of the app-scope listeners starting with `prefix`, in order.
std::string listener_names(const vesk::Context& context, std::string_view prefix) {
    // Repeated names are kept, so the result also counts listeners: two click listeners give
    // "ov.tray.click,ov.tray.click". No match gives an empty string.
    std::string joined;
    for (const auto& listener : ovapp::appservice::event_bus_registry(context).bus->listeners(std::nullopt))
        if (listener.event_name.starts_with(prefix)) joined += (joined.empty() ? "" : ",") + listener.event_name;
    return joined;
}

// What the host does when the person picks an entry: every listener of the name.
void pick(const vesk::Context& context, std::string_view name) {
    // A name without listeners is no failure here. A test can therefore pick an outdated entry and
    // then look at what the script recorded.
    for (const auto& listener : ovapp::appservice::event_bus_registry(context).bus->listeners(std::nullopt))
        if (listener.event_name == name) {
            EXPECT_TRUE(listener.callback.call({}));
        }
}

// Answers with fixed values, so the tray tests can install the ov api in a bare context without
// starting an app.
class ControlInstance final : public ovapp::appservice::LogicInstance {
public:
    const std::string& app_id() const override { return app_id_; }
    std::uint64_t session_id() const override { return 1; }
    ovapp::OvAppKind kind() const override { return ovapp::OvAppKind::Home; }
    bool logic_enabled() const override { return true; }
    bool session_terminated() const override { return false; }
    ovapp::appservice::ServiceSender service_sender() const override { return {}; }

private:
    // Kept as a member because app_id() returns a reference, which has to outlive the call.
    std::string app_id_ = "app.menus.control";
};

// Records what reaches the two platform tray hooks while a script uses ov.tray.
class TrayMenus : public testing::ScriptContextTest {
protected:
    void SetUp() override {
        ScriptContextTest::SetUp();
        // install_ov_api() is given nothing but the context, so the instance and the global `ov`
        // object are put there first.
        ovapp::appservice::install_runtime_context(context_, instance_);
        ASSERT_TRUE(context_.set_global("ov", context_.new_object()));
        auto installed = install_ov_api(context_);
        ASSERT_TRUE(installed) << installed.error().message;
        platform::install_tray_menu_handler([this](std::string_view json) { menus_.emplace_back(json); });
        platform::install_tray_hook([this](bool wanted) { wanted_.push_back(wanted); });
    }
    void TearDown() override {
        // The hooks captured `this` and are installed outside the fixture. Empty ones take their
        // place before the vectors are destroyed, or a later call would write into freed memory.
        platform::install_tray_menu_handler({});
        platform::install_tray_hook({});
        ScriptContextTest::TearDown();
    }
    std::shared_ptr<ControlInstance> instance_ = std::make_shared<ControlInstance>();
    // The menus as the JSON text the hook was given, oldest first.
    std::vector<std::string> menus_;
    // What the tray hook was told, in order: true when clicks are wanted, false when they no
    // longer are.
    std::vector<bool> wanted_;
};

TEST_F(TrayMenus, TheMenuReachesTheHookAndEachEntryListensUnderItsPosition) {
    // Four entries for four paths: a complete one, a separator whose label and handler are
    // dropped, one with a label and an onClick of the wrong type, and a plain last one. Wrong
    // types do not throw inside an entry: label 7 becomes "" and the string handler is ignored.
    value_of("globalThis.hits = []; ov.tray.setMenu([{label: 'Open', onClick: () => hits.push('open')}, "
             "{separator: true, label: 'ignored', onClick: () => hits.push('no')}, "
             "{label: 7, enabled: false, checked: true, onClick: 'not a function'}, "
             "{label: 'Quit', onClick: () => hits.push('quit')}])");
    ASSERT_EQ(menus_.size(), 1u);
    EXPECT_EQ(menus_[0], R"([{"label":"Open","enabled":true,"checked":false},{"separator":true},)"
                         R"({"label":"","enabled":false,"checked":true},{"label":"Quit","enabled":true,"checked":false}])");
    // Entries 1 and 2 have no listener, and the numbers do not close up: 'Quit' is the second
    // listener but keeps 3, its index in the script's array.
    EXPECT_EQ(listener_names(context_, "ov.tray.menu:"), "ov.tray.menu:0,ov.tray.menu:3");
    pick(context_, "ov.tray.menu:3");
    EXPECT_EQ(text_of("hits.join()"), "quit");

    // A separator counts: the entry after it is number 1.
    value_of("ov.tray.setMenu([{separator: true}, {label: 'Only', onClick: () => hits.push('only')}])");
    // The listeners 0 and 3 of the previous menu are gone. If they stayed, a click on the new menu
    // could run a handler of the old one.
    EXPECT_EQ(listener_names(context_, "ov.tray.menu:"), "ov.tray.menu:1");
    // An empty array is a menu too: the hook is handed "[]" and the last listener goes.
    value_of("ov.tray.setMenu([])");
    EXPECT_EQ(menus_.back(), "[]");
    EXPECT_EQ(listener_names(context_, "ov.tray.menu:"), "");
    EXPECT_EQ(text_of("try { ov.tray.setMenu('x'); 'no' } catch (e) { e.name }"), "TypeError");
}

TEST_F(TrayMenus, ClicksAreAskedForWhileAnyoneListens) {
    // The count is not tied to this context, so the test compares with its starting value instead
    // of assuming zero.
    const auto before = tray_click_listener_count();
    value_of("globalThis.offA = ov.tray.onClick(() => {}); globalThis.offB = ov.tray.onClick(() => {});");
    EXPECT_EQ(tray_click_listener_count(), before + 2);
    EXPECT_EQ(listener_names(context_, "ov.tray.click"), "ov.tray.click,ov.tray.click");
    // Calling the same unsubscribe function twice lowers the count by one, not two; otherwise
    // offB's listener would be lost from the count while still attached.
    value_of("offA(); offA();");
    EXPECT_EQ(tray_click_listener_count(), before + 1);
    value_of("offB();");
    EXPECT_EQ(tray_click_listener_count(), before);
    EXPECT_EQ(listener_names(context_, "ov.tray.click"), "");
    // The hook hears of the change between no listeners and some, not of each listener: two added
    // and two removed give just true, false. If listeners existed beforehand, that edge is never
    // crossed, hence the condition.
    if (before == 0) {
        EXPECT_EQ(wanted_, (std::vector<bool>{true, false}));
    }
    EXPECT_EQ(text_of("try { ov.tray.onClick(1); 'no' } catch (e) { e.name }"), "TypeError");
}

// Uses a started app, because the icons are files in its bundle and the published list is read
// back from app_.
class MoreActions : public testing::AppScriptTest {
protected:
    MoreActions() : AppScriptTest("app.menus.more") {}
    void SetUp() override {
        AppScriptTest::SetUp();
        if (HasFatalFailure()) return;
        // The bundle directory is named by a value derived from the app id, so the path has to be
        // built the same way for 'star.png' to be found.
        const auto bundle = dir_.path() / "data" / "orvane" / "ovapps" / ovapp::derive_fingermark("app.menus.more", false);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the script starts.
        std::ofstream(bundle / "star.png") << "png";
        start_script();
        // act(label) makes a valid item whose click records its label. The failing cases spread it
        // and replace a single member.
        value_of("globalThis.hits = []; globalThis.act = (label) => ({icon: 'star.png', label, "
                 "onClick: () => hits.push(label)});");
    }
    vesk::Value value_of(const std::string& source) {
        auto value = context_.eval(source);
        EXPECT_TRUE(value) << source << ": " << (value ? "" : value.error().message);
        return value ? *value : context_.undefined();
    }
    std::string text_of(const std::string& source) { return value_of(source).as_string().value_or("?"); }
    // The call runs inside a function so that `return` can be used, and a throw becomes
    // "name:code:message".
    std::string thrown(const std::string& call) {
        auto out = context_.eval("(() => { try { " + call + "; return 'ok'; } catch (e) { return e.name + ':' + e.code + ':' + e.message; } })()");
        return out ? out->as_string().value_or("?") : out.error().message;
    }
};

TEST_F(MoreActions, ItemsAreCheckedInOrderAndAtMostSevenAreTaken) {
    // Apart from the first case, which has one item too many, each breaks one rule on an otherwise
    // valid item. The doubled backslash leaves the escape for the script to read: U+0085 is a
    // control character outside ASCII. A missing icon and one outside the bundle get the same
    // wording.
    const std::pair<const char*, const char*> cases[] = {
        {"ov.setMoreActions([act('a'), act('b'), act('c'), act('d'), act('e'), act('f'), act('g'), act('h')])",
         "Error:E_INVALID_ARG:setMoreActions accepts at most 7 items"},
        {"ov.setMoreActions([{...act('a'), id: 1}])", "Error:E_INVALID_ARG:unknown More action field 'id'"},
        {"ov.setMoreActions([{...act('a'), icon: 3}])", "Error:E_INVALID_ARG:More action icon must be a string"},
        {"ov.setMoreActions([{...act('a'), icon: '  '}])", "Error:E_INVALID_ARG:More action icon must not be empty"},
        {"ov.setMoreActions([{...act('a'), icon: 'a\\u0085b'}])",
         "Error:E_INVALID_ARG:More action icon must not contain control characters"},
        {"ov.setMoreActions([{...act('a'), icon: 'missing.png'}])",
         "Error:E_INVALID_ARG:More action icon 'missing.png' must be an ovapp-accessible local resource path"},
        {"ov.setMoreActions([{...act('a'), icon: '../../x.png'}])",
         "Error:E_INVALID_ARG:More action icon '../../x.png' must be an ovapp-accessible local resource path"},
        {"ov.setMoreActions([act('   ')])", "Error:E_INVALID_ARG:More action label must not be empty"},
        {"ov.setMoreActions([{...act('a'), onClick: 1}])", "Error:E_INVALID_ARG:More action onClick must be a function"},
    };
    for (const auto& [call, outcome] : cases) EXPECT_EQ(thrown(call), outcome) << call;
    // No refused call published a list; the eight items were not cut down to seven.
    EXPECT_TRUE(ovapp::more_actions_snapshot(*app_).first.empty());

    // Seven is the limit itself and passes. The blanks around the first label are there to be
    // trimmed.
    EXPECT_EQ(thrown("ov.setMoreActions([act(' a '), act('b'), act('c'), act('d'), act('e'), act('f'), act('g')])"), "ok");
    const auto [actions, generation] = ovapp::more_actions_snapshot(*app_);
    ASSERT_EQ(actions.size(), 7u);
    EXPECT_EQ(actions[0].text, "a");
    EXPECT_TRUE(actions[0].id.ends_with("star.png"));
    EXPECT_GE(generation, 1u);
}

TEST_F(MoreActions, ClicksReachOnlyTheNewestGenerationAndTheListEndsWithItsContext) {
    ASSERT_EQ(thrown("ov.setMoreActions([act('old')])"), "ok");
    const auto first = ovapp::more_actions_snapshot(*app_).second;
    ASSERT_EQ(thrown("ov.setMoreActions([act('new'), act('other')])"), "ok");
    const auto second = ovapp::more_actions_snapshot(*app_).second;
    EXPECT_GT(second, first);
    // A listener's name holds the generation, then the position. If `second` were 2, the names
    // would be "ov.moreActions:2:0" and "ov.moreActions:2:1".
    EXPECT_EQ(listener_names(context_, "ov.moreActions:"),
              fmt::format("ov.moreActions:{0}:0,ov.moreActions:{0}:1", second));
    // This name belonged to the replaced list, so nobody is called and 'old' never reaches hits.
    pick(context_, fmt::format("ov.moreActions:{}:0", first));
    pick(context_, fmt::format("ov.moreActions:{}:0", second));
    EXPECT_EQ(text_of("hits.join()"), "new");
    // The host's dispatch of an old generation reaches nobody.
    EXPECT_EQ(ovapp::dispatch_more_action(app_, first, 0), 0u);

    // Once the context and its runtime are gone, no script is left to answer a click, so the app
    // must not keep showing the entries.
    context_.release();
    runtime_.reset();
    const auto [actions, generation] = ovapp::more_actions_snapshot(*app_);
    EXPECT_TRUE(actions.empty());
    // Emptying the list takes a new generation, so a click still carrying `second` is outdated as
    // well.
    EXPECT_EQ(generation, second + 1);
}

}  // namespace
}  // namespace orvane::logic::ui
