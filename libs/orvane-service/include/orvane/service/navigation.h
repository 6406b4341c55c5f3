#pragma once
// Navigation dispatch: checking and opening navigation targets, the handlers
// through which opening acts on the host, notification taps, and the
// activations that arrive before the host is ready.
//
// Start-up order (the bootstrap): install the handlers; configure and recover
// the intent store (navigation_intents.h); install the routes
// (navigation_routes.h) and drain the early notification taps; at the very end
// drain the pending activations, which marks the host ready. From then on
// activations are checked and opened at once.
//
// Log targets: "orvane_service::navigation" (taps) and
// "orvane_service::navigation::dispatch" (queueing, opening, failures).
//
// Threads: any thread. Each queue has its own lock, held only to add or take
// entries (the tap queue's lock is taken before the route registry's, to read
// whether the routes are installed); handlers, route handlers and the App Link
// handler are called without any lock held and must not block (they start
// tasks).
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/service/navigation_target.h"
#include "orvane/windows/hook_slot.h"

namespace orvane::service {

// At most this many notification taps wait for the routes, and this many
// activations for the host to be ready.
inline constexpr std::size_t kMaxEarlyNotificationTaps = 8;
inline constexpr std::size_t kMaxPendingActivations = 8;
// A queued activation older than this at the drain is dropped (exactly this
// age is still in time).
inline constexpr std::chrono::seconds kActivationPatience{45};

// ---- handler slots ------------------------------------------------------

// Tells the user that a navigation target is unavailable (a toast).
using UnavailableNotice = std::function<void(const NavigationError&)>;
// Opens a configured page of a mini-app with a query.
using PageOpener = std::function<std::expected<void, NavigationError>(
    const std::string& app_id, const std::string& page, const nlohmann::ordered_json& query)>;
// Opens a mini-app at its entry page with a query.
using AppOpener = std::function<std::expected<void, NavigationError>(const std::string& app_id,
                                                                     const nlohmann::ordered_json& query)>;

// Checks that a mini-app has the page (none: its entry page) before a target
// to it is accepted; may load the app's record.
using PageValidator =
    std::function<std::expected<void, NavigationError>(const std::string& app_id, const std::optional<std::string>& page)>;

// The once-set slots: each fills its slot unless it is filled (first wins)
// and gives whether this call filled it.
bool install_unavailable_notice(UnavailableNotice notice);
bool install_page_opener(PageOpener opener);
bool install_app_opener(AppOpener opener);
bool install_page_validator(PageValidator validator);

// The installed page validator's verdict; success while none is installed.
std::expected<void, NavigationError> validate_page_via_hook(const std::string& app_id,
                                                            const std::optional<std::string>& page);

// Logs the warning "navigation target unavailable: {message}" and calls the
// unavailable notice, when one is installed.
void report_navigation_failure(const NavigationError& error);

// ---- checking and opening -------------------------------------------------

// Whether opening `target` would be attempted now; changes nothing.
//  - page, app, route: check_target_map on the query (params) again;
//  - page: InvalidTarget "this product has no home ovapp" without `homeAppId`,
//    then validate_page_via_hook with the home app;
//  - app: validate_page_via_hook;
//  - route: Unavailable "navigation routes are not registered yet" before the
//    registry is installed, InvalidTarget "unknown navigation route '{name}'";
//    each declared parameter given must match its kind ("route '{name}'
//    expects {param} to be a {number|boolean|string}"), a required one must be
//    given ("route '{name}' requires {param}"), and every given one must be
//    declared ("route '{name}' has no parameter {param}");
//  - appLink: InvalidTarget "target.url must be an https URL on a configured
//    App Link host" when parse_app_link refuses the URL;
//  - activate, app: success.
std::expected<void, NavigationError> resolve_navigation_target(const NavigationTarget& target);

// Where an activation comes from, with its name in log lines.
enum class ActivationSource : std::uint8_t {
    Notification = 0,  // "notification"
    AppLink = 1,       // "appLink"
    Menu = 2,          // "menu"
    Tray = 3,          // "tray"
    Devtool = 4,       // "devtool"
    Banner = 5,        // "banner"
};
std::string_view source_name(ActivationSource source);

struct Activation {
    NavigationTarget target;
    ActivationSource source = ActivationSource::Notification;
};

// Opens an activation whose target resolve_navigation_target accepted:
//  - activate: nothing to open;
//  - page: the page opener with the home app (Unavailable "this product has no
//    home ovapp" without one);
//  - app: the page opener when a page is named, else the app opener;
//    Unavailable "no ovapp page opener is installed" / "no ovapp opener is
//    installed" while the slot is empty;
//  - route: the route's handler; Unavailable "navigation route '{name}' is no
//    longer registered" when it is gone;
//  - appLink: open_app_link_url; 0 gives Unavailable "this link is not on a
//    configured App Link host", any other code but 1 "no App Link handler is
//    installed".
// Logs "navigation from {source} opened {target}" on success; failures are
// reported (report_navigation_failure) and returned.
std::expected<void, NavigationError> open_activation(const Activation& activation);

// ---- activations before the host is ready --------------------------------

struct PendingActivation {
    Activation activation;
    std::uint64_t sequence = 0;
    std::chrono::steady_clock::time_point arrived;
};

// Exclusive access to a process-wide queue while the guard lives.
template <class T>
using QueueGuard = windows::Locked<std::vector<T>>;

// The queue of activations that arrived before the host was ready.
QueueGuard<PendingActivation> pending_activations();

// Starts the waiter of a queued activation: false when it cannot be started.
// The host's own starts a thread that sleeps kActivationPatience and then
// calls expire_pending_activation; tests install one that only records.
using ActivationWaiterStarter = std::function<bool(std::uint64_t sequence)>;
// Replaces the waiter starter (none: the host's own).
void set_activation_waiter_starter(ActivationWaiterStarter starter);

// The waiter's end: removes the queued activation `sequence` unless the drain
// took it, logs the warning "dropping {source} activation for {target}: the
// product did not finish starting in time" and reports Unavailable with that
// text. False when the entry was gone.
bool expire_pending_activation(std::uint64_t sequence);

enum class DispatchOutcome : std::uint8_t { Queued, Opened };

// Before the host is ready: queues the activation with the instant `now`
// under the next sequence number and starts its waiter (Unavailable "too many
// activations are already waiting for the host to start" when
// kMaxPendingActivations wait, and "could not start the waiter of a queued
// activation" when the waiter cannot start; both reported). Afterwards:
// resolve_navigation_target (a failure is reported) and open_activation.
std::expected<DispatchOutcome, NavigationError> dispatch_activation(
    Activation activation, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// The start-up's last step, once per process (later calls do nothing):
// marks the host ready, takes every queued activation and, in arrival order,
// resolves and opens those at most kActivationPatience old at `now` (a check
// failure is reported) and drops the older ones with the warning "dropping
// {source} activation for {target}: the host was not ready in time".
void drain_pending_activations(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// ---- notification taps ---------------------------------------------------

// The tap payloads (intent tokens) that arrived before the routes existed.
QueueGuard<std::string> pending_notification_taps();

enum class TapOutcome : std::uint8_t {
    Ignored,     // a blank payload
    Queued,      // the routes are not installed yet; kept for the drain
    Repeat,      // the notification was already tapped; nothing opened
    Dispatched,  // its target was dispatched (opened, or queued until ready)
};

// Resolves the activation text of a tapped notification (its intent token,
// trimmed):
//  - before the routes are installed the token joins the early tap queue
//    (once; beyond kMaxEarlyNotificationTaps the warning "dropping a
//    notification tap that arrived before the intent store was ready");
//  - otherwise the intent store is loaded, old consumed records are purged
//    and the record with that token looked up: none gives Unavailable "this
//    notification's target is no longer available" (persisted as
//    "resolve-miss"); another install scope "this notification belongs to a
//    different install of the product"; a pending record "this notification
//    was never confirmed by the system"; a consumed one is a repeat (debug
//    "merging a repeat notification activation"); a posted one whose target
//    does not read "stored navigation target is unreadable: {message}"
//    (record kept); else the record becomes consumed now, is persisted as
//    "resolve", "notification {id} tapped: {target}" is logged and the
//    target dispatched.
// Failures are reported (report_navigation_failure) and returned.
std::expected<TapOutcome, NavigationError> resolve_notification_tap(std::string_view payload);

// Takes every early tap and resolves each, in arrival order (bootstrap, right
// after installing the routes).
void resolve_pending_notification_taps();

}  // namespace orvane::service
