#pragma once
// "/" trimming of path texts, shared by the ov:// readers.
#include <string_view>

namespace orvane::ovapp::detail {

inline std::string_view trim_leading_slashes(std::string_view text) {
    while (text.starts_with('/')) text.remove_prefix(1);
    return text;
}

inline std::string_view trim_slashes(std::string_view text) {
    text = trim_leading_slashes(text);
    while (text.ends_with('/')) text.remove_suffix(1);
    return text;
}

}  // namespace orvane::ovapp::detail
