#pragma once
// WebViewHost: the web-view library's state for the process: the registry of
// live web views with the creation requests, waiting callbacks and creation
// locks, the URL watchers, the navigation normalisers, the app colour schemes
// and the host appearance, and the slots the host installs (the engine, the
// native-view host, the composition hosting and the context-menu hook).
//
// The host builds one before the window host, whose stop ends the UI thread
// that reads it. Each one built registers itself and the library's free
// functions forward to the latest; reaching them with none built ends the
// process (a fault of the caller). The last one to go ends the UI thread
// first when it still runs (code run without the window host's stop).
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

    // Lets go of the live web views and the callbacks waiting for one: their
    // handlers may hold what the owners built after this reach as they go
    // (a mini-app, its pages). The host calls it once the window host has
    // stopped, before the mini-apps end.
    void drop_sessions();

private:
    base::OwnedState<detail::WebViewState> state_;
};

}  // namespace orvane::webview
