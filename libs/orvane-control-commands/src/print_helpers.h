#pragma once
// Reading members of a result and laying out table columns, for the printers
// of the app and browser commands.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orvane/control/messages.h"

namespace orvane::control::print {

// The member `key` of an object, or none (also for a value that is not an object).
inline const Json* member(const Json& v, std::string_view key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

inline const std::string* string_member(const Json& v, std::string_view key) {
    const Json* m = member(v, key);
    return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

inline std::optional<std::uint64_t> as_unsigned(const Json* v) {
    if (!v || !v->is_number_integer()) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    const auto i = v->get<std::int64_t>();
    return i >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(i)) : std::nullopt;
}

inline std::optional<std::uint64_t> unsigned_member(const Json& v, std::string_view key) {
    return as_unsigned(member(v, key));
}

// A number as sent on the channel: a value that is not finite goes as null.
inline Json number_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

inline bool is_true(const Json* v) { return v && v->is_boolean() && v->get<bool>(); }

// Characters (Unicode scalar values) of a UTF-8 text.
inline std::size_t char_count(std::string_view text) {
    std::size_t chars = 0;
    for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
    return chars;
}

// Padded on the right (or the left) to `width` characters; longer text is left whole.
inline std::string pad(std::string_view text, std::size_t width) {
    std::string out(text);
    if (const auto n = char_count(text); n < width) out.append(width - n, ' ');
    return out;
}
inline std::string pad_left(std::string_view text, std::size_t width) {
    const auto n = char_count(text);
    std::string out = n < width ? std::string(width - n, ' ') : std::string();
    return out.append(text);
}

}  // namespace orvane::control::print
