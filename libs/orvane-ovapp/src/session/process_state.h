#pragma once
// The session part of MiniApps (mini_apps.h): the state behind the free
// functions of the session and instance layers.
// Product code reaches each piece only through the functions of its own file,
// each through a SessionStateRef held no longer than the call (never across a
// co_await: the owner's end waits for it).
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>

#include "core/process_state.h"
#include "orvane/base/set_once_members.h"
#include "orvane/base/platform_error.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/ensure_installed.h"
#include "orvane/ovapp/session/host_appearance.h"
#include "orvane/ovapp/session/language_delivery.h"
#include "orvane/ovapp/session/ovapps.h"
#include "orvane/ovapp/session/platform_surfaces.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/ovapp/session/surface_publish.h"
#include "surface_tables.h"

namespace orvane::ovapp::detail {

// language_delivery.cpp: the latest repaint revision per app.
struct RepaintRevisions {
    std::mutex mutex;
    std::map<std::string, std::uint64_t, std::less<>> latest;
};

// host_appearance.cpp
inline constexpr std::uint8_t kUnsetDark = 2;
struct AppearanceState {
    std::atomic<std::uint64_t> revision{0};
    std::mutex published_mutex;
    std::uint8_t published_dark = kUnsetDark;
    std::uint8_t published_preference = 0;
    std::mutex listeners_mutex;
    std::vector<std::shared_ptr<const HostAppearanceListener>> listeners;
};

// ensure_installed.cpp
struct ShippedInstallerSlot {
    std::mutex mutex;
    ShippedInstaller installer;
};

// surface_roles.cpp
struct LayoutSizes {
    std::mutex mutex;
    LayoutSizeState state;
};

// surface_publish.cpp: the strand that orders hides and shows, made on first
// use so that an owner built early starts no runtime.
struct ShownChangesStrand {
    std::mutex mutex;
    std::optional<asio::strand<asio::any_io_executor>> strand;
};

using DevBundleHook = std::function<void(const std::string&)>;

// instance/ui_events.cpp: its PullDownIndicator, spelled here as the instance
// layer is above this one (installing another type would not compile).
using PullDownIndicatorFn = std::function<std::expected<void, platform::PlatformError>(const std::string&, bool)>;

// ovapps.cpp: the one mini-app manager, from the manager's start-up to its
// teardown.
struct ManagerSlot {
    std::mutex mutex;
    std::shared_ptr<OvApps> manager;
};

// What the window host and the product hand the session and instance layers
// at start: each replaced by the next, but for the development bundle hook
// and the main-surface change handler, which are set once. One lock for all,
// held only to copy a pointer: callers call what they copied with no lock held.
struct SessionInstalled : base::SetOnceMembers<SessionInstalled> {
    std::shared_ptr<DevBundleHook> dev_bundle;                                // ovapps.cpp
    std::shared_ptr<RestartRunner> restart_runner;                            // session.cpp
    std::shared_ptr<const std::function<void()>> appearance_hook;             // host_appearance.cpp
    std::shared_ptr<const LiveWebViewScriptRunner> live_webview_script_runner;  // language_delivery.cpp
    std::shared_ptr<const UiUpdatePresenter> ui_update_presenter;
    std::shared_ptr<const UiUpdateSleep> ui_update_sleep;
    std::shared_ptr<const SurfaceWindowCommandSink> surface_window_command_sink;  // surface_publish.cpp
    std::shared_ptr<const MainSurfaceChangeHandler> main_surface_change;
    std::shared_ptr<const SurfacePresenter> surface_presenter;
    std::shared_ptr<const SurfaceClosedNotifier> surface_closed_notifier;     // app_surfaces.cpp
    std::shared_ptr<const UrlSurfaceContentProvider> url_surface_provider;    // platform_surfaces.cpp
    std::shared_ptr<const SurfaceCloseHandler> surface_close;
    std::shared_ptr<const SurfaceContextChangeHook> surface_context_change;
    std::shared_ptr<const LayoutSizeSource> layout_size_source;
    std::shared_ptr<const SurfaceWindowServices> window_services;             // surface_windows.cpp
    std::shared_ptr<const SurfacePanelServices> panel_services;               // surface_panels.cpp
    std::shared_ptr<const PullDownIndicatorFn> pull_down_indicator;           // instance/ui_events.cpp
};

struct SessionState {
    ManagerSlot manager;                             // ovapps.cpp
    SessionInstalled installed;
    ShippedInstallerSlot shipped_installer;          // ensure_installed.cpp
    AppearanceState appearance;                      // host_appearance.cpp
    RepaintRevisions repaint_revisions;              // language_delivery.cpp
    LayoutSizes layout_sizes;                        // surface_roles.cpp
    SurfaceStateTable surface_states;                // surface_state.cpp
    PlatformLayer platform_layer;                    // surface_publish.cpp
    ShownChangesStrand shown_changes;                // surface_publish.cpp
    // surface_windows.cpp
    SurfaceTableOf<SurfaceWindowRecord> surface_records;
    SurfaceTableOf<std::pair<std::string, SurfacePlacementHint>> pending_surface_windows;
    // surface_panels.cpp
    PanelEntries panel_entries;
    AsidePanelHolder aside_panel;
    PanelTokens panel_tokens;
    CollectedAsides collected_asides;
    PanelFocusMemory panel_focus;
};
using SessionStateRef = StateRef<SessionState>;

}  // namespace orvane::ovapp::detail
