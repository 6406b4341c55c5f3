#pragma once
// Whether an offered package checksum names another package than the installed
// one. Pure; any thread.
#include <optional>
#include <string_view>

namespace orvane::update {

// Both texts are trimmed of surrounding white space and an empty text counts as
// absent. No offered checksum: false. No installed checksum: true. Otherwise
// true unless both have the same length and equal bytes after ASCII lowercasing.
bool checksum_differs(std::optional<std::string_view> offered, std::optional<std::string_view> installed);

}  // namespace orvane::update
