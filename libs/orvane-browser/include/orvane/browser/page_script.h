#pragma once
// The page script: our JavaScript program that page automation installs into
// a tab's top document and drives by script evaluation. Installed, it is
// `window.__OrvanePage` {version, generation, call(op, args)}; every call
// answers {ok, generation, refs_issued, ...fields} or {ok: false, generation,
// error: {kind, message, ...}}, plus the page console entries harvested since
// the last call (`console`, `console_url`, `console_dropped`).
//
// How a call is made:
//   1. evaluate page_answer_expression(page_call_expression(op, args));
//   2. when the answer reads as missing (no instance of this version), or
//      comes from a document the host did not install, evaluate
//      page_answer_expression(page_install_expression(start, op, args)), where
//      start is next_ref_start() of the tab (page_registries.h);
//   3. read the answer with read_page_answer, hold its refs_issued to the
//      range the host gave its document (check_document_refs), and append its
//      console entries to the tab.
// Evaluation itself is the web-view host's (orvane/webview/queries.h).
//
// The page is not trusted: it can replace `__OrvanePage` or define any global
// before and after the install, so the ref start never goes through the page's
// window and read_page_answer checks every member it relies on. Pure; any
// thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json_reader.h"
#include "orvane/browser/automation_records.h"

namespace orvane::browser {

// The placeholder the stored script carries where its version goes.
inline constexpr std::string_view kPageScriptVersionPlaceholder = "__OV_PAGE_VERSION__";

// The script as stored, placeholder included.
std::string_view page_script_source();

// FNV-1a 64 of page_script_source() as 16 lower-case hexadecimal digits.
// Computed once per process.
const std::string& page_script_version();

// The stored script with every placeholder replaced by the version.
const std::string& page_script();

// The short call: calls `op` on an installed instance of this version, or
// answers {__ov_page_missing: true}. `args_json` must be JSON (it is checked
// and written again compactly, so that no other script can ride along); an
// empty text means {}.
json::Result<std::string> page_call_expression(std::string_view op, std::string_view args_json);

// page_call_expression for a call that names a ref issued by the document
// `generation`: an instance of another document does not get the call and
// answers {__ov_other_document: true} instead, so a ref never reaches a
// document that did not issue it, whatever that document's own numbering says.
json::Result<std::string> page_guarded_call_expression(std::string_view op, std::string_view args_json,
                                                       std::string_view generation);

// The install form: runs the whole script, a function of the document's first
// ref number, with `ref_start` as its argument, and makes the call on the
// instance it returns (not on whatever `window.__OrvanePage` holds then). The
// instance is new even where the page already holds one of this version, and
// it is published as `window.__OrvanePage` unless the page locked that name.
// `args_json` as above.
json::Result<std::string> page_install_expression(std::uint64_t ref_start, std::string_view op,
                                                  std::string_view args_json);

// Wraps a call expression so that the evaluation gives the answer as JSON
// text (the page's member order is part of the answers' contract, and the
// evaluation's own value loses it). Operations that span time (settle, frame)
// answer with a promise; the wrapper awaits it.
std::string page_answer_expression(std::string_view call_expression);

// One console entry the page recorder handed out with an answer.
struct PageConsoleEntry {
    std::uint64_t seq = 0;
    std::string level;
    std::string text;
    std::optional<std::uint64_t> timestamp_ms;
    friend bool operator==(const PageConsoleEntry&, const PageConsoleEntry&) = default;
};

// What an answer says, once checked.
struct PageAnswer {
    bool missing = false;  // {__ov_page_missing: true}: install and call again
    bool other_document = false;  // {__ov_other_document: true}: a guarded call met another document
    bool ok = false;
    std::string generation;                  // the answering document
    std::optional<std::uint64_t> refs_issued;  // successes only
    std::optional<BrowserActionError> error;   // failures only
    std::vector<PageConsoleEntry> console;     // what an entry lacks takes its default
    std::optional<std::string> console_url;
    std::optional<std::uint64_t> console_dropped;
    std::string json;  // the whole answer, compact, in the page's member order
};

// The largest refs_issued taken from a page: above it a ref number could no
// longer be told apart in the page's own arithmetic.
inline constexpr std::uint64_t kMaxRefsIssued = (std::uint64_t{1} << 53) - 1;

// Reads the evaluation's answer text. Always an answer; when the page broke
// the contract the answer is a failure of kind "failed":
//   not JSON, or not an object          "the page script returned no result"
//   a success whose refs_issued is not
//   an integer from 0 to kMaxRefsIssued  "the page script returned an invalid refs_issued"
//   a success without a text generation "the page script returned an invalid generation"
// A failure's error is read as BrowserActionError (defaults for a missing or
// mistyped kind and message), and the kind "script" becomes "failed".
PageAnswer read_page_answer(std::string_view answer_text);

}  // namespace orvane::browser
