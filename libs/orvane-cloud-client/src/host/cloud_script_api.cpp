// ov.cloud.invoke: the options and payload read on the calling context's
// thread, the call run as a task on that thread's loop, its promise settled
// there with the function's result or an error carrying the call's outcome.
#include "host/cloud_script_api.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <nlohmann/json.hpp>

#include "orvane/log/logging.h"
#include "orvane/base/text.h"
#include "ostrel/cloud/auth_store.h"
#include "ostrel/cloud/cloud_calls.h"
#include "ostrel/cloud/identity.h"
#include "ostrel/cloud/discovery.h"
#include "ostrel/cloud/oauth.h"
#include "client/cloud_http.h"
#include "client/runtime_state.h"
#include "ostrel/cloud/cloud_session_provider.h"
#include "ostrel/cloud/request_runtime.h"
#include "ostrel/cloud/sign_in.h"
#include "vesk/context.h"
#include "vesk/runtime.h"

namespace ostrel::cloud {

namespace {

// Argument errors share one code, E_INVALID_ARG; the messages tell the script which option or
// value was refused.
ApiError invalid(std::string message) { return ApiError::make("E_INVALID_ARG", std::move(message)); }

// The inverse of to_script: name, code and message carry over as they are, while the structured
// data becomes JSON text, the form in which an ApiError holds it. A field added to one of the two
// has to be added to the other, or it is lost on the way through.
ApiError from_script(const vesk::Error& error) {
    ApiError out{error.name, error.code, error.message, std::nullopt};
    if (error.data) out.data = error.data->dump();
    return out;
}

vesk::Error to_script(const ApiError& error) {
    std::optional<nlohmann::ordered_json> data;
    if (error.data) {
        // Parsed with exceptions off, so text that is no JSON comes back as a discarded value. The
        // script then gets the same error without its data instead of a parser exception taking
        // the place of the real failure.
        auto parsed = nlohmann::ordered_json::parse(*error.data, nullptr, false);
        if (!parsed.is_discarded()) data = std::move(parsed);
    }
    auto out = vesk::host_error(error.code, error.message, std::move(data));
    // host_error is not given a name, so the ApiError's own is written over the one it chose;
    // without this line a script that tests `error.name` would not see the original.
    out.name = error.name;
    return out;
}

// A key counts as given unless missing or undefined; a throwing getter's
// error is the call's.
CloudResult<std::optional<vesk::Value>> option(const vesk::Value& options, std::string_view key) {
    auto value = options.get(key);
    if (!value) return std::unexpected(from_script(value.error()));
    // Only undefined counts as absent. An explicit null goes on to the caller's type check,
    // whereas a null options object as a whole is taken as no options by parse_cloud_call_options.
    if (value->is_undefined()) return std::optional<vesk::Value>();
    return std::optional<vesk::Value>(std::move(*value));
}

}  // namespace

// The script's AbortSignal as the call's signal: set at once when it is
// aborted, else when its abort event comes. Anything else is refused.
static CloudResult<std::shared_ptr<AbortSignal>> bridge_abort_signal(const vesk::Context& context, const vesk::Value& signal) {
    const ApiError refused = invalid("`signal` must be an AbortSignal.");
    // The check and the listener are script code because `instanceof` and addEventListener need
    // the context's own AbortSignal. The typeof test comes first since naming a missing global in
    // `instanceof` would throw. A signal that is already aborted sends no further event, hence the
    // direct fire().
    auto bridge = context.eval(
        "(signal, fire) => { if (typeof AbortSignal !== 'function' || !(signal instanceof AbortSignal)) return false;"
        " if (signal.aborted) fire(); else signal.addEventListener('abort', () => fire(), { once: true });"
        " return true; }");
    if (!bridge || !bridge->is_function()) return std::unexpected(refused);
    auto abort = std::make_shared<AbortSignal>();
    // The function owns a share of `abort`, so the listener can still fire after this call
    // returned, for as long as the script's signal keeps the function. Firing it when the cloud
    // call is long over touches only that shared object.
    const vesk::Value args[] = {signal, context.new_function("fire", 0, [abort](const vesk::CallInfo&) {
                                    abort->fire();
                                    return vesk::Result<vesk::Value>(vesk::Value());
                                })};
    auto taken = bridge->call(args);
    // Only an exact true is success. A throw inside the bridge, for instance from a replaced
    // addEventListener, ends in the same refusal as a value of the wrong type.
    if (!taken || taken->as_bool() != std::optional<bool>(true)) return std::unexpected(refused);
    return abort;
}

// An undefined signal is success with a null pointer, which means no abort to watch; an error is
// returned only for a value that was given and refused.
CloudResult<std::shared_ptr<AbortSignal>> make_login_abort(const vesk::Context& context, const vesk::Value& signal) {
    if (signal.is_undefined()) return std::shared_ptr<AbortSignal>();
    return bridge_abort_signal(context, signal);
}

// Builds a fresh plain object for each event by way of JSON text: phase "retrying" with attempt 2
// reaches the script as {"phase":"retrying","attempt":2}. A throw from the callback is returned as
// an error, and the caller decides whether it counts: script_callbacks passes it on for `status`
// and drops it for `on_retry`.
CloudResult<void> emit_auth_status(const vesk::Context& context, const vesk::Value& on_status, std::string_view phase,
                                   std::uint64_t attempt) {
    if (!on_status.is_function()) return {};
    nlohmann::ordered_json event = nlohmann::ordered_json::object();
    event["phase"] = phase;
    event["attempt"] = attempt;
    std::string text;
    // nlohmann's dump throws on text that is not valid UTF-8, which `phase` could hold; the catch
    // turns that into an ordinary error result.
    try {
        text = event.dump();
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(ApiError::make("E_INTERNAL", std::string("serialize auth status failed: ") + e.what()));
    }
    auto value = context.parse_json(text);
    if (!value) return std::unexpected(from_script(value.error()));
    const vesk::Value args[] = {*value};
    // Its result is not awaited: a returned promise runs on by itself.
    auto called = on_status.call(args);
    if (!called) return std::unexpected(from_script(called.error()));
    return {};
}

// The form for invoke: `upload` is false, so an `onProgress` option is refused there and no place
// to store one is needed.
CloudResult<CloudCallOptions> parse_cloud_call_options(const vesk::Context& context, const CloudRuntime& runtime,
                                                       const vesk::Value& options) {
    return parse_cloud_call_options(context, runtime, options, false, nullptr);
}

// Options are read in a fixed order, deadlineMs, signal, onProgress, and the first failure ends
// the reading, so it decides which error the script sees. `on_progress` is written last and only
// on success; after an error the caller's value is as it was.
CloudResult<CloudCallOptions> parse_cloud_call_options(const vesk::Context& context, const CloudRuntime& runtime,
                                                       const vesk::Value& options, bool upload,
                                                       vesk::Value* on_progress) {
    CloudCallOptions parsed;
    // The clock is read before any option is, so time spent in the script's own getters falls
    // after `started`. It is set even when no options were given.
    parsed.started = runtime.clock().now();
    if (options.is_nullish()) return parsed;
    if (!options.is_object()) return std::unexpected(invalid("Cloud call options must be an object."));
    auto deadline = option(options, "deadlineMs");
    if (!deadline) return std::unexpected(std::move(deadline.error()));
    if (*deadline) {
        const auto x = (*deadline)->as_number();
        if (!x) return std::unexpected(invalid("`deadlineMs` must be a whole number of milliseconds."));
        // Written as a negated equality so that NaN and the infinities fail too: Infinity minus
        // its truncation is NaN, and NaN is not equal to 0. 1500.5 leaves 0.5 and is refused, 0
        // and 300001 fail the bounds, 1 and 300000 pass. The cast below therefore gets a whole
        // number that fits.
        if (!(*x - std::trunc(*x) == 0.0) || *x < 1 || *x > 300000)
            return std::unexpected(invalid("`deadlineMs` must be a whole number from 1 to 300000 (five minutes)."));
        parsed.deadline = std::chrono::milliseconds(static_cast<std::int64_t>(*x));
    }
    auto signal = option(options, "signal");
    if (!signal) return std::unexpected(std::move(signal.error()));
    if (*signal) {
        auto abort = bridge_abort_signal(context, **signal);
        if (!abort) return std::unexpected(std::move(abort.error()));
        parsed.abort = std::move(*abort);
    }
    auto progress = option(options, "onProgress");
    if (!progress) return std::unexpected(std::move(progress.error()));
    if (*progress) {
        // Refused rather than ignored, so a script learns at once that invoke reports no progress.
        if (!upload) return std::unexpected(invalid("`onProgress` applies to `upload` only."));
        if (!(*progress)->is_function()) return std::unexpected(invalid("`onProgress` must be a function."));
        if (on_progress) *on_progress = **progress;
    }
    return parsed;
}

// Gives the request body as JSON text. A missing payload and an explicit null both become "null".
// Each primitive type is tested on its own before the object branch, and whatever fits none of
// them is refused.
CloudResult<std::string> cloud_payload_to_json(const vesk::Value& payload) {
    const ApiError unserializable = invalid("Cloud payload must be JSON-serializable.");
    if (payload.is_nullish()) return std::string("null");
    if (auto flag = payload.as_bool()) return std::string(*flag ? "true" : "false");
    if (auto number = payload.as_number()) {
        // nlohmann writes NaN and the infinities as null, so without this test the function would
        // receive null in place of the number with no error. It covers a payload that is itself a
        // number; numbers inside an object go through to_json_text below.
        if (!std::isfinite(*number)) return std::unexpected(invalid("Cloud payload contains a non-finite number."));
        return nlohmann::json(*number).dump();  // a double: 1 is written 1.0
    }
    if (payload.is_string()) {
        auto text = payload.as_well_formed_string();
        if (!text) return std::unexpected(unserializable);
        // Compact output with non-ASCII characters left unescaped. The strict handler throws on
        // invalid UTF-8 instead of replacing it, so the well-formed check just above has to stay
        // in front of it.
        return nlohmann::json(*text).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    }
    if (!payload.is_object()) return std::unexpected(unserializable);
    auto text = payload.to_json_text();
    if (!text) return std::unexpected(unserializable);
    return std::move(*text);
}

namespace {

// What one invoke needs after the script's call has returned. `options` and `payload` are kept as
// results, errors included, so that a bad argument rejects the promise instead of throwing from
// the call. settle_invoke owns it through a shared_ptr, since run_cloud_invoke only holds a
// reference across its awaits.
struct InvokeCall {
    std::shared_ptr<const CloudRuntime> runtime;
    // Taken when the script calls, not when the task starts, so it stands for the tenant scope at
    // the time of the call.
    TenantScopeSubscription subscription;
    vesk::PromiseCapability capability;
    vesk::Context context;
    std::string name;
    CloudResult<CloudCallOptions> options;
    CloudResult<std::string> payload;
};

// The caller's session; a mini-app other than the home one whose context
// started under another identity is refused.
CloudResult<CloudSession> session_for_call(const vesk::Context& context) {
    auto provider = cloud_host_for_context(context);
    if (!provider) return std::unexpected(provider.error());
    auto session = (*provider)->build_cloud_session(context);
    if (!session) return std::unexpected(session.error());
    // The home mini-app is never held to the identity its context started under.
    const auto home = session->adapter->home_ovapp_id();
    // With no home mini-app configured, every caller is held to the identity check.
    if (!home || *home != session->app_id) {
        // Reads the subscription that install_cloud_script_api put in the context's store. A
        // context without one is let through unchecked, so that insert is what makes the check
        // take effect.
        auto started_under = context.store().get<TenantScopeSubscription>();
        if (started_under && !is_tenant_scope_current(*started_under)) return std::unexpected(tenant_changed_error());
    }
    return session;
}

// The last step of both invoke and upload. A failure is passed through with_outcome with "notRun";
// the paths on which the request may have gone out have by then put "unknown" on their error.
void settle_call(const vesk::Context& context, vesk::PromiseCapability& capability,
                 const CloudResult<std::string>& result) {
    if (!result) {
        (void)capability.reject(to_script(with_outcome(result.error(), "notRun")));
        return;
    }
    auto value = context.parse_json(*result);
    // A result text did arrive, so the function may well have run even though its answer cannot be
    // turned into a script value. That is why the outcome is "unknown" here and not "notRun".
    if (!value) {
        (void)capability.reject(to_script(with_outcome(from_script(value.error()), "unknown")));
        return;
    }
    (void)capability.resolve(*value);
}

// The checks run from cheapest to dearest and their order picks the error: a bad deadline together
// with a bad function name reports the deadline. It can run once per InvokeCall, because the
// payload and options are moved out of `call` on the way.
asio::awaitable<CloudResult<std::string>> run_cloud_invoke(InvokeCall& call) {
    if (!call.options) co_return std::unexpected(call.options.error());
    auto name = check_function_name(call.name);
    if (!name) co_return std::unexpected(name.error());
    if (!call.payload) co_return std::unexpected(call.payload.error());
    if (call.options->abort && call.options->abort->fired())
        co_return std::unexpected(cloud_call_cancelled_error("notRun"));  // no session work at all
    auto session = session_for_call(call.context);
    if (!session) co_return std::unexpected(session.error());
    // Starts as the tenant-changed error so that it holds a meaningful value if the scope ends
    // before `body` has written to it.
    CloudResult<std::string> result = std::unexpected(tenant_changed_error());
    // The scope runner awaits an operation without a value, so the function's text leaves through
    // `out`, a reference to `result` in this coroutine's frame. That frame stays alive because the
    // operation is awaited here. All else is passed by value and lives in the body's own frame.
    auto body = [](std::shared_ptr<const CloudRuntime> runtime, CloudSession session, std::string name,
                   std::string payload, CloudCallOptions options,
                   CloudResult<std::string>& out) -> asio::awaitable<CloudResult<void>> {
        out = co_await invoke_unless_cancelled(std::move(runtime), std::move(session), std::move(name),
                                           std::move(payload), std::move(options));
        // The error is returned as well as stored, so that run_in_tenant_scope sees a failed call
        // as a failed operation.
        if (!out) co_return std::unexpected(out.error());
        co_return CloudResult<void>{};
    };
    auto operation = body(call.runtime, std::move(*session), std::move(*name), std::move(*call.payload),
                          std::move(*call.options), result);
    auto scoped = co_await run_in_tenant_scope(call.subscription, std::move(operation));
    // A tenant change can cut in at any point, also after the request was sent, so nobody can say
    // whether the function ran: "unknown". Other errors are handed to with_outcome with "notRun".
    if (!scoped) co_return std::unexpected(with_outcome(scoped.error(), scoped.error() == tenant_changed_error()
                                                                             ? "unknown"
                                                                             : "notRun"));
    co_return result;
}

// A call as the runtime's work (see promise_of); one the stop cut short may
// have sent its request.
asio::awaitable<CloudResult<std::string>> call_as_work(const WorkTicket& ticket, std::shared_ptr<AbortSignal> stop,
                                                       asio::awaitable<CloudResult<std::string>> operation) {
    // An asio awaitable does no work until it is awaited, so returning here means `operation`
    // never began. The error goes out without an outcome and settle_call then passes it on with
    // "notRun".
    if (!ticket.held() || stop->fired()) co_return std::unexpected(host_stopping_error());
    auto result = co_await unless_host_stops(std::move(stop), std::move(operation));
    // Here the operation had been started when the stop came, unlike the refusal above, so the
    // same error gets the outcome "unknown".
    if (!result && result.error() == host_stopping_error())
        co_return std::unexpected(with_outcome(result.error(), "unknown"));
    co_return result;
}

// Both parameters are by value on purpose: the ticket is held until the promise has been settled,
// and `call` keeps alive the object that run_cloud_invoke works on by reference.
asio::awaitable<void> settle_invoke(WorkTicket ticket, std::shared_ptr<InvokeCall> call) {
    auto result = co_await call_as_work(ticket, call->runtime->state().work_stop, run_cloud_invoke(*call));
    // The wait may have outlasted the script context. This is tested after the await and before
    // any script value is made; with no context left there is nobody to settle the promise for.
    if (!vesk::Context::from(call->capability.promise.js_context())) co_return;
    settle_call(call->context, call->capability, result);
}

// Only two failures throw straight from the call: a name that cannot be converted to a string and
// a promise that cannot be made. Bad options, a bad payload and every later error reject the
// promise instead.
vesk::Result<vesk::Value> cloud_invoke(const std::shared_ptr<const CloudRuntime>& runtime, const vesk::CallInfo& info) {
    auto name_value = info.arg(0).to_string();
    if (!name_value) return std::unexpected(std::move(name_value.error()));
    auto capability = info.context.new_promise();
    if (!capability) return std::unexpected(std::move(capability.error()));
    // Copied out before the capability is moved into the call, since the promise is also this
    // function's return value.
    vesk::Value promise = capability->promise;
    // A braced list is evaluated from left to right, so the getters of the options (argument 2)
    // run before the payload (argument 1) is serialized. Reordering the fields of InvokeCall would
    // change that order, which scripts can observe.
    auto call = std::make_shared<InvokeCall>(InvokeCall{runtime, tenant_scope_subscribe(runtime),
                                                        std::move(*capability), info.context,
                                                        std::move(*name_value),
                                                        parse_cloud_call_options(info.context, *runtime, info.arg(2)),
                                                        cloud_payload_to_json(info.arg(1))});
    // The ticket is taken now, on the script's call, and not when the coroutine first runs, so the
    // call counts as the runtime's work from the moment it is spawned.
    asio::co_spawn(info.context.runtime().io(), settle_invoke(WorkTicket::begin(runtime), std::move(call)), asio::detached);
    return promise;
}

// Hands the upload's progress to `onProgress` one event at a time, in order,
// waiting for a returned promise before the next; lives on the context's
// thread. Closing it runs `done` once every queued event was delivered.
class ProgressForwarder : public std::enable_shared_from_this<ProgressForwarder> {
public:
    ProgressForwarder(vesk::Context context, vesk::Value function)
        : context_(std::move(context)), function_(std::move(function)) {}

    // An event that comes after close() is dropped, so late reports cannot hold back the promise.
    // Before that, each one is queued and delivered at once if no earlier callback is pending.
    void push(std::uint64_t sent, std::optional<std::uint64_t> total) {
        if (closed_) return;
        queue_.emplace_back(sent, total);
        pump();
    }
    // With nothing queued and no callback pending, `done` runs inside this call; otherwise the
    // pump that delivers the last event runs it.
    void close(std::move_only_function<void()> done) {
        closed_ = true;
        done_ = std::move(done);
        pump();
    }

private:
    // Entered from push, from close and from the settling of a returned promise. Say the callback
    // returns a promise for event 1: busy_ is set and the loop left, the push of event 2 only
    // queues it, and once the promise settles the pump runs again and delivers event 2. If close()
    // came meanwhile, `done` follows after event 2.
    void pump() {
        while (!busy_ && !queue_.empty()) {
            const auto [sent, total] = queue_.front();
            // The event is copied out and popped before the script runs, so a callback that throws
            // does not get the same event again.
            queue_.pop_front();
            auto event = context_.new_object();
            // A total that is not known is given as undefined, with the key still present. Counts
            // become doubles, exact up to 2^53 bytes. An event whose object cannot be filled is
            // skipped and the next one is tried.
            if (!event.set("uploadedBytes", context_.number(static_cast<double>(sent))) ||
                !event.set("totalBytes", total ? context_.number(static_cast<double>(*total)) : context_.undefined()))
                continue;
            const vesk::Value args[] = {event};
            auto returned = function_.call(args);
            // A throwing callback costs a log line and nothing more: the loop goes on and the
            // upload's result is unaffected.
            if (!returned) {
                warn(returned.error());
                continue;
            }
            if (returned->is_promise()) {
                busy_ = true;
                // `self` keeps the forwarder alive until the callback's promise settles, even when
                // nothing else holds it any longer. busy_ must be cleared before pump() is called,
                // or the loop would not start again.
                context_.when_settled(*returned, [self = shared_from_this()](vesk::Result<vesk::Value> settled) {
                    if (!settled) self->warn(settled.error());
                    self->busy_ = false;
                    self->pump();
                });
                return;
            }
        }
        // `done` holds the UploadCall, which in turn holds this forwarder. Moving it into a local
        // breaks that cycle once it has run. The explicit nullptr is needed because a moved-from
        // function object may still test as set, and `done` must run only once.
        if (!busy_ && queue_.empty() && closed_ && done_) {
            auto done = std::move(done_);
            done_ = nullptr;
            done();
        }
    }
    static void warn(const vesk::Error& error) {
        orvane::log::warn("orvane_cloud_client::quennet", "[orvane-cloud] upload onProgress threw: {}",
                          vesk::to_string(error));
    }

    vesk::Context context_;
    vesk::Value function_;
    std::deque<std::pair<std::uint64_t, std::optional<std::uint64_t>>> queue_;
    // True while a promise returned by the callback is unsettled; no event is delivered in that
    // time.
    bool busy_ = false;
    bool closed_ = false;
    std::move_only_function<void()> done_;
};

// The counterpart of InvokeCall for an upload, owned by settle_upload in the same way.
struct UploadCall {
    std::shared_ptr<const CloudRuntime> runtime;
    TenantScopeSubscription subscription;
    vesk::PromiseCapability capability;
    vesk::Context context;
    std::string file_path;
    CloudResult<CloudCallOptions> options;
    CloudResult<std::string> payload;
    // Null when the script gave no `onProgress` or the call is already refused; settle_upload then
    // settles at once.
    std::shared_ptr<ProgressForwarder> progress;
};

// The same path as run_cloud_invoke, with the same use of `result`, but without a name check: the
// file path goes on to the upload as the script gave it. Path, payload and options are moved out
// of `call`, so this too runs once per call.
asio::awaitable<CloudResult<std::string>> run_cloud_upload(UploadCall& call) {
    if (!call.options) co_return std::unexpected(call.options.error());
    if (!call.payload) co_return std::unexpected(call.payload.error());
    // Tested before the session is built, so a call aborted by now leaves without further work and
    // with a certain "notRun".
    if (call.options->abort && call.options->abort->fired())
        co_return std::unexpected(cloud_call_cancelled_error("notRun"));
    auto session = session_for_call(call.context);
    if (!session) co_return std::unexpected(session.error());
    CloudResult<std::string> result = std::unexpected(tenant_changed_error());
    auto body = [](std::shared_ptr<const CloudRuntime> runtime, CloudSession session, std::string file_path,
                   std::string payload, CloudCallOptions options,
                   CloudResult<std::string>& out) -> asio::awaitable<CloudResult<void>> {
        out = co_await upload_unless_cancelled(std::move(runtime), std::move(session), std::move(file_path),
                                               std::move(payload), std::move(options));
        if (!out) co_return std::unexpected(out.error());
        co_return CloudResult<void>{};
    };
    auto operation = body(call.runtime, std::move(*session), std::move(call.file_path), std::move(*call.payload),
                          std::move(*call.options), result);
    auto scoped = co_await run_in_tenant_scope(call.subscription, std::move(operation));
    if (!scoped)
        co_return std::unexpected(
            with_outcome(scoped.error(), scoped.error() == tenant_changed_error() ? "unknown" : "notRun"));
    co_return result;
}

asio::awaitable<void> settle_upload(WorkTicket ticket, std::shared_ptr<UploadCall> call) {
    auto result = co_await call_as_work(ticket, call->runtime->state().work_stop, run_cloud_upload(*call));
    if (!vesk::Context::from(call->capability.promise.js_context())) co_return;
    // Owns the call and the result because it may run after this coroutine has ended, when a
    // progress callback is still pending.
    auto settle = [call, result = std::move(result)]() mutable { settle_call(call->context, call->capability, result); };
    // The promise settles only after the last progress callback returned.
    if (call->progress) call->progress->close(std::move(settle));
    else settle();
}

vesk::Result<vesk::Value> cloud_upload(const std::shared_ptr<const CloudRuntime>& runtime, const vesk::CallInfo& info) {
    auto file_path = info.arg(0).to_string();
    if (!file_path) return std::unexpected(std::move(file_path.error()));
    auto capability = info.context.new_promise();
    if (!capability) return std::unexpected(std::move(capability.error()));
    vesk::Value promise = capability->promise;
    vesk::Value on_progress;
    // Parsed in a statement of its own since it also fills `on_progress`, which is needed below.
    // As with invoke, the options are read before the payload.
    auto options = parse_cloud_call_options(info.context, *runtime, info.arg(2), true, &on_progress);
    auto call = std::make_shared<UploadCall>(UploadCall{runtime, tenant_scope_subscribe(runtime), std::move(*capability),
                                                        info.context, std::move(*file_path), std::move(options),
                                                        cloud_payload_to_json(info.arg(1)), nullptr});
    // run_cloud_upload looks at the options first, so the script still gets the payload's own
    // error by this route.
    if (!call->payload) call->options = std::unexpected(call->payload.error());  // no forwarder for a refused call
    if (call->options && on_progress.is_function()) {
        call->progress = std::make_shared<ProgressForwarder>(info.context, on_progress);
        auto executor = info.context.runtime().io().get_executor();
        // The weak handle is locked inside the posted task, on the context's loop. The HTTP thread
        // thus never owns the forwarder and cannot be the one to destroy the script values in it.
        // Events whose forwarder is gone by then are dropped.
        std::weak_ptr<ProgressForwarder> weak = call->progress;
        // Called on the HTTP client's thread: only the weak handle crosses over.
        call->options->progress = [executor, weak](std::uint64_t sent, std::optional<std::uint64_t> total) {
            // Posting keeps the order of the reports, and the byte counts are copied, so the HTTP
            // client does not wait for the script.
            asio::post(executor, [weak, sent, total] {
                if (auto forwarder = weak.lock()) forwarder->push(sent, total);
            });
        };
    }
    asio::co_spawn(info.context.runtime().io(), settle_upload(WorkTicket::begin(runtime), std::move(call)), asio::detached);
    return promise;
}

// ---- Managed identities -----------------------------------------------------

}  // namespace

// The configured id is trimmed before the comparison: " home.app " matches a session with app id
// "home.app". A missing or blank id is reported as E_NOT_FOUND, apart from the E_PERMISSION_DENIED
// of a caller that is merely another mini-app. `trimmed` is a view into `home`, so both have to
// stay in this scope.
CloudResult<void> check_home_ovapp_caller(const CloudSession& session) {
    const auto home = session.adapter->home_ovapp_id();
    const std::string_view trimmed = home ? orvane::base::trim_white_space(*home) : std::string_view();
    if (trimmed.empty()) return std::unexpected(ApiError::make("E_NOT_FOUND", "Home ovapp is not configured."));
    if (trimmed != session.app_id)
        return std::unexpected(
            ApiError::make("E_PERMISSION_DENIED", "This auth operation is only available to the home ovapp."));
    return {};
}

namespace {

// Declared ahead because the calls form a circle: the methods attached here start
// activate_identity, which builds its result with identity_object_for_script, which attaches the
// methods again.
CloudResult<void> attach_identity_methods(const std::shared_ptr<const CloudRuntime>& runtime,
                                          const vesk::Context& context, const vesk::Value& object,
                                          const std::string& tenant_id);

// A promise settled on the context's loop with the value `make` builds there.
// Runs as the runtime's work: the host's stop ends it (the promise rejects
// "the host is stopping") and waits until it settled.
using MakeValue = std::function<CloudResult<vesk::Value>(const vesk::Context&)>;
// Work is split in two: `body` does the waiting and hands back a MakeValue, and that one touches
// script values only after the context was found to be still there. A body must therefore not
// build script values for its result itself but leave that to the function it returns.
vesk::Result<vesk::Value> promise_of(const std::shared_ptr<const CloudRuntime>& runtime, const vesk::Context& context,
                                     std::function<asio::awaitable<CloudResult<MakeValue>>()> body) {
    auto capability = context.new_promise();
    if (!capability) return std::unexpected(std::move(capability.error()));
    vesk::Value promise = capability->promise;
    // The lambda has no captures: `run` is destroyed when promise_of returns, while the coroutine
    // goes on, and captures would die with it. Parameters are copied into the coroutine's frame
    // and live as long as it does, `body` with its own captures included.
    auto run = [](WorkTicket ticket, std::shared_ptr<AbortSignal> stop, vesk::Context context,
                  vesk::PromiseCapability capability,
                  std::function<asio::awaitable<CloudResult<MakeValue>>()> body) -> asio::awaitable<void> {
        // Stands as the answer when the ticket is not held; `body` is then not even called.
        CloudResult<MakeValue> made = std::unexpected(host_stopping_error());
        if (ticket.held()) made = co_await unless_host_stops(std::move(stop), body());
        if (!vesk::Context::from(capability.promise.js_context())) co_return;
        CloudResult<vesk::Value> value = made ? (*made)(context) : CloudResult<vesk::Value>(std::unexpected(made.error()));
        if (!value) (void)capability.reject(to_script(value.error()));
        else (void)capability.resolve(*value);
    };
    asio::co_spawn(context.runtime().io(),
                   run(WorkTicket::begin(runtime), runtime->state().work_stop, context, std::move(*capability),
                       std::move(body)),
                   asio::detached);
    return promise;
}

// The snapshot of `tenant` as a script object (active), with its methods.
CloudResult<vesk::Value> identity_object_for_script(const std::shared_ptr<const CloudRuntime>& runtime,
                                                    const vesk::Context& context, const CloudSession& session,
                                                    const StoredTenant& tenant, bool attach) {
    // The snapshot is always marked active, so this suits only an identity that was just activated
    // or signed in. list_identities works out the flag for each entry and builds its own text.
    auto text = serialize_identity_snapshot(build_identity_snapshot(*runtime, session, tenant, true));
    if (!text)
        return std::unexpected(ApiError::make("E_INTERNAL", "serialize identity failed: " + text.error().message));
    auto value = context.parse_json(*text);
    if (!value) return std::unexpected(from_script(value.error()));
    if (!value->is_object()) return std::unexpected(ApiError::make("E_INTERNAL", "identity is not an object"));
    // The methods cannot be part of the JSON text, so they are added to the parsed object.
    if (attach)
        if (auto done = attach_identity_methods(runtime, context, *value, tenant.id); !done)
            return std::unexpected(done.error());
    return *value;
}

// The caller's session and its scope's stored identities, for the home
// mini-app only.
struct IdentityContext {
    CloudSession session;
    AuthStoreData data;
};
// The home check comes last, so a failing session or store is reported ahead of a refused caller.
// The stored identities are returned only after it passed.
asio::awaitable<CloudResult<IdentityContext>> load_identity_context(std::shared_ptr<const CloudRuntime> runtime,
                                                                    vesk::Context context) {
    auto session = session_for_call(context);
    if (!session) co_return std::unexpected(session.error());
    auto data = co_await load_store_off_runtime(runtime, *session);
    if (!data) co_return std::unexpected(std::move(data.error()));
    if (auto home = check_home_ovapp_caller(*session); !home) co_return std::unexpected(home.error());
    co_return IdentityContext{std::move(*session), std::move(*data)};
}

// The session check of the now active identity, dropped when the tenant scope
// changes first.
asio::awaitable<CloudResult<StoredTenant>> ensure_session_in_tenant_scope(std::shared_ptr<const CloudRuntime> runtime,
                                                                          CloudSession session) {
    // Subscribed here, after the caller has applied its own change, and marked as seen, so that
    // the switch just made is not the one that drops this check; a later switch is.
    auto subscription = tenant_scope_subscribe(runtime);
    mark_seen(subscription);
    std::optional<StoredTenant> record;
    auto check = [](std::shared_ptr<const CloudRuntime> runtime, CloudSession session,
                    std::optional<StoredTenant>& out) -> asio::awaitable<CloudResult<void>> {
        auto tenant = co_await ensure_session(std::move(runtime), std::move(session));
        if (!tenant) co_return std::unexpected(std::move(tenant.error()));
        out = std::move(*tenant);
        co_return CloudResult<void>{};
    };
    auto checked = co_await run_in_tenant_scope(subscription, check(runtime, std::move(session), record));
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    // `check` fills the record before it reports success, so it is set whenever this line is
    // reached.
    co_return std::move(*record);
}

// What the store holds now: not behind the identity lock, which a sign-in
// holds while it waits for the user or the service (minutes).
asio::awaitable<CloudResult<MakeValue>> list_identities(std::shared_ptr<const CloudRuntime> runtime,
                                                        vesk::Context context) {
    auto loaded = co_await load_identity_context(runtime, context);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    const CloudSession* session = &loaded->session;
    const AuthStoreData* data = &loaded->data;
    std::string text = "[";
    for (const auto& tenant : data->tenants) {
        // With no active tenant in the store, every entry is marked inactive.
        const bool active = data->active_tenant_id && *data->active_tenant_id == tenant.id;
        auto one = serialize_identity_snapshot(build_identity_snapshot(*runtime, *session, tenant, active));
        if (!one)
            co_return std::unexpected(
                ApiError::make("E_INTERNAL", "serialize identity list failed: " + one.error().message));
        // The text is longer than the opening "[" only once an entry has been written, so the
        // comma goes between entries and not before the first. An empty store gives "[]".
        if (text.size() > 1) text += ",";
        text += *one;
    }
    text += "]";
    std::vector<std::string> ids;
    // Collected in the order of the array's entries, so that ids[i] belongs to element i when the
    // methods are attached below. An entry skipped in one loop but not in the other would tie
    // methods to the wrong identity.
    for (const auto& tenant : data->tenants) ids.push_back(tenant.id);
    // Text and ids are moved into the function because `loaded`, which they came from, is gone
    // when the coroutine ends.
    co_return MakeValue([runtime, text = std::move(text), ids = std::move(ids)](
                            const vesk::Context& context) -> CloudResult<vesk::Value> {
        auto list = context.parse_json(text);
        if (!list) return std::unexpected(from_script(list.error()));
        if (!list->is_array())
            return std::unexpected(ApiError::make("E_INTERNAL", "identity list did not deserialize to an array object"));
        for (std::size_t i = 0; i < ids.size(); ++i) {
            auto element = list->get(static_cast<std::uint32_t>(i));
            if (!element) return std::unexpected(from_script(element.error()));
            if (auto done = attach_identity_methods(runtime, context, *element, ids[i]); !done)
                return std::unexpected(done.error());
        }
        return *list;
    });
}

asio::awaitable<CloudResult<MakeValue>> activate_identity(std::shared_ptr<const CloudRuntime> runtime,
                                                          vesk::Context context, std::string captured) {
    const std::string id(orvane::base::trim_white_space(captured));
    if (id.empty())
        co_return std::unexpected(
            ApiError::make("E_INVALID_ARG", "managedIdentity.activate requires a non-empty tenant id"));
    // Taken only once the id is known to be non-blank, and held to the end of the coroutine, the
    // session check included, so that other identity changes wait. When the lock is not owned
    // after the wait, the host is stopping.
    auto held = co_await identity_lock(*runtime).acquire();
    if (!held.owns()) co_return std::unexpected(host_stopping_error());
    auto loaded = co_await load_identity_context(runtime, context);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    const CloudSession* session = &loaded->session;
    const AuthStoreData* data = &loaded->data;
    const auto not_found = ApiError::make("E_NOT_FOUND", "Identity '" + id + "' not found");
    const auto known = [&id](const AuthStoreData& d) {
        return std::ranges::any_of(d.tenants, [&id](const StoredTenant& t) { return t.id == id; });
    };
    // An unknown id is refused here before the auth state is locked for a change.
    if (!known(*data)) co_return std::unexpected(not_found);
    auto edit = co_await load_auth_state_locked(runtime, *session);
    if (!edit) co_return std::unexpected(std::move(edit.error()));
    forget_tenant_marker(*runtime, *session, id);  // the session check asks the service again
    // The identity is active already and no switch is under way, so the store stays as it is. The
    // guard is let go here because the other branch gives it up by moving `edit` away; kept, it
    // would be held across the session check below.
    if (edit->data.active_tenant_id == std::optional<std::string>(id) && !tenant_scope_is_switching(*runtime)) {
        edit->session_guard.reset();  // nothing to write
    } else {
        // The first look at the store was made before its state was locked, so the identity may
        // have been removed in between. Without this second test an id that no longer exists could
        // be written as the active one.
        if (!known(edit->data)) co_return std::unexpected(not_found);
        edit->data.active_tenant_id = id;
        auto committed = co_await apply_auth_change(runtime, *session, std::move(*edit));
        if (!committed) co_return std::unexpected(std::move(committed.error()));
    }
    auto record = co_await ensure_session_in_tenant_scope(runtime, *session);
    if (!record) co_return std::unexpected(std::move(record.error()));
    // The session is copied since `session` points into `loaded`, which ends with this coroutine,
    // while the function runs after it.
    co_return MakeValue([runtime, session = *session, record = std::move(*record)](
                            const vesk::Context& context) -> CloudResult<vesk::Value> {
        return identity_object_for_script(runtime, context, session, record, true);
    });
}

// Signs one identity out: its token revoked at the service when it can be
// (best effort), the identity removed with its display and assets, and the
// first remaining identity made active and checked.
asio::awaitable<CloudResult<MakeValue>> logout_identity(std::shared_ptr<const CloudRuntime> runtime,
                                                        vesk::Context context, std::string id) {
    auto held = co_await identity_lock(*runtime).acquire();
    if (!held.owns()) co_return std::unexpected(host_stopping_error());
    auto loaded = co_await load_identity_context(runtime, context);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    const CloudSession* session = &loaded->session;
    const AuthStoreData* data = &loaded->data;
    // Only signing out the active identity clears the active tenant, and that comes before the
    // store is locked for the edit. Signing out any other identity leaves the running scope alone
    // at this step.
    if (data->active_tenant_id == std::optional<std::string>(id))
        if (auto begun = clear_active_tenant(*runtime, *session); !begun) co_return std::unexpected(begun.error());
    auto edit = co_await load_auth_state_locked(runtime, *session);
    if (!edit) co_return std::unexpected(std::move(edit.error()));
    // The cached discovery, else one attempt: never a retry while the locks are held.
    auto discovery = cached_discovery(*runtime, session->scope_key);
    // A failed fetch is ignored: discovery stays empty, the endpoint below is then blank and only
    // the revocation is left out.
    if (!discovery)
        if (auto fetched = co_await fetch_discovery(*session)) discovery = std::move(*fetched);
    const auto found = std::ranges::find_if(edit->data.tenants, [&id](const StoredTenant& t) { return t.id == id; });
    if (found == edit->data.tenants.end())
        co_return std::unexpected(ApiError::make("E_NOT_FOUND", "Identity '" + id + "' not found"));
    // A copy, because remove_tenant changes the list that `found` points into.
    const StoredTenant tenant = *found;
    const auto endpoint = discovery && discovery->revocation_endpoint
                              ? std::string(orvane::base::trim_white_space(*discovery->revocation_endpoint))
                              : std::string();
    const std::string refresh(tenant.refresh_token ? orvane::base::trim_white_space(*tenant.refresh_token) : "");
    const std::string access(orvane::base::trim_white_space(tenant.access_token));
    const std::string client(orvane::base::trim_white_space(tenant.client_id));
    // The refresh token is preferred and the access token used only when there is none or it is
    // blank; the hint sent with it follows the same test. `token` is a reference to one of the two
    // strings above.
    const std::string& token = refresh.empty() ? access : refresh;
    // Each part has to be present, and the endpoint has to pass bearer_endpoint_allowed before a
    // token is sent to it. If one condition fails, the request is skipped and the local sign-out
    // still takes place.
    if (!endpoint.empty() && !token.empty() && !client.empty() && bearer_endpoint_allowed(endpoint)) {
        OAuthForm form{endpoint,
                       {{"token", token},
                        {"token_type_hint", refresh.empty() ? "access_token" : "refresh_token"},
                        {"client_id", client}},
                       std::nullopt,
                       std::chrono::milliseconds(0)};
        (void)co_await post_oauth_form(std::move(form));  // best effort: the sign-out goes on
    }
    remove_tenant(edit->data, id);
    remove_identity_display(*runtime, *session, id);
    forget_tenant_marker(*runtime, *session, id);
    // Both flags are worked out before `edit` is moved into apply_auth_change. If another identity
    // than the active one is signed out, the active id stays the same and no session check is
    // made. With no identity left there is nothing to check.
    const bool active_changed = edit->data.active_tenant_id != edit->previous_active_tenant_id;
    const bool remain = !edit->data.tenants.empty();
    auto committed = co_await apply_auth_change(runtime, *session, std::move(*edit));
    if (!committed) co_return std::unexpected(std::move(committed.error()));
    if (active_changed && remain) {
        auto checked = co_await ensure_session_in_tenant_scope(runtime, *session);
        if (!checked) co_return std::unexpected(std::move(checked.error()));
    }
    co_return MakeValue([](const vesk::Context& context) -> CloudResult<vesk::Value> { return context.undefined(); });
}

// ---- Sign-in -----------------------------------------------------------------

// A login option of the wrong type: TypeError E_INVALID_ARG "Failed to convert
// field '{field}': {converter's message}".
vesk::Error conversion_error(std::string_view field, std::string_view detail) {
    auto error = vesk::host_error("E_INVALID_ARG", std::string("Failed to convert field '") + std::string(field) +
                                                       "': " + std::string(detail));
    error.name = "TypeError";
    return error;
}

// Gives the converter's message in one of three forms. A getter that throws new Error("x") gives
// "x", one that throws 5 gives "JavaScript threw a value", and an error not thrown by script gives
// its code and message. A thrown object whose `message` cannot be read or is no string gets the
// second form.
std::string thrown_text(const vesk::Error& error) {
    if (error.kind == vesk::ErrorKind::Thrown && error.thrown.is_object())
        if (auto message = error.thrown.get("message"); message && message->is_string()) return *message->as_string();
    if (error.kind == vesk::ErrorKind::Thrown) return "JavaScript threw a value";
    return error.code + ": " + error.message;
}

// Used by auth_login to throw on a wrong type before a promise exists. bridge_abort_signal makes
// the same test again later, when it attaches the listener inside the task.
bool is_abort_signal(const vesk::Context& context, const vesk::Value& value) {
    auto check = context.eval("(v) => typeof AbortSignal === 'function' && v instanceof AbortSignal");
    if (!check || !check->is_function()) return false;
    const vesk::Value args[] = {value};
    auto answer = check->call(args);
    return answer && answer->as_bool() == std::optional<bool>(true);
}

// The sign-in callbacks of a script login: events to `on_status` (none
// without a function), "retrying" with its outcome ignored, the session
// resolved again from the context.
SignInCallbacks script_callbacks(const vesk::Context& context, vesk::Value on_status) {
    // Without a function `status` stays unset, while `on_retry` is set in either case, with an
    // empty body if need be.
    SignInCallbacks callbacks;
    if (on_status.is_function()) {
        callbacks.status = [context, on_status](std::string_view phase, std::uint64_t attempt) {
            return emit_auth_status(context, on_status, phase, attempt);
        };
        callbacks.on_retry = [context, on_status](std::uint64_t count) {
            (void)emit_auth_status(context, on_status, "retrying", count);
        };
    } else {
        callbacks.on_retry = [](std::uint64_t) {};
    }
    // Each resolution goes through session_for_call again, so a context whose tenant has changed
    // in the meantime is refused in the middle of a sign-in too.
    callbacks.resolve_session = [context] { return session_for_call(context); };
    return callbacks;
}

// The session is resolved anew when the promise settles. The object comes without `activate` and
// `logout`; the entries of the list and the result of activate have them.
MakeValue signed_in_identity(std::shared_ptr<const CloudRuntime> runtime, StoredTenant tenant) {
    return [runtime, tenant = std::move(tenant)](const vesk::Context& context) -> CloudResult<vesk::Value> {
        auto session = session_for_call(context);
        if (!session) return std::unexpected(session.error());
        return identity_object_for_script(runtime, context, *session, tenant, false);
    };
}

asio::awaitable<CloudResult<MakeValue>> login_identity(std::shared_ptr<const CloudRuntime> runtime,
                                                       vesk::Context context, vesk::Value on_status,
                                                       vesk::Value signal) {
    // Bridged inside the task, so a failure at this point rejects the promise, unlike the type
    // checks in auth_login, which throw.
    auto abort = make_login_abort(context, signal);
    if (!abort) co_return std::unexpected(std::move(abort.error()));
    auto tenant = co_await run_login(runtime, script_callbacks(context, std::move(on_status)), std::move(*abort));
    if (!tenant) co_return std::unexpected(std::move(tenant.error()));
    co_return signed_in_identity(std::move(runtime), std::move(*tenant));
}

// Wrong options throw a TypeError from the call itself and no promise is made. A null field counts
// as not given, but options that are given must be an object.
vesk::Result<vesk::Value> auth_login(const std::shared_ptr<const CloudRuntime>& runtime, const vesk::CallInfo& info) {
    const vesk::Value& options = info.arg(0);
    vesk::Value on_status;
    vesk::Value signal;
    if (!options.is_undefined()) {
        if (!options.is_object()) {
            auto error = vesk::host_error("E_TYPE", "Not JS Object");
            error.name = "TypeError";
            return std::unexpected(std::move(error));
        }
        auto given = options.get("onAuthStatus");
        // The message names the field on_auth_status, although the script's key is onAuthStatus.
        if (!given) return std::unexpected(conversion_error("on_auth_status", thrown_text(given.error())));
        if (!given->is_nullish()) {
            if (!given->is_function())
                return std::unexpected(conversion_error("on_auth_status", "E_NOT_FUNCTION: Not JS Function"));
            on_status = *given;
        }
        auto taken = options.get("signal");
        if (!taken) return std::unexpected(conversion_error("signal", thrown_text(taken.error())));
        if (!taken->is_nullish()) {
            if (!is_abort_signal(info.context, *taken))
                return std::unexpected(conversion_error("signal", "E_NOT_ABORT_SIGNAL: Not AbortSignal"));
            signal = *taken;
        }
    }
    vesk::Context context = info.context;
    // Everything is captured by value: the body runs on the loop after this call has returned,
    // when `info` and the reference `options` into it can no longer be used.
    return promise_of(runtime, context, [runtime, context, on_status, signal] {
        return login_identity(runtime, context, on_status, signal);
    });
}

// ov.auth.add(): a further identity signed in through the authorization
// surface, by the home mini-app only.
asio::awaitable<CloudResult<MakeValue>> add_identity(std::shared_ptr<const CloudRuntime> runtime,
                                                     vesk::Context context, bool options_given) {
    // Held during the whole sign-in, also while it waits for the user, so activate, logout and a
    // second add wait behind it.
    auto held = co_await identity_lock(*runtime).acquire();
    if (!held.owns()) co_return std::unexpected(host_stopping_error());
    auto session = session_for_call(context);
    if (!session) co_return std::unexpected(std::move(session.error()));
    if (auto home = check_home_ovapp_caller(*session); !home) co_return std::unexpected(home.error());
    auto discovery = co_await resolve_discovery(runtime, *session);
    if (!discovery) co_return std::unexpected(std::move(discovery.error()));
    // Refused only after the home check and the discovery, so a caller other than the home
    // mini-app gets the permission error even if it passed options.
    if (options_given) co_return std::unexpected(invalid("ov.auth.add() does not accept options."));
    if (!non_blank_text(discovery->authorization_endpoint))
        co_return std::unexpected(ApiError::make(
            "E_NOT_SUPPORTED",
            "ov.auth.add() requires an interactive authorization UI and is not available for device-bound apps."));
    SignInCallbacks callbacks;
    callbacks.on_retry = [](std::uint64_t) {};
    callbacks.resolve_session = [context] { return session_for_call(context); };
    // The null argument means no abort signal, and `status` is left unset: unlike login, this one
    // reports no phases to the script.
    auto tenant = co_await sign_in(runtime, *session, std::move(*discovery), std::move(callbacks), nullptr);
    if (!tenant) co_return std::unexpected(std::move(tenant.error()));
    co_return signed_in_identity(std::move(runtime), std::move(*tenant));
}

// ov.device.getFingerprint(): this installation's fingerprint for the host's
// cloud deployment, thrown as the error when it cannot be had.
vesk::Result<vesk::Value> device_get_fingerprint(const vesk::CallInfo& info) {
    // Built directly and not through session_for_call, so the fingerprint can still be had in a
    // context whose tenant has changed. The answer is returned at once, without a promise.
    auto provider = cloud_host_for_context(info.context);
    if (!provider) return std::unexpected(to_script(provider.error()));
    auto session = (*provider)->build_cloud_session(info.context);
    if (!session) return std::unexpected(to_script(session.error()));
    auto fingerprint = session->adapter->device_fingerprint();
    if (!fingerprint) return std::unexpected(to_script(fingerprint.error()));
    return info.context.string(*fingerprint);
}

// The tenant id is captured by copy, so the methods act on the identity they were made for, even
// if the script edits the object or calls them detached from it. Each call uses the context it
// comes from.
CloudResult<void> attach_identity_methods(const std::shared_ptr<const CloudRuntime>& runtime,
                                          const vesk::Context& context, const vesk::Value& object,
                                          const std::string& tenant_id) {
    auto activate = context.new_function("activate", 0, [runtime, tenant_id](const vesk::CallInfo& info) {
        vesk::Context context = info.context;
        return promise_of(runtime, context, [runtime, context, tenant_id] { return activate_identity(runtime, context, tenant_id); });
    });
    if (auto set = object.set("activate", std::move(activate)); !set) return std::unexpected(from_script(set.error()));
    auto logout = context.new_function("logout", 0, [runtime, tenant_id](const vesk::CallInfo& info) {
        vesk::Context context = info.context;
        return promise_of(runtime, context, [runtime, context, tenant_id] { return logout_identity(runtime, context, tenant_id); });
    });
    if (auto set = object.set("logout", std::move(logout)); !set) return std::unexpected(from_script(set.error()));
    return {};
}

}  // namespace

vesk::Result<void> install_cloud_script_api(const vesk::Context& context, std::shared_ptr<const CloudRuntime> runtime) {
    // What the context started under; a closing context takes nothing.
    if (!context.store().closed())
        context.store().insert(std::make_shared<TenantScopeSubscription>(tenant_scope_subscribe(runtime)));
    // A namespace that is not an object yet is made anew.
    const auto namespace_of = [&context](const vesk::Value& parent, std::string_view key) -> vesk::Result<vesk::Value> {
        // A getter that throws is treated like a missing namespace: the error is dropped and a new
        // object is set in its place.
        auto found = parent.get(key);
        if (found && found->is_object()) return std::move(*found);
        auto made = context.new_object();
        if (auto set = parent.set(key, made); !set) return std::unexpected(std::move(set.error()));
        return made;
    };
    // `ov` and `device` are reused if they exist, so members put there by others survive. `cloud`
    // and `auth` are always new objects and replace earlier ones. Both are filled before they are
    // set on `ov`, so a failure while filling one does not leave it there half made.
    auto ov = namespace_of(context.global(), "ov");
    if (!ov) return std::unexpected(std::move(ov.error()));
    auto device = namespace_of(*ov, "device");
    if (!device) return std::unexpected(std::move(device.error()));
    auto cloud = context.new_object();
    auto fingerprint = context.new_function("getFingerprint", 0, device_get_fingerprint);
    if (auto done = device->set("getFingerprint", std::move(fingerprint)); !done) return done;
    auto invoke = context.new_function("invoke", 1, [runtime](const vesk::CallInfo& info) {
        return cloud_invoke(runtime, info);
    });
    if (auto done = cloud.set("invoke", std::move(invoke)); !done) return done;
    auto upload = context.new_function("upload", 1, [runtime](const vesk::CallInfo& info) {
        return cloud_upload(runtime, info);
    });
    if (auto done = cloud.set("upload", std::move(upload)); !done) return done;
    if (auto done = ov->set("cloud", std::move(cloud)); !done) return done;
    auto auth = context.new_object();
    auto login = context.new_function("login", 0, [runtime](const vesk::CallInfo& info) {
        return auth_login(runtime, info);
    });
    if (auto done = auth.set("login", std::move(login)); !done) return done;
    auto add = context.new_function("add", 0, [runtime](const vesk::CallInfo& info) {
        vesk::Context context = info.context;
        // Read now, since `info` is not available when the body runs; add_identity needs only the
        // yes or no.
        const bool given = !info.arg(0).is_nullish();
        return promise_of(runtime, context, [runtime, context, given] { return add_identity(runtime, context, given); });
    });
    if (auto done = auth.set("add", std::move(add)); !done) return done;
    auto list = context.new_function("list", 0, [runtime](const vesk::CallInfo& info) {
        vesk::Context context = info.context;
        return promise_of(runtime, context, [runtime, context] { return list_identities(runtime, context); });
    });
    if (auto done = auth.set("list", std::move(list)); !done) return done;
    return ov->set("auth", std::move(auth));
}

}  // namespace ostrel::cloud
