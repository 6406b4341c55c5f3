#pragma once
// ov.shell.sidebarActions: replace, update and remove. Every change stores a
// new shell state generation; the context's onActivate handlers are
// subscribed on its event bus under "ov.shell.sidebarActions:{gen}:{id}" of
// the new generation before the state is replaced, and the old names are
// dropped only once the new list is shown. A change that lost a race or
// could not be shown leaves the earlier list and handlers in place.
//
// Threads: the worker thread of the calling context.
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::logic::ui {

// The app event an activation of `id` drawn for `generation` is published under.
std::string sidebar_action_event_name(std::uint64_t generation, std::string_view id);

void register_sidebar_action_operations();

}  // namespace orvane::logic::ui
