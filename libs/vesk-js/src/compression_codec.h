#pragma once
// Streaming compression and decompression: gzip, deflate (zlib), raw deflate
// and zstd, with a cap on decompressed output.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace vesk::detail {

enum class CompressionFormat { Gzip, Deflate, DeflateRaw, Zstd };

// "gzip", "deflate", "deflate-raw" or "zstd".
std::optional<CompressionFormat> compression_format(std::string_view name);

enum class CodecError {
    Corrupt,       // not data of the format, or its check value does not match
    Truncated,     // the input ended inside the compressed data
    TrailingData,  // bytes after the end of the compressed data
    OutputLimit,   // decompressed output would pass the limit
    WindowTooLarge,  // zstd data that needs more than the decoder's window cap
    Finished,      // written to after finish
    NoMemory,
};

std::string_view describe(CodecError error);

class CompressionCodec {
public:
    // Receives output in pieces of at most kPieceBytes; a piece is valid only
    // during the call.
    using Sink = std::function<void(std::span<const std::uint8_t>)>;
    static constexpr std::size_t kPieceBytes = 64 * 1024;

    // A compressor, or a decompressor that fails with OutputLimit before its
    // output passes `output_limit` bytes in all.
    static std::expected<std::unique_ptr<CompressionCodec>, CodecError> create(CompressionFormat format,
                                                                              bool decompress,
                                                                              std::size_t output_limit);
    virtual ~CompressionCodec() = default;

    // Feeds input; the output it makes goes to `sink`. After an error the
    // codec fails every call with that error.
    virtual std::expected<void, CodecError> write(std::span<const std::uint8_t> input, const Sink& sink) = 0;
    // Ends the input: the compressor's remaining output, or for a
    // decompressor the check that the compressed data was complete.
    virtual std::expected<void, CodecError> finish(const Sink& sink) = 0;
};

}  // namespace vesk::detail
