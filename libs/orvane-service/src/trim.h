#pragma once
#include <string_view>

namespace orvane::service::detail {

// `text` without Unicode white space (the White_Space property) at either end.
// Bytes that are not valid UTF-8 are kept.
std::string_view trim(std::string_view text) noexcept;

}  // namespace orvane::service::detail
