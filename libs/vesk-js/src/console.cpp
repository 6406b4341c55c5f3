// Console output of script contexts through the tagged log layer.
#include <chrono>
#include <vector>

#include <fmt/format.h>
#include <orvane/log/event.h>
#include <orvane/log/tagged_log.h>

#include "state.h"

namespace vesk::detail {

// `state` may be null and the console identity unset; the event then carries the message alone. An
// empty app id is left out, while the scope goes along whenever there is an identity.
void log_console(const ContextState* state, orvane::log::Level level, std::string_view text) {
    std::vector<orvane::log::EventField> fields;
    fields.push_back({"message", text});
    if (state && state->console) {
        if (!state->console->app_id.empty()) fields.push_back({"appid", state->console->app_id});
        fields.push_back({"scope", state->console->scope});
    }
    orvane::log::Event event{{"console", orvane::log::kScriptConsoleTarget, level}, fields};
    orvane::log::dispatch_event(event);
}

// Gives some text for whatever value it gets: each form that fails falls through to a plainer one,
// down to "[unprintable]". A Value without an engine context reads as undefined.
std::string describe_value(const Value& value) {
    if (!value.js_context()) return "undefined";
    // Errors come before the JSON form, because their message and stack are not enumerable and
    // JSON would lose them.
    if (value.is_error()) {
        std::string head = value.to_string().value_or("Error");
        std::string stack;
        // The stack text can end in line breaks, which are cut below so that the log entry has no
        // blank tail.
        if (auto s = value.get("stack"); s && s->is_string()) stack = s->as_string().value_or("");
        while (!stack.empty() && (stack.back() == '\n' || stack.back() == ' ')) stack.pop_back();
        return stack.empty() ? head : fmt::format("{}\n{}", head, stack);
    }
    if (auto text = value.as_string()) return *text;
    // Functions have no JSON form, so they use their string form, as do objects whose JSON fails,
    // such as one that contains itself.
    if (value.is_object() && !value.is_function()) {
        if (auto json = value.to_json_text()) return *json;
    }
    return value.to_string().value_or("[unprintable]");
}

Result<void> install_console_natives(const Context& context, const Value& internals) {
    Value log = context.new_function("consoleLog", 2, [](const CallInfo& call) -> Result<Value> {
        double level = call.arg(0).as_number().value_or(2);
        auto text = call.arg(1).to_string();
        if (!text) return std::unexpected(std::move(text.error()));
        int index = static_cast<int>(level);
        // A level outside 0 to 4, say 7, is logged as 2, the same as when the argument gives no
        // number.
        if (index < 0 || index > 4) index = 2;
        log_console(&call.context.state(), static_cast<orvane::log::Level>(index), *text);
        return Value();
    });
    if (auto r = internals.set("consoleLog", std::move(log)); !r) return r;
    // consoleClock(): milliseconds on the steady clock, for console.time.
    Value clock = context.new_function("consoleClock", 0, [](const CallInfo& call) -> Result<Value> {
        // The clock's starting point is unspecified, so only the difference between two readings
        // means anything.
        const auto since = std::chrono::steady_clock::now().time_since_epoch();
        return call.context.number(std::chrono::duration<double, std::milli>(since).count());
    });
    return internals.set("consoleClock", std::move(clock));
}

}  // namespace vesk::detail
