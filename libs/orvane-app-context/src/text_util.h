#pragma once
// Text helpers shared by the context and the service environment.
#include <string>
#include <string_view>

namespace orvane::app_context::detail {

// Strips Unicode white space (the White_Space property) at both ends of UTF-8
// text. Bytes that are not valid UTF-8 are kept as they are.
std::string_view trim(std::string_view text);
inline bool is_blank(std::string_view text) { return trim(text).empty(); }

// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool is_valid_utf8(std::string_view text);

bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace orvane::app_context::detail
