#pragma once
// Surface visibility: the last recorded visibility of each web view (by
// webtag) and one worker thread, "orvane-windows-visibility", that hands every
// change to the contract's visibility handler in recording order, so that the
// window thread never calls the handler itself.
//
// Threads: any thread. The map's lock is held only for the comparison, the
// update and the (never blocking) send; the handler runs without locks.
#include <optional>
#include <string_view>

namespace orvane::windows {

// Records the state; when it changed, queues it for the handler (starting the
// worker with the first change). Changes made before a handler is installed
// are recorded but their events are dropped.
void set_surface_visibility(std::string_view webtag, bool visible);

// The recorded state; none when the webtag was never recorded.
std::optional<bool> surface_visibility_recorded(std::string_view webtag);

}  // namespace orvane::windows
