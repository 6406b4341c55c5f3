#pragma once
// Field readers shared by the control records: each reads one value at the
// reader's position into a field, by the decoding rules of the control
// records (null is "no value" for optional fields and refused elsewhere).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_reader.h"
#include "orvane/control/messages.h"
#include "orvane/control_runtime/argument_records.h"

namespace orvane::control_runtime::fields {

inline json::Status text(json::Reader& r, std::string& out) { return json::read_into(out, r.read_string()); }

inline json::Status opt_text(json::Reader& r, std::optional<std::string>& out) {
    return json::read_optional(r, out, [&] { return r.read_string(); });
}

inline json::Status flag(json::Reader& r, bool& out) { return json::read_into(out, r.read_bool()); }

inline json::Status opt_flag(json::Reader& r, std::optional<bool>& out) {
    return json::read_optional(r, out, [&] { return r.read_bool(); });
}

inline json::Status opt_u64(json::Reader& r, std::optional<std::uint64_t>& out) {
    return json::read_optional(r, out, [&] { return r.read_unsigned(UINT64_MAX, "u64"); });
}

inline json::Status opt_usize(json::Reader& r, std::optional<std::uint64_t>& out) {
    return json::read_optional(r, out, [&] { return r.read_unsigned(UINT64_MAX, "usize"); });
}

inline json::Status opt_u32(json::Reader& r, std::optional<std::uint32_t>& out) {
    return json::read_optional(r, out, [&]() -> json::Result<std::uint32_t> {
        auto v = r.read_unsigned(UINT32_MAX, "u32");
        if (!v) return std::unexpected(v.error());
        return static_cast<std::uint32_t>(*v);
    });
}

inline json::Status opt_i64(json::Reader& r, std::optional<std::int64_t>& out) {
    return json::read_optional(r, out, [&] { return r.read_signed(); });
}

inline json::Status number(json::Reader& r, double& out) { return json::read_into(out, r.read_float("f64")); }

inline json::Status text_list(json::Reader& r, std::vector<std::string>& out) {
    return json::read_into(out, json::read_string_list(r));
}

// Any JSON value; null gives none.
inline json::Status opt_any(json::Reader& r, std::optional<control::JsonValue>& out) {
    auto v = r.read_any_ordered();
    if (!v) return std::unexpected(v.error());
    if (v->is_null()) out.reset();
    else out = control::JsonValue(std::move(*v));
    return {};
}

}  // namespace orvane::control_runtime::fields

namespace orvane::control_runtime {

using json::Field;
using json::Reader;
using json::RecordSpec;
using json::Result;
using json::Status;

// Runs `read` over a tree reader on the params (absent or null: an empty
// object); the whole value must be read. Gives the error's message.
template <class F>
std::expected<void, ArgsError> read_params(const std::optional<control::JsonValue>& params, F&& read) {
    static const control::Json kEmpty = control::Json::object();
    const control::Json& value = params && !params->get().is_null() ? params->get() : kEmpty;
    json::Reader r(json::Reader::tree_value, value);
    json::Status st = read(r);
    if (st) st = r.end();
    if (!st) return std::unexpected(ArgsError{ArgsError::Kind::InvalidArgs, std::move(st.error().message)});
    return {};
}

// A plain record of the params: `read_field(out, i, r)` reads field i.
template <class T, class F>
std::expected<T, ArgsError> decode_params_record(const std::optional<control::JsonValue>& params,
                                                   const json::RecordSpec& shape, F&& read_field) {
    T out{};
    auto st = read_params(params, [&](json::Reader& r) {
        return json::read_record(r, shape, [&](std::size_t i) { return read_field(out, i, r); });
    });
    if (!st) return std::unexpected(std::move(st.error()));
    return out;
}

}  // namespace orvane::control_runtime
