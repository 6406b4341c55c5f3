/*
 * Runs a piece of script text in a logic context and sends its outcome back as parsed JSON or as
 * an error. The text is tried as an expression first and, after a syntax error, possibly again as
 * the body of an async function. Each try is evaluated, then its promise is awaited while a timer
 * checks that someone still wants the answer. Results and thrown values then pass through the
 * converters here, which fix the JSON form and the error kind the requester sees.
 */
#include <orvane/ovapp/appservice/logic_eval.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <vesk/runtime.h>

namespace orvane::ovapp::appservice {
namespace {

// How often a pending evaluation looks whether its requester still waits.
constexpr auto kRequesterCheck = std::chrono::milliseconds(50);

constexpr std::string_view kStatementMarkers[] = {"return", "const ", "let ", "var ",   "if ",
                                                  "for ",   "while ", "try ", "await ", "await("};

// Quotes and escapes the text as a JSON string, which also serves as a script string literal.
// Invalid UTF-8 is replaced instead of making `dump` throw.
std::string json_literal(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A rough guess, not a parse: "let x = 1" matches a marker after leading blanks are skipped, and
// "a = 1; a" matches through its semicolon. The caller asks only after a syntax error, so a plain
// expression that works never gets here.
bool looks_like_statements(std::string_view script) {
    const auto start = script.find_first_not_of(" \t\n\r\f\v");
    const auto trimmed = start == std::string_view::npos ? std::string_view() : script.substr(start);
    for (auto marker : kStatementMarkers) {
        if (trimmed.starts_with(marker)) return true;
    }
    return script.find(';') != std::string_view::npos;
}

// A property that cannot be read and one that is not text both give none.
std::optional<std::string> text_property(const vesk::Value& object, std::string_view name) {
    auto value = object.get(name);
    if (!value) return std::nullopt;
    return value->as_string();
}

bool is_syntax_error(const vesk::Error& error) {
    return error.kind == vesk::ErrorKind::Thrown && error.thrown.is_object() &&
           text_property(error.thrown, "name") == "SyntaxError";
}

using Settled = vesk::Result<vesk::Value>;

// Evaluates `source` and awaits the promise it completes with; none when the
// requester stopped waiting (or the task was cancelled) first.
asio::awaitable<std::optional<Settled>> evaluate_and_settle(vesk::Context context, std::string source,
                                                            const messaging::OneshotSender<EvalReply>& reply,
                                                            const std::shared_ptr<const std::atomic<bool>>& cancel) {
    vesk::EvalOptions options;
    options.file_name = "<eval>";
    // The cancel scope lives only inside this lambda, so it covers the synchronous part of the
    // script; the loop below checks the flag while the promise is pending.
    auto evaluated = [&] {
        std::optional<vesk::Runtime::CancelScope> scope;
        if (cancel) scope.emplace(context.runtime(), cancel);
        return context.eval(source, options);
    }();
    // An error or a plain value is already final and needs no waiting.
    if (!evaluated || !evaluated->is_promise()) co_return std::optional<Settled>(std::move(evaluated));

    // Timer and result are shared with the settle callback, which may still run after this
    // coroutine has given up and gone.
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
    auto settled = std::make_shared<std::optional<Settled>>();
    context.when_settled(*evaluated, [settled, timer](Settled outcome) {
        *settled = std::move(outcome);
        // Wakes the waiting loop at once instead of at its next 50 ms check.
        timer->cancel();
    });
    evaluated = vesk::Value();
    while (!*settled) {
        if (!reply.receiver_alive() || (cancel && cancel->load())) co_return std::nullopt;
        timer->expires_after(kRequesterCheck);
        // Cancelling the timer is the normal wake-up, so its error code is taken here rather than
        // thrown.
        asio::error_code ignored;
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        // Looked at before the cancellation state, so a result that has arrived is still returned.
        if (*settled) break;
        auto cancellation = co_await asio::this_coro::cancellation_state;
        if (cancellation.cancelled() != asio::cancellation_type::none) co_return std::nullopt;
    }
    co_return std::move(*settled);
}

std::expected<std::string, OvAppError> answer_of(const vesk::Context& context, const Settled& settled) {
    if (settled) return eval_result_to_json(context, *settled);
    return std::unexpected(script_error_to_ovapp_error(context, settled.error()));
}

}  // namespace

// The checks go from simple to complex: null and undefined give "null", true gives "true", text
// gives a quoted literal, and objects use the engine's own JSON text. NaN and infinities are
// errors because JSON has no form for them.
std::expected<std::string, OvAppError> eval_result_to_json(const vesk::Context& context, const vesk::Value& value) {
    (void)context;
    if (value.is_nullish()) return std::string("null");
    if (auto flag = value.as_bool()) return std::string(*flag ? "true" : "false");
    if (auto number = value.as_number()) {
        if (!std::isfinite(*number)) return std::unexpected(OvAppError::runtime("eval returned invalid number"));
        // The host's float form, not the engine's: integral values keep ".0" (3 is "3.0").
        return nlohmann::json(*number).dump();
    }
    if (auto text = value.as_string()) return json_literal(*text);
    if (value.is_object()) {
        auto text = value.to_json_text();
        if (!text) return std::unexpected(runtime_error_to_ovapp_error(text.error()));
        return std::move(*text);
    }
    return std::string("null");
}

// For a thrown value the text stored under "thrown" in the error's data is preferred, with the
// error's general text as fallback. Other kinds keep their code, message and data.
OvAppError runtime_error_to_ovapp_error(const vesk::Error& error) {
    if (error.kind == vesk::ErrorKind::Thrown) {
        if (error.data && error.data->is_object()) {
            if (auto thrown = error.data->find("thrown"); thrown != error.data->end() && thrown->is_string()) {
                return OvAppError::vesk_js(thrown->get<std::string>());
            }
        }
        return OvAppError::vesk_js(vesk::to_string(error));
    }
    return OvAppError::vesk_js_host(error.code, error.message, error.data);
}

// A thrown string is used as it is. An object with a text message becomes "name: message", so a
// TypeError with message "x" reads "TypeError: x"; if it also has a text code, it becomes a host
// error carrying that code. All other values take the general conversion.
OvAppError script_error_to_ovapp_error(const vesk::Context& context, const vesk::Error& error) {
    if (error.kind == vesk::ErrorKind::Thrown) {
        const vesk::Value& thrown = error.thrown;
        if (auto text = thrown.as_string()) return OvAppError::vesk_js(std::move(*text));
        if (thrown.is_object()) {
            if (auto message = text_property(thrown, "message")) {
                const std::string name = text_property(thrown, "name").value_or("Error");
                std::string text = fmt::format("{}: {}", name, *message);
                auto code = text_property(thrown, "code");
                if (!code) return OvAppError::vesk_js(std::move(text));
                std::optional<nlohmann::json> data;
                if (auto member = thrown.get("data"); member && !member->is_nullish()) {
                    // Data that cannot be turned into JSON is left out, and the error itself is
                    // still reported.
                    if (auto json = eval_result_to_json(context, *member)) {
                        auto parsed = nlohmann::json::parse(*json, nullptr, false);
                        if (!parsed.is_discarded()) data = std::move(parsed);
                    }
                }
                return OvAppError::vesk_js_host(std::move(*code), std::move(text), std::move(data));
            }
        }
    }
    return runtime_error_to_ovapp_error(error);
}

// For "1 + 2" the first try yields 3 and the answer 3.0. "return 5" is a syntax error inside
// `eval`, matches a marker, and yields 5.0 on the second try. If the requester stops waiting or
// the task is cancelled, no reply is sent.
asio::awaitable<void> evaluate_in_logic(vesk::Context context, std::string script,
                                        messaging::OneshotSender<EvalReply> reply,
                                        std::shared_ptr<const std::atomic<bool>> cancel) {
    if (!reply.receiver_alive()) co_return;
    // Passing the script as a literal keeps its quotes and line breaks from ending the wrapper
    // early.
    const std::string expression = "(async () => {\n  return await eval(" + json_literal(script) + ");\n})()";
    auto first = co_await evaluate_and_settle(context, expression, reply, cancel);
    if (!first) co_return;
    std::expected<std::string, OvAppError> answer;
    if (!*first && is_syntax_error(first->error()) && looks_like_statements(script)) {
        // Only a text that did not even parse as an expression runs twice.
        first.reset();
        // The line break after the script keeps a trailing line comment from swallowing the
        // closing brace.
        auto second = co_await evaluate_and_settle(context, "(async () => {\n" + script + "\n})()", reply, cancel);
        if (!second) co_return;
        answer = answer_of(context, *second);
    } else {
        answer = answer_of(context, *first);
    }
    // Stands unless the answer parses or an error replaces it. The ordered type keeps object
    // members in the order of the text.
    EvalReply out = std::unexpected(OvAppError::runtime("eval returned invalid JSON"));
    if (answer) {
        auto parsed = nlohmann::ordered_json::parse(*answer, nullptr, false);
        if (!parsed.is_discarded()) out = std::move(parsed);
    } else {
        out = std::unexpected(std::move(answer.error()));
    }
    (void)reply.send(std::move(out));
}

}  // namespace orvane::ovapp::appservice
