#pragma once
// Parts of the registry icon cache that its tests reach.
#include <string>
#include <string_view>

namespace orvane::ovapp::detail {

// The cached icon's extension for `url`: the text after the last "." of the
// URL's last path segment (before any "?" or "#"), lower-cased: "svg", "jpg"
// (also for "jpeg"), "webp", "ico"; anything else, or no ".", gives "png".
std::string registry_icon_extension(std::string_view url);

}  // namespace orvane::ovapp::detail
