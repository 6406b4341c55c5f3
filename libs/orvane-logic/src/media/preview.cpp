/*
 * Shows images and videos in the platform's preview and gives the script a controller with the
 * current item, an onChange function and the promises `presented` and `completed`. The call reads
 * its whole argument, subscribes to three message ids, asks the platform to present, and then
 * starts three coroutines. One turns change messages into listener calls, one settles `presented`,
 * and one settles `completed` on the end report or an abort. That last one also cleans up: it
 * takes the listener off the abort signal, sends the end note `presented` may be waiting for, and
 * drops the remaining subscriptions.
 */
#include "media/preview.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <vesk/async.h>

#include "calling_app.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/messaging/async_receive.h"
#include "orvane/messaging/messaging_registry.h"
#include "orvane/ovapp/core/ovapp.h"
#include "records/input_records.h"

namespace orvane::logic::media {
namespace preview_steps {
namespace {

namespace msg = messaging;
constexpr std::string_view kLogTarget = "orvane_logic::media::preview";

std::unexpected<ApiError> invalid(std::string_view detail) { return std::unexpected(js_error_invalid_arg(detail)); }

std::unexpected<ApiError> field_type_error(std::string_view label, std::string_view kind) {
    return invalid(fmt::format("previewMedia {} must be {}", label, kind));
}

// A property as scripts see it: missing, undefined and null are absent.
std::expected<std::optional<vesk::Value>, ApiError> property(const vesk::Value& object, std::string_view name) {
    // The result has two layers: the outer one carries a failed read, the inner one says whether
    // the property is there. Callers must test them in that order.
    auto value = object.get(name);
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->is_nullish()) return std::nullopt;
    return std::optional<vesk::Value>(std::move(*value));
}

// Builds the name used in messages: "sources[2]" and "path" give "sources[2].path", and an empty
// element gives just "path".
std::string label_of(std::string_view element, std::string_view name) {
    return element.empty() ? std::string(name) : fmt::format("{}.{}", element, name);
}

// The property when present and of the script type `is_kind` tests, else the
// type error naming `kind`.
std::expected<std::optional<vesk::Value>, ApiError> typed_property(const vesk::Value& object, std::string_view element,
                                                                   std::string_view name,
                                                                   bool (vesk::Value::*is_kind)() const noexcept,
                                                                   std::string_view kind) {
    auto value = property(object, name);
    // Returns a failed read and an absent property alike as they are, so the type test below only
    // sees a value that exists.
    if (!value || !*value) return value;
    if (!((**value).*is_kind)()) return field_type_error(label_of(element, name), kind);
    return value;
}

std::expected<std::optional<std::string>, ApiError> optional_text(const vesk::Value& object, std::string_view element,
                                                                  std::string_view name) {
    // The type is tested before to_string, so {path: 5} is an error and is not turned into the
    // text "5".
    auto value = typed_property(object, element, name, &vesk::Value::is_string, "a string");
    if (!value) return std::unexpected(std::move(value.error()));
    if (!*value) return std::nullopt;
    auto text = (*value)->to_string();
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional<std::string>(std::move(*text));
}

std::expected<std::optional<double>, ApiError> optional_number(const vesk::Value& object, std::string_view element,
                                                               std::string_view name) {
    auto value = typed_property(object, element, name, &vesk::Value::is_number, "a number");
    if (!value) return std::unexpected(std::move(value.error()));
    return *value ? (*value)->as_number() : std::nullopt;
}

std::expected<std::optional<bool>, ApiError> optional_boolean(const vesk::Value& object, std::string_view element,
                                                              std::string_view name) {
    auto value = typed_property(object, element, name, &vesk::Value::is_bool, "a boolean");
    if (!value) return std::unexpected(std::move(value.error()));
    return *value ? (*value)->as_bool() : std::nullopt;
}

// Accepts whole numbers from 0 to 65535: 90 passes, while 90.5, -90, 65536 and NaN all get the
// same "must be an integer" message. Which angles make sense is not tested here.
std::expected<std::optional<std::uint16_t>, ApiError> optional_rotate(const vesk::Value& object,
                                                                      std::string_view element) {
    auto value = property(object, "rotate");
    if (!value) return std::unexpected(std::move(value.error()));
    if (!*value) return std::nullopt;
    const auto v = (*value)->is_number() ? (*value)->as_number() : std::nullopt;
    // The range has to be tested before the cast, because converting a double that does not fit
    // into the integer type is undefined in C++.
    if (!v || !std::isfinite(*v) || std::trunc(*v) != *v || *v < 0 || *v > 65535)
        return field_type_error(label_of(element, "rotate"), "an integer");
    return std::optional<std::uint16_t>(static_cast<std::uint16_t>(*v));
}

// path, type, rotate, objectFit, durationMs in that order.
std::expected<records::PreviewItemInput, ApiError> read_item(const vesk::Value& object, std::string_view element) {
    // The order of the reads decides which error the script sees when several fields are wrong.
    // Absent fields stay empty and are passed on to validate_preview_item in that state.
    records::PreviewItemInput input;
    auto path = optional_text(object, element, "path");
    if (!path) return std::unexpected(std::move(path.error()));
    input.path = std::move(*path);
    auto type = optional_text(object, element, "type");
    if (!type) return std::unexpected(std::move(type.error()));
    input.type = std::move(*type);
    auto rotate = optional_rotate(object, element);
    if (!rotate) return std::unexpected(std::move(rotate.error()));
    input.rotate = *rotate;
    auto fit = optional_text(object, element, "objectFit");
    if (!fit) return std::unexpected(std::move(fit.error()));
    input.object_fit = std::move(*fit);
    auto duration = optional_number(object, element, "durationMs");
    if (!duration) return std::unexpected(std::move(duration.error()));
    input.duration_ms = *duration;
    return input;
}

std::optional<std::string> object_fit_name(std::optional<records::PreviewObjectFit> fit) {
    if (!fit) return std::nullopt;
    switch (*fit) {
    case records::PreviewObjectFit::Cover: return "cover";
    case records::PreviewObjectFit::Contain: return "contain";
    case records::PreviewObjectFit::Fill: return "fill";
    case records::PreviewObjectFit::Fit: return "fit";
    }
    // Reached only by a value outside the named enumerators; it is then treated as no fit at all.
    return std::nullopt;
}

// Limits first and casts second, since an oversized cast is undefined: 3e9 gives 2147483647. NaN
// would fail both comparisons and reach the cast, so the caller must rule it out, as
// read_preview_request does with isfinite.
std::int32_t saturated_int32(double v) {
    if (v <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (v >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

// ---- controller pieces -------------------------------------------------------

using Sources = std::shared_ptr<const std::vector<PreviewSource>>;

vesk::Value build_source(const vesk::Context& context, std::size_t index, const std::vector<PreviewSource>& sources) {
    auto object = context.new_object();
    // An index past the end gives an empty object instead of a read beyond the vector.
    if (index >= sources.size()) return object;
    (void)object.set("path", context.string(sources[index].path));
    (void)object.set("type", context.string(sources[index].video ? "video" : "image"));
    return object;
}

// Makes a new object on each call, so a script that kept an earlier `current` does not see it
// change.
vesk::Value build_current(const vesk::Context& context, std::size_t index, const std::vector<PreviewSource>& sources) {
    auto object = context.new_object();
    (void)object.set("index", context.number(double(index)));
    (void)object.set("source", build_source(context, index, sources));
    return object;
}

// Without a reason this is {status: "presented"}; with "canceled" it is {status: "notPresented",
// reason: "canceled"}.
vesk::Value presented_result(const vesk::Context& context, std::optional<std::string_view> reason) {
    auto object = context.new_object();
    (void)object.set("status", context.string(reason ? "notPresented" : "presented"));
    if (reason) (void)object.set("reason", context.string(*reason));
    return object;
}

ApiError abort_error() {
    auto error = vesk::host_error("E_ABORT", "previewMedia aborted");
    // "AbortError" is the standard DOM name for this, which scripts compare with to tell a cancel
    // from a failure.
    error.name = "AbortError";
    return error;
}

// The onChange listeners. The pump holds the list; onChange and the
// functions it hands out only look at it, so a listener that refers to its
// controller does not keep the list alive once the preview has ended.
struct ChangeListeners {
    // Removing a listener empties its slot but does not erase it, because each remover remembers
    // its index. With three listeners, removing the second must leave the third at index 2.
    std::vector<std::optional<vesk::Value>> slots;
};

// Each registration gets its own slot, so a function added twice is called twice and needs both
// removers. Once the list is gone, onChange still accepts a function and returns a remover that
// does nothing.
vesk::Value new_on_change(const vesk::Context& context, std::weak_ptr<ChangeListeners> weak) {
    return context.new_function("onChange", 1, [weak](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        const auto listener = call.arg(0);
        if (!listener.is_function()) return std::unexpected(vesk::type_error("onChange expects a function"));
        std::size_t index = 0;
        if (const auto list = weak.lock()) {
            index = list->slots.size();
            list->slots.emplace_back(listener);
        }
        return call.context.new_function("", 0, [weak, index](const vesk::CallInfo& inner) {
            // The index is tested because the pump empties the list at its end while it may still
            // be alive. Calling a remover twice is harmless, as the slot is then already empty.
            if (const auto list = weak.lock(); list && index < list->slots.size()) list->slots[index].reset();
            return vesk::Result<vesk::Value>(inner.context.undefined());
        });
    });
}

// Removes the abort listener from the signal when the preview ends (or the
// call fails); an error of that removal is ignored.
struct AbortGuard {
    // Both values are kept because removeEventListener finds a listener by the very function that
    // was added.
    vesk::Value signal;
    vesk::Value listener;
    bool armed = false;
    void release() {
        if (!armed) return;
        // Disarmed before the signal is touched, so a second release, even one made from inside
        // removeEventListener, returns at once.
        armed = false;
        auto remove = signal.get("removeEventListener");
        if (!remove || !remove->is_function()) return;
        const vesk::Context context = vesk::Context::from(signal.js_context());
        if (!context) return;
        const vesk::Value args[] = {context.string("abort"), listener};
        (void)remove->call(args, signal);
    }
};

// Completed at most once by the abort listener; closing it (the listener
// gone) wakes the watcher too.
struct AbortChannel {
    std::mutex mutex;
    std::optional<msg::OneshotSender<bool>> sender;
    // The sender is taken out under the lock, so a second abort event finds none and sends
    // nothing.
    void fire() {
        std::lock_guard lock(mutex);
        if (sender) (void)std::exchange(sender, std::nullopt)->send(true);
    }
};

// The change subscription: messages go to a queue without a limit.
struct ChangeSubscription {
    msg::SubscriptionId id = 0;
    msg::ChannelReceiver<msg::MessagePayload> receiver;
};

ChangeSubscription subscribe_changes() {
    auto [sender, receiver] = msg::unbounded_channel<msg::MessagePayload>();
    // After this function returns, the callback alone owns the sender. When messaging lets go of
    // the callback the queue closes, and that is what ends the pump's loop.
    auto shared = std::make_shared<msg::ChannelSender<msg::MessagePayload>>(std::move(sender));
    const auto id = msg::messaging_subscribe_callback(
        [shared](msg::MessagePayload payload) { (void)shared->try_send(std::move(payload)); });
    return {id, std::move(receiver)};
}

// Gives the reported index, or none with the cause in `why`. Range and repeats are left to the
// pump, which knows the number of sources.
std::optional<std::int64_t> change_index(const msg::MessagePayload& payload, std::string& why) {
    if (!payload.is_json()) {
        why = fmt::format("error code {}", payload.error_code);
        return std::nullopt;
    }
    // With exceptions switched off, parse marks bad text as discarded instead of throwing into the
    // coroutine.
    const auto json = nlohmann::json::parse(payload.json, nullptr, false);
    if (json.is_discarded()) {
        why = "syntax error";
        return std::nullopt;
    }
    // The order matters: operator[] on a const object is undefined for a missing key, so contains
    // has to come first. A value of 1.0 is stored as a floating-point number and is refused.
    if (!json.is_object() || !json.contains("index") || !json["index"].is_number_integer()) {
        why = "missing whole-number field `index`";
        return std::nullopt;
    }
    // The parser stores non-negative whole numbers as unsigned. One above the signed range is
    // capped at its maximum, so it stays positive and the pump drops it as out of range.
    if (json["index"].is_number_unsigned()) {
        const auto u = json["index"].get<std::uint64_t>();
        return u > std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                          : std::int64_t(u);
    }
    return json["index"].get<std::int64_t>();
}

// `last` begins as the start index, so a first message that merely repeats it reaches no listener.
asio::awaitable<void> run_change_pump(vesk::PromiseCapability done, ChangeSubscription changes,
                                      vesk::Value controller, Sources sources,
                                      std::shared_ptr<ChangeListeners> listeners, std::int64_t last) {
    for (;;) {
        auto next = co_await msg::async_receive(changes.receiver, asio::use_awaitable);
        if (!next) break;
        std::string why;
        const auto index = change_index(*next, why);
        if (!index) {
            log::warn(kLogTarget, "previewMedia change payload is not valid JSON: {}", why);
            // One unreadable message is logged and skipped; the preview and later changes go on.
            continue;
        }
        // With three sources and `last` at 1, the values -1, 3 and 1 are dropped and 2 goes
        // through. The sign is tested first, because a negative number cast to unsigned would be
        // huge.
        if (*index < 0 || std::uint64_t(*index) >= sources->size() || *index == last) continue;
        last = *index;
        const auto context = vesk::Context::from(controller.js_context());
        if (!context) break;
        // The controller is updated before the listeners run, so one that reads controller.current
        // finds the new item.
        auto current = build_current(context, std::size_t(last), *sources);
        (void)controller.set("current", current);
        // The loop runs over a copy, because a listener may add or remove others and so change the
        // vector. One removed during the round is still called in it, and one added waits for the
        // next change. An error from a listener does not stop the rest.
        const auto called = listeners->slots;  // those present now, in list order
        for (const auto& listener : called)
            if (listener) (void)listener->call(std::span<const vesk::Value>(&current, 1));
    }
    // Lets go of the script functions and then resolves the pump's promise, whether the loop ended
    // by a closed queue or a closed context.
    listeners->slots.clear();
    if (const auto context = vesk::Context::from(done.promise.js_context())) (void)done.resolve(context.undefined());
}

// The shared end-of-preview note: "closed", "failed" or "canceled".
using EndNote = msg::OneshotSender<std::string>;

// Settles `presented` from whichever comes first, the platform's message that the preview is up or
// the note that it has ended.
asio::awaitable<void> watch_presented(vesk::PromiseCapability presented, msg::OneshotReceiver<msg::MessagePayload> shown,
                                      msg::OneshotReceiver<std::string> note) {
    using namespace asio::experimental::awaitable_operators;
    std::optional<std::string> reason;
    // The operator || waits for both and cancels the one that loses. The index of the result says
    // which side finished: 0 for the message, 1 for the note.
    auto first = co_await (msg::async_receive(shown, asio::use_awaitable) ||
                           msg::async_receive(note, asio::use_awaitable));
    if (first.index() == 0) {
        // Only the arrival counts here; the message's content is not read. If the subscription
        // closed without a message, the note is awaited once more, since the race has cancelled
        // the first wait on it.
        if (!std::get<0>(first)) {
            auto ended = co_await msg::async_receive(note, asio::use_awaitable);
            reason = ended ? *ended : std::string("failed");
        }
    } else {
        auto& ended = std::get<1>(first);
        // The preview ended before it was reported as shown, so the note's word becomes the
        // reason. A note channel that closed without a word counts as "failed".
        reason = ended ? *ended : std::string("failed");
    }
    const auto context = vesk::Context::from(presented.promise.js_context());
    if (!context) co_return;
    if (reason) (void)presented.resolve(presented_result(context, std::string_view(*reason)));
    else (void)presented.resolve(presented_result(context, std::nullopt));
}

struct CompletionIds {
    // Also identifies the preview towards the platform: dismissing it takes this id.
    msg::SubscriptionId completion = 0;
    msg::SubscriptionId presented = 0;
    msg::SubscriptionId change = 0;
};

// The end report: its settlement of `completed` and the note's reason.
std::pair<vesk::Result<vesk::Value>, std::string> read_end_report(const vesk::Context& context,
                                                                  const msg::MessagePayload& payload,
                                                                  const std::vector<PreviewSource>& sources) {
    // The two halves go to different places: the first settles `completed`, the second is the note
    // for `presented`. The note is "closed" for any readable report, whatever its own `reason`
    // says, and "failed" otherwise.
    if (!payload.is_json())
        return {std::unexpected(js_error_internal(fmt::format("previewMedia invalid payload: error code {}",
                                                              payload.error_code))),
                "failed"};
    std::string problem;
    const auto json = nlohmann::json::parse(payload.json, nullptr, false);
    // Each test protects the next one, since reading a missing key of a const object is undefined.
    // Only the first problem found is named.
    if (json.is_discarded()) problem = "syntax error";
    else if (!json.is_object()) problem = "expected an object";
    else if (!json.contains("reason") || !json["reason"].is_string()) problem = "missing text field `reason`";
    else if (!json.contains("lastIndex") || !json["lastIndex"].is_number_integer())
        problem = "missing whole-number field `lastIndex`";
    if (!problem.empty())
        return {std::unexpected(js_error_internal("previewMedia invalid payload: " + problem)), "failed"};
    const auto reason = json["reason"].get<std::string>();
    // The reason is trimmed for this test only; the script receives it with its blanks.
    if (base::trim_white_space(reason).empty())
        return {std::unexpected(js_error_internal("previewMedia payload reason must be a non-empty string")), "failed"};
    const auto last = std::int64_t(sources.size()) - 1;
    // An unsigned number is limited while still unsigned, because a huge one could turn negative
    // when converted. With three sources, 7 becomes 2 here, and -5 passes through to be raised to
    // 0 by the clamp below.
    const std::int64_t raw = json["lastIndex"].is_number_unsigned()
                                 ? std::int64_t(std::min<std::uint64_t>(json["lastIndex"].get<std::uint64_t>(),
                                                                        std::uint64_t(last < 0 ? 0 : last)))
                                 : json["lastIndex"].get<std::int64_t>();
    // std::clamp needs its lower bound not to exceed the upper, hence the second max for the case
    // of no sources.
    const auto index = std::size_t(std::clamp<std::int64_t>(raw, 0, std::max<std::int64_t>(last, 0)));
    auto result = context.new_object();
    (void)result.set("reason", context.string(reason));
    (void)result.set("index", context.number(double(index)));
    (void)result.set("source", build_source(context, index, sources));
    return {std::move(result), "closed"};
}

asio::awaitable<void> watch_completion(vesk::PromiseCapability completed,
                                       msg::OneshotReceiver<msg::MessagePayload> ended,
                                       std::optional<msg::OneshotReceiver<bool>> aborted, CompletionIds ids,
                                       Sources sources, std::shared_ptr<AbortGuard> guard, EndNote note) {
    using namespace asio::experimental::awaitable_operators;
    std::optional<msg::RecvResult<msg::MessagePayload>> report;
    bool abort = false;
    // Only a preview with a signal has two things to wait for; without one, the plain receive
    // below does all the waiting.
    if (aborted) {
        auto first = co_await (msg::async_receive(ended, asio::use_awaitable) ||
                               msg::async_receive(*aborted, asio::use_awaitable));
        if (first.index() == 0) report = std::move(std::get<0>(first));
        else if (std::get<1>(first)) abort = true;
    }
    // Also reached when the abort channel closed without firing. That is no abort, so the end
    // report is awaited again. After this line there is either an abort or a report, which the
    // dereference below relies on.
    if (!abort && !report) report = co_await msg::async_receive(ended, asio::use_awaitable);

    // The context may be gone by now. Then no promise is settled, but the clean-up at the end
    // still runs.
    const auto context = vesk::Context::from(completed.promise.js_context());
    std::string reason = "failed";
    if (abort) {
        // Unsubscribed before the dismissal, so an end report caused by the dismissal no longer
        // has a subscription to reach.
        msg::messaging_unsubscribe(ids.completion);
        (void)platform::dismiss_media_preview(ids.completion);
        reason = "canceled";
        if (context) (void)completed.reject(abort_error());
    } else if (!*report) {
        if (context) (void)completed.reject(js_error_internal("previewMedia callback channel closed"));
    } else if (context) {
        auto [settled, note_reason] = read_end_report(context, **report, *sources);
        reason = std::move(note_reason);
        if (settled) (void)completed.resolve(*settled);
        else (void)completed.reject(settled.error());
    }
    // From here on the steps are the same for every ending. The guard is null when the script gave
    // no signal.
    if (guard) guard->release();
    (void)note.send(std::move(reason));
    msg::messaging_unsubscribe(ids.presented);
    msg::messaging_unsubscribe(ids.change);
}

// Takes the place of the watchers when the signal was already aborted: nothing was shown, so
// `presented` resolves with "canceled" and `completed` rejects.
asio::awaitable<void> settle_canceled(vesk::PromiseCapability presented, vesk::PromiseCapability completed) {
    if (const auto context = vesk::Context::from(presented.promise.js_context())) {
        (void)presented.resolve(presented_result(context, std::string_view("canceled")));
        (void)completed.reject(abort_error());
    }
    // Makes the function a coroutine; there is nothing to await in it, and without a co_ keyword
    // it would be an ordinary function lacking a return value.
    co_return;
}

}  // namespace
}  // namespace preview_steps

std::expected<PreviewRequest, ApiError> read_preview_request(const vesk::Context& context, const ovapp::OvApp& app,
                                                             const vesk::Value& arg) {
    using namespace preview_steps;
    (void)context;
    // Works in two stages: first all properties are read and their types tested, then the values
    // are judged. A `showIndexIndicator` of the wrong type is therefore reported before an item
    // that fails validation.
    PreviewRequest request;
    std::vector<records::PreviewItemInput> inputs;
    std::optional<std::string> advance;
    std::optional<bool> indicator;
    std::optional<double> start;
    // Separates {sources: []}, which is refused, from an object that is itself the single item.
    bool listed = false;
    if (arg.is_string()) {
        auto text = arg.to_string();
        if (!text) return invalid("previewMedia path must be a string");
        // A bare string is shorthand: "a.jpg" is handled like {path: "a.jpg"}.
        records::PreviewItemInput input;
        input.path = std::move(*text);
        inputs.push_back(std::move(input));
    } else if (arg.is_object()) {
        auto signal = property(arg, "signal");
        if (!signal) return std::unexpected(std::move(signal.error()));
        // Being an object is enough at this point; preview_media looks for addEventListener when
        // it needs it.
        if (*signal && !(*signal)->is_object()) return invalid("previewMedia signal must be an AbortSignal");
        request.signal = std::move(*signal);
        auto sources = property(arg, "sources");
        if (!sources) return std::unexpected(std::move(sources.error()));
        if (*sources) {
            listed = true;
            const auto& list = **sources;
            if (!list.is_object()) return invalid("previewMedia sources must be an array");
            if (!list.is_array()) return std::unexpected(vesk::type_error("not an array"));
            auto length = list.get("length");
            if (!length) return std::unexpected(std::move(length.error()));
            // The count is fixed before the loop, so a list that grows while its elements are read
            // adds no items. An array length is at most 2^32 - 1, which fits the type.
            const auto count = static_cast<std::uint32_t>(length->as_number().value_or(0));
            for (std::uint32_t i = 0; i < count; ++i) {
                const auto element_label = fmt::format("sources[{}]", i);
                auto element = list.get(i);
                if (!element) return std::unexpected(std::move(element.error()));
                // A hole in the array reads as undefined and is refused here, with its position in
                // the message.
                if (!element->is_object()) return invalid(fmt::format("previewMedia {} must be an object", element_label));
                auto input = read_item(*element, element_label);
                if (!input) return std::unexpected(std::move(input.error()));
                inputs.push_back(std::move(*input));
            }
            // Read in the list form only; next to a single item a `startIndex` is ignored.
            auto start_number = optional_number(arg, "", "startIndex");
            if (!start_number) return std::unexpected(std::move(start_number.error()));
            start = *start_number;
        } else {
            auto input = read_item(arg, "");
            if (!input) return std::unexpected(std::move(input.error()));
            inputs.push_back(std::move(*input));
        }
        auto advance_text = optional_text(arg, "", "advance");
        if (!advance_text) return std::unexpected(std::move(advance_text.error()));
        advance = std::move(*advance_text);
        auto flag = optional_boolean(arg, "", "showIndexIndicator");
        if (!flag) return std::unexpected(std::move(flag.error()));
        indicator = *flag;
        // Stands after the other reads, so a wrongly typed `advance` is reported ahead of an empty
        // list.
        if (listed && inputs.empty()) return invalid("previewMedia requires at least one item");
    } else {
        return invalid("previewMedia expects a string path or an options object");
    }

    for (const auto& input : inputs) {
        auto item = records::validate_preview_item(app, input);
        if (!item) return std::unexpected(std::move(item.error()));
        platform::MediaPreviewItem host;
        host.duration_ms = item->duration_ms;
        host.target = item->source;
        host.rotate = item->rotate;
        host.kind = item->is_video ? platform::MediaPreviewKind::Video : platform::MediaPreviewKind::Image;
        host.object_fit = object_fit_name(item->object_fit);
        // `items` and `sources` grow together, so one index addresses both: the platform gets the
        // resolved source, and the script later gets back the item's path.
        request.items.push_back(std::move(host));
        request.sources.push_back({item->path, item->is_video});
    }
    if (start) {
        // Refuses NaN, infinities and fractions, which also meets the condition saturated_int32
        // sets.
        if (!std::isfinite(*start) || std::trunc(*start) != *start)
            return invalid("previewMedia startIndex must be a finite integer");
        const auto last = std::int32_t(request.items.size()) - 1;
        // With three items, -1 becomes 0, and both 9 and 1e12 become 2. The list has at least one
        // item here, so the upper bound is never below 0.
        request.start_index = std::clamp(saturated_int32(*start), 0, last);
    }
    if (advance) {
        // " LOOP " counts as "loop" and a blank text as "manual". The error message quotes the
        // text as it was given.
        const auto word = base::ascii_lower(base::trim_white_space(*advance));
        if (word.empty() || word == "manual") request.advance = platform::MediaPreviewAdvance::Manual;
        else if (word == "next") request.advance = platform::MediaPreviewAdvance::Next;
        else if (word == "loop") request.advance = platform::MediaPreviewAdvance::Loop;
        else return invalid(fmt::format("previewMedia invalid advance: {}", *advance));
    }
    // Without a stated choice the indicator appears from two items on; an explicit false still
    // wins.
    request.index_indicator = indicator.value_or(request.items.size() >= 2);
    return request;
}

vesk::Result<vesk::Value> preview_media(const vesk::CallInfo& call) {
    using namespace preview_steps;
    const auto& context = call.context;
    auto app = calling_app(context);
    if (!app) return std::unexpected(std::move(app.error()));
    auto request = read_preview_request(context, **app, call.arg(0));
    if (!request) return std::unexpected(std::move(request.error()));
    // Shared and constant, so the pump and the completion watcher can read the list after this
    // call has returned.
    const Sources sources = std::make_shared<const std::vector<PreviewSource>>(std::move(request->sources));
    const auto start = std::size_t(request->start_index);

    bool already_aborted = false;
    if (request->signal) {
        auto flag = request->signal->get("aborted");
        // A failed read of `aborted`, or a value that is no boolean, counts as not aborted.
        already_aborted = flag && flag->as_bool().value_or(false);
    }

    // Both promises are made before anything is registered, so a failure here leaves nothing to
    // undo.
    auto presented = context.new_promise();
    if (!presented) return std::unexpected(std::move(presented.error()));
    auto completed = context.new_promise();
    if (!completed) return std::unexpected(std::move(completed.error()));

    // Serves both paths. It takes the listener list as a weak reference, so the controller does
    // not keep the list alive.
    const auto build_controller = [&](std::weak_ptr<ChangeListeners> listeners) -> vesk::Result<vesk::Value> {
        auto controller = context.new_object();
        if (auto done = controller.set("current", build_current(context, start, *sources)); !done)
            return std::unexpected(std::move(done.error()));
        if (auto done = controller.set("onChange", new_on_change(context, std::move(listeners))); !done)
            return std::unexpected(std::move(done.error()));
        return controller;
    };

    // The platform is not asked and nothing is subscribed, yet the script gets a controller of the
    // usual shape. Its onChange has no list behind it and keeps no function.
    if (already_aborted) {
        auto controller = build_controller({});
        if (!controller) return controller;
        if (auto done = controller->set("presented", presented->promise); !done) return std::unexpected(done.error());
        if (auto done = controller->set("completed", completed->promise); !done) return std::unexpected(done.error());
        (void)vesk::spawn_tracked(context, settle_canceled(*presented, *completed));
        return controller;
    }

    std::shared_ptr<AbortGuard> guard;
    std::optional<msg::OneshotReceiver<bool>> abort_receiver;
    if (request->signal) {
        auto add = request->signal->get("addEventListener");
        if (!add || !add->is_function()) return invalid("previewMedia signal must be an AbortSignal");
        auto [sender, receiver] = msg::oneshot<bool>();
        // The listener function is what holds the channel from now on. When the listener goes away
        // the sender goes with it, and the completion watcher wakes without an abort.
        auto channel = std::make_shared<AbortChannel>();
        channel->sender.emplace(std::move(sender));
        auto listener = context.new_function("", 0, [channel](const vesk::CallInfo& inner) {
            channel->fire();
            return vesk::Result<vesk::Value>(inner.context.undefined());
        });
        const vesk::Value args[] = {context.string("abort"), listener};
        if (auto added = add->call(args, *request->signal); !added) return std::unexpected(std::move(added.error()));
        // Made only after the listener was added, so a failed addEventListener leaves nothing to
        // remove.
        guard = std::make_shared<AbortGuard>(AbortGuard{*request->signal, listener, true});
        abort_receiver.emplace(std::move(receiver));
    }

    // All three subscriptions exist before the platform hears of the preview, so even a message
    // sent at once finds its receiver.
    auto completion = msg::messaging_subscribe_once();
    auto shown = msg::messaging_subscribe_once();
    auto changes = subscribe_changes();
    // The ids are kept apart from the receivers, which move into different coroutines, while the
    // completion watcher needs all three numbers.
    const CompletionIds ids{completion.id, shown.id, changes.id};

    platform::MediaPreviewRequest host_request;
    host_request.app_id = (*app)->app_id();
    host_request.items = std::move(request->items);
    host_request.completion_subscription = ids.completion;
    host_request.presented_subscription = ids.presented;
    host_request.change_subscription = ids.change;
    host_request.start_index = request->start_index;
    host_request.index_indicator = request->index_indicator;
    host_request.advance = request->advance;
    if (auto shown_up = platform::present_media_preview(std::move(host_request)); !shown_up) {
        // A refused presentation undoes the listener and the subscriptions, and the call fails
        // instead of returning a controller.
        if (guard) guard->release();
        for (const auto id : {ids.completion, ids.presented, ids.change}) msg::messaging_unsubscribe(id);
        return std::unexpected(js_error_internal(shown_up.error().text));
    }

    // Later moved into the pump, which then holds the only strong reference; the list disappears
    // when the pump's coroutine ends.
    auto listeners = std::make_shared<ChangeListeners>();
    auto controller = build_controller(listeners);
    if (!controller) return controller;
    auto pump = context.new_promise();
    if (!pump) return std::unexpected(std::move(pump.error()));
    if (auto done = controller->set("__ovChangePump", pump->promise); !done) return std::unexpected(done.error());
    // Runs from the completion watcher to the presented watcher, so `presented` settles even if
    // the preview ends without ever being shown.
    auto [note_sender, note_receiver] = msg::oneshot<std::string>();
    (void)vesk::spawn_tracked(context, run_change_pump(*pump, std::move(changes), *controller, sources,
                                                       std::move(listeners), std::int64_t(start)));
    (void)vesk::spawn_tracked(context, watch_presented(*presented, std::move(shown.receiver), std::move(note_receiver)));
    (void)vesk::spawn_tracked(context, watch_completion(*completed, std::move(completion.receiver),
                                                        std::move(abort_receiver), ids, sources, guard,
                                                        std::move(note_sender)));
    if (auto done = controller->set("presented", presented->promise); !done) return std::unexpected(done.error());
    if (auto done = controller->set("completed", completed->promise); !done) return std::unexpected(done.error());
    return controller;
}

void register_preview_operations() { register_ov_operation("previewMedia", preview_media); }

}  // namespace orvane::logic::media
