#pragma once
// BCP 47 language tags. Thread-safe; never fails other than by giving none.
#include <optional>
#include <string>
#include <string_view>

namespace orvane::app_context {

// The canonical form of a well-formed, valid language tag ("EN-us" gives "en-US",
// "iw" gives "he"), or none when `tag` is not one. `tag` is taken as it is (no
// trimming). Tags over 1024 bytes, and primary language subtags of four or more
// letters (well-formed, but never registered), give none.
std::optional<std::string> canonical_language_tag(std::string_view tag);

}  // namespace orvane::app_context
