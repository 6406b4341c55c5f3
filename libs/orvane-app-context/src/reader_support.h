#pragma once
// Small glue shared by the record readers of this library.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/base/json_reader.h"
#include "orvane/base/json_record.h"

namespace orvane::app_context {

// Moves a successful result into `out`.
template <class T, class U>
json::Status read_into(T& out, json::Result<U>&& v) {
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
}

// null leaves `out` unset; anything else goes through `read`.
template <class T, class F>
json::Status read_optional(json::Reader& r, std::optional<T>& out, F&& read) {
    auto is_null = r.try_null();
    if (!is_null) return std::unexpected(is_null.error());
    if (*is_null) {
        out.reset();
        return {};
    }
    auto v = read();
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
}

inline json::Result<std::vector<std::string>> read_string_list(json::Reader& r) {
    std::vector<std::string> out;
    auto st = json::read_list(r, [&]() -> json::Status {
        auto v = r.read_string();
        if (!v) return std::unexpected(v.error());
        out.push_back(std::move(*v));
        return {};
    });
    if (!st) return std::unexpected(st.error());
    return out;
}

inline json::Status read_text_map(json::Reader& r, std::map<std::string, std::string>& out) {
    return json::read_map(r, [&](std::string key) -> json::Status {
        auto v = r.read_string();
        if (!v) return std::unexpected(v.error());
        out[std::move(key)] = std::move(*v);
        return {};
    });
}

// An enumeration word mapped onto E by its index in `words`.
template <class E>
json::Result<E> read_word(json::Reader& r, std::span<const std::string_view> words) {
    auto i = r.read_enum(words);
    if (!i) return std::unexpected(i.error());
    return static_cast<E>(*i);
}

}  // namespace orvane::app_context
