// Native halves of TextEncoder and TextDecoder: UTF-8 both ways, the label
// table and the legacy decoders.
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "orvane/base/text.h"

#include "state.h"
#include "text_decoder.h"

namespace vesk::detail {

namespace {

// The engine's UTF-8 for a string, with lone surrogates (which the engine
// writes as three-byte sequences) replaced by U+FFFD as the encoding standard
// requires.
Result<std::string> well_formed_utf8(const Context& context, const Value& value) {
    JSContext* ctx = context.js_context();
    size_t len = 0;
    const char* raw = JS_ToCStringLen2(ctx, &len, value.raw(), 0);
    if (!raw) return std::unexpected(context.take_exception());
    // Copies by length, so a NUL inside the string survives, and the engine's buffer can be freed
    // at once.
    std::string out(raw, len);
    JS_FreeCString(ctx, raw);
    // A surrogate, U+D800 to U+DFFF, comes as ED followed by A0 to BF; ED with a lower second byte
    // is an ordinary character, such as U+D7FF (ED 9F BF), and stays. The scan may step byte by
    // byte because ED is never a continuation byte. Both forms take three bytes, so ED A0 80
    // becomes EF BF BD in place and the length does not change.
    for (std::size_t i = 0; i + 2 < out.size(); ++i) {
        auto lead = static_cast<unsigned char>(out[i]);
        auto next = static_cast<unsigned char>(out[i + 1]);
        if (lead == 0xED && next >= 0xA0 && next <= 0xBF) {
            out[i] = static_cast<char>(0xEF);
            out[i + 1] = static_cast<char>(0xBF);
            out[i + 2] = static_cast<char>(0xBD);
            i += 2;
        }
    }
    return out;
}

// Expects the first byte of a well-formed sequence: the tests run from the highest range down, so
// 0xE2 gives 3, and a stray continuation byte would wrongly count as 2. Its caller meets this by
// passing only output of well_formed_utf8 and advancing by whole sequences.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    return 2;
}

// The bytes of a Uint8Array (or other view) argument.
std::span<std::uint8_t> view_bytes(const Context& context, const Value& view) {
    JSContext* ctx = context.js_context();
    size_t offset = 0, length = 0, element = 0;
    JSValue buffer = JS_GetTypedArrayBuffer(ctx, view.raw(), &offset, &length, &element);
    if (JS_IsException(buffer)) {
        // Takes the pending exception and frees it, so an argument that is no typed array reads as
        // empty and leaves no error behind in the context.
        JS_FreeValue(ctx, JS_GetException(ctx));
        return {};
    }
    size_t size = 0;
    std::uint8_t* data = JS_GetArrayBuffer(ctx, &size, buffer);
    JS_FreeValue(ctx, buffer);  // the view keeps the buffer alive
    // A detached buffer has no data, and a resized one may now end before the view does; both give
    // an empty span.
    if (!data || offset + length > size) {
        JS_FreeValue(ctx, JS_GetException(ctx));
        return {};
    }
    // The span borrows the script's memory. Use it before any script can run again, since script
    // may detach or resize the buffer.
    return {data + offset, length};
}

// A TextDecoder's legacy decoder, owned by its script object.
struct DecoderHolder {
    // Never null in a wrapped holder: decoderOpen throws before wrapping when there is no decoder.
    std::unique_ptr<LegacyDecoder> decoder;
    // Kept for the error message of decoderDecode.
    std::string encoding;
};

Result<void> install_legacy_decoders(const Context& context, const Value& internals) {
    auto registered = context.register_class<DecoderHolder>({.name = "TextDecoderCore", .global = false});
    if (!registered) return std::unexpected(std::move(registered.error()));
    // encodingForLabel(label): the encoding's canonical name, or null.
    Value for_label = context.new_function("encodingForLabel", 1, [](const CallInfo& call) -> Result<Value> {
        auto label = call.arg(0).as_string();
        // An argument that yields no string ends like an unknown label, with null rather than an
        // exception.
        auto encoding = label ? encoding_for_label(*label) : std::nullopt;
        if (!encoding) return call.context.null();
        return call.context.string(*encoding);
    });
    // decoderOpen(encoding): a legacy decoder (anything but UTF-8).
    Value open = context.new_function("decoderOpen", 1, [](const CallInfo& call) -> Result<Value> {
        auto name = call.arg(0).as_string();
        auto decoder = name ? LegacyDecoder::create(*name) : nullptr;
        if (!decoder) return std::unexpected(type_error("no decoder for this encoding"));
        return call.context.wrap(std::make_shared<DecoderHolder>(DecoderHolder{std::move(decoder), std::move(*name)}));
    });
    // decoderDecode(decoder, view, fatal, flush, restart): the text; a
    // TypeError for malformed input to a fatal decoder.
    Value decode = context.new_function("decoderDecode", 5, [](const CallInfo& call) -> Result<Value> {
        auto holder = call.context.unwrap<DecoderHolder>(call.arg(0));
        if (!holder) return std::unexpected(type_error("Illegal invocation"));
        // The reset has to come before the decode, so that nothing held from an earlier stream
        // reaches this text.
        if (call.arg(4).as_bool().value_or(false)) holder->decoder->reset();
        // Left-out flags mean not fatal but flushing, so a call with just a decoder and a view
        // treats the input as complete.
        auto text = holder->decoder->decode(typed_array_bytes(call.context, call.arg(1)),
                                            call.arg(2).as_bool().value_or(false), call.arg(3).as_bool().value_or(true));
        if (!text)
            return std::unexpected(
                type_error(fmt::format("The encoded data was not valid for encoding {}", holder->encoding)));
        return call.context.string(*text);
    });
    // The first failure ends the installation and is returned; functions set before it stay on the
    // object.
    if (auto r = internals.set("encodingForLabel", std::move(for_label)); !r) return r;
    if (auto r = internals.set("decoderOpen", std::move(open)); !r) return r;
    return internals.set("decoderDecode", std::move(decode));
}

}  // namespace

Result<std::string> usv_utf8(const Context& context, const Value& value) { return well_formed_utf8(context, value); }

// Gives other sources the file-local view_bytes, with the same borrowed span and the same empty
// result on failure.
std::span<std::uint8_t> typed_array_bytes(const Context& context, const Value& view) { return view_bytes(context, view); }

Result<void> install_encoding_natives(const Context& context, const Value& internals) {
    Value encode = context.new_function("utf8Encode", 1, [](const CallInfo& call) -> Result<Value> {
        auto text = well_formed_utf8(call.context, call.arg(0));
        if (!text) return std::unexpected(std::move(text.error()));
        return call.context.bytes(
            {reinterpret_cast<const std::uint8_t*>(text->data()), text->size()});
    });
    Value encode_into = context.new_function("utf8EncodeInto", 2, [](const CallInfo& call) -> Result<Value> {
        auto text = well_formed_utf8(call.context, call.arg(0));
        if (!text) return std::unexpected(std::move(text.error()));
        // Taken after the string conversion, which can run a script's toString and so detach or
        // resize this very buffer.
        auto target = view_bytes(call.context, call.arg(1));
        std::size_t read = 0, written = 0, i = 0;
        while (i < text->size()) {
            std::size_t n = sequence_length(static_cast<unsigned char>((*text)[i]));
            // Stops at the first character that does not fit whole, so the target never ends in a
            // partial sequence. With "a€" and three bytes of room, "a" is written, then 1 + 3
            // exceeds 3, and the result is read 1, written 1.
            if (written + n > target.size()) break;
            std::copy_n(text->data() + i, n, reinterpret_cast<char*>(target.data()) + written);
            written += n;
            i += n;
            // Four bytes stand for a surrogate pair in the script's string, anything shorter for
            // one unit, including the U+FFFD put in for a lone surrogate. So "é😀" gives read 3 and
            // written 6.
            read += n == 4 ? 2 : 1;  // UTF-16 code units
        }
        Value result = call.context.new_object();
        if (auto r = result.set("read", call.context.number(static_cast<double>(read))); !r)
            return std::unexpected(std::move(r.error()));
        if (auto r = result.set("written", call.context.number(static_cast<double>(written))); !r)
            return std::unexpected(std::move(r.error()));
        return result;
    });
    // utf8Decode(view, fatal, stream) returns the array [text, consumed]. No state is kept here
    // between calls, so bytes beyond the consumed count are the caller's to pass again.
    Value decode = context.new_function("utf8Decode", 3, [](const CallInfo& call) -> Result<Value> {
        auto bytes = view_bytes(call.context, call.arg(0));
        bool fatal = call.arg(1).as_bool().value_or(false);
        bool stream = call.arg(2).as_bool().value_or(false);
        const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        const orvane::base::LossyUtf8 decoded = orvane::base::decode_utf8_lossy(raw, stream);
        // Checked once the whole input is decoded: a fatal call throws the text away if even one
        // replacement was made.
        if (fatal && decoded.replaced)
            return std::unexpected(type_error("The encoded data was not valid for encoding utf-8"));
        Value pair = call.context.new_array();
        if (auto r = pair.set(0u, call.context.string(decoded.text)); !r)
            return std::unexpected(std::move(r.error()));
        if (auto r = pair.set(1u, call.context.number(static_cast<double>(decoded.consumed))); !r)
            return std::unexpected(std::move(r.error()));
        return pair;
    });
    if (auto r = install_legacy_decoders(context, internals); !r) return r;
    if (auto r = internals.set("utf8Encode", std::move(encode)); !r) return r;
    if (auto r = internals.set("utf8EncodeInto", std::move(encode_into)); !r) return r;
    return internals.set("utf8Decode", std::move(decode));
}

}  // namespace vesk::detail
