/*
 * Turns a script into the text of a "Runtime.evaluate" call and turns the browser's answer back
 * into a value or an error. On the way out, the script's first word picks one of two wrappers, and
 * the wrapped text is written as JSON parameters. The wrapper catches what the script throws and
 * answers a JSON string, so on the way back parse_eval_response first rules out failures outside
 * that envelope and then decodes it. The wrapper's keys and read_envelope must agree, so change
 * them together.
 */
#include "evaluation.h"

#include "cdp_text.h"

#include <orvane/base/json_reader.h>
#include <orvane/base/json_record.h>

#include <fmt/format.h>

#include <array>
#include <optional>

namespace orvane::webview::chromium {
namespace {

using nlohmann::json;

constexpr std::string_view kEvalFailed = "JavaScript evaluation failed";

EvalResult script_error(std::string text) {
    return std::unexpected(WebViewEvalError{WebViewEvalError::Kind::JavaScript, std::move(text)});
}

EvalResult platform_error(std::string text) {
    return std::unexpected(WebViewEvalError{WebViewEvalError::Kind::Platform, std::move(text)});
}

// Unicode white space a script may start with: ASCII, NEL, NBSP, the
// U+2000 block's spaces, line and paragraph separators, and the others of
// the class, as UTF-8.
std::string_view skip_leading_white_space(std::string_view s) {
    static constexpr std::array<std::string_view, 17> kWide = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
        "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
        "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE3\x80\x80"};
    for (;;) {
        // Lead bytes of the multi-byte spaces fall outside this range whether char is signed or
        // not, so they reach the table below.
        if (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r'))) {
            s.remove_prefix(1);
            continue;
        }
        bool wide = false;
        for (auto w : kWide)
            if (s.starts_with(w)) {
                s.remove_prefix(w.size());
                wide = true;
                break;
            }
        // U+202F and U+205F, both three bytes long, complete the table. Text may start with one
        // just after a table match, so one pass can strip two spaces.
        if (s.starts_with("\xE2\x80\xAF") || s.starts_with("\xE2\x81\x9F")) {
            s.remove_prefix(3);
            wide = true;
        }
        if (!wide) return s;
    }
}

bool statement_form(std::string_view script) {
    const std::string_view t = skip_leading_white_space(script);
    // The trailing space or semicolon keeps longer identifiers out: "constants.a" does not match
    // "const " and stays an expression.
    static constexpr std::array<std::string_view, 10> kStarts = {
        "const ", "let ", "var ", "if ", "for ", "while ", "try ", "return ", "return;", "function "};
    // A bare "return" has neither the space nor the semicolon the table asks for, and
    // "returnValue" must not match.
    if (t == "return") return true;
    for (auto start : kStarts)
        if (t.starts_with(start)) return true;
    return false;
}

struct EvalEnvelope {
    bool ok = false;
    // Starts as JSON null, which is what an envelope without "value" yields.
    json value;
    std::optional<std::string> error;
};

// "ok" required; "value" any JSON (absent: null); "error" a string or null;
// other keys ignored; a repeated key is an error.
orvane::json::Result<EvalEnvelope> read_envelope(std::string_view text) {
    // The order matters: the callback below receives a field's index here, 0 for "ok", 1 for
    // "value", and its default case takes "error".
    static constexpr orvane::json::Field kFields[] = {{"ok", true}, {"value"}, {"error"}};
    static constexpr orvane::json::RecordSpec kSpec{"EvalEnvelope", kFields};
    return orvane::json::parse_document(text, [](orvane::json::Reader& r) -> orvane::json::Result<EvalEnvelope> {
        EvalEnvelope e;
        auto st = orvane::json::read_record(r, kSpec, [&](std::size_t i) -> orvane::json::Status {
            switch (i) {
                case 0: {
                    auto ok = r.read_bool();
                    if (!ok) return std::unexpected(ok.error());
                    e.ok = *ok;
                    return {};
                }
                case 1: {
                    auto v = r.read_any();
                    if (!v) return std::unexpected(v.error());
                    e.value = std::move(*v);
                    return {};
                }
                default: {
                    auto null = r.try_null();
                    if (!null) return std::unexpected(null.error());
                    // A null leaves the optional empty, so the caller falls back to its general
                    // message just as for an absent key.
                    if (*null) return {};
                    auto text = r.read_string();
                    if (!text) return std::unexpected(text.error());
                    e.error = std::move(*text);
                    return {};
                }
            }
        });
        if (!st) return std::unexpected(st.error());
        return e;
    });
}

}  // namespace

// The wrapper's pieces around the script, put together without a format string:
// every evaluation writes them.
constexpr std::string_view kEvalHead =
    "(async () => { let __ovR; try { const __ovV = ";
// JSON.stringify runs inside the try, so a value it cannot write, such as a cyclic object, is
// answered as ok:false. It would drop an undefined member, hence the explicit null.
constexpr std::string_view kEvalTail =
    "; __ovR = JSON.stringify({ok:true, value: __ovV === undefined ? null : __ovV}); } catch (e) { __ovR = "
    "JSON.stringify({ok:false, error: String(e && e.stack ? e.stack : e)}); } return __ovR; })()";
// The inner function gives "return" a place to go; a list that returns nothing yields undefined.
constexpr std::string_view kStatementsHead = "await (async () => { ";
constexpr std::string_view kStatementsTail = "\n})()";
constexpr std::string_view kExpressionHead = "await (";
constexpr std::string_view kExpressionTail = "\n)";

std::string build_eval_expression(std::string_view script) {
    // The line break after the script ends a trailing line comment before the
    // wrapper's own closing text.
    const bool statements = statement_form(script);
    // For example, "1+1" becomes "await (1+1\n)", while "return 1" becomes "await (async () => {
    // return 1\n})()".
    const auto head = statements ? kStatementsHead : kExpressionHead;
    const auto tail = statements ? kStatementsTail : kExpressionTail;
    std::string expression;
    expression.reserve(kEvalHead.size() + head.size() + script.size() + tail.size() + kEvalTail.size());
    expression += kEvalHead;
    expression += head;
    expression += script;
    expression += tail;
    expression += kEvalTail;
    return expression;
}

std::size_t append_eval_params(std::string& out, std::string_view script) {
    const std::string expression = build_eval_expression(script);
    out += R"({"awaitPromise":true,"expression":)";
    append_json_string(out, expression);
    out += R"(,"returnByValue":true})";
    // Measured before JSON escaping, so it can be less than what was added to `out`.
    return expression.size();
}

EvalResult parse_eval_response(const json& answer) {
    // Called on failure paths only. Invalid UTF-8 is replaced because the strict handler would
    // throw while the error is being built.
    const auto text = [&] { return answer.dump(-1, ' ', false, json::error_handler_t::replace); };
    if (!answer.is_object()) return platform_error(fmt::format("CDP eval response has no result: {}", text()));
    // Must come before "result", since the browser sends both when an evaluation throws. A syntax
    // error in the script lands here: the wrapper does not parse, so its catch never runs.
    if (auto details = answer.find("exceptionDetails"); details != answer.end()) {
        const json::json_pointer description("/exception/description");
        // The contains check comes first because at() throws on a missing path.
        if (details->is_object() && details->contains(description) && details->at(description).is_string())
            return script_error(details->at(description).get<std::string>());
        if (details->is_object())
            if (auto t = details->find("text"); t != details->end() && t->is_string())
                return script_error(t->get<std::string>());
        return script_error(std::string(kEvalFailed));
    }
    auto result = answer.find("result");
    if (result == answer.end()) return platform_error(fmt::format("CDP eval response has no result: {}", text()));
    if (result->is_object()) {
        if (auto subtype = result->find("subtype"); subtype != result->end() && *subtype == "error") {
            auto description = result->find("description");
            return script_error(description != result->end() && description->is_string()
                                    ? description->get<std::string>()
                                    : std::string(kEvalFailed));
        }
    }
    // The wrapper resolves to a string, so any other type means the envelope did not arrive.
    const json* value = nullptr;
    if (result->is_object())
        if (auto v = result->find("value"); v != result->end() && v->is_string()) value = &*v;
    if (!value) return platform_error(fmt::format("CDP eval answered without the result envelope: {}", text()));

    auto envelope = read_envelope(value->get_ref<const std::string&>());
    if (!envelope)
        return platform_error(fmt::format("Failed to decode JavaScript result envelope: {}", envelope.error().to_string()));
    // Here {"ok":true,"value":2} gives 2; an "error" beside a true "ok" is ignored.
    if (envelope->ok) return std::move(envelope->value);
    if (envelope->error) return script_error(std::move(*envelope->error));
    return script_error(std::string(kEvalFailed));
}

}  // namespace orvane::webview::chromium
