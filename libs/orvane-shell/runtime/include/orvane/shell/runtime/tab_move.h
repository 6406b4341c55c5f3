#pragma once
// Moving a browser tab of the main browser into the side panel: the tab
// becomes a standalone tab of the home mini-app, shown as its side-panel
// surface "browser-tab:" + tab id. A refused move is logged ("moving browser
// tab {id} into the side panel refused: {error}"), undoes what it did and
// shows the tab again in the main browser.
//
// Threads: the main thread.
#include <string_view>

namespace orvane::shell::runtime {

inline constexpr std::string_view kBrowserTabSurfacePrefix = "browser-tab:";

void move_browser_tab_to_side_panel(std::string_view owner_app_id, std::string_view tab_id);

}  // namespace orvane::shell::runtime
