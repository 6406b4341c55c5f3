#pragma once
// The page web views of mini-app pages in the GUI run: the page host's web-view
// factory slot filled with web views of the web-view host, one per page
// webtag, each parented in a host window of its own.
namespace orvane::windows {

// Fills the page host's factory slot (replacing what it held). Any thread.
void install_page_webview_factory();

}  // namespace orvane::windows
