/*
 * Builds the JavaScript that calls the page script inside a document and reads what comes back.
 * The builders that take arguments first turn them into compact JSON, so malformed arguments end
 * as an error before any script text is made. page_answer_expression wraps a built expression so
 * that it yields JSON text, and read_page_answer turns that text into a PageAnswer. Two marker
 * objects tie both sides together: an expression that finds no matching script, or another
 * document generation, evaluates to one of them, and the reader looks for these first.
 */
#include "orvane/browser/page_script.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/text.h"
#include "page_script_source.h"  // generated from page_script.js at build time

namespace orvane::browser {
namespace {

using Ordered = nlohmann::ordered_json;

constexpr std::string_view kNoResult = "the page script returned no result";

// Bytes that are not valid UTF-8 come out as U+FFFD; with the default handler dump would throw on
// them.
std::string page_compact(const Ordered& value) { return value.dump(-1, ' ', false, Ordered::error_handler_t::replace); }

// The arguments as compact JSON: whatever the caller hands over, only JSON
// reaches the page.
json::Result<std::string> checked_args(std::string_view args_json) {
    // Blank arguments count as an empty object, so an op without arguments still gets {}.
    if (args_json.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::string("{}");
    auto value = json::parse_document(args_json, [](json::Reader& r) { return r.read_any_ordered(); });
    if (!value) return std::unexpected(value.error());
    return page_compact(*value);
}

// JSON quoting doubles as JavaScript quoting: click becomes "click", and a quote inside the op is
// escaped instead of ending the literal.
std::string op_literal(std::string_view op) { return page_compact(Ordered(std::string(op))); }

PageAnswer failed_answer(std::string message) {
    PageAnswer out;
    out.error = BrowserActionError{"failed", std::move(message), {}};
    return out;
}

std::optional<std::uint64_t> unsigned_member(const Ordered& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

void read_console(const Ordered& answer, PageAnswer& out) {
    out.console_dropped = unsigned_member(answer, "console_dropped");
    if (auto url = answer.find("console_url"); url != answer.end() && url->is_string())
        out.console_url = url->get<std::string>();
    auto console = answer.find("console");
    if (console == answer.end() || !console->is_array()) return;
    // The host numbers entries itself; a missing level reads as "log", a
    // missing text as empty.
    for (const auto& entry : *console) {
        // An entry that is no object is still pushed with these defaults, so the list keeps the
        // length and order of the page's array.
        PageConsoleEntry out_entry{0, "log", "", std::nullopt};
        if (entry.is_object()) {
            out_entry.seq = unsigned_member(entry, "seq").value_or(0);
            if (auto level = entry.find("level"); level != entry.end() && level->is_string())
                out_entry.level = level->get<std::string>();
            if (auto text = entry.find("text"); text != entry.end() && text->is_string())
                out_entry.text = text->get<std::string>();
            out_entry.timestamp_ms = unsigned_member(entry, "timestamp_ms");
        }
        out.console.push_back(std::move(out_entry));
    }
}

}  // namespace

std::string_view page_script_source() { return kPageScriptSource; }

const std::string& page_script_version() {
    // The hash covers the source with its placeholder still in place, so the version does not
    // depend on itself.
    static const std::string version = fmt::format("{:016x}", base::fnv1a_64(kPageScriptSource));
    return version;
}

const std::string& page_script() {
    static const std::string script = [] {
        std::string out;
        std::string_view rest = kPageScriptSource;
        const auto& version = page_script_version();
        // The search goes on behind each placeholder, so inserted version text is never searched
        // again.
        for (auto at = rest.find(kPageScriptVersionPlaceholder); at != std::string_view::npos;
             at = rest.find(kPageScriptVersionPlaceholder)) {
            out.append(rest.substr(0, at));
            out.append(version);
            rest.remove_prefix(at + kPageScriptVersionPlaceholder.size());
        }
        out.append(rest);
        return out;
    }();
    return script;
}

json::Result<std::string> page_call_expression(std::string_view op, std::string_view args_json) {
    auto args = checked_args(args_json);
    if (!args) return args;
    // Doubled braces are fmt's escape for one literal brace. The window's object is passed in as
    // a, so the version test and the call use the same object.
    return fmt::format("((a) => (a && a.version === '{}') ? a.call({}, {}) : {{ __ov_page_missing: true }})(window.__OrvanePage)",
                       page_script_version(), op_literal(op), *args);
}

json::Result<std::string> page_guarded_call_expression(std::string_view op, std::string_view args_json,
                                                       std::string_view generation) {
    auto args = checked_args(args_json);
    if (!args) return args;
    // Version comes before generation: a window without the current script answers missing, and
    // only a matching script can answer that the document is another one.
    return fmt::format(
        "((a) => (a && a.version === '{}') ? (a.generation === {} ? a.call({}, {}) : {{ __ov_other_document: true }}) : "
        "{{ __ov_page_missing: true }})(window.__OrvanePage)",
        page_script_version(), page_compact(Ordered(std::string(generation))), op_literal(op), *args);
}

// Needs no script in the window beforehand, as the whole source travels in the expression. The
// line breaks around it keep a closing line comment in the source from swallowing the parenthesis.
json::Result<std::string> page_install_expression(std::uint64_t ref_start, std::string_view op,
                                                  std::string_view args_json) {
    auto args = checked_args(args_json);
    if (!args) return args;
    // The start is the script's argument and the call goes to the instance the
    // script returns: nothing the page put on the window takes part.
    return fmt::format("(() => {{\nconst page = (\n{}\n)({});\nreturn page.call({}, {});\n}})()", page_script(),
                       ref_start, op_literal(op), *args);
}

// Promise.resolve accepts a plain value as well as a promise. undefined becomes null because
// JSON.stringify(undefined) gives no text; the reader then reports null as no result.
std::string page_answer_expression(std::string_view call_expression) {
    return fmt::format("Promise.resolve({}).then((r) => JSON.stringify(r === undefined ? null : r))", call_expression);
}

PageAnswer read_page_answer(std::string_view answer_text) {
    auto parsed = json::parse_document(answer_text, [](json::Reader& r) { return r.read_any_ordered(); });
    if (!parsed || !parsed->is_object()) return failed_answer(std::string(kNoResult));
    const Ordered& answer = *parsed;
    PageAnswer out;
    out.json = page_compact(answer);
    if (auto missing = answer.find("__ov_page_missing"); missing != answer.end() && *missing == true) {
        out.missing = true;
        return out;
    }
    if (auto other = answer.find("__ov_other_document"); other != answer.end() && *other == true) {
        out.other_document = true;
        return out;
    }
    if (auto generation = answer.find("generation"); generation != answer.end() && generation->is_string())
        out.generation = generation->get<std::string>();
    // Read before ok is looked at, so a failed call still delivers its console lines.
    read_console(answer, out);
    auto ok = answer.find("ok");
    if (ok != answer.end() && *ok == true) {
        auto generation = answer.find("generation");
        if (generation == answer.end() || !generation->is_string()) {
            out.error = BrowserActionError{"failed", "the page script returned an invalid generation", {}};
            return out;
        }
        auto refs = unsigned_member(answer, "refs_issued");
        if (!refs || *refs > kMaxRefsIssued) {
            out.error = BrowserActionError{"failed", "the page script returned an invalid refs_issued", {}};
            return out;
        }
        out.ok = true;
        out.refs_issued = refs;
        return out;
    }
    BrowserActionError error;
    if (auto e = answer.find("error"); e != answer.end() && e->is_object()) {
        for (const auto& [name, value] : e->items()) {
            if (name == "kind" || name == "message") {
                if (value.is_string()) (name == "kind" ? error.kind : error.message) = value.get<std::string>();
                continue;
            }
            // Other members become details as JSON text, so a string keeps its quotes: a member
            // ref holding e5 yields the name ref and the value "e5", quotes included.
            error.details.push_back({name, page_compact(value)});
        }
    }
    if (error.kind == "script") error.kind = "failed";
    out.error = std::move(error);
    return out;
}

}  // namespace orvane::browser
