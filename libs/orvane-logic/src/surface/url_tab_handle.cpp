/*
 * Builds the script object for one browser tab and keeps it in step with the browser. The object's
 * functions share one TabState, and the listener array in it is the same one the tab-closed
 * watcher reads, so callbacks can be added or removed after watching has begun. A tab can end
 * through the browser's event or through `close`, and both finish in finish_url_surface_close.
 * While `close` waits for the browser the event subscription is dropped, and it is taken up again
 * if the tab did not close.
 */
#include "surface/url_tab_handle.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include "orvane/base/platform_error.h"
#include "orvane/logic/api_error.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/ovapp/appservice/event_bus.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "surface/open_surface.h"
#include "surface/url_surface_close.h"

namespace orvane::logic::surface {
namespace {

using Settled = std::expected<vesk::Value, ApiError>;

// Shared by the handle's functions and by a running close, so it lasts until the last of them is
// gone. `listeners` must remain the same array object: the watcher captured that value, and a
// replacement would go unseen.
struct TabState {
    std::string tab_id;
    std::optional<std::string> key;
    vesk::Value listeners;  // a script array, in the order added
    // The id to release before a close started by script. A close reported by the browser leaves
    // it set, but close_tab then returns before using it.
    std::optional<std::uint64_t> subscription;
};

ApiError not_supported_tab() {
    return surface_error_to_js(SurfaceErrorKind::Failed,
                               platform::to_string(platform::PlatformError::not_supported("browser tab")));
}

bool is_alive(const vesk::Value& handle) {
    auto alive = handle.get("alive");
    return alive && alive->as_bool() == true;
}

void drop_subscription(const vesk::Context& context, TabState& state) {
    if (auto id = std::exchange(state.subscription, std::nullopt))
        (void)ovapp::appservice::event_bus_unsubscribe(context, kBrowserTabClosedEvent, *id);
}

// Follows the browser's tab-closed event for the handle's tab.
vesk::Result<void> watch(const vesk::Context& context, const vesk::Value& handle, TabState& state) {
    // Without a key there is no registry entry to drop: an empty key names none.
    auto subscription =
        watch_url_surface_close(context, handle, state.listeners, state.tab_id, state.key.value_or(std::string()));
    if (!subscription) return std::unexpected(std::move(subscription.error()));
    state.subscription = *subscription;
    return {};
}

// Built outside the coroutine: a lambda made inside a co_await expression is
// destroyed twice by this compiler.
std::move_only_function<bool()> close_job(std::string tab_id) {
    return [tab_id = std::move(tab_id)] {
        // The hooks are fetched when the job runs, not when it is built; a missing hook gives
        // false, the same answer as a tab that did not close.
        const auto hooks = ovapp::browser_tab_hooks();
        return hooks && hooks->close_tab && hooks->close_tab(tab_id);
    };
}

// The parameters are taken by value because the coroutine can outlive the script call that started
// it: references could dangle across the co_await.
asio::awaitable<Settled> close_tab(vesk::Context context, vesk::Value handle, std::shared_ptr<TabState> state) {
    if (!is_alive(handle)) co_return context.undefined();
    // The browser reports this close too, as the person's: that report is not ours to follow.
    drop_subscription(context, *state);
    auto closed = co_await messaging::on_blocking_pool<bool>(close_job(state->tab_id));
    // A job that gave no result counts as a refusal too. The tab is then taken as still open and
    // watched again before the error goes out; otherwise a later close by the person would not
    // reach the callbacks.
    if (!closed.value_or(false)) {
        if (auto watched = watch(context, handle, *state); !watched) co_return std::unexpected(std::move(watched.error()));
        co_return std::unexpected(not_supported_tab());
    }
    // The optional key goes in as it is: without one the registry step is skipped.
    if (auto done = finish_url_surface_close(context, handle, state->listeners, state->key, "programmatic"); !done)
        co_return std::unexpected(std::move(done.error()));
    co_return context.undefined();
}

asio::awaitable<Settled> activate_tab(vesk::Context context, vesk::Value handle, std::string tab_id) {
    if (!is_alive(handle))
        co_return std::unexpected(surface_error_to_js(SurfaceErrorKind::Closed, "this tab is closed"));
    const auto hooks = ovapp::browser_tab_hooks();
    if (!hooks || !hooks->activate_tab) co_return std::unexpected(not_supported_tab());
    using Outcome = std::expected<void, platform::PlatformError>;
    // The hook reports through a callback, so a one-shot channel turns that report into something
    // the coroutine can await. The shared_ptr keeps the lambda copyable whatever the sender itself
    // allows.
    auto channel = messaging::oneshot<Outcome>();
    auto receiver = std::move(channel.second);
    auto sender = std::make_shared<messaging::OneshotSender<Outcome>>(std::move(channel.first));
    hooks->activate_tab(std::move(tab_id), [sender](Outcome outcome) { (void)sender->send(std::move(outcome)); });
    auto received = co_await messaging::async_receive(receiver, asio::use_awaitable);
    if (!received) co_return std::unexpected(not_supported_tab());
    if (!*received)
        co_return std::unexpected(surface_error_to_js(SurfaceErrorKind::Failed, platform::to_string(received->error())));
    co_return context.undefined();
}

// Takes every entry that is `callback` out of the list, keeping the others in order.
vesk::Result<void> remove_listener(const vesk::Context& context, const vesk::Value& listeners,
                                   const vesk::Value& callback) {
    auto length = listeners.get("length");
    if (!length) return std::unexpected(std::move(length.error()));
    const auto count = static_cast<std::uint32_t>(length->as_number().value_or(0));
    std::vector<vesk::Value> kept;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto entry = listeners.get(i);
        if (!entry) return std::unexpected(std::move(entry.error()));
        auto same = same_script_value(context, *entry, callback);
        if (!same) return std::unexpected(std::move(same.error()));
        if (!*same) kept.push_back(std::move(*entry));
    }
    // The array is refilled in place to stay the one the watcher reads. Survivors are collected
    // first, so a failed read leaves it whole. Removing a from [a, b, a] keeps b, cuts the length
    // to 0 and writes b at index 0.
    if (auto cut = listeners.set("length", context.number(0)); !cut) return cut;
    for (std::uint32_t i = 0; i < kept.size(); ++i)
        if (auto set = listeners.set(i, kept[i]); !set) return set;
    return {};
}

}  // namespace

vesk::Result<vesk::Value> make_url_tab_handle(const vesk::Context& context, std::string tab_id,
                                              std::optional<std::string> key) {
    auto handle = context.new_object();
    for (const char* flag : {"alive", "visible"})
        if (auto set = handle.set(flag, context.boolean(true)); !set) return std::unexpected(std::move(set.error()));
    auto state = std::make_shared<TabState>(TabState{std::move(tab_id), std::move(key), context.new_array(), {}});

    auto close = context.new_function("close", 0, [handle, state](const vesk::CallInfo& call) {
        return settle_with(call.context, close_tab(call.context, handle, state));
    });
    auto activate = context.new_function("activate", 0, [handle, state](const vesk::CallInfo& call) {
        return settle_with(call.context, activate_tab(call.context, handle, state->tab_id));
    });
    auto on_close = context.new_function("onClose", 1, [state](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        const auto callback = call.arg(0);
        if (!callback.is_function()) {
            auto error = vesk::host_error(vesk::kCodeInvalidArg, "Failed to convert field 'callback': Not JS Function");
            error.name = "TypeError";
            return std::unexpected(std::move(error));
        }
        auto length = state->listeners.get("length");
        if (!length) return std::unexpected(std::move(length.error()));
        // Writing at index length appends: with two listeners the new one goes to index 2.
        if (auto set = state->listeners.set(static_cast<std::uint32_t>(length->as_number().value_or(0)), callback); !set)
            return std::unexpected(std::move(set.error()));
        auto removed = std::make_shared<bool>(false);
        return call.context.new_function(
            "", 0, [state, callback, removed](const vesk::CallInfo& inner) -> vesk::Result<vesk::Value> {
                // Without the flag, calling the remover a second time would also take out the same
                // function added again later. It is set before the removal, so a failed removal is
                // not retried.
                if (!std::exchange(*removed, true))
                    if (auto done = remove_listener(inner.context, state->listeners, callback); !done)
                        return std::unexpected(std::move(done.error()));
                return inner.context.undefined();
            });
    });
    for (auto [name, function] : {std::pair{"close", close}, std::pair{"activate", activate}, std::pair{"onClose", on_close}})
        if (auto set = handle.set(name, function); !set) return std::unexpected(std::move(set.error()));

    // Watching comes last, so an error while setting up the handle returns without leaving a
    // subscription behind.
    if (auto watched = watch(context, handle, *state); !watched) return std::unexpected(std::move(watched.error()));
    return handle;
}

}  // namespace orvane::logic::surface
