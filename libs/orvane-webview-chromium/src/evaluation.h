#pragma once
// Script evaluation through "Runtime.evaluate": the wrapper that lets a script
// be a statement list, an expression or a promise and always answers one JSON
// envelope text, and the decoding of the browser's answer. Pure; any thread.
#include <orvane/webview/types.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace orvane::webview::chromium {

// The expression sent for `script`. A script whose text (after leading white
// space) starts with "const ", "let ", "var ", "if ", "for ", "while ", "try ",
// "return ", "return;", "function ", or is exactly "return", runs as the body of
// an async function; any other is awaited as an expression. Either way the
// expression yields a promise of the JSON text {ok, value} or {ok: false, error}
// (the error's stack, else its text); undefined becomes null. The script ends on
// a line of its own, so a trailing "//" comment does not swallow the wrapper.
std::string build_eval_expression(std::string_view script);

// About what append_eval_params writes beside the script itself.
inline constexpr std::size_t kEvalParamsBytes = 512;

// Appends the parameters of the evaluation of `script` as one JSON object's
// text, as a JSON object of them is written (its keys sorted):
// {"awaitPromise":true,"expression":<build_eval_expression(script)>,"returnByValue":true}.
// Gives the expression's length.
std::size_t append_eval_params(std::string& out, std::string_view script);

// The evaluation result of the browser's answer to that expression:
//   exceptionDetails  JavaScript: /exception/description, else its "text", else
//                     "JavaScript evaluation failed"
//   no "result"       Platform "CDP eval response has no result: {answer}"
//   subtype "error"   JavaScript: its description, else "JavaScript evaluation failed"
//   no string value   Platform "CDP eval answered without the result envelope: {answer}"
//   bad envelope      Platform "Failed to decode JavaScript result envelope: {why}"
//   ok true           its "value" (null when absent)
//   ok false          JavaScript: its "error", else "JavaScript evaluation failed"
EvalResult parse_eval_response(const nlohmann::json& answer);

}  // namespace orvane::webview::chromium
