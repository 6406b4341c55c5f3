#pragma once
// Text helpers shared across the host.
#include <string_view>

namespace orvane::base {

// `text` without Unicode white space (the White_Space property) at either end.
// Bytes that are not valid UTF-8 are kept as they are.
std::string_view trim_white_space(std::string_view text) noexcept;
inline bool is_blank(std::string_view text) noexcept { return trim_white_space(text).empty(); }

// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool is_valid_utf8(std::string_view text);

bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace orvane::base
