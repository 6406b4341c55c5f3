// ov.shell.sidebarActions against an active shell state whose host refuses
// any list holding an icon named "bad": the handlers follow the generation of
// the list that is shown, and a refused change leaves the earlier one.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "orvane/logic/install_ov_api.h"
#include "orvane/ovapp/appservice/event_bus.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/shell/shell_runtime.h"
#include "script_context_fixture.h"
#include "ui/shell/sidebar_actions.h"

namespace orvane::logic::ui {
namespace {

// Runs replace, update and remove of ov.shell.sidebarActions from script and compares the
// promise's outcome, the event names left on the bus and the lists the host was given. SetUp
// brings together the script context, a Home instance and an active shell state on top of
// PickyHost. settle() takes one call to its outcome, subscribed() reads the handlers from the bus,
// and click() fires one of them. The shell state carries over between the calls of a test, so the
// expected generations depend on the order of those calls.
class HomeInstance final : public ovapp::appservice::LogicInstance {
public:
    const std::string& app_id() const override { return app_id_; }
    std::uint64_t session_id() const override { return 3; }
    ovapp::OvAppKind kind() const override { return ovapp::OvAppKind::Home; }
    bool logic_enabled() const override { return true; }
    bool session_terminated() const override { return false; }
    ovapp::appservice::ServiceSender service_sender() const override { return {}; }

private:
    std::string app_id_ = "app.sidebar.home";
};

class PickyHost final : public shell::ShellHost {
public:
    std::vector<std::vector<std::string>> shown;  // the ids of each list shown
    // The first action with the icon "bad" ends the loop with an error, so one such entry refuses
    // the whole list and the actions resolved before it are dropped. Accepted actions are stamped
    // with the generation handed in.
    std::expected<std::vector<shell::ResolvedSidebarAction>, shell::ShellError> resolve_sidebar_actions(
        std::uint64_t generation, const std::vector<shell::SidebarAction>& actions) override {
        std::vector<shell::ResolvedSidebarAction> resolved;
        for (const auto& action : actions) {
            if (action.icon == "bad")
                return std::unexpected(shell::ShellError{shell::ShellError::Kind::IconNotLocal, action.icon, 0, 0});
            // The values go in by position: id, label, value, icon, generation, placement,
            // disabled.
            resolved.push_back({action.id, action.label, action.value, action.icon, generation, action.placement,
                                action.disabled});
        }
        return resolved;
    }
    // Showing a list never fails here, so a refusal by this host comes from resolving. Only the
    // ids are recorded; a test that cares about an icon has to read the shell's snapshot instead.
    std::expected<void, shell::ShellError> push_sidebar_actions(
        const std::vector<shell::ResolvedSidebarAction>& actions) override {
        std::vector<std::string> ids;
        for (const auto& action : actions) ids.push_back(action.id);
        shown.push_back(std::move(ids));
        return {};
    }
    std::expected<void, shell::ShellError> push_pins(const std::vector<shell::ShellPinTarget>&) override { return {}; }
    std::expected<void, shell::ShellError> activate_sidebar_action(std::string_view, std::uint64_t) override {
        return {};
    }
};

class SidebarActionCalls : public testing::ScriptContextTest {
protected:
    void SetUp() override {
        ScriptContextTest::SetUp();
        ovapp::appservice::install_runtime_context(context_, instance_);
        ASSERT_TRUE(context_.set_global("ov", context_.new_object()));
        auto installed = install_ov_api(context_);
        ASSERT_TRUE(installed) << installed.error().message;
        // The process id keeps test processes that run side by side out of each other's directory.
        // Tests within one process use the same path in turn, which works because TearDown removes
        // it.
        dir_ = std::filesystem::temp_directory_path() / ("sidebar-actions-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        active_shell_.emplace();
        shell::init_active_shell_state(dir_, {}, host_);
        value_of("globalThis.hits = []; globalThis.act = (id) => ({id, placement: 'footer', label: id.toUpperCase(), "
                 "icon: 'ov://' + id + '.png', onActivate: () => hits.push(id)});");
    }
    void TearDown() override {
        // The active shell is given up before the directory it was set up with is deleted, and
        // before the base fixture is torn down.
        active_shell_.reset();
        std::filesystem::remove_all(dir_);
        ScriptContextTest::TearDown();
    }
    // "ok" or "<code>:<message>" once the call's promise settled.
    std::string settle(const std::string& call) {
        // out starts as 'pending', so a promise that has not settled by the time it is read gives
        // a text that matches neither expected form.
        value_of("globalThis.out = 'pending'; (" + call + ").then(() => { out = 'ok'; }, (e) => { out = e.code + ':' + "
                 "e.message; });");
        // The callbacks of then() run as queued jobs, so out is read after the queue has been
        // worked off.
        runtime_->run_pending_jobs();
        return text_of("out");
    }
    // The names subscribed on the bus, "gen:id" each, sorted.
    std::string subscribed() {
        std::vector<std::string> names;
        for (const auto& listener : ovapp::appservice::event_bus_registry(context_).bus->listeners(std::nullopt))
            if (listener.event_name.starts_with("ov.shell.sidebarActions:"))
                names.push_back(listener.event_name.substr(24));
        // Sorting makes the result independent of the order in which the bus lists its listeners.
        // The order is textual, so "10:a" would come before "2:a".
        std::ranges::sort(names);
        std::string joined;
        for (const auto& name : names) joined += (joined.empty() ? "" : ",") + name;
        return joined;
    }
    // What the host does when the person clicks `id` in the list shown: the event of the current generation.
    void click(const std::string& id, std::uint64_t generation) {
        for (const auto& listener : ovapp::appservice::event_bus_registry(context_).bus->listeners(std::nullopt))
            if (listener.event_name == sidebar_action_event_name(generation, id)) {
                EXPECT_TRUE(listener.callback.call({}));
            }
    }
    // Dereferences the active runtime unchecked, so it may be called only while the shell state is
    // active.
    std::uint64_t generation() { return (*shell::active_shell_runtime())->snapshot().generation; }

    std::shared_ptr<HomeInstance> instance_ = std::make_shared<HomeInstance>();  // the context holds it weakly
    std::shared_ptr<PickyHost> host_ = std::make_shared<PickyHost>();
    std::optional<shell::ActiveShell> active_shell_;
    std::filesystem::path dir_;
};

// One list goes through four changes: replace gives generation 1, update 2, the refused update
// stays at 2, and remove gives 3.
TEST_F(SidebarActionCalls, HandlersMoveWithEachAcceptedListAndStayWithTheShownOne) {
    ASSERT_EQ(settle("ov.shell.sidebarActions.replace([act('a'), act('b')])"), "ok");
    EXPECT_EQ(subscribed(), "1:a,1:b");
    // The blanks around the id are trimmed before the lookup. Only 'a' is patched, yet 'b' moves
    // to generation 2 as well, since the generation belongs to the list and not to a single
    // action.
    ASSERT_EQ(settle("ov.shell.sidebarActions.update(' a ', {label: 'Alpha', value: ''})"), "ok");
    EXPECT_EQ(subscribed(), "2:a,2:b") << "the handler under the old generation is gone";
    // Nothing listens to 1:a any more, so this click has no effect and the next one adds the
    // single "a". With both handlers alive, hits would join to "a,a".
    click("a", 1);
    click("a", generation());
    EXPECT_EQ(text_of("hits.join()"), "a");

    // A list the host cannot show: the earlier one is shown again, its handlers kept.
    EXPECT_EQ(settle("ov.shell.sidebarActions.update('b', {icon: 'bad'})"),
              "E_INVALID_ARG:shell sidebar action icon 'bad' must be an ovapp-accessible local resource path");
    // The refused update uses up no generation, which is why the removal below arrives at 3 and
    // not at 4.
    EXPECT_EQ(generation(), 2u);
    EXPECT_EQ((*shell::active_shell_runtime())->snapshot().sidebar_actions[1].icon, "ov://b.png");
    EXPECT_EQ(subscribed(), "2:a,2:b");
    ASSERT_GE(host_->shown.size(), 2u);
    EXPECT_EQ(host_->shown.back(), (std::vector<std::string>{"a", "b"}));

    ASSERT_EQ(settle("ov.shell.sidebarActions.remove('a')"), "ok");
    EXPECT_EQ(subscribed(), "3:b");
    // Removing an id that has already gone is an error for the script, not a silent success.
    EXPECT_EQ(settle("ov.shell.sidebarActions.remove('a')"), "E_NOT_FOUND:shell sidebar action 'a' was not found");
}

TEST_F(SidebarActionCalls, PatchesAreCheckedBeforeTheListIsRead) {
    ASSERT_EQ(settle("ov.shell.sidebarActions.replace([act('a')])"), "ok");
    // Each first text is spliced in as the arguments of update(). With {color: 1, label: 3} the
    // unknown field is reported rather than the wrong label type. A null counts as not given, so
    // {label: null} changes nothing and is refused as empty. ' ' trims to an empty id and is
    // refused as such, while 'zz' is well formed and fails in the lookup.
    const std::pair<const char*, const char*> cases[] = {
        {"'a', 3", "E_INVALID_ARG:ov.shell.sidebarActions.update patch must be an object"},
        {"'a', {color: 1, label: 3}", "E_INVALID_ARG:unknown shell sidebar action field 'color'"},
        {"'a', {label: null}", "E_INVALID_ARG:shell sidebar action update for 'a' is empty"},
        {"' ', {label: 'x'}", "E_INVALID_ARG:shell sidebar action id must not be empty"},
        {"'zz', {label: 'x'}", "E_NOT_FOUND:shell sidebar action 'zz' was not found"},
        {"'a', {disabled: 'yes'}", "E_INVALID_ARG:shell sidebar action disabled must be a boolean"},
    };
    for (const auto& [args, expected] : cases) {
        SCOPED_TRACE(args);
        EXPECT_EQ(settle(std::string("ov.shell.sidebarActions.update(") + args + ")"), expected);
    }
    // Six refusals later the list still has its first generation and its one handler.
    EXPECT_EQ(generation(), 1u);
    EXPECT_EQ(subscribed(), "1:a");
}

}  // namespace
}  // namespace orvane::logic::ui
