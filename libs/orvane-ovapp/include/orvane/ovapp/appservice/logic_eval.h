#pragma once
// Evaluating script text in a mini-app's logic context for the host (the
// control channel's evaluation, the page restore's "return true;"), and the
// conversion of what script throws into an OvAppError.
//
// Threads: the logic context's worker thread.
#include <string>

#include <asio/awaitable.hpp>

#include <orvane/messaging/channel.h>
#include <orvane/ovapp/appservice/service_message.h>
#include <orvane/ovapp/common/error.h>
#include <vesk/context.h>
#include <vesk/value.h>

namespace orvane::ovapp::appservice {

// The JSON text of an evaluation's result: undefined and null "null"; a
// number as a 64-bit float ("3.0"), NaN and infinities failing with Runtime
// "eval returned invalid number"; a string its literal; an object (arrays and
// functions too) what JSON.stringify gives, its failure converted with
// script_error_to_ovapp_error; anything else "null".
std::expected<std::string, OvAppError> eval_result_to_json(const vesk::Context& context, const vesk::Value& value);

// What a script failure reports: a thrown string is VeskJS with it; a thrown
// object with a text `message` is "<name>: <message>" (name "Error" unless
// `name` is text), as VeskJSHost with its text `code` and its `data` as JSON
// when it has a text code, else VeskJS; anything else is converted as runtime
// errors are (runtime_error_to_ovapp_error).
OvAppError script_error_to_ovapp_error(const vesk::Context& context, const vesk::Error& error);

// A runtime failure as an OvAppError: a thrown value is VeskJS with its
// display text; a host error VeskJSHost with its code, message and data.
OvAppError runtime_error_to_ovapp_error(const vesk::Error& error);

// Evaluates `script` as an expression inside an async function (so it may
// await), and when that does not even parse and the text looks like
// statements (it starts with "return", "const ", "let ", "var ", "if ",
// "for ", "while ", "try ", "await " or "await(", or holds a ";"), once more
// as the function's body. Answers the result's JSON text or the error through
// `reply`, once; nothing when the requester stopped waiting, in which case
// the evaluation is abandoned at its next wake-up. Once `cancel` is set the
// engine ends the script even inside a synchronous loop.
asio::awaitable<void> evaluate_in_logic(vesk::Context context, std::string script,
                                        messaging::OneshotSender<EvalReply> reply,
                                        std::shared_ptr<const std::atomic<bool>> cancel = nullptr);

}  // namespace orvane::ovapp::appservice
