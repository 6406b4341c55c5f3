#pragma once
// The pairing dialogue: the script object that `authorize` and `install`
// return at once ({result, events, submitCode, resendCode, cancel}), and the
// channels between it and the flow that runs the exchange with the TV.
//
// The flow is a blocking function run on a thread of its own (the TV calls
// block, and a wait for a code has no end, so it stays off the shared
// blocking pool); it talks to the dialogue only through DialogueIo. The
// script side runs on the context's worker thread.
//
// Ending: the flow's own outcome, or an explicit `cancel()` (the result
// rejects "E_TV_CANCELLED: <label> cancelled" at once and the flow stops at
// its next wait, sending nothing further), or the context's teardown (the
// result stays pending and the flow stops likewise). Releasing the `cancel`
// function does not cancel: scripts routinely keep only `result`. Releasing
// both `submitCode` and `resendCode` closes the command queue, so a flow that
// waits for a code ends "E_TV_CANCELLED: abandoned".
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>
#include <vesk/context.h>
#include <vesk/value.h>

#include "orvane/messaging/channel.h"
#include "ostrel/tv/error.h"

namespace ostrel::tv::bridge {

// A code from submitCode, or a request for a new code (resendCode).
struct DialogueCommand {
    std::optional<std::string> code;
    friend bool operator==(const DialogueCommand&, const DialogueCommand&) = default;
};

class DialogueState;

// The flow's side of the dialogue. Any one thread.
class DialogueIo {
public:
    explicit DialogueIo(std::shared_ptr<DialogueState> state) : state_(std::move(state)) {}

    // Sends an event; dropped silently when nobody reads events any more.
    void emit(nlohmann::ordered_json event) const;
    // {"kind":"code","code":<what>,"retry":<retry>}.
    void emit_code_event(std::string_view what, bool retry) const;
    // The next command, waiting for one. Errors: E_TV_CANCELLED "abandoned"
    // when both command functions are gone and the queue is empty; the
    // cancellation error once cancelled.
    std::expected<DialogueCommand, vesk::Error> next_command() const;
    // Whether the dialogue was cancelled (or its context torn down).
    bool cancelled() const;
    // E_TV_CANCELLED "<label> cancelled".
    vesk::Error cancelled_error() const;
    // Waits `duration` unless cancelled first (false then).
    bool pause(std::chrono::milliseconds duration) const;
    // Raised on cancellation; blocking steps that can poll it stop early.
    const std::atomic<bool>& stop_flag() const;

private:
    std::shared_ptr<DialogueState> state_;
};

// The flow: runs once on its own thread; success resolves `result` with
// undefined, an error rejects it.
using DialogueFlow = std::move_only_function<std::expected<void, vesk::Error>(const DialogueIo&)>;

// The dialogue object with its five members, defined in this order: result,
// events, submitCode (length 1), resendCode (0), cancel (0). `label` names
// the flow in "<label> cancelled" and "the <label> has finished". When the
// flow cannot start (the context is closing) the result stays pending.
vesk::Result<vesk::Value> start_dialogue(const vesk::Context& context, std::string label, DialogueFlow flow);

// A dialogue that ends at once with `failure`, without events.
vesk::Result<vesk::Value> failed_dialogue(const vesk::Context& context, std::string label, vesk::Error failure);

// `text` without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

// The wrong-code rule shared by the PIN and the install code, one per flow
// (a resend keeps it): a WrongCode failure counts, and past four it gives
// E_TV_WRONG_CODE "5 wrong codes; start again"; true means ask again, false
// that the failure was no wrong code (nothing counted).
struct WrongCodeCounter {
    std::uint32_t count = 0;
    std::expected<bool, vesk::Error> count_failure(TvErrorKind kind);
};

}  // namespace ostrel::tv::bridge
