/*
 * Builds small script functions that undo or silence something, and clears sidebar actions when
 * their context ends. The functions capture what they need and take no arguments; a failure to
 * read a script member is passed back to the caller. The sidebar clean-up relies on generation
 * numbers instead: it compares a snapshot, then replaces the state conditionally.
 */
#include "app/handle_cleanup.h"

#include "orvane/shell/shell_runtime.h"

namespace orvane::logic {

vesk::Value new_preview_listener_unsubscribe(const vesk::Context& context,
                                             std::shared_ptr<PreviewListenerTable> table, std::size_t index) {
    return context.new_function("", 0, [table = std::move(table), index](const vesk::CallInfo& call) {
        // An index past the end is ignored.
        if (index < table->size()) (*table)[index].reset();
        return vesk::Result<vesk::Value>(call.context.undefined());
    });
}

vesk::Value new_remove_abort_listener(const vesk::Context& context, vesk::Value signal, vesk::Value handler) {
    return context.new_function(
        "", 0, [signal = std::move(signal), handler = std::move(handler)](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
            auto remove = signal.get("removeEventListener");
            if (!remove) return remove;
            const vesk::Value args[] = {call.context.string("abort"), handler};
            // The signal is passed as `this`, and the handler must be the same function object
            // that was registered, or the removal matches nothing.
            return remove->call(args, signal);
        });
}

vesk::Value new_ignore_rejection(const vesk::Context& context, vesk::Value promise) {
    return context.new_function("", 0, [promise = std::move(promise)](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        auto catch_member = promise.get("catch");
        if (!catch_member) return catch_member;
        // An empty handler is enough to mark the rejection as handled.
        const vesk::Value args[] = {call.context.new_function("", 1, [](const vesk::CallInfo& inner) {
            return vesk::Result<vesk::Value>(inner.context.undefined());
        })};
        return catch_member->call(args, promise);
    });
}

void clear_sidebar_actions_on_drop(shell::ShellRuntime* runtime, bool has_handlers, std::uint64_t published_generation) {
    if (!has_handlers && published_generation == 0) return;
    if (!runtime) return;
    const auto state = runtime->snapshot();
    // If this context published generation 3 and the snapshot says 5, nothing is touched; if it
    // still says 3, empty actions are stored as generation 4.
    if (state.generation != published_generation) return;  // another context replaced them
    // A conflict means someone published in between: theirs stay.
    (void)shell::replace_shell_state_if_current(*runtime, state.generation, {}, state.generation + 1,
                                                state.actions_declared);
}

}  // namespace orvane::logic
