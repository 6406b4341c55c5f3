#pragma once
// Small rules about media source texts shared by the swiper, the video and the
// media preview.
//
// Threads: pure functions, any thread.
#include <string>
#include <string_view>

namespace orvane::windows::components {

// Whether `source` starts with "http://" or "https://"; with `any_case` the
// scheme's letters may be of either case.
bool is_network_source(std::string_view source, bool any_case);

// A URL for a log line: scheme, host (and port) and path only; user
// information, query and fragment are left out.
std::string url_for_log(std::string_view url);

}  // namespace orvane::windows::components
