#pragma once
// Webtags: the text key of every web view. The text functions are the
// contract's (orvane/windows/webtag.h), named here for the web-view library's
// callers; the split below logs a malformed webtag on the web-view target.
#include <string>
#include <string_view>
#include <utility>

#include "orvane/windows/webtag.h"

namespace orvane::webview {

using windows::canonical_webtag;
using windows::format_webtag;
using windows::parse_webtag;
using windows::parse_webtag_instance;
using windows::webtag_app_id;

// (app id, page path): the text before the first ":" and, of the text after it,
// the part before its first "#". A webtag without ":" logs the error
// "Invalid webtag format: {}" and gives ("", whole webtag).
std::pair<std::string, std::string> split_webtag_parts(std::string_view webtag);

}  // namespace orvane::webview
