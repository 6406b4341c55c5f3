#pragma once
// The state behind the host contract's free functions, held by
// WindowsContract (windows_contract.h). The registries are reached only from
// contract_registries.cpp and the backend cell from host_backend.cpp, each
// through a StateRef held for the call.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_set>

#include "orvane/base/owned_state.h"
#include "orvane/windows/contract_registries.h"
#include "orvane/windows/host_backend.h"
#include "orvane/windows/windows_contract.h"

namespace orvane::windows::detail {

// A lock-guarded map from owned text keys to values. Replaced and removed values
// are released after the lock is let go, so a value's destructor may call back
// into the contract.
template <class V>
class TextRegistry {
public:
    using Map = std::unordered_map<std::string, V, TextKeyHash, std::equal_to<>>;

    void put(std::string_view key, V value) {
        std::lock_guard lock(mutex_);
        if (auto it = map_.find(key); it != map_.end()) {
            std::swap(it->second, value);
        } else {
            map_.emplace(std::string(key), std::move(value));
        }
        // `value` now holds the replaced entry, if any; it is destroyed after `lock`.
    }

    std::optional<V> get(std::string_view key) const {
        std::lock_guard lock(mutex_);
        auto it = map_.find(key);
        if (it == map_.end()) return std::nullopt;
        return it->second;
    }

    void remove(std::string_view key) {
        typename Map::node_type removed;
        std::lock_guard lock(mutex_);
        if (auto it = map_.find(key); it != map_.end()) removed = map_.extract(it);
    }

    Locked<Map> lock() { return Locked<Map>(mutex_, map_); }

private:
    mutable std::mutex mutex_;
    Map map_;
};

struct CloseHandlers : TextRegistry<std::shared_ptr<const CloseHandler>> {};
struct SurfaceStates : TextRegistry<SurfaceStateObject> {};
struct ChromeHandlers : TextRegistry<std::shared_ptr<const ChromeEventHandler>> {};
struct PanelEntries : TextRegistry<std::vector<PanelEntry>> {};
struct PanelTabsRegistry : TextRegistry<PanelTabs> {};
struct PanelHeaders : TextRegistry<PanelHeader> {};
struct PanelEdgeOverrides : TextRegistry<std::uint8_t> {};
struct KeyHandlers : TextRegistry<std::shared_ptr<SurfaceKeyHandler>> {};

// The window host's visibility handler and chrome panel operations, each
// replaced by a later install. One lock for both, held only to copy or swap a
// pointer; callers call what they copied with no lock held.
struct InstalledHandlers {
    std::mutex mutex;
    std::shared_ptr<const VisibilityHandler> visibility;
    std::shared_ptr<const ChromePanelOps> chrome_panel;
};

// A value behind its own mutex.
template <class T>
struct Guarded {
    std::mutex mutex;
    T value{};
};

using PanelEdgeMap = std::map<std::string, std::uint8_t, std::less<>>;  // byte order of the ids
using PresenceSet = std::unordered_set<std::string, TextKeyHash, std::equal_to<>>;

// host_backend.cpp: written once by the app start before any reader runs;
// readers only load the flag, so reading takes no lock.
struct BackendCell {
    std::atomic_flag claimed = ATOMIC_FLAG_INIT;
    std::atomic<bool> published{false};
    std::shared_ptr<WindowsHostBackend> backend;
};

struct ContractState {
    BackendCell backend;
    std::tuple<CloseHandlers, SurfaceStates, ChromeHandlers, PanelEntries, PanelTabsRegistry, PanelHeaders,
               PanelEdgeOverrides, KeyHandlers>
        registries;
    InstalledHandlers handlers;
    std::tuple<Guarded<PanelEdgeMap>, Guarded<PresenceSet>, Guarded<HostWindowListenerList>> guarded;
};

// The registered owner's state; the owner stays while this lives.
class StateRef : public base::StateRef<ContractState> {
public:
    StateRef();
};

}  // namespace orvane::windows::detail
