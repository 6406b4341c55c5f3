#pragma once
// Small functions that script members hand out or run when something of
// theirs ends: a media-preview listener's unsubscribe, the two functions of
// the abort-signal wiring, and the sidebar clean-up when a context that
// published sidebar actions ends.
//
// Threads: the worker thread of the context; the shell state is serialised by
// the shell runtime.
#include <cstdint>
#include <memory>
#include <vector>

#include <vesk/context.h>
#include <vesk/value.h>

namespace orvane::shell {
class ShellRuntime;
}

namespace orvane::logic {

// The media-preview listeners of a context; a listener is its slot index.
using PreviewListenerTable = std::vector<std::optional<vesk::Value>>;

// Empties the slot `index` (others keep their indices); calling it again
// empties it again.
vesk::Value new_preview_listener_unsubscribe(const vesk::Context& context,
                                             std::shared_ptr<PreviewListenerTable> table, std::size_t index);

// signal.removeEventListener("abort", handler); its result or error.
vesk::Value new_remove_abort_listener(const vesk::Context& context, vesk::Value signal, vesk::Value handler);

// promise.catch(() => {}); the promise it gives, or the error of any step.
vesk::Value new_ignore_rejection(const vesk::Context& context, vesk::Value promise);

// When a context that published sidebar actions (or holds handlers) ends:
// the shell's sidebar actions are cleared, unless another context published
// newer ones (the generation moved on). Missing runtime: nothing.
void clear_sidebar_actions_on_drop(shell::ShellRuntime* runtime, bool has_handlers, std::uint64_t published_generation);

}  // namespace orvane::logic
