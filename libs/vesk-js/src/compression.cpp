// Native half of the compression module: codecs as host objects.
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "compression_codec.h"
#include "state.h"
#include "vesk/limits.h"

namespace vesk::detail {

namespace {

// Host object behind one script codec handle: codecOpen makes it, and codecWrite and codecFinish
// unwrap it again from their first argument. `owner` points at a string literal, so it needs no
// storage of its own.
struct CodecHolder {
    std::unique_ptr<CompressionCodec> codec;
    const char* owner;  // the class name for error messages
};

// The pieces a write or finish made, as an array of Uint8Array, or the
// codec's error as a TypeError.
Result<Value> run_codec(const CallInfo& call, bool finish) {
    auto holder = call.context.unwrap<CodecHolder>(call.arg(0));
    if (!holder) return std::unexpected(type_error("Illegal invocation"));
    Value pieces = call.context.new_array();
    std::uint32_t count = 0;
    std::optional<Error> failed;
    // The codec may call this several times within one write or finish. Each piece is copied into
    // a fresh Uint8Array because its span is valid only during the call. After the first failed
    // store later pieces are dropped, since a sink has no way to stop the codec.
    const CompressionCodec::Sink sink = [&](std::span<const std::uint8_t> piece) {
        if (failed) return;
        if (auto r = pieces.set(count++, call.context.bytes(piece)); !r) failed = std::move(r.error());
    };
    auto done = finish ? holder->codec->finish(sink) : holder->codec->write(typed_array_bytes(call.context, call.arg(1)), sink);
    // Tested before `done`: the codec knows nothing of a failed store, so it can report success
    // while a piece is missing from the array.
    if (failed) return std::unexpected(std::move(*failed));
    // On an error the array is given up, so pieces made earlier in the same call do not reach the
    // script either.
    if (!done) {
        if (done.error() == CodecError::OutputLimit)
            return std::unexpected(type_error(fmt::format("{}: the decompressed data is larger than the limit of {} bytes",
                                                          holder->owner, kDecompressedOutputLimit)));
        return std::unexpected(type_error(fmt::format("{}: {}", holder->owner, describe(done.error()))));
    }
    return pieces;
}

}  // namespace

Result<void> install_compression_natives(const Context& context, const Value& internals) {
    // Has to come before codecOpen can wrap a holder, because wrapping a type the context does not
    // know fails. With `.global = false` the class gets no name on the global object.
    auto registered = context.register_class<CodecHolder>({.name = "CompressionCodec", .global = false});
    if (!registered) return std::unexpected(std::move(registered.error()));
    // codecOpen(format, decompress): a codec, or null for an unknown format.
    Value open = context.new_function("codecOpen", 2, [](const CallInfo& call) -> Result<Value> {
        auto name = call.arg(0).as_string();
        auto format = name ? compression_format(*name) : std::nullopt;
        if (!format) return call.context.null();
        const bool decompress = call.arg(1).as_bool().value_or(false);
        auto codec = CompressionCodec::create(*format, decompress, kDecompressedOutputLimit);
        if (!codec) return std::unexpected(type_error(std::string(describe(codec.error()))));
        // The script handle shares ownership of the holder, so the codec's native state lives
        // until that handle is finalized or the context is torn down.
        return call.context.wrap(std::make_shared<CodecHolder>(
            CodecHolder{std::move(*codec), decompress ? "DecompressionStream" : "CompressionStream"}));
    });
    // codecWrite(codec, view) and codecFinish(codec): arrays of output pieces.
    Value write = context.new_function("codecWrite", 2, [](const CallInfo& call) { return run_codec(call, false); });
    Value finish = context.new_function("codecFinish", 1, [](const CallInfo& call) { return run_codec(call, true); });
    if (auto r = internals.set("codecOpen", std::move(open)); !r) return r;
    if (auto r = internals.set("codecWrite", std::move(write)); !r) return r;
    return internals.set("codecFinish", std::move(finish));
}

}  // namespace vesk::detail
