#pragma once
// Whether two URLs name the same page, so that an existing surface or tab is
// reused: they do when their arbitration keys are equal as text. The key is a
// light textual normalisation (scheme and host lower-cased, a default port
// dropped, "/" for an empty path); it never fails, never decodes and keeps the
// query and fragment as written.
//
// Threads: pure functions.
#include <string>
#include <string_view>

namespace orvane::surface {

std::string url_arbitration_key(std::string_view url);

// "https" with "443", "http" with "80"; false for anything else, an empty port included.
bool is_default_port(std::string_view scheme, std::string_view port);

}  // namespace orvane::surface
