/*
 * Builds a self-contained HTML error page with a title, a message and, if the retry URL has an
 * accepted scheme, a button that opens it. The caller's strings are escaped on their way in. The
 * fixed head, style and script are appended directly, because fmt::format would read their braces
 * as fields.
 */
#include "orvane/base/error_page.h"

#include "orvane/base/text.h"

#include <fmt/format.h>

namespace orvane::base {
namespace {

constexpr std::string_view kHead =
    "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
    "content=\"width=device-width,initial-scale=1\"><meta name=\"color-scheme\" content=\"light dark\">";
// Closes the head element that kHead leaves open, so it must come after it.
constexpr std::string_view kStyle =
    "<style>html,body{height:100%;margin:0}body{display:flex;align-items:center;justify-content:center;"
    "padding:24px;font-family:system-ui,sans-serif;background:#f7f8fb;color:#1c2233}main{max-width:320px;"
    "text-align:center}h1{font-size:18px;margin:0 0 8px}p{font-size:14px;line-height:1.5;color:#70788f;"
    "margin:0 0 20px}button{border:0;border-radius:10px;padding:11px 28px;background:#2f6bff;color:white;"
    "font:600 15px system-ui;cursor:pointer}@media (prefers-color-scheme:dark){body{background:#16181d;"
    "color:#e8eaf0}p{color:#9aa2b5}}</style></head>";
// Takes the URL from the button's data-url attribute, so the script text stays fixed. The button
// must stand before it in the page, or the look-up finds nothing.
constexpr std::string_view kScript =
    "<script>const retry=document.getElementById('retry');retry.addEventListener('click',()=>location.replace("
    "retry.dataset.url));</script></body></html>";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Goes on behind the inserted text; otherwise the `&` in `&amp;` would match again without
        // end. `from` must not be empty for the same reason.
        pos += to.size();
    }
}

}  // namespace

std::string escape_html_text(std::string_view text) {
    std::string out(text);
    // `&` goes first, or it would turn a fresh `&lt;` into `&amp;lt;`.
    replace_all(out, "&", "&amp;");
    replace_all(out, "<", "&lt;");
    replace_all(out, ">", "&gt;");
    return out;
}

bool error_page_can_retry(std::string_view retry_url) {
    const std::string_view url = trim_white_space(retry_url);
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view scheme = url.substr(0, colon);
    return equals_ignore_ascii_case(scheme, "http") ||
           equals_ignore_ascii_case(scheme, "https") ||
           equals_ignore_ascii_case(scheme, "ov");
}

std::string render_error_page_html(std::string_view title, std::string_view message,
                                   std::string_view button_label, std::string_view retry_url) {
    std::string html;
    html += kHead;
    html += kStyle;
    if (!error_page_can_retry(retry_url)) {
        html += fmt::format("<body><main><h1>{}</h1><p>{}</p></main></body></html>", escape_html_text(title),
                            escape_html_text(message));
        return html;
    }
    std::string url = escape_html_text(retry_url);
    // The URL stands in a quoted attribute, and escape_html_text() leaves quotes alone.
    replace_all(url, "\"", "&quot;");
    replace_all(url, "'", "&#39;");
    html += fmt::format(
        "<body><main><h1>{}</h1><p>{}</p><button id=\"retry\" data-url=\"{}\">{}</button></main>",
        escape_html_text(title), escape_html_text(message), url, escape_html_text(button_label));
    html += kScript;
    return html;
}

}  // namespace orvane::base
