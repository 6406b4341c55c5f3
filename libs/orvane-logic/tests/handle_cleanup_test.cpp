// Preview-listener slots, the abort-signal wiring's two functions and the
// sidebar clean-up of an ending context.
#include <gtest/gtest.h>

#include "app/handle_cleanup.h"
#include "orvane/shell/shell_runtime.h"
#include "ostrel/testing/temp_dir.h"
#include "script_context_fixture.h"

namespace orvane::logic {
namespace {

// Drives three clean-up steps directly, without starting an app. The two listener helpers return
// script functions, which the tests call in the fixture's context, while the sidebar step works on
// a ShellRuntime in a temporary directory. The tests check what stays as well as what goes: a
// neighbour's slot and a newer context's actions must survive.
class HandleCleanup : public testing::ScriptContextTest {};

TEST_F(HandleCleanup, UnsubscribingAPreviewListenerEmptiesOnlyItsSlot) {
    auto table = std::make_shared<PreviewListenerTable>();
    for (int i = 0; i < 3; ++i) table->push_back(value_of("(() => {})"));
    const auto second = new_preview_listener_unsubscribe(context_, table, 1);
    ASSERT_TRUE(second.call({}));
    // The slot is already empty on the second call, which still succeeds, so a script may
    // unsubscribe twice.
    ASSERT_TRUE(second.call({}));
    // A slot is emptied, not erased. With the size still 3, index 2 keeps naming the third
    // listener for whoever holds that index.
    ASSERT_EQ(table->size(), 3u);
    EXPECT_TRUE((*table)[0] && !(*table)[1] && (*table)[2]);
    EXPECT_TRUE(new_preview_listener_unsubscribe(context_, table, 7).call({})) << "outside the table: nothing";
}

TEST_F(HandleCleanup, AbortWiringRemovesTheHandlerAndSilencesTheRejection) {
    // The fake signal records its arguments through `this`, so it must be called as a method of
    // the signal. Its 'gone' shows that the method's own result is passed back.
    const auto signal = value_of(
        "({removed: [], removeEventListener(type, handler) { this.removed.push(type, handler.name); return 'gone'; }})");
    const auto remove = new_remove_abort_listener(context_, signal, value_of("(function onAbort() {})"));
    auto removed = remove.call({});
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->to_string().value_or("?"), "gone");
    ASSERT_TRUE(context_.global().set("signal", signal));
    EXPECT_EQ(text_of("signal.removed.join()"), "abort,onAbort");

    // The promise is rejected before the wiring sees it; the call still returns a promise, not an
    // error.
    auto silenced = new_ignore_rejection(context_, value_of("Promise.reject(new Error('x'))")).call({});
    ASSERT_TRUE(silenced);
    ASSERT_TRUE(context_.global().set("silenced", *silenced));
    EXPECT_EQ(text_of("silenced instanceof Promise"), "true");
    EXPECT_FALSE(new_ignore_rejection(context_, value_of("({})")).call({})) << "no catch member";
}

TEST(SidebarCleanup, ClearsTheContextsOwnActionsButNotNewerOnes) {
    ostrel::testing::TempDir dir;
    shell::ShellRuntime runtime(dir.path(), {}, {});
    shell::SidebarAction action;
    action.id = "sync";
    ASSERT_TRUE(shell::replace_shell_state_if_current(runtime, 0, {action}, 5, true));

    clear_sidebar_actions_on_drop(&runtime, true, 3);  // another context published 5 since
    EXPECT_EQ(runtime.snapshot().sidebar_actions.size(), 1u);
    clear_sidebar_actions_on_drop(&runtime, false, 0);  // never published
    EXPECT_EQ(runtime.snapshot().sidebar_actions.size(), 1u);
    clear_sidebar_actions_on_drop(nullptr, true, 5);

    clear_sidebar_actions_on_drop(&runtime, true, 5);
    EXPECT_TRUE(runtime.snapshot().sidebar_actions.empty());
    // Clearing counts as a change of its own: the generation goes from 5 to 6.
    EXPECT_EQ(runtime.snapshot().generation, 6u);
}

}  // namespace
}  // namespace orvane::logic
