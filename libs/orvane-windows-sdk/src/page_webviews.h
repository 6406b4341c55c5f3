#pragma once
// The page web views of mini-app pages in the GUI run: the page host's web-view
// factory slot filled with web views of the web-view host, one per page
// webtag, each parented in a host window of its own.
namespace orvane::windows {

// Fills the page host's factory slot (replacing what it held). Any thread.
void install_page_webview_factory();

// Fills the mini-app runtime's live-web-view script runner: a script goes to
// every web view of the web-view host's registry (pages, browser tabs and the
// rest). Any thread.
void install_live_webview_script_runner();

}  // namespace orvane::windows
