#pragma once
// WebViewHost: the web-view library's state for the process: the registry of
// live web views with the creation requests, waiting callbacks and creation
// locks, the URL watchers, the navigation normalisers, the app colour schemes
// and the host appearance, and the slots the host installs (the engine, the
// native-view host, the composition hosting and the context-menu hook).
//
// The host builds one before the window host, whose stop ends the UI thread
// that reads it. The first one built registers itself; the library's free
// functions forward to it. While none is registered they use one the library
// keeps for code run without a host (command-line runs, other libraries'
// tests); a second one, as in tests, is reached only once the first has gone.
//
// Threads: any thread. The destructor waits for forwarded calls in flight; a
// guard taken from it (lock_webview_global_write) must be dropped before it
// goes. The web views it still holds go with it.
#include <orvane/base/owned_state.h>

namespace orvane::webview {

namespace detail {
struct WebViewState;
}  // namespace detail

class WebViewHost {
public:
    WebViewHost();
    ~WebViewHost();
    WebViewHost(const WebViewHost&) = delete;
    WebViewHost& operator=(const WebViewHost&) = delete;

private:
    base::OwnedState<detail::WebViewState> state_;
};

}  // namespace orvane::webview
