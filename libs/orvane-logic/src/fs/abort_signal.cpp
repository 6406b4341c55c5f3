#include "fs/abort_signal.h"

#include <array>
#include <utility>

namespace orvane::logic::fs {
namespace {

ApiError not_a_signal() { return vesk::host_error(vesk::kCodeInvalidArg, "signal must be an AbortSignal"); }

vesk::Error not_a_function(std::string_view what) {
    auto error = vesk::host_error("", std::string(what) + " is not a function");
    error.name = "TypeError";
    return error;
}

// `object[name]` as a function, or the read's error / a TypeError.
vesk::Result<vesk::Value> function_member(const vesk::Value& object, std::string_view name) {
    auto member = object.get(name);
    if (!member) return member;
    if (!member->is_function()) return std::unexpected(not_a_function(name));
    return member;
}

}  // namespace

std::expected<void, ApiError> check_abort_signal(const std::optional<vesk::Value>& signal) {
    if (!signal) return {};
    if (!signal->is_object()) return std::unexpected(not_a_signal());
    auto aborted = signal->get("aborted");
    if (!aborted || !aborted->is_bool()) return std::unexpected(not_a_signal());
    for (const auto* name : {"addEventListener", "removeEventListener"}) {
        auto member = signal->get(name);
        if (!member || !member->is_function()) return std::unexpected(not_a_signal());
    }
    return {};
}

vesk::Result<void> bind_abort_signal(const vesk::Context& context, const std::optional<vesk::Value>& signal,
                                     const vesk::Value& handle) {
    if (!signal) return {};
    auto cancel = function_member(handle, "cancel");
    if (!cancel) return std::unexpected(std::move(cancel.error()));
    auto listener = context.new_function(
        "onAbort", 0, [cancel = *cancel, handle](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
            auto returned = cancel.call({}, handle);
            if (!returned) return std::unexpected(std::move(returned.error()));
            if (!returned->is_object()) return call.context.undefined();
            auto then = returned->get("then");
            if (!then || !then->is_function()) return call.context.undefined();
            // A rejected cancel is nobody's concern once the signal fired.
            const std::array<vesk::Value, 2> handlers = {
                call.context.undefined(),
                call.context.new_function("ignore", 1, [](const vesk::CallInfo& inner) -> vesk::Result<vesk::Value> {
                    return inner.context.undefined();
                })};
            (void)then->call(handlers, *returned);
            return call.context.undefined();
        });
    auto aborted = signal->get("aborted");
    if (!aborted) return std::unexpected(std::move(aborted.error()));
    if (aborted->as_bool().value_or(false)) {
        auto called = listener.call();
        if (!called) return std::unexpected(std::move(called.error()));
        return {};
    }
    auto add = function_member(*signal, "addEventListener");
    if (!add) return std::unexpected(std::move(add.error()));
    auto once = context.new_object();
    if (auto done = once.set("once", context.boolean(true)); !done) return done;
    const std::array<vesk::Value, 3> add_args = {context.string("abort"), listener, once};
    if (auto added = add->call(add_args, *signal); !added) return std::unexpected(std::move(added.error()));

    auto cleanup = context.new_function(
        "removeAbortListener", 0,
        [signal = *signal, listener](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
            auto remove = function_member(signal, "removeEventListener");
            if (!remove) return std::unexpected(std::move(remove.error()));
            const std::array<vesk::Value, 2> args = {call.context.string("abort"), listener};
            if (auto removed = remove->call(args, signal); !removed) return std::unexpected(std::move(removed.error()));
            return call.context.undefined();
        });
    auto result = handle.get("result");
    if (!result) return std::unexpected(std::move(result.error()));
    if (!result->is_object()) return std::unexpected(not_a_function("result.then"));
    auto then = function_member(*result, "then");
    if (!then) return std::unexpected(std::move(then.error()));
    const std::array<vesk::Value, 2> handlers = {cleanup, cleanup};
    if (auto chained = then->call(handlers, *result); !chained) return std::unexpected(std::move(chained.error()));
    return {};
}

vesk::Result<void> bind_abort_signal_or_cancel(const vesk::Context& context, const std::optional<vesk::Value>& signal,
                                               const vesk::Value& handle, const std::function<void()>& cancel_job) {
    auto bound = bind_abort_signal(context, signal, handle);
    if (!bound && cancel_job) cancel_job();
    return bound;
}

}  // namespace orvane::logic::fs
