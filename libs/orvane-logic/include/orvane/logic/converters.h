#pragma once
// Argument converters: script values to host values, and record readers that
// read an options object field by field.
//
// A value conversion fails with a ConversionError (name, code, message, or
// the value a getter threw). A record reader turns the first failing field,
// in declared order, into a TypeError ApiError without data:
//   E_MISSING_PROPERTY "Required field '<field>' is missing"   (own property absent)
//   E_INVALID_ARG "Failed to convert field '<field>': <text>"   (anything else)
// where <field> is the record's snake_case field name and <text> the
// conversion error's text ("E_NOT_ARRAY: Not JS Array").
//
// Threads: the worker thread that owns the values.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vesk/value.h>

namespace vesk {
class Context;
}

#include "orvane/logic/api_error.h"

namespace orvane::logic {

struct ConversionError {
    std::string name = "TypeError";
    std::string code;
    std::string message;
    // What a throwing getter threw (then code and message are empty).
    std::optional<vesk::Value> thrown;

    // "<code>: <message>"; for a thrown value its message, or "JavaScript
    // threw a value" when it has none.
    std::string text() const;
};

template <typename T>
using Converted = std::expected<T, ConversionError>;
template <typename T>
using Converter = std::function<Converted<T>(const vesk::Value&)>;

// The kind of a value as failures name it ("Number", "Array", "Object", ...).
std::string_view value_kind_name(const vesk::Value& value);

// Value conversions.
Converted<std::string> convert_text(const vesk::Value& value);       // ToString
Converted<bool> convert_bool(const vesk::Value& value);              // booleans only
Converted<double> convert_f64(const vesk::Value& value);             // numbers only
Converted<std::int32_t> convert_i32(const vesk::Value& value);       // ToInt32 of a number
Converted<std::uint32_t> convert_u32(const vesk::Value& value);      // ToUint32 of a number
Converted<std::int64_t> convert_i64(const vesk::Value& value);       // BigInt or number, clamped
Converted<std::uint64_t> convert_u64(const vesk::Value& value);      // BigInt or number, clamped

// A byte count for scripts: a number below 2^53, an exact BigInt from there on.
vesk::Value u64_to_js(const vesk::Context& context, std::uint64_t value);
Converted<vesk::Value> convert_object(const vesk::Value& value);     // "Not JS Object"
Converted<vesk::Value> convert_function(const vesk::Value& value);   // "Not JS Function"
Converted<std::vector<std::string>> convert_text_list(const vesk::Value& value);  // "Not JS Array"

// The list conversion of any element kind: each element by index; the first
// failing element ends it.
template <typename T>
Converted<std::vector<T>> convert_list(const vesk::Value& value, const Converter<T>& element);
// A record kind inside a field: the value must be an object ("Not JS Object");
// the reader's error becomes the conversion error.
template <typename T>
Converter<T> record_converter(std::function<std::expected<T, ApiError>(const vesk::Value&)> reader);

// Reads an options object's fields in declared order; the first failure stops
// the read and is kept. A record is made only when finish() succeeds.
class RecordReader {
public:
    explicit RecordReader(vesk::Value object) : object_(std::move(object)) {}

    template <typename T>
    RecordReader& required(std::string_view property, std::string_view field, T& out, const Converter<T>& convert);
    // Undefined, null and an absent property give none.
    template <typename T>
    RecordReader& optional(std::string_view property, std::string_view field, std::optional<T>& out,
                           const Converter<T>& convert);

    std::expected<void, ApiError> finish() const;

private:
    // The property (own or inherited); none when absent; the thrown error.
    Converted<std::optional<vesk::Value>> read(std::string_view property) const;
    void fail_missing(std::string_view field);
    void fail_conversion(std::string_view field, const ConversionError& error);

    vesk::Value object_;
    std::optional<ApiError> error_;
};

// The element of an action list of the banner call (every field optional).
struct BannerAction {
    std::optional<std::string> id;
    std::optional<std::string> label;
    std::optional<std::string> style;
};
std::expected<BannerAction, ApiError> read_banner_action(const vesk::Value& object);

// One item of the action-sheet call (both fields required).
struct ActionSheetItem {
    std::string id;
    std::string label;
};
std::expected<ActionSheetItem, ApiError> read_action_sheet_item(const vesk::Value& object);

// The `as` option given as an array: elements 0 .. length-1 as texts. A hole
// or a failed read gives the surface error InvalidArg "every entry of as must
// be a placement name".
std::expected<std::vector<std::string>, ApiError> read_placement_list(const vesk::Value& array, std::uint32_t length);

// ---- templates ----------------------------------------------------------------

namespace detail {
ConversionError not_object_error();
ConversionError not_array_error();
Converted<std::uint32_t> array_length(const vesk::Value& value);
ConversionError from_thrown(vesk::Error error);
ConversionError from_api_error(const ApiError& error);
}  // namespace detail

template <typename T>
Converted<std::vector<T>> convert_list(const vesk::Value& value, const Converter<T>& element) {
    if (!value.is_array()) return std::unexpected(detail::not_array_error());
    auto length = detail::array_length(value);
    if (!length) return std::unexpected(std::move(length.error()));
    std::vector<T> out;
    out.reserve(*length);
    for (std::uint32_t i = 0; i < *length; ++i) {
        auto item = value.get(i);
        if (!item) return std::unexpected(detail::from_thrown(std::move(item.error())));
        auto converted = element(*item);
        if (!converted) return std::unexpected(std::move(converted.error()));
        out.push_back(std::move(*converted));
    }
    return out;
}

template <typename T>
Converter<T> record_converter(std::function<std::expected<T, ApiError>(const vesk::Value&)> reader) {
    return [reader = std::move(reader)](const vesk::Value& value) -> Converted<T> {
        if (!value.is_object()) return std::unexpected(detail::not_object_error());
        auto record = reader(value);
        if (!record) return std::unexpected(detail::from_api_error(record.error()));
        return std::move(*record);
    };
}

template <typename T>
RecordReader& RecordReader::required(std::string_view property, std::string_view field, T& out,
                                     const Converter<T>& convert) {
    if (error_) return *this;
    auto value = read(property);
    if (!value) {
        fail_conversion(field, value.error());
    } else if (!*value) {
        fail_missing(field);
    } else if (auto converted = convert(**value)) {
        out = std::move(*converted);
    } else {
        fail_conversion(field, converted.error());
    }
    return *this;
}

template <typename T>
RecordReader& RecordReader::optional(std::string_view property, std::string_view field, std::optional<T>& out,
                                     const Converter<T>& convert) {
    if (error_) return *this;
    auto value = read(property);
    if (!value) {
        fail_conversion(field, value.error());
    } else if (!*value || (*value)->is_nullish()) {
        out.reset();
    } else if (auto converted = convert(**value)) {
        out = std::move(*converted);
    } else {
        fail_conversion(field, converted.error());
    }
    return *this;
}

}  // namespace orvane::logic
