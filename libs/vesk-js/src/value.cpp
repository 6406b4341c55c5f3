/*
 * Wraps QuickJS values in handles that hold one reference to the value and one to its context, so
 * a handle can outlive the code that made it. Raw engine results enter through adopt or borrow and
 * leave through dup_raw or release; in between, copies add references and reset drops them. Engine
 * calls report failure by leaving an exception pending on the context. The methods that return a
 * Result take that exception and turn it into an Error through thrown_error, while the plain
 * queries discard it and answer false or none.
 */
#include "vesk/value.h"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <orvane/base/text.h>

#include "state.h"
#include "vesk/limits.h"

namespace vesk {

namespace {

// Takes the pending exception of `ctx` as an Error.
Error pending_error(JSContext* ctx) {
    // JS_GetException clears the pending exception and hands over its reference, so the value is
    // adopted, not borrowed.
    return thrown_error(Value::adopt(ctx, JS_GetException(ctx)));
}

// Call it right after an engine call failed on `ctx`, while the exception is still pending. T only
// fits the error to the caller's return type.
template <typename T>
Result<T> fail_pending(JSContext* ctx) {
    return std::unexpected(pending_error(ctx));
}

Error no_context_error() {
    return host_error(kCodeInternal, "value has no context");
}

}  // namespace

// Takes over the caller's reference to `value`: only the context gains one here, and the caller
// must not free the value afterwards. With a null context nothing is counted or freed later.
Value Value::adopt(JSContext* ctx, JSValue value) noexcept {
    if (ctx) JS_DupContext(ctx);
    return Value(ctx, value);
}

// For values the caller goes on owning, such as callback arguments: the handle adds its own
// reference and leaves the caller's alone.
Value Value::borrow(JSContext* ctx, JSValueConst value) noexcept {
    if (!ctx) return Value();
    JS_DupContext(ctx);
    return Value(ctx, JS_DupValue(ctx, value));
}

Value::Value(const Value& other) noexcept : ctx_(other.ctx_), value_(other.value_) {
    if (ctx_) {
        JS_DupContext(ctx_);
        JS_DupValue(ctx_, value_);
    }
}

// The source ends up empty, with no context and undefined, so its destructor frees nothing and no
// count changes.
Value::Value(Value&& other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)), value_(std::exchange(other.value_, JS_UNDEFINED)) {}

Value& Value::operator=(const Value& other) noexcept {
    if (this != &other) {
        // The copy takes its references before the old value is dropped, which matters when the
        // old value holds the last reference to an object that owns the new one.
        Value copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    // Without this check a self-move would free the value in reset and then carry on with an empty
    // handle.
    if (this != &other) {
        reset();
        ctx_ = std::exchange(other.ctx_, nullptr);
        value_ = std::exchange(other.value_, JS_UNDEFINED);
    }
    return *this;
}

Value::~Value() { reset(); }

void Value::reset() noexcept {
    if (ctx_) {
        // The engine is single-threaded: a value dropped elsewhere (by a pool
        // task holding a host object) is released by the runtime's thread.
        if (detail::owns_runtime_here(JS_GetRuntime(ctx_))) {
            // The value goes first because freeing it needs a live context, and this handle may
            // hold the last reference to that context.
            JS_FreeValue(ctx_, value_);
            JS_FreeContext(ctx_);
        } else {
            detail::release_late(ctx_, value_);
        }
    }
    // Emptying the handle makes a second reset, or the destructor after a reset, do nothing.
    ctx_ = nullptr;
    value_ = JS_UNDEFINED;
}

// The caller owns the extra reference and must free it or pass it to an engine call that consumes
// it; the handle keeps its own.
JSValue Value::dup_raw() const noexcept { return ctx_ ? JS_DupValue(ctx_, value_) : JS_UNDEFINED; }

// Gives the handle's reference to the caller without changing the value's count and drops only the
// context reference. The handle is empty afterwards, so the caller needs the context from
// elsewhere to free the value.
JSValue Value::release() noexcept {
    JSValue out = value_;
    if (ctx_) JS_FreeContext(ctx_);
    ctx_ = nullptr;
    value_ = JS_UNDEFINED;
    return out;
}

// The checks down to is_object read only the value's tag and need no context, so an empty handle
// answers as undefined. Those after it must ask the engine and give false without a context.
bool Value::is_undefined() const noexcept { return JS_IsUndefined(value_); }
bool Value::is_null() const noexcept { return JS_IsNull(value_); }
bool Value::is_bool() const noexcept { return JS_IsBool(value_); }
bool Value::is_number() const noexcept { return JS_IsNumber(value_); }
bool Value::is_string() const noexcept { return JS_IsString(value_); }
bool Value::is_symbol() const noexcept { return JS_IsSymbol(value_); }
bool Value::is_object() const noexcept { return JS_IsObject(value_); }
bool Value::is_function() const noexcept { return ctx_ && JS_IsFunction(ctx_, value_); }
bool Value::is_array() const noexcept { return ctx_ && JS_IsArray(ctx_, value_) == 1; }
bool Value::is_error() const noexcept { return ctx_ && JS_IsError(ctx_, value_); }

// Tests `instanceof` against the Promise found on this context's global object at the time of the
// call, so the answer follows whatever constructor stands there. A thenable that is no instance of
// it gives false.
bool Value::is_promise() const noexcept {
    if (!ctx_ || !is_object()) return false;
    JSValue global = JS_GetGlobalObject(ctx_);
    JSValue promise = JS_GetPropertyStr(ctx_, global, "Promise");
    int result = JS_IsFunction(ctx_, promise) ? JS_IsInstanceOf(ctx_, value_, promise) : 0;
    JS_FreeValue(ctx_, promise);
    JS_FreeValue(ctx_, global);
    // A negative result means the test itself threw. The exception is taken and freed so that it
    // does not stay pending and surface in a later, unrelated call.
    if (result < 0) {
        JS_FreeValue(ctx_, JS_GetException(ctx_));
        return false;
    }
    return result == 1;
}

std::optional<bool> Value::as_bool() const noexcept {
    if (!is_bool()) return std::nullopt;
    return JS_VALUE_GET_BOOL(value_) != 0;
}

// Converts nothing: the string "5" gives none, not 5. The type is checked first, so JS_ToFloat64
// never runs a script's valueOf.
std::optional<double> Value::as_number() const noexcept {
    if (!is_number() || !ctx_) return std::nullopt;
    double out = 0;
    if (JS_ToFloat64(ctx_, &out, value_) < 0) return std::nullopt;
    return out;
}

// Answers only for real strings; to_string is the one that converts. Copying by length keeps NUL
// characters inside the text, and the engine's buffer is freed once copied.
std::optional<std::string> Value::as_string() const {
    if (!is_string() || !ctx_) return std::nullopt;
    size_t len = 0;
    const char* text = JS_ToCStringLen(ctx_, &len, value_);
    if (!text) {
        JS_FreeValue(ctx_, JS_GetException(ctx_));
        return std::nullopt;
    }
    std::string out(text, len);
    JS_FreeCString(ctx_, text);
    return out;
}

// Applies JavaScript's own string conversion, which may run a script's toString and may throw, as
// it does for a symbol; the exception then becomes the Error.
Result<std::string> Value::to_string() const {
    if (!ctx_) return std::string("undefined");
    size_t len = 0;
    const char* text = JS_ToCStringLen(ctx_, &len, value_);
    if (!text) return fail_pending<std::string>(ctx_);
    std::string out(text, len);
    JS_FreeCString(ctx_, text);
    return out;
}

// Like as_string, but gives none for text with a lone surrogate. U+D800 arrives as ED A0 80 and is
// refused, while U+D7FF, the last code point before the surrogates, is ED 9F BF and passes.
std::optional<std::string> Value::as_well_formed_string() const {
    auto text = as_string();
    if (!text) return std::nullopt;
    // The engine writes a lone surrogate as ED A0..BF xx; valid UTF-8 never
    // holds that lead pair.
    for (std::size_t i = 0; i + 1 < text->size(); ++i)
        if (static_cast<unsigned char>((*text)[i]) == 0xED && static_cast<unsigned char>((*text)[i + 1]) >= 0xA0)
            return std::nullopt;
    return text;
}

bool Value::is_array_buffer() const {
    if (!ctx_ || !JS_IsObject(value_)) return false;
    JSValue global = JS_GetGlobalObject(ctx_);
    JSValue constructor = JS_GetPropertyStr(ctx_, global, "ArrayBuffer");
    JS_FreeValue(ctx_, global);
    // If reading the constructor threw, -1 sends it down the same path as a failed instance test,
    // so both exceptions are cleared below.
    const int is = JS_IsException(constructor) ? -1 : JS_IsInstanceOf(ctx_, value_, constructor);
    JS_FreeValue(ctx_, constructor);
    if (is < 0) JS_FreeValue(ctx_, JS_GetException(ctx_));
    return is > 0;
}

// The span points into the engine's memory and holds no reference. It is valid only while the
// buffer is alive and not detached, so copy the bytes before running script that could end either.
std::optional<std::span<const std::uint8_t>> Value::array_buffer_bytes() const {
    if (!ctx_ || !JS_IsObject(value_)) return std::nullopt;
    size_t size = 0;
    const std::uint8_t* data = JS_GetArrayBuffer(ctx_, &size, value_);
    if (!data) {
        // Not a buffer, or a detached one: the engine threw; nothing to report.
        JS_FreeValue(ctx_, JS_GetException(ctx_));
        return std::nullopt;
    }
    return std::span<const std::uint8_t>(data, size);
}

// Finds the view's underlying buffer, then narrows that buffer's bytes to the part the view
// covers. The span has the same lifetime limits as the one from array_buffer_bytes.
std::optional<std::span<const std::uint8_t>> Value::typed_array_bytes() const {
    if (!ctx_ || !JS_IsObject(value_)) return std::nullopt;
    size_t offset = 0, length = 0, element = 0;
    JSValue buffer = JS_GetTypedArrayBuffer(ctx_, value_, &offset, &length, &element);
    if (JS_IsException(buffer)) {
        JS_FreeValue(ctx_, JS_GetException(ctx_));
        return std::nullopt;
    }
    size_t size = 0;
    const std::uint8_t* data = JS_GetArrayBuffer(ctx_, &size, buffer);
    JS_FreeValue(ctx_, buffer);  // the view keeps its buffer alive
    if (!data) {
        JS_FreeValue(ctx_, JS_GetException(ctx_));
        return std::nullopt;
    }
    // Offset and length are in bytes. Testing the offset first keeps `size - offset` from wrapping
    // below zero. With size 16 and offset 8, a length of 8 gives bytes 8 to 15, and a length of 9
    // gives none.
    if (offset > size || length > size - offset) return std::nullopt;
    return std::span<const std::uint8_t>(data + offset, length);
}

// A missing property is not a failure: it gives a Value holding undefined. The lookup follows the
// prototype chain and may run a getter, whose exception becomes the Error.
Result<Value> Value::get(std::string_view name) const {
    if (!ctx_) return std::unexpected(no_context_error());
    JSAtom atom = JS_NewAtomLen(ctx_, name.data(), name.size());
    JSValue out = JS_GetProperty(ctx_, value_, atom);
    JS_FreeAtom(ctx_, atom);
    if (JS_IsException(out)) return fail_pending<Value>(ctx_);
    return adopt(ctx_, out);
}

Result<Value> Value::get(std::uint32_t index) const {
    if (!ctx_) return std::unexpected(no_context_error());
    JSValue out = JS_GetPropertyUint32(ctx_, value_, index);
    if (JS_IsException(out)) return fail_pending<Value>(ctx_);
    return adopt(ctx_, out);
}

Result<void> Value::set(std::string_view name, Value value) const {
    if (!ctx_) return std::unexpected(no_context_error());
    JSAtom atom = JS_NewAtomLen(ctx_, name.data(), name.size());
    // JS_SetProperty consumes the released reference even when it fails, so the error path must
    // not free the value again.
    int rc = JS_SetProperty(ctx_, value_, atom, value.release());
    JS_FreeAtom(ctx_, atom);
    if (rc < 0) return fail_pending<void>(ctx_);
    return {};
}

Result<bool> Value::remove(std::string_view name) const {
    if (!ctx_) return std::unexpected(no_context_error());
    JSAtom atom = JS_NewAtomLen(ctx_, name.data(), name.size());
    // Without a throw flag, a property that cannot be deleted gives 0, and so false. Deleting one
    // that does not exist counts as success and gives true.
    const int rc = JS_DeleteProperty(ctx_, value_, atom, 0);
    JS_FreeAtom(ctx_, atom);
    if (rc < 0) return fail_pending<bool>(ctx_);
    return rc != 0;
}

Result<void> Value::set(std::uint32_t index, Value value) const {
    if (!ctx_) return std::unexpected(no_context_error());
    if (JS_SetPropertyUint32(ctx_, value_, index, value.release()) < 0)
        return fail_pending<void>(ctx_);
    return {};
}

// Creates or redefines an own property with `flags` as its attributes, where set would go through
// setters on the object or its prototypes. JS_PROP_THROW turns a refusal into an exception, so the
// check for a negative result catches it.
Result<void> Value::define(std::string_view name, Value value, int flags) const {
    if (!ctx_) return std::unexpected(no_context_error());
    JSAtom atom = JS_NewAtomLen(ctx_, name.data(), name.size());
    int rc = JS_DefinePropertyValue(ctx_, value_, atom, value.release(), flags | JS_PROP_THROW);
    JS_FreeAtom(ctx_, atom);
    if (rc < 0) return fail_pending<void>(ctx_);
    return {};
}

Result<void> Value::define_getter(std::string_view name, Value getter, int flags) const {
    if (!ctx_) return std::unexpected(no_context_error());
    JSAtom atom = JS_NewAtomLen(ctx_, name.data(), name.size());
    // The undefined in the setter's place leaves the property with no setter. The engine consumes
    // the getter's reference.
    int rc = JS_DefinePropertyGetSet(ctx_, value_, atom, getter.release(), JS_UNDEFINED, flags | JS_PROP_THROW);
    JS_FreeAtom(ctx_, atom);
    if (rc < 0) return fail_pending<void>(ctx_);
    return {};
}

bool Value::has_own(std::string_view name) const {
    if (!ctx_ || !is_object()) return false;
    JSAtom atom = JS_NewAtomLen(ctx_, name.data(), name.size());
    // The null descriptor asks only whether the property exists, so no getter runs. A proxy's trap
    // can still throw, and that counts as not having it.
    int rc = JS_GetOwnProperty(ctx_, nullptr, value_, atom);
    JS_FreeAtom(ctx_, atom);
    if (rc < 0) {
        JS_FreeValue(ctx_, JS_GetException(ctx_));
        return false;
    }
    return rc == 1;
}

Result<Value> Value::call(std::span<const Value> args, const Value& this_value) const {
    if (!ctx_) return std::unexpected(no_context_error());
    std::vector<JSValue> raw;
    raw.reserve(args.size());
    // These are unowned handles: the Values in `args` keep the arguments alive during the call,
    // and JS_Call does not consume them.
    for (const auto& arg : args) raw.push_back(arg.raw());
    JSValue out = JS_Call(ctx_, value_, this_value.raw(), static_cast<int>(raw.size()), raw.data());
    if (JS_IsException(out)) return fail_pending<Value>(ctx_);
    return adopt(ctx_, out);
}

Result<Value> Value::construct(std::span<const Value> args) const {
    if (!ctx_) return std::unexpected(no_context_error());
    std::vector<JSValue> raw;
    raw.reserve(args.size());
    for (const auto& arg : args) raw.push_back(arg.raw());
    // Runs the value as `new` would, so there is no `this` to pass; a value that is no constructor
    // throws and ends as the Error.
    JSValue out = JS_CallConstructor(ctx_, value_, static_cast<int>(raw.size()), raw.data());
    if (JS_IsException(out)) return fail_pending<Value>(ctx_);
    return adopt(ctx_, out);
}

Result<std::string> Value::to_json_text() const {
    if (!ctx_) return std::unexpected(host_error(kCodeInvalidData, "value has no JSON form"));
    JSValue text = JS_JSONStringify(ctx_, value_, JS_UNDEFINED, JS_UNDEFINED);
    if (JS_IsException(text)) return fail_pending<std::string>(ctx_);
    Value owned = adopt(ctx_, text);
    // Stringifying undefined or a function gives undefined, not text, so as_string returns none
    // and the caller gets an invalid-data error.
    auto out = owned.as_string();
    if (!out) return std::unexpected(host_error(kCodeInvalidData, "value has no JSON form"));
    if (orvane::base::json_nested_deeper_than(*out, kMaxHostJsonDepth))
        return std::unexpected(
            range_error(fmt::format("value nests deeper than {} levels of arrays and objects", kMaxHostJsonDepth)));
    return *out;
}

// Goes through text, so the depth limit has been applied before the parser sees it. The parser's
// exceptions end here as errors; an escaped lone surrogate, which JavaScript can write, is one
// input it refuses.
Result<nlohmann::json> Value::to_json() const {
    auto text = to_json_text();
    if (!text) return std::unexpected(std::move(text.error()));
    try {
        return nlohmann::json::parse(*text);
    } catch (const std::exception& e) {
        return std::unexpected(host_error(kCodeInvalidData, e.what()));
    }
}

std::string to_string(const Error& error) { return error.message; }

Error host_error(std::string_view code, std::string message, orvane::json::OptionalBox data) {
    Error error;
    error.kind = ErrorKind::Host;
    error.code = std::string(code);
    error.message = std::move(message);
    error.data = std::move(data);
    return error;
}

// The code stays empty: these errors are told apart by `name`, and the kind is still Host.
Error type_error(std::string message) {
    Error error = host_error("", std::move(message));
    error.name = "TypeError";
    return error;
}

Error range_error(std::string message) {
    Error error = host_error("", std::move(message));
    error.name = "RangeError";
    return error;
}

// Starts with defaults and replaces what it can read, so a failed lookup leaves a usable Error.
// Throwing 42 keeps the default message and gives data {"thrown": "42", "is_error": false};
// throwing new TypeError("x") gives the message "x" and "TypeError: x" under "thrown".
Error thrown_error(const Value& value) {
    Error error;
    error.kind = ErrorKind::Thrown;
    error.code = std::string(kCodeJsThrown);
    error.name = "Error";
    error.message = "JavaScript threw a value";
    error.thrown = value;
    if (!value.js_context()) {
        error.data = nlohmann::json{{"thrown", "<unavailable>"}};
        return error;
    }
    nlohmann::json data = nlohmann::json::object();
    if (value.is_object()) {
        if (auto message = value.get("message")) {
            if (message->is_string()) {
                error.message = message->as_string().value_or(error.message);
            } else if (message->is_number() || message->is_bool()) {
                if (auto text = message->to_string()) error.message = *text;
            }
        }
        if (auto stack = value.get("stack"); stack && stack->is_string())
            error.stack = stack->as_string().value_or("");
    }
    // When the value has no string form, as with a symbol, the "thrown" key is simply left out.
    if (auto text = value.to_string()) data["thrown"] = *text;
    data["is_error"] = value.is_error();
    error.data = std::move(data);
    return error;
}

}  // namespace vesk
