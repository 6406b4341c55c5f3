#pragma once
// The state behind the host framework's free functions, held by Framework
// (framework.h). Each piece is reached only from its own file, through a
// StateRef held for as long as the piece is used.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "orvane/base/owned_state.h"
#include "orvane/base/set_once_members.h"
#include "orvane/host/deferred_start.h"
#include "orvane/host/dev_mode.h"
#include "orvane/host/framework.h"
#include "orvane/host/shell_host.h"
#include "orvane/host/static_declarations.h"
#include "orvane/host/surface_listeners.h"

namespace orvane::host::detail {

// What the bootstrap installs: each set once (the first stays) and kept until
// the owner goes. One lock for all, held only to copy or store a pointer.
struct Installed : base::SetOnceMembers<Installed> {
    // static_declarations.cpp
    std::shared_ptr<const StaticSettingsTargets> settings_targets;
    std::shared_ptr<const NativeSettingsActionRegistry> settings_actions;
    std::shared_ptr<const NativeSettingsControlAuthority> settings_control;
    std::shared_ptr<const LogicNativeControlAuthority> logic_control;
    std::shared_ptr<const NativeTerminalAuthority> terminal;
    std::shared_ptr<const browser::NativeBrowserControlAuthority> browser_control;
    std::shared_ptr<const SurfaceListenerNotifier> surface_listener_notifier;  // surface_listeners.cpp
    std::shared_ptr<const WindowSize> default_window_size;                     // shell_host.cpp
};

// deferred_start.cpp
struct DeferredStartQueue {
    std::mutex mutex;
    bool closed = false;
    std::vector<DeferredStartJob> jobs;
};

// dev_bundle.cpp: the apps the dev server does not have, and when to ask again.
struct DevBundleMemory {
    std::mutex mutex;
    std::set<std::string, std::less<>> absent;
    std::optional<std::chrono::steady_clock::time_point> retry_at;
};

// visibility.cpp: the visible pages of each app session.
struct VisibilityMap {
    using Key = std::pair<std::string, std::optional<std::uint64_t>>;
    std::mutex mutex;
    std::map<Key, std::set<std::string>> visible_pages;
};

struct FrameworkState {
    FrameworkState() = default;
    FrameworkState(const FrameworkState&) = delete;
    FrameworkState& operator=(const FrameworkState&) = delete;

    DeferredStartQueue deferred;                                    // deferred_start.cpp
    Installed installed;
    std::atomic<std::shared_ptr<const ExplicitDevConfig>> dev_config;  // dev_mode.cpp
    DevBundleMemory dev_bundle;                                     // dev_bundle.cpp
    VisibilityMap visibility;                                       // visibility.cpp
};

// The registered owner's state; the owner stays while this lives.
class StateRef : public base::StateRef<FrameworkState> {
public:
    StateRef();
};

}  // namespace orvane::host::detail
