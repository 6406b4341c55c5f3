/*
 * Lets scripts watch the appearance and the display language, and store the two preferences behind
 * them. A watch member goes through `watch`, which subscribes a listener and then runs the
 * member's own first step, reading the current state and handing it to the callback. Listener and
 * first step share one WatchDelivery, whose revision and flag tell whether a value is still news.
 * The setters go through `set_preference`, which parses on the worker, stores on the pool and
 * settles a promise with the outcome.
 */
#include "app/preference_watches.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/display_watch_listeners.h"
#include "app/listener_unsubscribe.h"
#include "app/promise_call.h"
#include "calling_app.h"
#include "device/pooled_promise.h"
#include "device/script_args.h"
#include "orvane/app_context/language_tag.h"
#include "orvane/app_context/utilities.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/ovapp/appservice/event_bus.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/session/host_appearance.h"

namespace orvane::logic {
namespace {

using ListenerFactory = vesk::Value (*)(const vesk::Context&, std::shared_ptr<WatchDelivery>);

// Since the callback's result is ignored, a callback that throws on the first value does not make
// `watch` fail and unsubscribe.
void call_back(const vesk::Context& context, const WatchDelivery& delivery, std::string_view value) {
    const vesk::Value args[] = {context.string(value)};
    (void)delivery.callback.call(args);  // what the callback throws is dropped
}

// Subscribes the listener of `event` before the first delivery, so that an
// event of the same revision is dropped and a later one is delivered; then
// `first` delivers the current value.
template <typename First>
vesk::Result<vesk::Value> watch(const vesk::CallInfo& call, std::string event, ListenerFactory listener, First first) {
    const auto& context = call.context;
    // Checked before anything is subscribed, so an argument that is not a function leaves nothing
    // to undo.
    auto callback = convert_function(call.arg(0));
    if (!callback) return std::unexpected(device::conversion_error(callback.error()));
    // Shared between the listener, which stays subscribed, and the first step below; both must see
    // the same revision, or a value could be delivered twice.
    auto delivery = std::make_shared<WatchDelivery>();
    delivery->callback = *callback;
    auto id = ovapp::appservice::event_bus_subscribe(context, event, listener(context, delivery));
    if (!id) return std::unexpected(std::move(id.error()));
    auto unsubscribe = new_event_listener_unsubscribe(context, event, *id);
    // `first` runs inside this call, so the script's callback gets the current value before the
    // script holds the unsubscribe function. It is also why the `first` lambdas may capture `call`
    // by reference. When `first` fails, the script never receives `unsubscribe`, so the
    // subscription has to be ended here.
    if (auto done = first(*delivery); !done) {
        (void)unsubscribe.call({});
        return std::unexpected(std::move(done.error()));
    }
    return unsubscribe;
}

// A value at `revision` for a value watch: delivered when none was yet, or when newer.
void deliver_value(const vesk::Context& context, WatchDelivery& delivery, std::uint64_t revision,
                   std::string_view value) {
    // After a value at revision 7, another at 7 or 6 is dropped and one at 8 goes through.
    // `event_seen` is needed for the very first value: at revision 0 the comparison 0 <= 0 alone
    // would drop it.
    if (delivery.event_seen && revision <= delivery.last_revision) return;
    // Recorded before the callback runs, so script code that runs during the callback already
    // finds this revision marked as delivered.
    delivery.last_revision = revision;
    delivery.event_seen = true;
    call_back(context, delivery, value);
}

// Of the four watches, this is the one whose first step can fail: the appearance is resolved per
// app, so a context without a full mini-app ends the subscription again and returns the lookup's
// error.
vesk::Result<vesk::Value> watch_appearance(const vesk::CallInfo& call) {
    return watch(call, "AppearanceChange", new_resolved_appearance_listener,
                 [&](WatchDelivery& delivery) -> std::expected<void, ApiError> {
                     auto app = calling_app(call.context);
                     if (!app) return std::unexpected(std::move(app.error()));
                     const auto state = ovapp::current_appearance_state(**app);
                     deliver_value(call.context, delivery, state.revision, state.dark ? "dark" : "light");
                     return {};
                 });
}

vesk::Result<vesk::Value> watch_display_language(const vesk::CallInfo& call) {
    return watch(call, "DisplayLanguageChange", new_effective_language_listener,
                 [&](WatchDelivery& delivery) -> std::expected<void, ApiError> {
                     // State and revision come from one call, so they belong together; `state` is
                     // a local copy that keeps the text of `state.effective` alive through the
                     // callback.
                     const auto [state, revision] = ovapp::current_display_language_state();
                     deliver_value(call.context, delivery, revision, state.effective);
                     return {};
                 });
}

vesk::Result<vesk::Value> watch_appearance_preference(const vesk::CallInfo& call) {
    return watch(call, "HostAppearanceChange", new_appearance_preference_listener,
                 [&](WatchDelivery& delivery) -> std::expected<void, ApiError> {
                     // Always delivered; the revision stays 0 so that any event counts as newer.
                     const std::string word(ovapp::appearance_preference_word(ovapp::current_host_appearance().second));
                     // Noted in the shared delivery before the callback runs. This path goes
                     // around `deliver_value`, so neither `last_revision` nor `event_seen` is
                     // touched.
                     delivery.last_preference = word;
                     call_back(call.context, delivery, word);
                     return {};
                 });
}

vesk::Result<vesk::Value> watch_language_preference(const vesk::CallInfo& call) {
    return watch(call, "DisplayLanguageStateChange", new_language_preference_listener,
                 [&](WatchDelivery& delivery) -> std::expected<void, ApiError> {
                     const auto [state, revision] = ovapp::current_display_language_state();
                     // An empty preference means that no tag was chosen and is reported as "auto",
                     // the same word `get_display_language_preference` answers.
                     deliver_preference(call.context, delivery, revision, state.preference.value_or("auto"));
                     return {};
                 });
}

using Stored = std::expected<void, ovapp::OvAppError>;

// The setter frame: the value read with ToString, parsed, then stored on the pool.
template <typename Parse, typename Store>
vesk::Result<vesk::Value> set_preference(const vesk::CallInfo& call, Parse parse, Store store) {
    // The inner body runs before `promise_call` returns, so it may capture by reference. An error
    // it returns rejects the promise instead of being thrown at the caller.
    return promise_call(call, [&](const vesk::PromiseCapability& capability, const auto&) -> std::expected<void, ApiError> {
        // Conversion and parsing stay on the worker because ToString can run script code; a bad
        // value is refused with 1002 before any pool job starts.
        auto text = convert_text(call.arg(0));
        if (!text) return std::unexpected(device::conversion_error(text.error()));
        auto parsed = parse(*text);
        if (!parsed) return std::unexpected(js_error_with_code(1002, to_string(parsed.error())));
        // The job outlives this call, so it owns `store` and the parsed value and does not touch
        // the context; the second function gets a context and turns the stored result into the
        // promise's outcome.
        device::run_pooled<Stored>(
            call.context, capability, [store, value = std::move(*parsed)]() mutable { return store(std::move(value)); },
            [](const vesk::Context& context, Stored stored) -> vesk::Result<vesk::Value> {
                if (!stored) return std::unexpected(ovapp_error_to_js_error(stored.error()));
                return context.undefined();
            });
        // Success here means that the work was started; the promise is still open.
        return {};
    });
}

vesk::Result<vesk::Value> set_appearance_preference(const vesk::CallInfo& call) {
    return set_preference(
        call, [](const std::string& text) { return app_context::parse_appearance(text); },
        [](app_context::AppearancePreference preference) -> Stored {
            // The enumerator's number is what gets passed on, so renumbering AppearancePreference
            // changes what is stored. Whatever the call gives on success is dropped to fit Stored.
            auto set = ovapp::set_host_appearance(static_cast<std::uint8_t>(preference));
            if (!set) return std::unexpected(std::move(set.error()));
            return {};
        });
}

vesk::Result<vesk::Value> set_language_preference(const vesk::CallInfo& call) {
    return set_preference(
        call, [](const std::string& text) { return app_context::parse_display_language_preference(text); },
        [](std::optional<std::string> preference) { return ovapp::save_display_language_preference(std::move(preference)); });
}

}  // namespace

// The four "host.control" names equal rows of the route table in logic_route.cpp without their
// "ov." prefix, so a name and its row must change together. The two plain watches have no row
// there.
void register_preference_watch_operations() {
    register_ov_operation("host.appearance.watch", watch_appearance);
    register_ov_operation("host.displayLanguage.watch", watch_display_language);
    register_ov_operation("host.control.appearance.watchPreference", watch_appearance_preference);
    register_ov_operation("host.control.displayLanguage.watchPreference", watch_language_preference);
    register_ov_operation("host.control.appearance.setPreference", set_appearance_preference);
    register_ov_operation("host.control.displayLanguage.setPreference", set_language_preference);
}

}  // namespace orvane::logic
