#pragma once
// The UI thread's records of live web views, the count of closes in progress
// per webtag, and the close path that ends a web view on the UI thread.
//
// Everything here is touched on the web-view UI thread only; the registry and
// the close count are thread-local to it, so other threads see them empty.
#include <orvane/webview/command.h>
#include <orvane/webview/engine.h>
#include <orvane/webview/limits.h>
#include <orvane/webview/navigation_normalizer.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace orvane::webview {

// The current parent window of a web view, shared between its session and its
// UI record.
class WebViewParent {
public:
    explicit WebViewParent(WindowHandle window = WindowHandle::Null) : window_(window) {}
    WindowHandle get() const {
        std::lock_guard lock(mutex_);
        return window_;
    }
    void set(WindowHandle window) {
        std::lock_guard lock(mutex_);
        window_ = window;
    }

private:
    mutable std::mutex mutex_;
    WindowHandle window_;
};

// One live web view as the UI thread knows it.
struct WebViewUiState {
    std::uint64_t ui_key = 0;
    std::string webtag;  // canonical
    std::uint64_t native_identity = 0;
    std::shared_ptr<WebViewCommandQueue> queue;
    std::shared_ptr<WebViewEngine> engine;  // the engine that made the controller
    std::shared_ptr<EngineController> controller;
    std::shared_ptr<WebViewParent> parent;
    // The window made for it: the one retired and released at its close, where
    // the current parent may be another web view's window it is shown in.
    WindowHandle own_window = WindowHandle::Null;
    std::string default_user_agent;
    // The trusted load its executor started, shared with its event handlers.
    std::shared_ptr<PendingTrustedLoad> pending_trusted_load = std::make_shared<PendingTrustedLoad>();
    bool in_use = false;   // a command or other UI-thread code is working on it
    bool closing = false;  // the first Close was seen
    bool closed = false;   // the close has finished; every command is discarded
};

// The record under `ui_key`, or null.
std::shared_ptr<WebViewUiState> find_webview_ui_state(std::uint64_t ui_key);

// The record of the web view with this native identity, or null.
std::shared_ptr<WebViewUiState> find_webview_ui_state_by_identity(std::uint64_t native_identity);

// Stores a record under its UI key (replacing one stored there).
void insert_webview_ui_state(std::shared_ptr<WebViewUiState> state);

// Closes started and not yet finished for this webtag.
std::uint64_t pending_webview_closes(std::string_view webtag);

// Adds one started close for this webtag (the drain, on a web view's first Close).
void raise_pending_webview_closes(std::string_view webtag);

// The close of one web view, posted by the drain on its first Close. While the
// record is in use it retries 100 ms later. It asks the native-view host to
// retire the web view's own window (no host: go ahead); a retirement still in progress,
// or one that failed ("Windows parent retirement could not park controllers: {}"),
// retries every 100 ms until `deadline`, then goes ahead with the warning
// "Windows parent retirement timed out; destroying the parent anyway". Then the
// record is marked closed, its queued commands are discarded, it leaves the
// registry, the engine finishes the close, the web view's own window is released
// and the webtag's close count is lowered. No record under `ui_key`: nothing happens.
void finish_webview_close(std::uint64_t ui_key, Clock::time_point deadline);

}  // namespace orvane::webview
