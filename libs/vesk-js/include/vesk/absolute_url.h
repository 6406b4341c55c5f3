#pragma once
// An absolute URL read the way a web engine reads an address: the URL
// standard's parser without a base, so leading and trailing C0 controls and
// spaces are stripped, tabs and newlines inside are dropped and the scheme is
// lower-cased. For the host's own decisions about where a page may go, made
// on what the engine will really load rather than on the text as typed.
//
// Threads: any; pure function.
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

struct AbsoluteUrl {
    std::string scheme;  // lower-cased, without ":"
    std::string href;    // the serialised URL
    // "scheme://host[:port]" for http(s), ws(s), ftp and a blob: of one of
    // them; "null" for every other URL.
    std::string origin;
};

// None when `input` is not an absolute URL.
std::optional<AbsoluteUrl> parse_absolute_url(std::string_view input);

}  // namespace vesk
