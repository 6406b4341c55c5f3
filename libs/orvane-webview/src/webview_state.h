#pragma once
// The state behind the web-view library's free functions, held by
// WebViewHost (webview_host.h). Product code reaches each piece only through
// the functions of its own file, each through a StateRef.
#include <orvane/base/owned_state.h>
#include <orvane/base/set_once_members.h>
#include <orvane/messaging/channel.h>
#include <orvane/webview/app_color_schemes.h>
#include <orvane/webview/callbacks.h>
#include <orvane/webview/composition.h>
#include <orvane/webview/context_menu.h>
#include <orvane/webview/engine.h>
#include <orvane/webview/native_view_host.h>
#include <orvane/webview/navigation_normalizer.h>
#include <orvane/webview/session.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvane::webview::detail {

// session_registry.cpp: the live web views by webtag, the creation requests
// in flight, the callbacks waiting for their web view and the per-webtag
// creation locks.
struct SessionRegistry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<WebViewSession>, std::less<>> sessions;
};
struct SessionStates {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<WebViewSessionState>> states;
};
struct PendingCallbacks {
    std::mutex mutex;
    std::unordered_map<std::string, WebViewCallbacks> entries;
};
struct CreateLocks {
    std::mutex mutex;
    std::unordered_map<std::string, std::weak_ptr<std::mutex>> locks;
};

// url_callbacks.cpp
struct UrlWatcher {
    std::string key;
    messaging::ChannelSender<std::string> sender;
    std::uint64_t id = 0;
};
struct UrlWatchers {
    std::mutex mutex;
    std::vector<UrlWatcher> watchers;  // oldest first
    std::atomic<std::size_t> count{0};  // read without the lock on every navigation
    std::atomic<std::uint64_t> next_id{1};
};

// navigation_normalizer.cpp
struct NormalizerRegistry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<NavigationNormalizer>, std::less<>> entries;
};

// app_color_schemes.cpp
struct ColorSchemeTable {
    std::shared_mutex mutex;
    AppColorSchemes schemes;
    std::atomic<HostAppearance> host_appearance{HostAppearance::NotApplied};
};

using ContextMenuHook = std::pair<ContextMenuLabelFor, ContextMenuOnSelected>;

// What the window host installs at start: the engine and the native-view host
// once (the first stays), the composition hosting and the context-menu hook
// replaced by a later call. One lock for all, held only to copy or swap a
// pointer.
struct Installed : base::SetOnceMembers<Installed> {
    std::shared_ptr<WebViewEngine> engine;                    // engine.cpp
    std::shared_ptr<WebViewNativeViewHost> native_view_host;  // native_view_host.cpp
    std::shared_ptr<CompositionHosting> composition_hosting;  // composition.cpp
    std::shared_ptr<const ContextMenuHook> context_menu;      // context_menu.cpp
    std::shared_ptr<const ContextMenuPresenter> context_menu_presenter;  // context_menu.cpp
};

struct WebViewState {
    WebViewState() = default;
    WebViewState(const WebViewState&) = delete;
    WebViewState& operator=(const WebViewState&) = delete;

    SessionRegistry sessions;
    SessionStates session_states;
    PendingCallbacks pending_callbacks;
    CreateLocks create_locks;
    UrlWatchers url_watchers;
    NormalizerRegistry normalizers;
    ColorSchemeTable color_schemes;
    Installed installed;
};

// The registered owner's state; the owner stays while this lives.
class StateRef : public base::StateRef<WebViewState> {
public:
    StateRef();
};

}  // namespace orvane::webview::detail
