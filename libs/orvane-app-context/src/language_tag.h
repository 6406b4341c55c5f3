#pragma once
// BCP 47 language tags.
#include <optional>
#include <string>
#include <string_view>

namespace orvane::app_context::detail {

// The canonical form of a well-formed, valid language tag ("EN-us" gives "en-US",
// "iw" gives "he"), or none when `tag` is not one.
std::optional<std::string> canonical_language_tag(std::string_view tag);

}  // namespace orvane::app_context::detail
