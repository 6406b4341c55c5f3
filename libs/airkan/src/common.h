#pragma once
// Helpers shared by the library's sources.
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_reader.h"

namespace ostrel::tv::detail {

inline constexpr std::string_view kLogTarget = "ostrel::tv";

// A-Z, a-z, 0-9, "-" and "_": the characters of client and session ids.
inline bool is_id_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A string, or null for none.
inline orvane::json::Status read_optional_string(orvane::json::Reader& r, std::optional<std::string>& out) {
    return orvane::json::read_optional(r, out, [&] { return r.read_string(); });
}

}  // namespace ostrel::tv::detail
