#pragma once
// The surface context of a running mini-app (size class, size, whether it can
// dock surfaces) as its pages and logic follow it: the window host reports a
// change, the record goes to every page's web view and to the logic.
//
// Threads: any thread; the logic side runs on the app's worker.
#include <optional>
#include <string>
#include <string_view>

namespace orvane::logic {

// Sends the current record of the running app `app_id` to its pages
// (`__orvaneApplySurfaceContext(record, sequence)` where they define it) and
// as the app event "SurfaceContextChange" to its logic. Unknown apps: nothing.
void publish_surface_context_change(std::string_view app_id);

// The current record of the running app as JSON text; none when it is not running.
std::optional<std::string> surface_context_json(std::string_view app_id);

}  // namespace orvane::logic
