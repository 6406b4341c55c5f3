#pragma once
// The functions that `ov` members subscribing to host events return: calling
// one ends its subscription; calling it again does nothing. Release failures
// are logged, never thrown.
//
// Threads: the worker thread of the context.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vesk/context.h>
#include <vesk/value.h>

#include "orvane/base/platform_error.h"
#include "orvane/ovapp/appservice/event_bus.h"

namespace orvane::logic {

// The platform registration that all of a context's listeners of one event
// share: the messaging subscription id through which the platform reaches the
// context, set by the first subscribing call. Kept in the context's store.
struct PlatformWatchRegistration {
    std::optional<std::uint64_t> subscription_id;
};
struct WifiConnectedRegistration : PlatformWatchRegistration {};
struct NetworkChangeRegistration : PlatformWatchRegistration {};

enum class SharedWatch { WifiConnected, NetworkChange };

// Removes a subscription id from the platform's listener registry.
using PlatformWatchRelease = std::function<std::expected<void, platform::PlatformError>(std::uint64_t)>;

// The context's registration slot of `watch`; null while the context is torn down.
std::shared_ptr<PlatformWatchRegistration> watch_registration(const vesk::Context& context, SharedWatch watch);

// The unsubscribe function of an onWifiConnected / onNetworkChange listener
// with event-bus id `listener_id`. It removes the listener; when none of its
// event is left it releases the context's registration from the platform
// (`release`; the platform's own registry by default), then unsubscribes the
// messaging id and clears the slot. A failed release (no live mini-app, or
// the platform's error) is logged and leaves the function armed, so a later
// call tries again.
vesk::Value new_shared_watch_unsubscribe(const vesk::Context& context, SharedWatch watch, std::uint64_t listener_id,
                                         PlatformWatchRelease release = {});

// The unsubscribe function of an event-bus listener (the appearance and
// display-language watches): removes the listener of `event` once.
vesk::Value new_event_listener_unsubscribe(const vesk::Context& context, std::string event, std::uint64_t listener_id);

// The per-app keyboard listener counts (kind 0 KeyDown, 1 KeyUp), keyed by
// the app id and its running instance; a count of 0 clears that kind.
enum class KeyListenerKind : std::uint8_t { KeyDown = 0, KeyUp = 1 };
void set_keyboard_listener_count(std::string_view app_id, std::uint64_t instance_key, KeyListenerKind kind,
                                 std::size_t count);
std::size_t keyboard_listener_count(std::string_view app_id, std::uint64_t instance_key, KeyListenerKind kind);

// The unsubscribe function of an onKeyDown / onKeyUp listener: removes it
// once and records how many of its kind are left for the calling app (left
// alone when the app cannot be resolved).
vesk::Value new_key_listener_unsubscribe(const vesk::Context& context, KeyListenerKind kind, std::uint64_t listener_id);

// Listeners of ov.tray.onClick across all contexts; tray clicks are wanted
// while it is above 0.
std::atomic<std::uint32_t>& tray_click_listener_count();

// The unsubscribe function of an ov.tray.onClick listener: drops the event
// subscription once; the last one switches tray click notifications off.
vesk::Value new_tray_click_unsubscribe(const vesk::Context& context,
                                       std::shared_ptr<ovapp::appservice::EventSubscription> subscription);

// Removes every entry of `list` that `matches`, keeping the order of the
// rest: the update manager's listener lists (by subscription id) and a URL
// surface's close callbacks (by function object).
template <typename Entry, typename Matches>
vesk::Value new_list_entry_unsubscribe(const vesk::Context& context, std::shared_ptr<std::vector<Entry>> list,
                                       Matches matches) {
    return context.new_function("", 0, [list = std::move(list), matches](const vesk::CallInfo& call) {
        std::erase_if(*list, matches);
        return vesk::Result<vesk::Value>(call.context.undefined());
    });
}

}  // namespace orvane::logic
