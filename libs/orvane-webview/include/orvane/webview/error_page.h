#pragma once
// The HTML page shown when a page cannot be loaded; it lives in the base
// library so mini-app page hosting shares it without the web-view library.
#include "orvane/base/error_page.h"

namespace orvane::webview {

using base::error_page_can_retry;
using base::escape_html_text;
using base::render_error_page_html;

}  // namespace orvane::webview
