// Native half of the cron module: schedules, the wall clock and one-shot
// timers of the context.
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "cron_schedule.h"
#include "state.h"
#include "vesk/limits.h"

namespace vesk::detail {

namespace {

Result<std::string> expression_arg(const CallInfo& call) {
    auto text = call.arg(0).as_string();
    if (!text) return std::unexpected(type_error("cron: expression must be a string"));
    return *text;
}

}  // namespace

Result<void> install_cron_natives(const Context& context, const Value& internals) {
    // cronCheck(expression): throws a TypeError naming what is wrong.
    Value check = context.new_function("cronCheck", 1, [](const CallInfo& call) -> Result<Value> {
        auto text = expression_arg(call);
        if (!text) return std::unexpected(std::move(text.error()));
        auto schedule = parse_cron(*text);
        if (!schedule)
            return std::unexpected(
                type_error(fmt::format("Invalid cron expression \"{}\": {}", *text, describe(schedule.error()))));
        return Value();
    });
    // cronNext(expression, afterMs): the next run in ms since the epoch, or null.
    Value next = context.new_function("cronNext", 2, [](const CallInfo& call) -> Result<Value> {
        auto text = expression_arg(call);
        if (!text) return std::unexpected(std::move(text.error()));
        auto schedule = parse_cron(*text);
        // Unlike cronCheck, this reports a malformed expression as null, the same answer as for a
        // missing or non-finite time, so a caller that wants the reason has to run cronCheck
        // first.
        auto after = call.arg(1).as_number();
        if (!schedule || !after || !std::isfinite(*after)) return call.context.null();
        // Floor rather than truncation keeps times before 1970 on the right side: -1500 ms becomes
        // second -2, not -1. Since next_cron_run looks strictly after the second it gets, 1999 ms
        // becomes second 1 and a run at second 2 is still found.
        auto seconds = std::chrono::sys_seconds(std::chrono::seconds(static_cast<std::int64_t>(std::floor(*after / 1000))));
        auto run = next_cron_run(*schedule, seconds);
        if (!run) return call.context.null();
        return call.context.number(static_cast<double>(run->time_since_epoch().count()) * 1000);
    });
    Value now = context.new_function("cronNow", 0, [](const CallInfo& call) -> Result<Value> {
        // A CronClock in the context's store replaces the system clock, provided its function is
        // set.
        auto clock = call.context.store().get<CronClock>();
        auto time = clock && clock->now ? clock->now() : std::chrono::system_clock::now();
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
        return call.context.number(static_cast<double>(ms.count()));
    });
    // cronArm(delayMs, callback): a one-shot timer of the context; its id.
    Value arm = context.new_function("cronArm", 2, [](const CallInfo& call) -> Result<Value> {
        auto delay = call.arg(0).as_number().value_or(0);
        // Written as a negation so that NaN, which fails every comparison, also becomes 0.
        if (!(delay > 0)) delay = 0;
        // A longer wait is cut to kCronClockCheckMs, so the callback can fire before the requested
        // time. The caller has to compare the clock again and re-arm.
        delay = std::min(delay, static_cast<double>(kCronClockCheckMs));
        auto& state = call.context.state();
        // Rounding up keeps a fractional delay from ending early: 0.2 ms waits 1 ms.
        auto id = state.runtime.timers->add(state, call.arg(1), {},
                                            std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(delay))), false);
        return call.context.number(static_cast<double>(id));
    });
    Value disarm = context.new_function("cronDisarm", 1, [](const CallInfo& call) -> Result<Value> {
        auto id = call.arg(0).as_number();
        // The bounds keep the cast within 32 bits. A missing, NaN or out-of-range id is ignored
        // without an error.
        if (id && *id >= 1 && *id <= 4294967295.0) {
            auto& state = call.context.state();
            state.runtime.timers->cancel(state, static_cast<std::uint32_t>(*id));
        }
        return Value();
    });
    // The first failing set ends the installation, and names set before it stay on the object.
    if (auto r = internals.set("cronCheck", std::move(check)); !r) return r;
    if (auto r = internals.set("cronNext", std::move(next)); !r) return r;
    if (auto r = internals.set("cronNow", std::move(now)); !r) return r;
    if (auto r = internals.set("cronArm", std::move(arm)); !r) return r;
    if (auto r = internals.set("cronDisarm", std::move(disarm)); !r) return r;
    // Exposes the cap that cronArm applies, so script code can tell a shortened wait from a full
    // one.
    return internals.set("cronCheckMs", context.number(static_cast<double>(kCronClockCheckMs)));
}

}  // namespace vesk::detail
