/*
 * Converts script values to C++ types and reads records field by field, reporting failures as
 * values instead of leaving script exceptions pending. The `convert_` functions each take one
 * value and return the result or a `ConversionError`. `RecordReader` applies them to named
 * properties, keeps an error from the chain of reads and hands it out in `finish`, which the
 * record readers at the end use. A value thrown by script is carried inside the error until `text`
 * turns it into a message.
 */
#include "orvane/logic/converters.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <vesk/context.h>

namespace orvane::logic {
namespace {

ConversionError failure(std::string code, std::string message, std::string name = "TypeError") {
    return {std::move(name), std::move(code), std::move(message), std::nullopt};
}

ConversionError type_mismatch(std::string_view expected, const vesk::Value& value) {
    return failure("E_TYPE", fmt::format("Expected JSValue to be type {}, but got {}", expected, value_kind_name(value)));
}

// `value instanceof globalThis[name]`; false when the test throws.
bool instance_of(const vesk::Value& value, const char* name) {
    JSContext* ctx = value.js_context();
    if (!ctx || !value.is_object()) return false;
    auto ctor = vesk::Context::from(ctx).global().get(name);
    if (!ctor || !ctor->is_function()) return false;
    const int result = JS_IsInstanceOf(ctx, value.raw(), ctor->raw());
    // A throwing test leaves an exception pending in the context. It is taken and freed here, or
    // it would surface in a later, unrelated call.
    if (result < 0) JS_FreeValue(ctx, JS_GetException(ctx));
    return result > 0;
}

// A number cut toward zero and held to [low, high]; NaN gives 0.
template <typename T>
T clamp_number(double number) {
    if (std::isnan(number)) return 0;
    number = std::trunc(number);
    // The bounds are compared as doubles before the cast, because casting an out-of-range double
    // is undefined. The largest int64 rounds up to 2^63 as a double, so `>=` also catches exactly
    // 2^63. For int64, -2.9 gives -2 and 1e30 gives the maximum.
    if (number <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (number >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(number);
}

}  // namespace

// A thrown value takes precedence over code and message, which `from_thrown` leaves empty in that
// case. Its `message` is used only when it is a string; a thrown number, for instance, gives the
// fixed text.
std::string ConversionError::text() const {
    if (!thrown) return code + ": " + message;
    if (thrown->is_object()) {
        if (auto message_value = thrown->get("message"); message_value && message_value->is_string())
            return *message_value->as_string();
    }
    return "JavaScript threw a value";
}

// The order of the tests decides the name, since one value can pass several. Errors, promises,
// arrays and dates are objects too, so "Object" has to come after them.
std::string_view value_kind_name(const vesk::Value& value) {
    JSContext* ctx = value.js_context();
    if (JS_IsException(value.raw())) return "Exception";
    if (value.is_error()) return "Error";
    if (value.is_promise()) return "Promise";
    if (value.is_array()) return "Array";
    if (instance_of(value, "ArrayBuffer")) return "ArrayBuffer";
    if (value.is_function()) return "Function";
    if (ctx && JS_IsConstructor(ctx, value.raw())) return "Constructor";
    if (value.is_undefined()) return "Undefined";
    if (value.is_null()) return "Null";
    if (value.is_bool()) return "Boolean";
    if (value.is_number()) return "Number";
    if (ctx && JS_IsBigInt(ctx, value.raw())) return "BigInt";
    if (value.is_string()) return "String";
    if (instance_of(value, "Date")) return "Date";
    if (value.is_symbol()) return "Symbol";
    if (value.is_object()) return "Object";
    return "Unknown";
}

// Uses `to_string` rather than `as_string`, so values that are not strings can convert too; the
// mismatch error is for those where that fails.
Converted<std::string> convert_text(const vesk::Value& value) {
    if (auto text = value.to_string()) return std::move(*text);
    return std::unexpected(type_mismatch("string", value));
}

Converted<bool> convert_bool(const vesk::Value& value) {
    if (auto flag = value.as_bool()) return *flag;
    return std::unexpected(type_mismatch("bool", value));
}

Converted<double> convert_f64(const vesk::Value& value) {
    if (auto number = value.as_number()) return *number;
    return std::unexpected(type_mismatch("f64", value));
}

// The type test comes first because `JS_ToInt32` would also coerce strings and objects. Numbers
// out of range wrap modulo 2^32 instead of being clamped: 4294967297 gives 1.
Converted<std::int32_t> convert_i32(const vesk::Value& value) {
    std::int32_t out = 0;
    if (!value.is_number() || JS_ToInt32(value.js_context(), &out, value.raw()) < 0)
        return std::unexpected(type_mismatch("i32", value));
    return out;
}

// Wraps like `convert_i32`, so -1 gives 4294967295.
Converted<std::uint32_t> convert_u32(const vesk::Value& value) {
    std::uint32_t out = 0;
    if (!value.is_number() || JS_ToUint32(value.js_context(), &out, value.raw()) < 0)
        return std::unexpected(type_mismatch("u32", value));
    return out;
}

// Accepts numbers and big integers, with different range rules: a number is clamped, while a big
// integer keeps its low 64 bits, so 2^64 + 1 gives 1.
Converted<std::int64_t> convert_i64(const vesk::Value& value) {
    if (auto number = value.as_number()) return clamp_number<std::int64_t>(*number);
    std::int64_t out = 0;
    if (value.js_context() && JS_IsBigInt(value.js_context(), value.raw()) &&
        JS_ToBigInt64(value.js_context(), &out, value.raw()) == 0)
        return out;
    return std::unexpected(type_mismatch("i64", value));
}

Converted<std::uint64_t> convert_u64(const vesk::Value& value) {
    if (auto number = value.as_number()) return clamp_number<std::uint64_t>(*number);
    if (value.js_context() && JS_IsBigInt(value.js_context(), value.raw())) {
        // Negative big integers are held to 0 like negative numbers.
        auto text = value.to_string();
        // The sign is read from the text because the 64-bit conversion below would wrap -1 to the
        // largest uint64.
        if (text && text->starts_with('-')) return std::uint64_t{0};
        std::int64_t bits = 0;
        // The signed result only carries the bits. For 2^63 it is the smallest int64, and the cast
        // turns that back into 2^63.
        if (JS_ToBigInt64(value.js_context(), &bits, value.raw()) == 0) return static_cast<std::uint64_t>(bits);
    }
    return std::unexpected(type_mismatch("u64", value));
}

Converted<vesk::Value> convert_object(const vesk::Value& value) {
    if (value.is_object()) return value;
    return std::unexpected(detail::not_object_error());
}

Converted<vesk::Value> convert_function(const vesk::Value& value) {
    if (value.is_function()) return value;
    return std::unexpected(failure("E_NOT_FUNCTION", "Not JS Function"));
}

Converted<std::vector<std::string>> convert_text_list(const vesk::Value& value) {
    return convert_list<std::string>(value, convert_text);
}

namespace detail {

ConversionError not_object_error() { return failure("E_TYPE", "Not JS Object"); }
ConversionError not_array_error() { return failure("E_NOT_ARRAY", "Not JS Array"); }

// Reading `length` can run a getter, so a throw is passed on as a thrown error, not as a type
// mismatch.
Converted<std::uint32_t> array_length(const vesk::Value& value) {
    auto length = value.get("length");
    if (!length) return std::unexpected(from_thrown(std::move(length.error())));
    return convert_u32(*length);
}

// A script throw keeps the thrown value itself; other errors keep their code and message.
ConversionError from_thrown(vesk::Error error) {
    ConversionError out;
    out.name = error.name;
    if (error.kind == vesk::ErrorKind::Thrown) {
        out.thrown = std::move(error.thrown);
    } else {
        out.code = std::move(error.code);
        out.message = std::move(error.message);
    }
    return out;
}

ConversionError from_api_error(const ApiError& error) { return failure(error.code, error.message, error.name); }

}  // namespace detail

// Tells an absent property from one set to undefined, which a plain read can't: `{}` gives an
// empty optional, `{id: undefined}` one that holds undefined. The second lookup runs only for
// undefined and also sees inherited properties.
Converted<std::optional<vesk::Value>> RecordReader::read(std::string_view property) const {
    auto value = object_.get(property);
    if (!value) return std::unexpected(detail::from_thrown(std::move(value.error())));
    if (!value->is_undefined()) return std::optional<vesk::Value>(std::move(*value));
    JSContext* ctx = object_.js_context();
    const JSAtom atom = JS_NewAtomLen(ctx, property.data(), property.size());
    const int present = JS_HasProperty(ctx, object_.raw(), atom);
    JS_FreeAtom(ctx, atom);
    // The presence test can throw as well, for example from a proxy's `has` trap.
    if (present < 0) return std::unexpected(detail::from_thrown(vesk::Context::from(ctx).take_exception()));
    if (present == 0) return std::optional<vesk::Value>();
    return std::optional<vesk::Value>(std::move(*value));
}

void RecordReader::fail_missing(std::string_view field) {
    error_ = vesk::host_error("E_MISSING_PROPERTY", fmt::format("Required field '{}' is missing", field));
    error_->name = "TypeError";
}

// The converter's own text is nested in the message, as in "Failed to convert field 'id': E_TYPE:
// Expected JSValue to be type ...".
void RecordReader::fail_conversion(std::string_view field, const ConversionError& error) {
    error_ = vesk::host_error("E_INVALID_ARG", fmt::format("Failed to convert field '{}': {}", field, error.text()));
    error_->name = "TypeError";
}

std::expected<void, ApiError> RecordReader::finish() const {
    if (error_) return std::unexpected(*error_);
    return {};
}

std::expected<BannerAction, ApiError> read_banner_action(const vesk::Value& object) {
    BannerAction action;
    auto done = RecordReader(object)
                    .optional<std::string>("id", "id", action.id, convert_text)
                    .optional<std::string>("label", "label", action.label, convert_text)
                    .optional<std::string>("style", "style", action.style, convert_text)
                    .finish();
    if (!done) return std::unexpected(std::move(done.error()));
    return action;
}

// Both fields must be present, unlike in `read_banner_action`, where all three may be absent.
std::expected<ActionSheetItem, ApiError> read_action_sheet_item(const vesk::Value& object) {
    ActionSheetItem item;
    auto done = RecordReader(object)
                    .required<std::string>("id", "id", item.id, convert_text)
                    .required<std::string>("label", "label", item.label, convert_text)
                    .finish();
    if (!done) return std::unexpected(std::move(done.error()));
    return item;
}

// Reads the array like a record whose field names are "0", "1" and so on. A missing entry and one
// that fails to convert give the same error, which replaces the reader's more detailed one.
std::expected<std::vector<std::string>, ApiError> read_placement_list(const vesk::Value& array, std::uint32_t length) {
    std::vector<std::string> placements;
    placements.reserve(length);
    for (std::uint32_t i = 0; i < length; ++i) {
        std::string placement;
        const auto index = std::to_string(i);
        if (!RecordReader(array).required<std::string>(index, index, placement, convert_text).finish())
            return std::unexpected(
                surface_error_to_js(SurfaceErrorKind::InvalidArg, "every entry of as must be a placement name"));
        placements.push_back(std::move(placement));
    }
    return placements;
}

vesk::Value u64_to_js(const vesk::Context& context, std::uint64_t value) {
    // Below 2^53 a double holds every integer exactly. So 9007199254740991 becomes a number and
    // 9007199254740992 a BigInt, and script has to cope with both types.
    if (value < (std::uint64_t{1} << 53)) return context.number(static_cast<double>(value));
    JSContext* ctx = context.js_context();
    return vesk::Value::adopt(ctx, JS_NewBigUint64(ctx, value));
}

}  // namespace orvane::logic
