#pragma once
// The host's handler for web-view visibility reports, which the window host
// installs in the contract's visibility slot before the bootstrap runs.
#include <string_view>

namespace orvane::host {

// Called with a web view's webtag ("{app id}:{page path}[#...]") and whether it
// became visible.
//  - Page event: the page the webtag names (exactly, for a page webtag
//    "{app}:{path}#{page instance id}#{session}", else the page of that path
//    in the app's page session) gets the view state visible (its last
//    activity stamped) or hidden. Dropped silently while the app's session is
//    closed or closing; an app that does not run or a page that is not found
//    gives the debug line "Windows page visibility event ignored for {webtag}
//    visible={flag}: {why}".
//  - App event (skipped for a visible report of an exactly named page that
//    was not applied): the set of visible page paths of (app id, webtag
//    instance number) is updated; when it becomes non-empty the app gets
//    onShow, when it becomes empty onHide (source "host", reason
//    "foreground"/"background"), unless its session is closed or closing or
//    the webtag's instance number is not its current session. An app that
//    does not run or a failed dispatch gives the debug line "Windows app
//    visibility event ignored for {webtag} visible={flag}: {why}".
// A webtag without an app id or a page path does nothing.
//
// Threads: the visibility worker's. The visible-page map's lock is held only
// for the set update; events are sent after it is released.
void on_webview_visibility(std::string_view webtag, bool visible);

}  // namespace orvane::host
