#pragma once
// What a drag from another program may bring in. Its data is outside input:
// a URI list yields local file paths, only from file URIs of this host, or
// else web links; everything else in it is dropped.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::winsys {

// The most a drop's data may hold, and the most paths one drop hands on.
inline constexpr std::size_t kMaxDropDataBytes = 64 * 1024;
inline constexpr std::size_t kMaxDropFiles = 256;
inline constexpr std::size_t kMaxDropPathBytes = 4096;

// The local paths of a text/uri-list (lines; "#" lines are comments): each
// line that is "file://" + an empty host, "localhost" or `this_host` (any
// case) + an absolute path, percent-decoded, free of NUL, valid UTF-8 and at
// most kMaxDropPathBytes long. Other schemes, other hosts, a query or a
// fragment, and broken escapes are refused. A list longer than
// kMaxDropDataBytes gives nothing; at most kMaxDropFiles paths are kept.
std::vector<std::string> local_paths_from_uri_list(std::string_view uri_list, std::string_view this_host);

// The most web links one drop hands on, and the longest one.
inline constexpr std::size_t kMaxDropLinks = 256;
inline constexpr std::size_t kMaxDropLinkBytes = 8192;

// The web links of a text/uri-list, as a browser takes them from another
// program (a link dragged out of one): each line that is an http or https
// URI (any case), free of control characters, valid UTF-8 and at most
// kMaxDropLinkBytes long, as it is. A list longer than kMaxDropDataBytes
// gives nothing; at most kMaxDropLinks links are kept.
std::vector<std::string> web_links_from_uri_list(std::string_view uri_list);

}  // namespace ostrel::winsys
