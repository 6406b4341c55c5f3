// Native half of the stream module: moving an ArrayBuffer's bytes into a
// fresh buffer and detaching the old one (the engine has no transfer).
#include <cstring>

#include "state.h"

namespace vesk::detail {

namespace {

// The buffer's bytes, or nullopt when it is detached or not an ArrayBuffer.
std::optional<std::span<std::uint8_t>> stream_buffer_bytes(const Context& context, const Value& buffer) {
    JSContext* ctx = context.js_context();
    std::size_t size = 0;
    std::uint8_t* data = JS_GetArrayBuffer(ctx, &size, buffer.raw());
    if (!data) {
        // Live buffers always have storage, even empty ones.
        JS_FreeValue(ctx, JS_GetException(ctx));
        return std::nullopt;
    }
    return std::span<std::uint8_t>(data, size);
}

}  // namespace

Result<void> install_stream_natives(const Context& context, const Value& internals) {
    // streamTransfer(buffer): a new ArrayBuffer with the bytes; the old one is detached.
    Value transfer = context.new_function("streamTransfer", 1, [](const CallInfo& call) -> Result<Value> {
        const Value& buffer = call.arg(0);
        auto bytes = stream_buffer_bytes(call.context, buffer);
        if (!bytes) return std::unexpected(type_error("The ArrayBuffer is detached."));
        JSContext* ctx = call.context.js_context();
        JSValue copy = JS_NewArrayBufferCopy(ctx, bytes->data(), bytes->size());
        if (JS_IsException(copy)) return std::unexpected(call.context.take_exception());
        JS_DetachArrayBuffer(ctx, buffer.raw());
        return Value::adopt(ctx, copy);
    });
    // streamDetached(buffer): whether the buffer is detached.
    Value detached = context.new_function("streamDetached", 1, [](const CallInfo& call) -> Result<Value> {
        return call.context.boolean(!stream_buffer_bytes(call.context, call.arg(0)));
    });
    if (auto r = internals.set("streamTransfer", std::move(transfer)); !r) return r;
    return internals.set("streamDetached", std::move(detached));
}

}  // namespace vesk::detail
