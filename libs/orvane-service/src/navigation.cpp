/*
 * Turns activations, such as a notification tap, into opened pages, apps, routes or links. A tap's
 * token is exchanged for a stored target, which dispatch_activation either checks and opens at
 * once or, while the host is not ready, queues with a waiter that later gives up on it.
 * drain_pending_activations marks the host ready and runs what was queued. The installed handlers
 * and both queues live in the process state, with a separate mutex for each queue. Routes must be
 * installed before resolve_pending_notification_taps runs, or the taps go straight back into their
 * queue.
 */
#include "orvane/service/navigation.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "orvane/app_context/app_context.h"
#include "orvane/base/text.h"
#include "orvane/base/thread_set.h"
#include "orvane/log/logging.h"
#include "orvane/service/app_link.h"
#include "orvane/service/navigation_intents.h"
#include "orvane/service/navigation_routes.h"
#include "process_state.h"

namespace orvane::service {
namespace {

constexpr std::string_view kTapTarget = "orvane_service::navigation";
constexpr std::string_view kDispatchTarget = "orvane_service::navigation::dispatch";

// Fills `member` unless it holds a handler (the first one stays); true when
// this call filled it.
template <class Handler>
bool install_once(std::shared_ptr<const Handler> detail::Installed::* member, Handler handler) {
    // An empty handler is turned away before it can take the slot, so a real one can still be
    // installed later.
    if (!handler) return false;
    return detail::StateRef()->installed.set_once(member, std::make_shared<const Handler>(std::move(handler)));
}

template <class Handler>
std::shared_ptr<const Handler> installed(std::shared_ptr<const Handler> detail::Installed::* member) {
    // The caller gets its own shared_ptr, which keeps the handler alive during a call even if the
    // slot is replaced meanwhile.
    return detail::StateRef()->installed.get(member);
}


// Reports the error before moving it into the result, because the report still reads its message.
std::expected<void, NavigationError> fail(NavigationError error) {
    report_navigation_failure(error);
    return std::unexpected(std::move(error));
}

std::expected<std::string, NavigationError> home_ovapp_id() {
    if (auto home = app_context::home_app_id()) return *home;
    return std::unexpected(NavigationError::invalid_target("this product has no home ovapp"));
}

std::expected<void, NavigationError> open_page(const std::string& app_id, const std::string& page,
                                               const nlohmann::ordered_json& query) {
    auto opener = installed(&detail::Installed::page_opener);
    // A missing opener is a failure here, unlike a missing page validator, which lets the page
    // through.
    if (!opener) return std::unexpected(NavigationError::unavailable("no ovapp page opener is installed"));
    return (*opener)(app_id, page, query);
}

// Opens a target that resolve_navigation_target has already accepted; parameters and queries are
// not checked again here. std::visit needs an overload for each target type, so a new type does
// not compile until both visitors handle it.
std::expected<void, NavigationError> open_target(const NavigationTarget& target) {
    struct Opener {
        // There is nothing to open for this target, so it counts as success.
        std::expected<void, NavigationError> operator()(const ActivateTarget&) const { return {}; }
        std::expected<void, NavigationError> operator()(const PageTarget& t) const {
            auto home = app_context::home_app_id();
            if (!home) return std::unexpected(NavigationError::unavailable("this product has no home ovapp"));
            return open_page(*home, t.page, *t.query);
        }
        std::expected<void, NavigationError> operator()(const AppTarget& t) const {
            // With a page the page opener is used; without one the separate app opener gets the
            // app and its query.
            if (t.page) return open_page(t.app_id, *t.page, *t.query);
            auto opener = installed(&detail::Installed::app_opener);
            if (!opener) return std::unexpected(NavigationError::unavailable("no ovapp opener is installed"));
            return (*opener)(t.app_id, *t.query);
        }
        std::expected<void, NavigationError> operator()(const RouteTarget& t) const {
            // The route is looked up again because the earlier check does not hand its result on,
            // and the route may have gone since. A route without a handler gets the same error.
            auto route = find_navigation_route(t.name);
            if (!route || !route->handler)
                return std::unexpected(
                    NavigationError::unavailable(fmt::format("navigation route '{}' is no longer registered", t.name)));
            return route->handler(*t.params);
        }
        std::expected<void, NavigationError> operator()(const AppLinkTarget& t) const {
            const int outcome = open_app_link_url(t.url);
            // An outcome of 1 means the link was opened and 0 that its host is not configured; any
            // other number is reported as a missing handler.
            if (outcome == 1) return {};
            if (outcome == 0)
                return std::unexpected(NavigationError::unavailable("this link is not on a configured App Link host"));
            return std::unexpected(NavigationError::unavailable("no App Link handler is installed"));
        }
    };
    return std::visit(Opener{}, target);
}

}  // namespace

// For these four installers, false means that the handler was empty or that an earlier one keeps
// the slot.
bool install_unavailable_notice(UnavailableNotice notice) { return install_once(&detail::Installed::notice, std::move(notice)); }
bool install_page_opener(PageOpener opener) { return install_once(&detail::Installed::page_opener, std::move(opener)); }
bool install_app_opener(AppOpener opener) { return install_once(&detail::Installed::app_opener, std::move(opener)); }
bool install_page_validator(PageValidator validator) {
    return install_once(&detail::Installed::page_validator, std::move(validator));
}

std::expected<void, NavigationError> validate_page_via_hook(const std::string& app_id,
                                                            const std::optional<std::string>& page) {
    auto validator = installed(&detail::Installed::page_validator);
    // Without a validator any page is accepted at this stage, and it is left to the opener to
    // refuse it.
    if (!validator) return {};
    return (*validator)(app_id, page);
}

void report_navigation_failure(const NavigationError& error) {
    log::warn(kDispatchTarget, "navigation target unavailable: {}", error.message);
    // The notice is optional; the warning above is logged either way. Callers in this file report
    // after leaving their queue or store lock, so a notice handler may itself start a navigation.
    if (auto notice = installed(&detail::Installed::notice)) (*notice)(error);
}

namespace {

std::string_view param_kind_word(RouteParam::Kind kind) {
    switch (kind) {
        case RouteParam::Kind::Number: return "number";
        case RouteParam::Kind::Boolean: return "boolean";
        case RouteParam::Kind::String: return "string";
        // Any falls through to "value", a word that does not reach an error message because
        // param_matches accepts everything for that kind.
        case RouteParam::Kind::Any: break;
    }
    return "value";
}

// Values are not converted: for Number, 5 and 5.5 match but the string "5" does not.
bool param_matches(RouteParam::Kind kind, const nlohmann::ordered_json& value) {
    switch (kind) {
        case RouteParam::Kind::Number: return value.is_number();
        case RouteParam::Kind::Boolean: return value.is_boolean();
        case RouteParam::Kind::String: return value.is_string();
        case RouteParam::Kind::Any: return true;
    }
    return true;
}

// Checks in two passes, declared parameters first and given keys second. Take a route with a
// required number id and an optional string tab: {"id":"7"} fails on the kind, {} fails because id
// is required, {"id":7,"x":1} fails in the second pass on x, and {"id":7} passes.
std::expected<void, NavigationError> check_route_params(const NavigationRoute& route, const nlohmann::ordered_json& params) {
    const auto invalid = [](std::string m) { return std::unexpected(NavigationError::invalid_target(std::move(m))); };
    for (const auto& declared : route.params) {
        auto given = params.find(declared.name);
        // An optional parameter may be left out, but once present it must match, so null for an
        // optional string is refused.
        if (given != params.end()) {
            if (!param_matches(declared.kind, *given))
                return invalid(fmt::format("route '{}' expects {} to be a {}", route.name, declared.name,
                                           param_kind_word(declared.kind)));
        } else if (declared.required) {
            return invalid(fmt::format("route '{}' requires {}", route.name, declared.name));
        }
    }
    for (const auto& [key, value] : params.items()) {
        if (std::ranges::none_of(route.params, [&](const RouteParam& p) { return p.name == key; }))
            return invalid(fmt::format("route '{}' has no parameter {}", route.name, key));
    }
    return {};
}

}  // namespace

// Checks a target without opening it. Dispatch and drain both call it right before opening, so a
// queued target is judged by the routes and validator present when it is drained, not when it
// arrived.
std::expected<void, NavigationError> resolve_navigation_target(const NavigationTarget& target) {
    struct Resolver {
        std::expected<void, NavigationError> operator()(const ActivateTarget&) const { return {}; }
        std::expected<void, NavigationError> operator()(const PageTarget& t) const {
            // The query is checked first, so a malformed one is reported even when the product has
            // no home ovapp.
            if (auto ok = check_target_map(*t.query, "query", 1); !ok) return ok;
            auto home = home_ovapp_id();
            if (!home) return std::unexpected(home.error());
            return validate_page_via_hook(*home, t.page);
        }
        std::expected<void, NavigationError> operator()(const AppTarget& t) const {
            if (auto ok = check_target_map(*t.query, "query", 1); !ok) return ok;
            return validate_page_via_hook(t.app_id, t.page);
        }
        std::expected<void, NavigationError> operator()(const RouteTarget& t) const {
            if (auto ok = check_target_map(*t.params, "params", 2); !ok) return ok;
            // Until routes are registered an unknown name cannot be told from a late one, so this
            // is "unavailable" and not "invalid target".
            if (!navigation_routes_installed())
                return std::unexpected(NavigationError::unavailable("navigation routes are not registered yet"));
            auto route = find_navigation_route(t.name);
            if (!route)
                return std::unexpected(
                    NavigationError::invalid_target(fmt::format("unknown navigation route '{}'", t.name)));
            // A value that gets past the map check without being an object is treated as having no
            // parameters, so it fails only if the route requires one.
            return check_route_params(*route, t.params->is_object() ? *t.params : nlohmann::ordered_json::object());
        }
        std::expected<void, NavigationError> operator()(const AppLinkTarget& t) const {
            // The link is only parsed here; opening it is left to open_target.
            if (!parse_app_link(t.url))
                return std::unexpected(NavigationError::invalid_target(
                    "target.url must be an https URL on a configured App Link host"));
            return {};
        }
    };
    return std::visit(Resolver{}, target);
}

std::string_view source_name(ActivationSource source) {
    switch (source) {
        case ActivationSource::Notification: return "notification";
        case ActivationSource::AppLink: return "appLink";
        case ActivationSource::Menu: return "menu";
        case ActivationSource::Tray: return "tray";
        case ActivationSource::Devtool: return "devtool";
        case ActivationSource::Banner: return "banner";
    }
    // Reached only for a value outside the enum. The switch has no default, so compilers that warn
    // about unhandled enum values can point out a new source.
    return "notification";
}

// Expects a target that has been resolved. A failure to open is reported here through fail, so
// callers pass the error on without reporting it a second time.
std::expected<void, NavigationError> open_activation(const Activation& activation) {
    auto opened = open_target(activation.target);
    if (!opened) return fail(std::move(opened.error()));
    log::info(kDispatchTarget, "navigation from {} opened {}", source_name(activation.source),
              describe_target(activation.target));
    return {};
}

// Keep the returned guard in a short scope: dispatch, drain and the waiters all go through this
// queue's mutex.
QueueGuard<PendingActivation> pending_activations() {
    auto& dispatch = detail::StateRef()->dispatch;
    return QueueGuard<PendingActivation>(dispatch.activations_mutex, dispatch.activations);
}

QueueGuard<std::string> pending_notification_taps() {
    auto& dispatch = detail::StateRef()->dispatch;
    return QueueGuard<std::string>(dispatch.taps_mutex, dispatch.taps);
}

namespace {

// A plain thread per queued activation: it only waits, then looks once; the
// host's stop ends the wait without the look.
bool start_waiter_thread(std::uint64_t sequence) {
    auto& threads = base::background_threads();
    return threads
        .start({"activation-wait"},
               [&threads, sequence] {
                   // The thread carries only the sequence number, because the entry itself may
                   // leave the queue through the drain before the wait is over.
                   if (threads.wait_for(kActivationPatience)) (void)expire_pending_activation(sequence);
               })
        .has_value();
}

bool start_waiter(std::uint64_t sequence) {
    // An installed starter replaces the thread completely, so expiring the entry is then up to
    // that starter.
    if (auto starter = installed(&detail::Installed::waiter_starter)) return (*starter)(sequence);
    return start_waiter_thread(sequence);
}

// Finding and removing happen under one lock, so whoever gets the entry is its only owner. An
// empty result tells expiry or a failed start that someone else, such as the drain, has already
// taken it.
std::optional<PendingActivation> take_pending(std::uint64_t sequence) {
    auto queue = pending_activations();
    auto found = std::ranges::find(*queue, sequence, &PendingActivation::sequence);
    if (found == queue->end()) return std::nullopt;
    // The entry is moved out first, since erase invalidates the iterator.
    auto entry = std::move(*found);
    queue->erase(found);
    return entry;
}

}  // namespace

void set_activation_waiter_starter(ActivationWaiterStarter starter) {
    // An empty starter clears the slot, which brings back the plain waiter thread. Unlike the
    // other handlers this one can be replaced at any time.
    auto boxed = starter ? std::make_shared<const ActivationWaiterStarter>(std::move(starter)) : nullptr;
    detail::StateRef()->installed.replace(&detail::Installed::waiter_starter, std::move(boxed));
}

bool expire_pending_activation(std::uint64_t sequence) {
    // The queue lock is released inside take_pending, before anything is logged or reported. False
    // means the entry was gone and there is nothing to give up on.
    auto entry = take_pending(sequence);
    if (!entry) return false;
    auto error = NavigationError::unavailable("the product did not finish starting in time");
    log::warn(kDispatchTarget, "dropping {} activation for {}: {}", source_name(entry->activation.source),
              describe_target(entry->activation.target), error.message);
    report_navigation_failure(error);
    return true;
}

// Opens the activation if the host is ready, otherwise queues it. Queued means accepted, not
// opened: the entry may still expire or fail when drained, and that is reported through the notice
// rather than to this caller.
std::expected<DispatchOutcome, NavigationError> dispatch_activation(Activation activation,
                                                                    std::chrono::steady_clock::time_point now) {
    const detail::StateRef state;
    if (!state->dispatch.host_ready.load()) {
        // The number is used up even if the activation is not queued. Gaps do no harm, as
        // sequences are only compared for equality.
        const auto sequence = state->dispatch.next_sequence.fetch_add(1);
        bool full = false;
        bool queued = false;
        {
            auto queue = pending_activations();
            // The flag is read again under the lock, because the drain may have flipped it since
            // the first look. An entry pushed after that would be left behind by the drain.
            if (!state->dispatch.host_ready.load()) {
                full = queue->size() >= kMaxPendingActivations;
                if (!full) {
                    // The activation is moved only when it is really queued; if the host has just
                    // become ready it stays intact for the direct path below.
                    queue->push_back({std::move(activation), sequence, now});
                    queued = true;
                }
            }
        }
        if (full) {
            auto error = NavigationError::unavailable("too many activations are already waiting for the host to start");
            report_navigation_failure(error);
            return std::unexpected(std::move(error));
        }
        if (queued) {
            // The waiter starts after the entry is in the queue and the lock is released, so an
            // expiry can find what it has to remove.
            if (start_waiter(sequence)) return DispatchOutcome::Queued;
            // Without a waiter nothing would ever give up on it.
            if (take_pending(sequence)) {
                auto error = NavigationError::unavailable("could not start the waiter of a queued activation");
                report_navigation_failure(error);
                return std::unexpected(std::move(error));
            }
            return DispatchOutcome::Queued;  // the drain took it meanwhile
        }
    }
    // Reached when the host was ready from the start or became ready before the entry could be
    // queued.
    if (auto resolved = resolve_navigation_target(activation.target); !resolved) {
        report_navigation_failure(resolved.error());
        return std::unexpected(resolved.error());
    }
    if (auto opened = open_activation(activation); !opened) return std::unexpected(opened.error());
    return DispatchOutcome::Opened;
}

// Runs the queued activations in order of arrival, once per process state: nothing here sets
// host_ready back to false. All entries are measured against the same now.
void drain_pending_activations(std::chrono::steady_clock::time_point now) {
    std::vector<PendingActivation> taken;
    {
        // The flag flips under the queue lock, so a concurrent dispatch either
        // queued before it (and is drained here) or sees the host ready.
        auto queue = pending_activations();
        // exchange returns the old value, so a second drain sees true and leaves without touching
        // the queue.
        if (detail::StateRef()->dispatch.host_ready.exchange(true)) return;
        // Swapping empties the queue at once and lets the opening run without the lock. A handler
        // that dispatches again finds the host ready and opens directly.
        taken.swap(*queue);
    }
    for (auto& entry : taken) {
        // The limit is inclusive: an entry that has waited exactly kActivationPatience is still
        // opened, one that waited longer is only logged and dropped. This covers entries whose
        // waiter has not removed them yet.
        if (now - entry.arrived <= kActivationPatience) {
            if (auto resolved = resolve_navigation_target(entry.activation.target); !resolved) {
                report_navigation_failure(resolved.error());
                // One failed target does not keep the remaining entries from being opened.
                continue;
            }
            (void)open_activation(entry.activation);
        } else {
            log::warn(kDispatchTarget, "dropping {} activation for {}: the host was not ready in time",
                      source_name(entry.activation.source), describe_target(entry.activation.target));
        }
    }
}

// Exchanges the token in a tap for its stored target and dispatches it, consuming the record so
// that a repeat opens nothing. Before the routes are installed the token is only queued, for
// resolve_pending_notification_taps to replay.
std::expected<TapOutcome, NavigationError> resolve_notification_tap(std::string_view payload) {
    const std::string token(base::trim_white_space(payload));
    if (token.empty()) return TapOutcome::Ignored;

    // The routes are checked under the tap queue's lock: the bootstrap installs
    // them before it drains the queue, so a tap either joins the queue before
    // the drain takes it or finds the routes installed.
    bool dropped = false;
    {
        auto taps = pending_notification_taps();
        if (!navigation_routes_installed()) {
            // The duplicate check comes before the size check, so a repeat of a waiting tap is
            // answered with Queued even when the queue is full.
            if (std::find(taps->begin(), taps->end(), token) != taps->end()) return TapOutcome::Queued;
            if (taps->size() < kMaxEarlyNotificationTaps) {
                taps->push_back(token);
                return TapOutcome::Queued;
            }
            dropped = true;
        }
    }
    if (dropped) {
        log::warn(kTapTarget, "dropping a notification tap that arrived before the intent store was ready");
        return TapOutcome::Ignored;
    }

    // Decided under the store lock; reported and dispatched after it.
    std::optional<std::string> refusal;
    std::optional<NavigationTarget> target;
    std::string notification_id;
    {
        auto store = lock_navigation_intents();
        load_navigation_intents(*store);
        const auto now_ms = unix_time_millis();
        // The purge runs before the lookup, so a consumed record that it removes is answered as a
        // miss and no longer as a repeat.
        purge_consumed_intents(*store, now_ms);
        auto record = std::find_if(store->records.begin(), store->records.end(),
                                   [&](const NavigationIntentRecord& r) { return r.token == token; });
        if (record == store->records.end()) {
            persist_navigation_intents(*store, "resolve-miss");
            refusal = "this notification's target is no longer available";
        } else if (record->scope != intent_scope()) {
            // Scope is tested before status, so a record from another install is refused whatever
            // state it is in.
            refusal = "this notification belongs to a different install of the product";
        } else if (record->status == IntentStatus::Pending) {
            refusal = "this notification was never confirmed by the system";
        } else if (record->status == IntentStatus::Consumed) {
            log::debug(kTapTarget, "merging a repeat notification activation");
            // A repeat is not an error: it returns without a notice and leaves the record as it
            // is.
            return TapOutcome::Repeat;
        } else if (auto parsed = validate_intent_target(*record->target); !parsed) {
            refusal = fmt::format("stored navigation target is unreadable: {}", parsed.error().message);
        } else {
            // Marked and persisted before the lock is released, so a second tap on the same token
            // gets Repeat instead of opening the target twice. The mark stays even if the dispatch
            // below fails.
            record->status = IntentStatus::Consumed;
            // From here on created_ms holds the time of the tap, not the time the record was made.
            record->created_ms = now_ms;
            // The id is copied and the target moved out because the record must not be used once
            // the store lock is gone.
            notification_id = record->id;
            target = std::move(*parsed);
            persist_navigation_intents(*store, "resolve");
        }
    }
    if (refusal) {
        auto error = NavigationError::unavailable(std::move(*refusal));
        report_navigation_failure(error);
        return std::unexpected(std::move(error));
    }
    log::info(kTapTarget, "notification {} tapped: {}", notification_id, describe_target(*target));
    auto dispatched = dispatch_activation(Activation{std::move(*target), ActivationSource::Notification});
    // dispatch_activation has already reported this error, so it is only passed on. Dispatched is
    // also the answer when the activation was merely queued for the host.
    if (!dispatched) return std::unexpected(dispatched.error());
    return TapOutcome::Dispatched;
}

void resolve_pending_notification_taps() {
    std::vector<std::string> taken;
    {
        auto taps = pending_notification_taps();
        // The tokens are taken out first because resolve_notification_tap locks the same queue
        // itself. Results are ignored, as failures are reported on the way.
        taken.swap(*taps);
    }
    for (const auto& token : taken) (void)resolve_notification_tap(token);
}

}  // namespace orvane::service
