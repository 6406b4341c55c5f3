#pragma once
// A first, purely textual filter for paths that scripts give to name a file
// of their own app: an ov:// URI, or a path relative to the app with no way
// up or out. It looks at no file; resolve_api_path (ov_uri.h) does the rest.
//
// Threads: any.
#include <string_view>

namespace orvane::ovapp {

// The text trimmed of white space: true when it starts with "ov://"; false
// when it starts with a scheme prefix (a letter, then letters, digits, "+",
// "-" or "." up to the first ":", which also catches a drive letter) or at a
// root ("/" or "\"); otherwise true exactly when no component (split at "/"
// and "\") is "..".
bool is_app_relative_or_ov_uri(std::string_view text);

}  // namespace orvane::ovapp
