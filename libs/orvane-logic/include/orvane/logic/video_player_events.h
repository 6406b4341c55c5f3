#pragma once
// What a page's native video tells the script API's video contexts of its
// component: one player event, as the contexts' subscription takes it (JSON
// text {"event": name, "detail": {...}}), for example "unmount" when the page
// takes the video away, which ends its stream and releases the component.
//
// Threads: any; the event is handled later on the blocking pool, so a window
// thread never waits for a stream to stop.
#include <string>
#include <string_view>

namespace orvane::logic {

// An app that is not running, or a component no video context of the app
// addresses, drops the event.
void publish_video_player_event(std::string_view app_id, std::string_view component_id, std::string event_json);

}  // namespace orvane::logic
