// Native half of the buffer module: base64 for atob and btoa, the Blob stream chunk size.
#include <string>

#include "orvane/base/base64url.h"

#include "state.h"
#include "vesk/limits.h"

namespace vesk::detail {

Result<void> install_buffer_module(const Context& context, const Value& internals) {
    // base64Encode(bytes): standard base64 with padding.
    Value encode = context.new_function("base64Encode", 1, [](const CallInfo& call) -> Result<Value> {
        return call.context.string(orvane::base::base64_encode(typed_array_bytes(call.context, call.arg(0))));
    });
    // base64Decode(text): the bytes, or null. The script has already applied
    // the forgiving rules (white space removed, padding restored).
    Value decode = context.new_function("base64Decode", 1, [](const CallInfo& call) -> Result<Value> {
        auto text = call.arg(0).as_string();
        if (!text) return call.context.null();
        auto bytes = orvane::base::base64_decode(*text, orvane::base::Base64TrailingBits::Ignore);
        if (!bytes) return call.context.null();
        return call.context.bytes(*bytes);
    });
    if (auto r = internals.set("base64Encode", std::move(encode)); !r) return r;
    if (auto r = internals.set("blobStreamChunkSize", context.number(static_cast<double>(kBlobStreamChunkBytes))); !r)
        return r;
    return internals.set("base64Decode", std::move(decode));
}

}  // namespace vesk::detail
