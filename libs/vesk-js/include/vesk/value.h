#pragma once
// Value: an owned reference to one script value, and Error: the runtime's
// failure value.
//
// Threads: a Value belongs to the thread of the runtime that made it (a
// worker thread). Copying, destroying and every call must happen there. A
// Value keeps its engine context alive (not the Context handle's services:
// timers, store, modules; see context.h), so it stays readable after the
// Context handle was released. Every Value must be gone before its Runtime is
// destroyed.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/json_box.h"
#include "quickjs.h"

namespace vesk {

struct Error;

template <typename T>
using Result = std::expected<T, Error>;

class Value {
public:
    // `undefined`, bound to no context.
    Value() noexcept = default;

    // Takes over `value` (one reference) of `ctx`. The engine's exception
    // marker must not be passed.
    static Value adopt(JSContext* ctx, JSValue value) noexcept;
    // Adds a reference to `value` of `ctx`.
    static Value borrow(JSContext* ctx, JSValueConst value) noexcept;

    Value(const Value& other) noexcept;
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other) noexcept;
    Value& operator=(Value&& other) noexcept;
    ~Value();

    // The engine context, or null for a default-constructed Value.
    JSContext* js_context() const noexcept { return ctx_; }
    // The value without a new reference (valid while this Value lives).
    JSValueConst raw() const noexcept { return value_; }
    // A new reference for the engine to take over.
    JSValue dup_raw() const noexcept;
    // Gives up this Value's reference to the caller; this becomes undefined.
    JSValue release() noexcept;

    bool is_undefined() const noexcept;
    bool is_null() const noexcept;
    bool is_nullish() const noexcept { return is_undefined() || is_null(); }
    bool is_bool() const noexcept;
    bool is_number() const noexcept;
    bool is_string() const noexcept;
    bool is_symbol() const noexcept;
    bool is_object() const noexcept;
    bool is_function() const noexcept;
    bool is_array() const noexcept;
    // An instance of Error (or a subclass).
    bool is_error() const noexcept;
    // An instance of the context's Promise.
    bool is_promise() const noexcept;

    // Exact reads without conversion: none when the value has another type.
    std::optional<bool> as_bool() const noexcept;
    std::optional<double> as_number() const noexcept;
    std::optional<std::string> as_string() const;

    // String(value); fails with the thrown error (a Symbol, a throwing
    // toString).
    Result<std::string> to_string() const;

    // A string's UTF-8 text; none for another type or for a string holding a
    // lone surrogate, which has no UTF-8 form (as_string gives it as the
    // three bytes of the surrogate).
    std::optional<std::string> as_well_formed_string() const;

    // Binary data. The spans point into the engine's buffer: read them before
    // any script runs again (a script may detach or resize the buffer).
    // Whether this is an ArrayBuffer (a detached one too).
    bool is_array_buffer() const;
    // An ArrayBuffer's bytes; none for another value and for a detached buffer.
    std::optional<std::span<const std::uint8_t>> array_buffer_bytes() const;
    // The bytes a typed array covers (its own offset and length within its
    // buffer, not the whole buffer); none for another value and when its
    // buffer is detached.
    std::optional<std::span<const std::uint8_t>> typed_array_bytes() const;

    // Property access; failures are the thrown error (getters and setters may
    // throw; a read of undefined or null throws TypeError).
    Result<Value> get(std::string_view name) const;
    Result<Value> get(std::uint32_t index) const;
    Result<void> set(std::string_view name, Value value) const;
    Result<void> set(std::uint32_t index, Value value) const;
    // Defines an own data property with the given attributes (JS_PROP_* flags:
    // writable, enumerable, configurable).
    Result<void> define(std::string_view name, Value value, int flags) const;
    // Defines an own accessor property with `getter` and no setter (flags as
    // above; writable does not apply).
    Result<void> define_getter(std::string_view name, Value getter, int flags) const;
    // Whether the object has the own property `name` (false for non-objects).
    bool has_own(std::string_view name) const;
    // `delete this[name]`: whether the property is gone (false for a
    // non-configurable one), or the thrown error (a proxy trap may throw).
    Result<bool> remove(std::string_view name) const;

    // Calls this function with `this_value` and `args`; the result, or the
    // thrown error. Promise jobs the call queues run when the runtime drains
    // them (after the current task), not here.
    Result<Value> call(std::span<const Value> args = {}, const Value& this_value = {}) const;
    // `new this(...args)`.
    Result<Value> construct(std::span<const Value> args = {}) const;

    // The value as JSON, with JSON.stringify's rules (toJSON, functions and
    // undefined members left out, cycles refused). Fails with a host error
    // E_INVALID_DATA "value has no JSON form" when JSON.stringify gives
    // nothing (undefined, a function, a symbol), with a RangeError when it
    // nests deeper than kMaxHostJsonDepth levels (a deeper one than the
    // stack allows throws the engine's stack overflow), or with the thrown
    // error.
    Result<nlohmann::json> to_json() const;
    // The compact JSON text of the value, same rules.
    Result<std::string> to_json_text() const;

private:
    Value(JSContext* ctx, JSValue value) noexcept : ctx_(ctx), value_(value) {}
    void reset() noexcept;

    JSContext* ctx_ = nullptr;
    JSValue value_ = JS_UNDEFINED;
};

// Error codes the runtime itself produces.
inline constexpr std::string_view kCodeJsThrown = "E_JS_THROWN";
inline constexpr std::string_view kCodeInternal = "E_INTERNAL";
inline constexpr std::string_view kCodeInvalidArg = "E_INVALID_ARG";
inline constexpr std::string_view kCodeInvalidData = "E_INVALID_DATA";
inline constexpr std::string_view kCodeNotSupported = "E_NOT_SUPPORTED";
inline constexpr std::string_view kCodeAbort = "E_ABORT";

enum class ErrorKind : std::uint8_t {
    Thrown,  // a script threw a value (`thrown` holds it)
    Host,    // the host failed (code, message, optional data)
};

// The failure value of every fallible call of this library.
//
// A thrown value becomes (see thrown_error): kind Thrown, code "E_JS_THROWN",
// name "Error", message = the value's `message` property when the value is an
// object and that property converts to text, else "JavaScript threw a value";
// data = {"thrown": String(value) (left out when that conversion fails),
// "is_error": whether the value is an Error}, or {"thrown": "<unavailable>"}
// when the value could not be read; stack = the value's `stack` text when it
// has one.
//
// A host error thrown into a script (a host function returning an Error)
// becomes: `thrown` itself when the error is Thrown and holds a value;
// otherwise a new instance of the error class named by `name` ("TypeError",
// "RangeError", "SyntaxError", "ReferenceError", "InternalError", else Error)
// with `message`, plus an own `name` when the name is not "Error", a
// non-enumerable `code` when the code is not empty and an enumerable `data`
// (object members in ascending name order) when data is present.
struct Error {
    ErrorKind kind = ErrorKind::Host;
    std::string name = "Error";
    std::string code;
    std::string message;
    // Its members keep the order they were given in, up to the script.
    orvane::json::OptionalBox data;
    std::string stack;
    // The thrown value (kind Thrown), else undefined. Worker thread only.
    Value thrown;
};

// The display text: the message.
std::string to_string(const Error& error);

// A host error: kind Host, name "Error".
Error host_error(std::string_view code, std::string message, orvane::json::OptionalBox data = {});
// A host error thrown into scripts as a TypeError / RangeError (no code).
Error type_error(std::string message);
Error range_error(std::string message);

// The error for a thrown `value` of its context, by the rules above.
Error thrown_error(const Value& value);

}  // namespace vesk
