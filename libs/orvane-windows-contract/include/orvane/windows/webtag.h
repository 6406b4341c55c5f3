#pragma once
// Webtags: the text key of every web view. The pure text functions live here,
// below the web-view library, so that the mini-app runtime reads webtags
// without it; the web-view library adds the logging split (webview/webtag.h).
//
// A webtag is the app id, ":", a page part and optionally "#" with a decimal
// instance number. The app id is the text before the first ":"; the page part
// may itself hold "#". Page web views use as page part the page path, "#" and
// the page instance id, and always carry an instance number:
//
//   app:pages/index#0b6d...#3
//
// Two webtags are the same key only when their texts are byte-for-byte equal.
// All functions here are pure and may be called from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::windows {

// "{app_id}:{page_part}", followed by "#{instance}" when an instance is given.
std::string format_webtag(std::string_view app_id, std::string_view page_part,
                          std::optional<std::uint64_t> instance);

// The text before the first ":" (the whole webtag when it has none).
std::string_view webtag_app_id(std::string_view webtag) noexcept;

// The text after the last "#" (the whole webtag without "#") read as an unsigned
// decimal with an optional leading "+". Empty text, a lone sign, "-", any other
// character or a value above 2^64 - 1 give none.
std::optional<std::uint64_t> parse_webtag_instance(std::string_view webtag) noexcept;

// The page key of a webtag: of the text after the first ":", the segment between
// its last two "#". None without ":", with fewer than two "#" there, or when that
// segment is empty. For a page webtag this is the page instance id.
std::optional<std::string> parse_webtag(std::string_view webtag);

// The canonical form of a webtag: rebuilt by format_webtag from its app id, its
// page part (the text after the first ":", cut at its last "#" when an instance
// number follows) and that instance; without ":" the whole text is the page part
// and the app id is empty. Equal to the webtag for every webtag format_webtag makes.
std::string canonical_webtag(std::string_view webtag);

}  // namespace orvane::windows
