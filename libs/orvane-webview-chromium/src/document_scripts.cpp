#include "document_scripts.h"

#include "browser_limits.h"
#include "cdp_text.h"
#include "desktop_base_script.h"
#include "page_console_script.h"
#include "context_menu_script.h"
#include "title_watch_script.h"
#include "webview_shim_script.h"
#include "windows_page_script.h"

#include <orvane/base/text.h>

#include <fmt/format.h>

namespace orvane::webview::chromium {

std::string webview_shim_script(std::string_view credit_key) {
    // The binding is taken out of the page's reach once captured; host messages
    // enter through a dispatcher that is not enumerable and cannot be replaced.
    // Messages go under credit: at most a window of them (counted as the
    // browser writes them) is on its way, the rest waits in a bounded queue,
    // and the host's credit (with the document's key) lets more go. What the
    // queue and the credit use was captured before any script of the page ran,
    // so that no change the page makes to the built-ins reaches them.
    return orvane::base::fill_placeholders(kWebviewShimScript, {{"__BINDING_NAME__", kHostBindingName},
                                                        {"__CREDIT_KEY__", credit_key},
                                                        {"__MAX_TEXT__", std::to_string(kMaxWebMessageBytes)},
                                                        {"__WINDOW_BYTES__", std::to_string(kPageMessageWindowBytes)},
                                                        {"__WINDOW_COUNT__", std::to_string(kPageMessageWindowCount)},
                                                        {"__QUEUE_COUNT__", std::to_string(kMaxQueuedWebMessages)},
                                                        {"__QUEUE_BYTES__", std::to_string(kMaxQueuedWebMessageBytes)},
                                                        {"__CREDIT_NAME__", kPageCreditName}});
}

std::string page_credit_expression(std::string_view credit_key, std::size_t count) {
    std::string expression = fmt::format("(function(){{var c=window.{};if(typeof c===\"function\")c(", kPageCreditName);
    append_json_string(expression, credit_key);
    expression += fmt::format(",{});}})()", count);
    return expression;
}

std::size_t page_message_cost(std::string_view text) {
    std::size_t cost = 2;
    // Runs of plain ASCII, the bulk of most messages, count a unit a byte.
    for (std::size_t i = 0; i < text.size();) {
        const auto run = plain_run(text.substr(i));
        cost += run;
        i += run;
        if (i == text.size()) break;
        const auto byte = static_cast<unsigned char>(text[i++]);
        if (byte < 0x20) cost += 6;
        else if (byte == '"' || byte == '\\') cost += 3;
        else if (byte < 0x80) cost += 1;
        // A sequence's lead byte: one unit beyond ASCII, or two (a surrogate pair) for four bytes.
        else if (byte >= 0xF0) cost += 6;
        else if (byte >= 0xC0) cost += 3;
    }
    return cost;
}

// The dispatch around a host message's literal. Neither needs escaping in a JSON string.
// One expression without a function of its own: every message is a new script
// for the page to compile, and a wrapping function was a second one to compile.
constexpr std::string_view kHostMessageHead = "void window.chrome?.webview?.__orvaneDispatch?.(";
constexpr std::string_view kHostMessageTail = ")";

std::string host_message_expression(std::string_view message) {
    // The literal escapes every character that could end it; invalid UTF-8 is replaced.
    std::string expression;
    expression.reserve(kHostMessageHead.size() + message.size() + 2 + kHostMessageTail.size());
    expression = kHostMessageHead;
    append_json_string(expression, message);
    expression += kHostMessageTail;
    return expression;
}

std::size_t append_host_message_params(std::string& out, std::string_view message) {
    out += R"({"expression":")";
    out += kHostMessageHead;
    const std::size_t literal = append_json_string_in_string(out, message);
    out += kHostMessageTail;
    out += R"("})";
    return kHostMessageHead.size() + literal + kHostMessageTail.size();
}

// At the start of a document its root element does not exist yet: the markers
// are applied as soon as the parser inserts it, before any of the page's scripts.
std::string_view desktop_base_script() { return kDesktopBaseScript; }
std::string_view windows_page_script() { return kWindowsPageScript; }
std::string_view page_console_recorder() { return kPageConsoleScript; }

std::string title_watch_script() {
    return orvane::base::fill_placeholders(
        kTitleWatchScript, {{"__BINDING_NAME__", kTitleBindingName}, {"__MAX_CHARS__", std::to_string(kMaxTitleChars)}});
}

std::string context_menu_script() {
    return orvane::base::fill_placeholders(kContextMenuScript, {{"__BINDING_NAME__", kMenuBindingName},
                                                                {"__MAX_CHARS__", std::to_string(kMaxMenuSelectionChars)}});
}

std::string document_created_script(WebViewProfile profile, std::string_view credit_key) {
    std::string script = webview_shim_script(credit_key);
    if (profile == WebViewProfile::StrictDefault) {
        script += desktop_base_script();
        script += windows_page_script();
    } else {
        script += windows_page_script();
        script += page_console_recorder();
    }
    return script;
}

}  // namespace orvane::webview::chromium
