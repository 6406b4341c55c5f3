#pragma once
// Small glue shared by the record readers built on json_record.h: moving a result
// into a field, optional (null-able) values, lists of records, lists and maps of
// texts, and enumeration words.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json_reader.h"
#include "orvane/base/json_record.h"

namespace orvane::json {

// Moves a successful result into `out`.
template <class T, class U>
Status read_into(T& out, Result<U>&& v) {
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
}

// null leaves `out` unset; anything else goes through `read`.
template <class T, class F>
Status read_optional(Reader& r, std::optional<T>& out, F&& read) {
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

// A list whose elements `read_element` reads (giving a Result each), appended
// to `out` in order.
template <class T, class F>
Status read_list_into(Reader& r, std::vector<T>& out, F&& read_element) {
    return read_list(r, [&]() -> Status {
        auto element = read_element();
        if (!element) return std::unexpected(element.error());
        out.push_back(std::move(*element));
        return {};
    });
}

inline Result<std::vector<std::string>> read_string_list(Reader& r) {
    std::vector<std::string> out;
    auto st = read_list_into(r, out, [&] { return r.read_string(); });
    if (!st) return std::unexpected(st.error());
    return out;
}

inline Status read_text_map(Reader& r, std::map<std::string, std::string>& out) {
    return read_map(r, [&](std::string key) -> Status {
        auto v = r.read_string();
        if (!v) return std::unexpected(v.error());
        out[std::move(key)] = std::move(*v);
        return {};
    });
}

// An enumeration word mapped onto E by its index in `words`.
template <class E>
Result<E> read_word(Reader& r, std::span<const std::string_view> words) {
    auto i = r.read_enum(words);
    if (!i) return std::unexpected(i.error());
    return static_cast<E>(*i);
}

}  // namespace orvane::json
