/*
 * Builds the functions that end a script's host-event subscriptions and keeps the listener counts
 * that go with them. Each function captures a shared `done` flag that turns later calls into
 * no-ops. For the watches that share a platform registration, the flag is set only once nothing is
 * left to release, so a failed release can be repeated. Keyboard counts live in the process state
 * behind a mutex, while the tray count is a process-wide atomic.
 */
#include "app/listener_unsubscribe.h"

#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "i18n/error_text.h"
#include "orvane/log/logging.h"
#include "orvane/logic/api_error.h"
#include "orvane/messaging/messaging_registry.h"
#include "orvane/ovapp/appservice/event_bus.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/platform/network_status.h"
#include "orvane/platform/tray_hooks.h"
#include "orvane/platform/wifi_status.h"
#include "process_state.h"

namespace orvane::logic {
namespace {

constexpr std::string_view kListenerLogTarget = "Native";

struct WatchKind {
    // Views a string literal, so copies captured by a script function stay valid.
    std::string_view event;
    bool log_progress;  // only the Wi-Fi release says when it starts and ends
    PlatformWatchRelease platform_release;
};

WatchKind watch_kind(SharedWatch watch) {
    if (watch == SharedWatch::WifiConnected)
        return {"WifiConnected", true, [](std::uint64_t id) { return platform::remove_wifi_status_listener(id); }};
    return {"NetworkChange", false, [](std::uint64_t id) { return platform::remove_network_status_listener(id); }};
}

}  // namespace

std::shared_ptr<PlatformWatchRegistration> watch_registration(const vesk::Context& context, SharedWatch watch) {
    auto& store = context.store();
    if (store.closed()) return nullptr;
    // The store is asked by type, so the two derived structs give the Wi-Fi and network watches
    // separate slots.
    if (watch == SharedWatch::WifiConnected) return store.get_or_emplace<WifiConnectedRegistration>();
    return store.get_or_emplace<NetworkChangeRegistration>();
}

vesk::Value new_shared_watch_unsubscribe(const vesk::Context& context, SharedWatch watch, std::uint64_t listener_id,
                                         PlatformWatchRelease release) {
    auto kind = watch_kind(watch);
    if (release) kind.platform_release = std::move(release);
    // Held by pointer because the closure's captures are const when it runs, yet the flag must
    // change.
    auto done = std::make_shared<bool>(false);
    return context.new_function("", 0, [watch, kind, listener_id, done](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        if (*done) return call.context.undefined();
        if (kind.log_progress) log::info(kListenerLogTarget, "onWifiConnected unsubscribe called");
        // The result is the number of listeners left for the event. With two listeners, the first
        // unsubscribe sees 1 and stops here; the second sees 0 and goes on to the release. If a
        // new listener joins before a retry, the count is above 0 again and the registration is
        // kept for it.
        if (ovapp::appservice::event_bus_unsubscribe(call.context, kind.event, listener_id) > 0) {
            *done = true;
            return call.context.undefined();
        }
        const auto slot = watch_registration(call.context, watch);
        // No id means there is nothing to release, for instance because the context is being torn
        // down.
        if (!slot || !slot->subscription_id) {
            *done = true;
            return call.context.undefined();
        }
        const auto id = *slot->subscription_id;
        auto app = ovapp::appservice::ovapp_from_js_context(call.context);
        std::optional<ApiError> failure;
        // The platform release is not attempted when the app cannot be resolved.
        if (!app) failure = std::move(app.error());
        else if (auto released = kind.platform_release(id); !released) failure = platform_error_to_js_error(released.error());
        if (failure) {
            // Armed still: the next call runs the release again.
            log::warn(kListenerLogTarget, "{} callback cleanup failed: {}", kind.event, api_error_log_text(*failure));
            return call.context.undefined();
        }
        // Runs only after the platform has let go of the id; until then the slot keeps it for the
        // retry.
        messaging::messaging_unsubscribe(id);
        if (kind.log_progress)
            log::info(kListenerLogTarget, "WifiConnected callback cleared appid={} callback_id={}", (*app)->app_id(), id);
        // An empty slot tells later calls that this context holds no registration.
        slot->subscription_id.reset();
        *done = true;
        return call.context.undefined();
    });
}

vesk::Value new_event_listener_unsubscribe(const vesk::Context& context, std::string event, std::uint64_t listener_id) {
    auto done = std::make_shared<bool>(false);
    return context.new_function("", 0, [event = std::move(event), listener_id, done](const vesk::CallInfo& call) {
        if (!*done) {
            (void)ovapp::appservice::event_bus_unsubscribe(call.context, event, listener_id);
            *done = true;
        }
        return vesk::Result<vesk::Value>(call.context.undefined());
    });
}

void set_keyboard_listener_count(std::string_view app_id, std::uint64_t instance_key, KeyListenerKind kind,
                                 std::size_t count) {
    logic::detail::StateRef state;
    auto& table = state->keyboard_counts;
    std::lock_guard lock(table.mutex);
    auto key = std::make_tuple(std::string(app_id), instance_key, kind);
    // Erasing instead of storing 0 keeps entries of ended instances from piling up; the reader
    // below reports a missing entry as 0.
    if (count == 0) table.counts.erase(key);
    else table.counts.insert_or_assign(std::move(key), count);
}

std::size_t keyboard_listener_count(std::string_view app_id, std::uint64_t instance_key, KeyListenerKind kind) {
    logic::detail::StateRef state;
    auto& table = state->keyboard_counts;
    std::lock_guard lock(table.mutex);
    const auto it = table.counts.find(std::make_tuple(std::string(app_id), instance_key, kind));
    return it == table.counts.end() ? 0 : it->second;
}

vesk::Value new_key_listener_unsubscribe(const vesk::Context& context, KeyListenerKind kind, std::uint64_t listener_id) {
    auto done = std::make_shared<bool>(false);
    return context.new_function("", 0, [kind, listener_id, done](const vesk::CallInfo& call) {
        if (!*done) {
            *done = true;
            // The bus reports the remaining count, which is stored as an absolute value rather
            // than decremented, so it cannot drift from the real number of listeners.
            const auto left = ovapp::appservice::event_bus_unsubscribe(
                call.context, kind == KeyListenerKind::KeyUp ? "KeyUp" : "KeyDown", listener_id);
            if (auto app = ovapp::appservice::ovapp_from_js_context(call.context); app && *app)
                set_keyboard_listener_count((*app)->app_id(), (*app)->session_id(), kind, left);
        }
        return vesk::Result<vesk::Value>(call.context.undefined());
    });
}

std::atomic<std::uint32_t>& tray_click_listener_count() {
    // One counter for the whole process, initialised on first use in a thread-safe way.
    static std::atomic<std::uint32_t> count{0};
    return count;
}

vesk::Value new_tray_click_unsubscribe(const vesk::Context& context,
                                       std::shared_ptr<ovapp::appservice::EventSubscription> subscription) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    return context.new_function("", 0, [subscription = std::move(subscription), done](const vesk::CallInfo& call) mutable {
        // The exchange lets exactly one call through, so the counter drops once per listener.
        if (!done->exchange(true)) {
            subscription.reset();
            // fetch_sub returns the value before the subtraction, so 1 means the count has just
            // reached 0. Each listener must have been counted when it subscribed: subtracting from
            // 0 would wrap to 4294967295.
            if (tray_click_listener_count().fetch_sub(1) == 1) platform::invoke_tray_hook(false);
        }
        return vesk::Result<vesk::Value>(call.context.undefined());
    });
}

}  // namespace orvane::logic
