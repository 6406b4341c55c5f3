/*
 * Implements the script calls that show and cancel notifications, read or ask for permission, and
 * set the badge. The start functions check the route policy before they read arguments, copy what
 * they need out of the script values, and leave platform work to a blocking pool whose result
 * settles the promise. Showing reserves a navigation intent first, because the toast carries its
 * token, and then commits the intent or rolls it back by the outcome. Guests are told apart by
 * their app id throughout, in keys, intents and permission claims. The operations exist once
 * register_notification_operations has run.
 */
#include "app/notification_members.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <vesk/async.h>

#include "app/notification_key.h"
#include "app/promise_call.h"
#include "authorization/logic_route.h"
#include "device/script_args.h"
#include "orvane/base/text.h"
#include "orvane/base/uuid.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/platform/notifications.h"
#include "orvane/platform/taskbar_badge.h"
#include "orvane/service/navigation.h"
#include "orvane/service/navigation_intents.h"
#include "orvane/service/navigation_target.h"
#include "process_state.h"
#include "surface/surface_options.h"

namespace orvane::logic {
// Named, not anonymous: this file is compiled in one unit with others.
namespace notification_members_impl {

namespace pf = orvane::platform;
namespace sv = orvane::service;
using device::conversion_error;
using ovapp::bridge::AppCaller;
using ovapp::bridge::HostCallContext;

constexpr std::string_view kShowLabel = "ov.host.notification.show";
// Counted in code points by notification_id_chars, so an id of 64 characters may take up to 256
// bytes of UTF-8.
constexpr std::size_t kMaxNotificationIdChars = 64;
// A deliver time at most this far ahead is shown at once.
constexpr std::uint64_t kScheduleSlackMs = 500;
// Added to Unix milliseconds before they become 100-nanosecond ticks, since Windows counts those
// from 1601 and not from 1970.
constexpr std::uint64_t kTickEpochMs = 11'644'473'600'000ULL;
constexpr std::uint64_t kTicksPerMs = 10'000ULL;
constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();

// Atomic because deliver_toast runs on pool threads, where several deliveries may overlap.
std::atomic<std::uint32_t> g_scheduled_toast_counter{0};

ApiError plain_internal(std::string message) { return vesk::host_error("E_INTERNAL", std::move(message)); }
// For a pool job that gave no result at all; an error that the platform itself reported goes
// through platform_error_to_js_error instead.
ApiError task_failed() { return plain_internal("notification task failed: the blocking job was dropped"); }

std::size_t notification_id_chars(std::string_view utf8) {
    std::size_t count = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "é" (C3 A9) counts as
    // one. An emoji joined from several code points counts once for each of them.
    for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// The test is made before the sum, which would otherwise wrap and turn a time far ahead into one
// in the past.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMaxCount - b ? kMaxCount : a + b; }

// Truncated toward zero into a count, saturating at the largest one.
std::uint64_t truncated_count(double value) {
    // 2^64 is exact as a double while 2^64 - 1 is not, so the bound has to be this value compared
    // with >=. Casting a double at or above it would be undefined behaviour. The same holds for
    // NaN and for values of -1 or less, which callers must refuse first. 1500.9 becomes 1500.
    constexpr double kTop = 18446744073709551616.0;  // 2^64
    return value >= kTop ? kMaxCount : static_cast<std::uint64_t>(std::trunc(value));
}

// Records that this guest session has used its one request. The claim is keyed by app id and
// session, so a new session of the same app may ask again. The caller must have an app id, as it
// is dereferenced unchecked; a value from notification_owner guarantees that.
std::expected<void, ApiError> claim_permission_request(const AppCaller& caller, std::string_view label) {
    if (ovapp::app_session_presence(*caller.app_id) == ovapp::AppSessionPresence::NotOpen)
        return std::unexpected(js_error_with_code(
            3000, fmt::format("{}: a guest ovapp may ask for notification permission only while it is open", label)));
    logic::detail::StateRef state;
    auto& claims = state->permission_claims;
    // Claims come both from pool threads (start_permission) and from the show coroutine, so the
    // set is touched only under its mutex.
    std::lock_guard lock(claims.mutex);
    // Inserting and testing in one step under the lock lets just one of two simultaneous requests
    // win.
    if (!claims.claimed.emplace(*caller.app_id, caller.session).second)
        return std::unexpected(js_error_with_code(
            3000, fmt::format("{}: this ovapp already asked for notification permission in this launch", label)));
    return {};
}

// Undoes claim_permission_request. run_show calls it when the reservation fails or the toast is
// suppressed, since the guest's one request then led to nothing on screen and it may ask again in
// the same session.
void release_permission_claim(const AppCaller& caller) {
    logic::detail::StateRef state;
    auto& claims = state->permission_claims;
    std::lock_guard lock(claims.mutex);
    claims.claimed.erase({*caller.app_id, caller.session});
}

// ------------------------------------------------------------------ show's checks

struct NotificationScheduleOptions {
    // Absolute Unix time in milliseconds. start_notification_show refuses it together with
    // delay_ms; a schedule with neither delivers at once.
    std::optional<double> at;
    // Milliseconds from the moment the show call is handled, not from the moment the pool job
    // starts.
    std::optional<double> delay_ms;
};

std::expected<NotificationScheduleOptions, ApiError> read_notification_schedule(const vesk::Value& value) {
    auto object = convert_object(value);
    if (!object) return std::unexpected(conversion_error(object.error()));
    NotificationScheduleOptions schedule;
    RecordReader reader(*object);
    reader.optional("at", "at", schedule.at, Converter<double>(convert_f64))
        .optional("delayMs", "delay_ms", schedule.delay_ms, Converter<double>(convert_f64));
    if (auto read = reader.finish(); !read) return std::unexpected(std::move(read.error()));
    return schedule;
}

// The arguments of show as converted but not yet checked. The target is still a script value here
// and must become JSON before the coroutine starts; applink is read only to be refused.
struct ShowOptions {
    std::optional<std::string> id, title, body, applink;
    std::optional<vesk::Value> target;
    std::optional<NotificationScheduleOptions> schedule;
    std::optional<bool> silent;
};

// Below, 1002 marks malformed arguments and 3000 marks requests that a guest may not make.
ApiError show_refusal(int code, std::string_view text) {
    return js_error_with_code(static_cast<BizCode>(code), fmt::format("{} {}", kShowLabel, text));
}

// The target as JSON through the script's own JSON.stringify; null is none.
std::expected<std::optional<nlohmann::ordered_json>, ApiError> target_json(const vesk::Context& context,
                                                                            const vesk::Value& target) {
    auto stringify = surface::global_member(context, "JSON", "stringify");
    if (!stringify) return std::unexpected(std::move(stringify.error()));
    const vesk::Value args[] = {target};
    auto text = stringify->call(args);
    // stringify can throw, for instance on an object that contains itself; this reports it as a
    // bad argument.
    if (!text) return std::unexpected(show_refusal(1002, "target must be a plain object: " + text.error().message));
    try {
        // stringify gives undefined and no text when, say, the object's toJSON returns undefined.
        // "null" stands in for it, so the target then counts as absent.
        auto parsed = nlohmann::ordered_json::parse(text->as_string().value_or("null"));
        if (parsed.is_null()) return std::nullopt;
        return parsed;
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(show_refusal(1002, std::string("target: ") + e.what()));
    }
}

// What a tap may open: a guest only itself; the Control app anything.
std::expected<sv::NavigationTarget, ApiError> show_target(const std::optional<std::string>& owner,
                                                          std::optional<nlohmann::ordered_json> target) {
    if (owner) {
        // A guest without a target gets { kind: 'app' }, and the "app" branch below adds its own
        // appId, so the default passes the same checks as a target written by hand.
        if (!target) target = nlohmann::ordered_json{{"kind", "app"}};
        if (!target->is_object()) return std::unexpected(show_refusal(1002, "target must be an object"));
        const auto kind = target->find("kind");
        // A missing, non-string or unlisted kind is not judged here; it falls through to
        // validate_intent_target.
        if (kind != target->end() && kind->is_string()) {
            const auto name = kind->get<std::string>();
            if (name == "activate" || name == "page" || name == "route" || name == "appLink")
                return std::unexpected(show_refusal(
                    3000, fmt::format("target {{ kind: '{}' }} is only available in the Control app; a guest ovapp's "
                                      "notification opens only itself: {{ kind: 'app' }}",
                                      name)));
            if (name == "app") {
                // ordered_json keeps its members in a vector, so adding appId below may invalidate
                // both iterators. Neither may be read after that insertion. A null appId counts as
                // omitted.
                const auto app_id = target->find("appId");
                if (app_id == target->end() || app_id->is_null()) {
                    (*target)["appId"] = *owner;
                } else if (!app_id->is_string()) {
                    return std::unexpected(show_refusal(1002, "target.appId must be a string"));
                } else if (app_id->get<std::string>() != *owner) {
                    return std::unexpected(show_refusal(
                        3000, fmt::format("target appId '{}' is another ovapp; only the Control app may open other "
                                          "ovapps, so a guest omits appId or names itself",
                                          app_id->get<std::string>())));
                }
            }
        }
    } else if (!target) {
        // Without an owner and without a target, a tap just activates the program.
        return sv::ActivateTarget{};
    }
    // Runs after appId is filled in, so validation sees the guest's finished target.
    auto validated = sv::validate_intent_target(*target);
    if (!validated) return std::unexpected(show_refusal(1002, validated.error().message));
    return std::move(*validated);
}

// ------------------------------------------------------------------ show's flow

struct ShowFlow {
    // The flow owns all its data by value, because the call and caller references are gone by the
    // time the coroutine resumes.
    vesk::PromiseCapability capability;
    // Set exactly when owner is set; it names the session for the permission claim.
    std::optional<AppCaller> guest;
    std::optional<std::string> owner;
    // The id as the script knows it, handed back in the result. The platform and the intent store
    // get key instead.
    std::string id;
    std::string key;
    // Rebuilt from the validated target, not the script's own JSON.
    nlohmann::ordered_json target;
    // Its token stays empty until run_show has reserved the intent.
    ToastRequest request;
};

// Returns the script's id and not the hashed key, so the script can pass it to cancel, which
// derives the key again.
vesk::Value show_result(const vesk::Context& context, const std::string& id, NotificationDeliveryStatus status) {
    auto object = context.new_object();
    (void)object.set("id", context.string(id));
    (void)object.set("status", context.string(std::string(to_string(status))));
    return object;
}

using DeliveryResult = std::expected<NotificationDeliveryStatus, pf::PlatformError>;

// The pool jobs are made outside the coroutine: a lambda with captures in a
// coroutine body is not destroyed correctly by this compiler.
std::move_only_function<std::string()> permission_job(pf::WindowsAppConfig config) {
    return [config = std::move(config)] { return pf::toast_permission_state(config); };
}
std::move_only_function<DeliveryResult()> delivery_job(ToastRequest request) {
    return [request = std::move(request)] { return deliver_toast(request); };
}

// Carries out a checked show: permission for guests, then intent, then delivery, then settling
// both intent and promise. The flow is taken by value so that the coroutine frame keeps it alive
// across the suspensions.
asio::awaitable<void> run_show(ShowFlow flow) {
    bool claimed = false;
    if (flow.guest) {
        auto state = co_await messaging::on_blocking_pool<std::string>(permission_job(flow.request.config));
        // The script context may close during any co_await. Nothing has been claimed or reserved
        // yet, so leaving here needs no clean-up.
        if (!vesk::Context::from(flow.capability.promise.js_context())) co_return;
        if (!state) {
            (void)flow.capability.reject(task_failed());
            co_return;
        }
        // Only an undecided state uses up the guest's request. "denied" passes on to
        // deliver_toast, which reports it unless the toast is suppressed first.
        if (*state == "default") {
            if (auto claim = claim_permission_request(*flow.guest, kShowLabel); !claim) {
                (void)flow.capability.reject(std::move(claim.error()));
                co_return;
            }
            claimed = true;
        }
    }
    // Must come before delivery, because deliver_toast writes the token into the toast. The intent
    // is stored under the key, which is also the toast's tag.
    auto token = sv::reserve_navigation_intent(flow.owner, flow.key, flow.target);
    if (!token) {
        if (claimed) release_permission_claim(*flow.guest);
        (void)flow.capability.reject(plain_internal(sv::to_string(token.error())));
        co_return;
    }
    flow.request.token = *token;
    // Two layers come back: the outer one is empty if the job was dropped, the inner one holds the
    // platform's error. The test below must look at the outer layer first.
    auto delivered = co_await messaging::on_blocking_pool<DeliveryResult>(delivery_job(flow.request));
    const auto context = vesk::Context::from(flow.capability.promise.js_context());
    if (!delivered || !*delivered) {
        // The intent is settled whether or not the context still lives; only the promise needs the
        // context. Returning early for a closed context would leave the reservation open.
        sv::rollback_navigation_intent(*token);
        if (context)
            (void)flow.capability.reject(!delivered ? task_failed() : platform_error_to_js_error(delivered->error()));
        co_return;
    }
    if (**delivered == NotificationDeliveryStatus::Suppressed) {
        // No toast is on screen to be tapped, so the intent goes away. This is still a success for
        // the script, which receives the status "suppressed".
        sv::rollback_navigation_intent(*token);
        if (claimed) release_permission_claim(*flow.guest);
    } else {
        // Reached for both posted and scheduled toasts, as either can be tapped later.
        sv::commit_navigation_intent(*token);
    }
    if (context) (void)flow.capability.resolve(show_result(context, flow.id, **delivered));
}

using Started = std::expected<void, ApiError>;

// Does all checks while the script values are at hand and starts run_show last. Returning an error
// from here therefore never leaves a reserved intent or a permission claim behind.
Started start_notification_show(const vesk::CallInfo& call, const vesk::PromiseCapability& capability, const HostCallContext& caller) {
    if (auto refused = check_logic_route_policy(caller, LogicRoute::HostNotificationShow))
        return std::unexpected(route_permission_denied_error(*refused));
    auto object = convert_object(call.arg(0));
    if (!object) return std::unexpected(conversion_error(object.error()));
    ShowOptions o;
    RecordReader reader(*object);
    reader.optional("id", "id", o.id, Converter<std::string>(convert_text))
        .optional("title", "title", o.title, Converter<std::string>(convert_text))
        .optional("body", "body", o.body, Converter<std::string>(convert_text))
        .optional("target", "target", o.target, Converter<vesk::Value>(convert_object))
        .optional("applink", "applink", o.applink, Converter<std::string>(convert_text))
        .optional("schedule", "schedule", o.schedule,
                  record_converter<NotificationScheduleOptions>(read_notification_schedule))
        .optional("silent", "silent", o.silent, Converter<bool>(convert_bool));
    if (auto read = reader.finish(); !read) return std::unexpected(std::move(read.error()));

    // Tested before the title, so a call that uses applink learns the replacement first.
    if (o.applink)
        return std::unexpected(show_refusal(
            1002, "no longer takes applink; pass target: { kind: 'page', page } or { kind: 'appLink', url }"));
    if (!o.title || o.title->empty()) return std::unexpected(show_refusal(1002, "title is required"));
    // An id that is given must be valid; an empty one is refused and not replaced by a generated
    // id.
    if (o.id) {
        const auto chars = notification_id_chars(*o.id);
        if (chars == 0 || chars > kMaxNotificationIdChars)
            return std::unexpected(show_refusal(1002, fmt::format("id must be 1\u2013{} characters", kMaxNotificationIdChars)));
    }
    // The generated id goes back to the script in the result, which is how it can cancel a
    // notification it did not name.
    const std::string id = o.id ? std::move(*o.id) : base::uuid_v4();
    std::optional<nlohmann::ordered_json> target;
    if (o.target) {
        auto json = target_json(call.context, *o.target);
        if (!json) return std::unexpected(std::move(json.error()));
        target = std::move(*json);
    }
    // Unix milliseconds; empty means deliver now, which is also the outcome of an empty schedule
    // object.
    std::optional<std::uint64_t> deliver_at;
    if (o.schedule) {
        if (o.schedule->at && o.schedule->delay_ms)
            return std::unexpected(show_refusal(1002, "schedule takes at or delayMs, not both"));
        if (o.schedule->at) {
            // Written as !(x >= 0) and not x < 0 so that NaN is refused too; truncated_count
            // relies on that.
            if (!(*o.schedule->at >= 0)) return std::unexpected(show_refusal(1002, "schedule.at must be >= 0"));
            deliver_at = truncated_count(*o.schedule->at);
        } else if (o.schedule->delay_ms) {
            if (!(*o.schedule->delay_ms >= 0))
                return std::unexpected(show_refusal(1002, "schedule.delayMs must be >= 0"));
            // At clock 1,000,000 a delay of 2500.7 gives 1,002,500. A huge delay stops at the
            // largest count and does not wrap.
            deliver_at = saturating_add(sv::unix_time_millis(), truncated_count(*o.schedule->delay_ms));
        }
    }
    const auto owner = notification_owner(caller);
    auto resolved = show_target(owner, std::move(target));
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    // Resolved only as a check, and the result is dropped: a target that cannot be reached fails
    // the call now and not when the user taps. An invalid target is the script's mistake; other
    // kinds are reported as internal errors.
    if (auto reachable = sv::resolve_navigation_target(*resolved); !reachable) {
        if (reachable.error().kind == sv::NavigationError::Kind::InvalidTarget)
            return std::unexpected(show_refusal(1002, reachable.error().message));
        return std::unexpected(plain_internal(reachable.error().message));
    }

    ShowFlow flow;
    flow.capability = capability;
    // std::get cannot throw here, because notification_owner gives a value only for an AppCaller.
    if (owner) flow.guest = std::get<AppCaller>(caller);
    flow.owner = owner;
    flow.id = id;
    flow.key = notification_key(owner, id);
    flow.target = sv::navigation_target_to_json(*resolved);
    // Filled by position, so this order must match the fields of ToastRequest. The {} is the
    // token, which run_show sets later. The title was checked above, so dereferencing it is valid.
    flow.request = ToastRequest{deliver_at, flow.key, std::move(*o.title), o.body.value_or(""), {}, o.silent.value_or(false),
                                pf::toast_app_config()};
    // Fails if the context is closing. The flow is then discarded, with no intent reserved yet.
    if (!vesk::spawn_tracked(call.context, run_show(std::move(flow))))
        return std::unexpected(js_error_internal("the script context is closing"));
    return {};
}

// ------------------------------------------------------------------ the other members

// Runs `job` on the pool and settles the promise with `finish`'s value.
template <typename R, typename Finish>
asio::awaitable<void> settle_pooled(vesk::PromiseCapability capability, std::move_only_function<R()> job, Finish finish) {
    // The job runs on a pool thread and must not touch script values; finish makes them, after the
    // await and only with a living context.
    auto result = co_await messaging::on_blocking_pool<R>(std::move(job));
    const auto context = vesk::Context::from(capability.promise.js_context());
    // The job has had its effect by now; only its answer is lost.
    if (!context) co_return;
    if (!result) {
        (void)capability.reject(task_failed());
        co_return;
    }
    (void)capability.resolve(finish(context, std::move(*result)));
}

// Callers name R explicitly, because it cannot be deduced from a lambda passed as the job.
template <typename R, typename Finish>
Started run_on_pool(const vesk::Context& context, const vesk::PromiseCapability& capability,
                    std::move_only_function<R()> job, Finish finish) {
    if (!vesk::spawn_tracked(context, settle_pooled<R>(capability, std::move(job), std::move(finish))))
        return std::unexpected(js_error_internal("the script context is closing"));
    return {};
}

// Serves both getPermission and requestPermission; request tells them apart. Its claim is the one
// run_show uses, so a guest that asked here cannot ask again through show in the same session
// while the state is undecided.
Started start_permission(const vesk::CallInfo& call, const vesk::PromiseCapability& capability,
                         const HostCallContext& caller, LogicRoute route, bool request) {
    if (auto refused = check_logic_route_policy(caller, route)) return std::unexpected(route_permission_denied_error(*refused));
    std::optional<AppCaller> guest;
    if (notification_owner(caller)) guest = std::get<AppCaller>(caller);
    // A refused claim is not an error here, unlike in run_show: the promise still resolves with
    // the state that was read, "default". After a successful claim the state is read again.
    return run_on_pool<std::string>(
        call.context, capability,
        [config = pf::toast_app_config(), guest, request]() -> std::string {
            auto state = pf::toast_permission_state(config);
            // An undecided state lets a guest ask once per launch; this
            // platform always answers granted or denied.
            if (request && guest && state == "default" &&
                claim_permission_request(*guest, "ov.host.notification.requestPermission"))
                state = pf::toast_permission_state(config);
            return state;
        },
        [](const vesk::Context& context, std::string state) { return context.string(state); });
}

Started start_cancel(const vesk::CallInfo& call, const vesk::PromiseCapability& capability,
                     const HostCallContext& caller) {
    // The route is checked before the argument is converted.
    if (auto refused = check_logic_route_policy(caller, LogicRoute::HostNotificationCancel))
        return std::unexpected(route_permission_denied_error(*refused));
    // Converted only after the policy check, because conversion may run script code.
    auto id = convert_text(call.arg(0));
    if (!id) return std::unexpected(conversion_error(id.error()));
    if (id->empty()) return std::unexpected(js_error_invalid_arg("ov.host.notification.cancel id must not be empty"));
    // The same derivation as in show, so a guest naming another app's id reaches only a key of its
    // own.
    const auto key = notification_key(notification_owner(caller), *id);
    // The intent is dealt with at once, while the toast itself waits for its turn on the pool.
    sv::invalidate_navigation_intent(key);
    return run_on_pool<bool>(
        call.context, capability,
        [config = pf::toast_app_config(), key] {
            pf::cancel_toast_by_tag(config, key);
            // settle_pooled moves a value out of the result, so the job cannot return void. The
            // value is ignored and the promise resolves with undefined.
            return true;
        },
        [](const vesk::Context& context, bool) { return context.undefined(); });
}

Started start_cancel_all(const vesk::CallInfo& call, const vesk::PromiseCapability& capability,
                         const HostCallContext& caller) {
    if (auto refused = check_logic_route_policy(caller, LogicRoute::HostNotificationCancelAll))
        return std::unexpected(route_permission_denied_error(*refused));
    const auto owner = notification_owner(caller);
    // Collected before the intents are invalidated below, since the records are where a guest's
    // tags are found.
    std::vector<std::string> ids;
    if (owner) {
        // The store is locked only within this block, not during the invalidation or the pool job.
        auto store = sv::lock_navigation_intents();
        sv::load_navigation_intents(*store);
        // record.id holds the finished key, because run_show reserves with flow.key. It is used as
        // a tag below and must not go through notification_key again.
        for (const auto& record : store->records)
            if (record.owner == owner) ids.push_back(record.id);
    }
    sv::invalidate_all_navigation_intents(owner);
    return run_on_pool<bool>(
        call.context, capability,
        [config = pf::toast_app_config(), whole = !owner, ids = std::move(ids)] {
            // deliver_toast puts every toast in this one group, so a caller without an owner
            // clears the guests' toasts as well. A guest removes its own one by one.
            if (whole) pf::cancel_toast_group(config, pf::kToastGroup);
            for (const auto& id : ids) pf::cancel_toast_by_tag(config, id);
            return true;
        },
        [](const vesk::Context& context, bool) { return context.undefined(); });
}

// ------------------------------------------------------------------ the badge

// `text` in double quotes, with '"', '\' and control characters escaped.
std::string badge_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') out += '\\', out += c;
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (byte < 0x20 || byte == 0x7F) out += fmt::format("\\u{{{:x}}}", byte);
        else out += c;
    }
    return out + "\"";
}

// The script's own name of a value's type: lower case, "Date" as it is.
std::string type_name(const vesk::Value& value) {
    const std::string_view kind = value_kind_name(value);
    if (kind == "Date") return "Date";
    std::string lower(kind);
    for (auto& c : lower) c = base::ascii_lower(c);
    return lower;
}

// Badge errors carry a text code, unlike the numeric codes of show_refusal.
ApiError badge_refusal(std::string message) { return vesk::host_error("E_INVALID_ARG", std::move(message)); }

Started start_set_badge(const vesk::CallInfo& call, const vesk::PromiseCapability& capability,
                        const HostCallContext& caller) {
    if (auto refused = check_logic_route_policy(caller, LogicRoute::HostSetBadge))
        return std::unexpected(route_permission_denied_error(*refused));
    // The surface is decided before the count is looked at.
    std::string surface = "auto";
    // A missing, unreadable or non-string surface silently means "auto", so { surface: 5 } is
    // accepted, while an unknown name such as "dock" is refused below.
    if (call.args.size() > 1 && call.arg(1).is_object())
        if (auto read = call.arg(1).get("surface"); read && read->is_string()) surface = read->as_string().value_or("");
    if (surface != "auto" && surface != "appIcon" && surface != "tray")
        return std::unexpected(badge_refusal(
            "ov.host.setBadge surface must be auto, appIcon, or tray (received " + badge_quoted(surface) + ")"));
    const vesk::Value count = call.arg(0);
    std::string text;
    // null and undefined leave the text empty, as does an empty string. Empty text skips the count
    // check and reaches apply_taskbar_badge as it is.
    if (!count.is_nullish()) {
        if (!count.is_number() && !count.is_string())
            return std::unexpected(badge_refusal("ov.host.setBadge value must be a string, a number, or null (received " +
                                                 type_name(count) + ")"));
        // The type test above comes first so that a boolean or an object is refused by its type
        // name and not turned into text.
        auto converted = convert_text(count);
        if (!converted) return std::unexpected(conversion_error(converted.error()));
        text = std::move(*converted);
    }
    // Stands before the tray branch, so a value that is no count is refused for "tray" as well.
    if (!text.empty() && !pf::is_badge_count(text))
        return std::unexpected(badge_refusal("ov.host.setBadge on this platform paints a count, so " + badge_quoted(text) +
                                             " is not a badge it can draw; pass a number or null"));
    // Tray badges cannot be drawn here: "tray" changes nothing.
    if (surface == "tray") {
        (void)capability.resolve(call.context.boolean(false));
        return {};
    }
    // "auto" and "appIcon" take the same path from here on.
    return run_on_pool<std::expected<bool, pf::PlatformError>>(
        call.context, capability, [text] { return pf::apply_taskbar_badge(text); },
        [](const vesk::Context& context, std::expected<bool, pf::PlatformError> applied) -> vesk::Value {
            // A platform error resolves as false; the promise is rejected only if the job was
            // dropped.
            return context.boolean(applied.value_or(false));
        });
}

}  // namespace notification_members_impl

namespace pf = orvane::platform;
namespace sv = orvane::service;

std::string_view to_string(NotificationDeliveryStatus status) {
    switch (status) {
        case NotificationDeliveryStatus::Posted: return "posted";
        case NotificationDeliveryStatus::Scheduled: return "scheduled";
        case NotificationDeliveryStatus::Suppressed: return "suppressed";
    }
    // Reached only by a value that none of the cases names.
    return "posted";
}

// Shows, schedules or suppresses one toast and blocks while doing so, which is why run_show sends
// it to the pool. now_ms and host_in_front, when given, replace the clock and the window test.
std::expected<NotificationDeliveryStatus, pf::PlatformError> deliver_toast(const ToastRequest& request,
                                                                           std::optional<std::uint64_t> now_ms,
                                                                           std::optional<bool> host_in_front) {
    using namespace notification_members_impl;
    const std::uint64_t now = now_ms.value_or(sv::unix_time_millis());
    // The comparison is strict: at clock 10,000 a time of 10,500 is shown at once and 10,501 is
    // scheduled. Times in the past are shown at once too.
    const bool scheduled = request.deliver_at && *request.deliver_at > saturating_add(now, kScheduleSlackMs);
    // Only immediate toasts are suppressed, as the window in front now says nothing about a later
    // moment. This comes before the permission check, so the answer is "suppressed" even when
    // notifications are off.
    if (!scheduled && host_in_front.value_or(pf::program_window_in_front())) {
        // Clears an earlier toast under the same tag, which would otherwise stay with outdated
        // text.
        pf::cancel_toast_by_tag(request.config, request.tag);
        return NotificationDeliveryStatus::Suppressed;
    }
    if (pf::toast_permission_state(request.config) != "granted")
        return std::unexpected(pf::PlatformError::platform(std::string(kNotificationsDisabled)));
    if (auto registered = pf::ensure_toast_activator_registered(pf::sanitize_id_part(pf::app_user_model_id(request.config)));
        !registered)
        return std::unexpected(registered.error());
    // Replaces an earlier toast with this tag. It follows the permission and activator checks, so
    // a failure in those leaves the earlier toast in place.
    pf::cancel_toast_by_tag(request.config, request.tag);
    auto document = pf::build_toast_xml(request.title, request.body, request.token, request.silent);
    if (!document) return std::unexpected(document.error());
    auto notifier = pf::get_toast_notifier(request.config);
    if (!notifier) return std::unexpected(notifier.error());
    if (scheduled) {
        // The bound is compared by division, because the product could overflow before it was
        // tested. For 1,000 ms the sum is 11,644,473,601,000 ms, which gives
        // 116,444,736,010,000,000 ticks.
        const std::uint64_t ticks = saturating_add(*request.deliver_at, kTickEpochMs) > kMaxCount / kTicksPerMs
                                        ? kMaxCount
                                        : saturating_add(*request.deliver_at, kTickEpochMs) * kTicksPerMs;
        auto toast = pf::create_scheduled_toast(std::move(*document), ticks);
        if (!toast) return std::unexpected(toast.error());
        toast->tag = request.tag;
        toast->group = std::string(pf::kToastGroup);
        // The counter starts again at 0 with the process, so the clock is mixed in below to vary
        // the ids between runs.
        const std::uint32_t counter = g_scheduled_toast_counter.fetch_add(1);
        const auto low = static_cast<std::uint32_t>(sv::unix_time_millis());
        // Wraps modulo 2^32 and prints as eight digits. The multiplier is odd, so different
        // counters give different products for the same clock value; counter 1 with a low part of
        // 0 gives 9e3779b9. Replacement goes by tag, not by this id.
        toast->id = fmt::format("{:08x}", static_cast<std::uint32_t>(counter * 0x9E3779B9U + low));
        if (auto added = notifier->add_to_schedule(std::move(*toast)); !added) return std::unexpected(added.error());
        return NotificationDeliveryStatus::Scheduled;
    }
    auto toast = pf::create_toast(std::move(*document));
    if (!toast) return std::unexpected(toast.error());
    toast->tag = request.tag;
    toast->group = std::string(pf::kToastGroup);
    if (auto shown = notifier->show(*toast); !shown) return std::unexpected(shown.error());
    return NotificationDeliveryStatus::Posted;
}

// Binds the operation names to the start functions. The inner lambdas hold the call by reference,
// so the start functions must copy whatever their pooled work keeps.
void register_notification_operations() {
    using namespace notification_members_impl;
    register_ov_operation("host.notification.show", [](const vesk::CallInfo& call) {
        return promise_call(call, [&](const auto& capability, const auto& caller) {
            return start_notification_show(call, capability, caller);
        });
    });
    register_ov_operation("host.notification.getPermission", [](const vesk::CallInfo& call) {
        return promise_call(call, [&](const auto& capability, const auto& caller) {
            // false only reads the state and never uses up the guest's request; requestPermission
            // below passes true.
            return start_permission(call, capability, caller, LogicRoute::HostNotificationGetPermission, false);
        });
    });
    register_ov_operation("host.notification.requestPermission", [](const vesk::CallInfo& call) {
        return promise_call(call, [&](const auto& capability, const auto& caller) {
            return start_permission(call, capability, caller, LogicRoute::HostNotificationRequestPermission, true);
        });
    });
    register_ov_operation("host.notification.cancel", [](const vesk::CallInfo& call) {
        return promise_call(call, [&](const auto& capability, const auto& caller) {
            return start_cancel(call, capability, caller);
        });
    });
    register_ov_operation("host.setBadge", [](const vesk::CallInfo& call) {
        return promise_call(call, [&](const auto& capability, const auto& caller) {
            return start_set_badge(call, capability, caller);
        });
    });
    register_ov_operation("host.notification.cancelAll", [](const vesk::CallInfo& call) {
        return promise_call(call, [&](const auto& capability, const auto& caller) {
            return start_cancel_all(call, capability, caller);
        });
    });
}

}  // namespace orvane::logic
