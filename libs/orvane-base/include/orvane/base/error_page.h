#pragma once
// The HTML page shown when a page or web document cannot be loaded (used by
// the web-view host and by mini-app page hosting). Pure; any thread.
#include <string>
#include <string_view>

namespace orvane::base {

// "&" -> "&amp;", then "<" -> "&lt;", then ">" -> "&gt;" (an entity already in the
// text is escaped once more).
std::string escape_html_text(std::string_view text);

// Whether the error page offers a retry for this URL: only http, https and ov
// URLs (scheme compared without regard to case, after trimming). Anything else
// (javascript:, data:, file:, ...) must never be loaded from a button.
bool error_page_can_retry(std::string_view retry_url);

// A self-contained page with the title, the message and, when the retry URL is
// one error_page_can_retry accepts, a button with `button_label` that replaces the
// current history entry with that URL. Every text is escaped; the retry URL also
// has '"' as "&quot;" and "'" as "&#39;".
std::string render_error_page_html(std::string_view title, std::string_view message,
                                   std::string_view button_label, std::string_view retry_url);

}  // namespace orvane::base
