#pragma once
// The host's handler for web-view visibility reports, which the window host
// installs in the contract's visibility slot before the bootstrap runs.
#include <string_view>

namespace orvane::host {

// Called by the window host's visibility worker with a web view's webtag
// ("{app id}:{page path}[#...]") and whether it became visible. Page and app
// events go to the running mini-app; this build runs none, so each event is
// ignored with the debug lines "Windows page visibility event ignored for
// {webtag} visible={flag}: {why}" and "Windows app visibility event ignored
// for {webtag} visible={flag}: {why}".
//
// Threads: the visibility worker's; takes no lock.
void on_webview_visibility(std::string_view webtag, bool visible);

}  // namespace orvane::host
