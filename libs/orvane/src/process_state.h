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

#include "orvane/base/hook_slot.h"
#include "orvane/base/once_slot.h"
#include "orvane/base/owned_state.h"
#include "orvane/host/deferred_start.h"
#include "orvane/host/dev_mode.h"
#include "orvane/host/framework.h"
#include "orvane/host/shell_host.h"
#include "orvane/host/static_declarations.h"
#include "orvane/host/surface_listeners.h"

namespace orvane::host::detail {

// static_declarations.cpp: each set once by the bootstrap.
struct DeclarationSlots {
    template <class T>
    using Slot = base::HookSlot<const T>;
    Slot<StaticSettingsTargets> settings_targets;
    Slot<NativeSettingsActionRegistry> settings_actions;
    Slot<NativeSettingsControlAuthority> settings_control;
    Slot<LogicNativeControlAuthority> logic_control;
    Slot<NativeTerminalAuthority> terminal;
    Slot<browser::NativeBrowserControlAuthority> browser_control;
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
    // Frees what the once-set slots hold.
    ~FrameworkState();

    DeferredStartQueue deferred;                                    // deferred_start.cpp
    DeclarationSlots declarations;                                  // static_declarations.cpp
    std::atomic<std::shared_ptr<const ExplicitDevConfig>> dev_config;  // dev_mode.cpp
    DevBundleMemory dev_bundle;                                     // dev_bundle.cpp
    VisibilityMap visibility;                                       // visibility.cpp
    base::OnceSlot<SurfaceListenerNotifier> surface_listener_notifier;  // surface_listeners.cpp
    base::OnceSlot<WindowSize> default_window_size;                 // shell_host.cpp
};

// The registered owner's state; the owner stays while this lives.
class StateRef : public base::StateRef<FrameworkState> {
public:
    StateRef();
};

}  // namespace orvane::host::detail
