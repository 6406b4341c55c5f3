// The streaming codecs over zlib and libzstd.
#include "compression_codec.h"

#include <array>
#include <climits>
#include <new>

#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

namespace vesk::detail {

namespace {

// Common state: the first error sticks, and decompressed output is counted.
class CodecBase : public CompressionCodec {
public:
    // Final, like finish, so that each codec passes the same state check first. Subclasses supply
    // just the steps behind it: consume, input_complete and end_output.
    std::expected<void, CodecError> write(std::span<const std::uint8_t> input, const Sink& sink) final {
        if (auto open = check_open(); !open) return open;
        // Empty input is no error even where a decompressor has reached its end; without this
        // return, ZlibCodec::consume would report it as trailing data.
        if (input.empty()) return {};
        return consume(input, sink);
    }

    std::expected<void, CodecError> finish(const Sink& sink) final {
        if (auto open = check_open(); !open) return open;
        // A decompressor has handed on its output during write, so finishing it only asks whether
        // the data was complete and the sink is not called.
        if (decompress_) {
            if (!input_complete()) return fail(CodecError::Truncated);
        } else if (auto r = end_output(sink); !r) {
            return r;
        }
        // Reached on success alone. A failed finish leaves error_ set instead, and check_open
        // reports that before it looks at finished_.
        finished_ = true;
        return {};
    }

protected:
    explicit CodecBase(bool decompress, std::size_t limit) : decompress_(decompress), limit_(limit) {}

    // Non-empty input for the codec.
    virtual std::expected<void, CodecError> consume(std::span<const std::uint8_t> input, const Sink& sink) = 0;
    // Decompressor: whether the compressed data ended where the input did.
    virtual bool input_complete() const = 0;
    // Compressor: the rest of the output.
    virtual std::expected<void, CodecError> end_output(const Sink& sink) = 0;

    std::expected<void, CodecError> fail(CodecError error) {
        error_ = error;
        return std::unexpected(error);
    }
    std::expected<void, CodecError> check_open() const {
        if (error_) return std::unexpected(*error_);
        if (finished_) return std::unexpected(CodecError::Finished);
        return {};
    }
    // Passes `size` bytes of the piece buffer on, unless that passes the limit.
    bool emit(std::size_t size, const Sink& sink) {
        // A library call may take input and make no output yet; the sink is spared an empty piece.
        if (size == 0) return true;
        // Subtracting cannot wrap, since a decompressor's produced_ never passes limit_, while
        // adding the sizes could overflow. With a limit of 100 and 90 bytes produced, 10 more
        // pass, but 11 are refused before the sink sees any of them.
        if (decompress_ && size > limit_ - produced_) return false;
        produced_ += size;
        sink(std::span<const std::uint8_t>(piece_.data(), size));
        return true;
    }

    const bool decompress_;
    const std::size_t limit_;
    std::size_t produced_ = 0;
    bool finished_ = false;
    std::optional<CodecError> error_;
    // One buffer is reused for each piece, which is why a sink must copy what it wants to keep.
    std::array<std::uint8_t, kPieceBytes> piece_{};
};

class ZlibCodec final : public CodecBase {
public:
    ZlibCodec(bool decompress, std::size_t limit) : CodecBase(decompress, limit) {}
    ~ZlibCodec() override {
        // The end functions may run only on a stream whose init succeeded; create destroys the
        // codec right after a failed init.
        if (!ready_) return;
        if (decompress_) inflateEnd(&stream_);
        else deflateEnd(&stream_);
    }

    bool init(CompressionFormat format) {
        // zlib picks the wrapper by this number: 15 is a 32 KiB window with the zlib header,
        // adding 16 asks for the gzip header and trailer, and a negative value means raw deflate
        // with no header or check value.
        const int window = format == CompressionFormat::Gzip ? 15 + 16 : format == CompressionFormat::Deflate ? 15 : -15;
        const int result = decompress_ ? inflateInit2(&stream_, window)
                                       : deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window, 8,
                                                      Z_DEFAULT_STRATEGY);
        ready_ = result == Z_OK;
        return ready_;
    }

private:
    std::expected<void, CodecError> consume(std::span<const std::uint8_t> input, const Sink& sink) override {
        // One stream holds one compressed body. Once its end was seen, more bytes are trailing
        // data, even if they form a second gzip member.
        if (ended_) return fail(CodecError::TrailingData);
        // zlib counts input in 32 bits.
        while (!input.empty()) {
            // An input of 5368709120 bytes (5 GiB) goes in as two runs, of 4294967295 and
            // 1073741825 bytes. A plain cast to uInt would drop the high bits.
            const std::size_t take = std::min<std::size_t>(input.size(), UINT_MAX);
            if (auto r = run(input.first(take), Z_NO_FLUSH, sink); !r) return r;
            input = input.subspan(take);
        }
        return {};
    }

    bool input_complete() const override { return ended_; }
    std::expected<void, CodecError> end_output(const Sink& sink) override { return run({}, Z_FINISH, sink); }

    // Hands zlib an empty piece buffer again and again until it has used the input and holds no
    // more output, or with Z_FINISH until it reports the end of the stream.
    std::expected<void, CodecError> run(std::span<const std::uint8_t> input, int flush, const Sink& sink) {
        // next_in is not const in zlib's default declaration, but the library only reads through
        // it.
        stream_.next_in = const_cast<Bytef*>(input.data());
        stream_.avail_in = static_cast<uInt>(input.size());
        while (true) {
            stream_.next_out = piece_.data();
            stream_.avail_out = static_cast<uInt>(piece_.size());
            const int result = decompress_ ? inflate(&stream_, flush) : deflate(&stream_, flush);
            const std::size_t made = piece_.size() - stream_.avail_out;
            switch (result) {
                case Z_OK:
                case Z_BUF_ERROR:  // no progress possible: input used up
                case Z_STREAM_END: break;
                case Z_MEM_ERROR: return fail(CodecError::NoMemory);
                default: return fail(CodecError::Corrupt);  // data error, or a preset dictionary asked for
            }
            // Output goes out before the end of the stream is handled, because the call that
            // returns Z_STREAM_END often makes the last bytes too.
            if (!emit(made, sink)) return fail(CodecError::OutputLimit);
            if (result == Z_STREAM_END) {
                if (!decompress_) return {};
                ended_ = true;
                if (stream_.avail_in > 0) return fail(CodecError::TrailingData);
                return {};
            }
            // A full buffer may mean that zlib holds more, so the loop goes on even with no input
            // left. If the output was exactly 65536 bytes, the next call makes nothing and returns
            // Z_BUF_ERROR with the whole buffer free, which ends the loop.
            if (stream_.avail_out != 0 && (stream_.avail_in == 0 || result == Z_BUF_ERROR)) {
                if (flush == Z_FINISH) continue;  // deflate wants another call to end
                return {};
            }
        }
    }

    z_stream stream_{};
    bool ready_ = false;
    bool ended_ = false;
};

class ZstdCodec final : public CodecBase {
public:
    ZstdCodec(bool decompress, std::size_t limit) : CodecBase(decompress, limit) {}
    // init makes just one of the two contexts, according to the direction. The other pointer stays
    // null, which both free functions accept.
    ~ZstdCodec() override {
        ZSTD_freeCCtx(compressor_);
        ZSTD_freeDCtx(decompressor_);
    }

    bool init() {
        if (decompress_) return (decompressor_ = ZSTD_createDCtx()) != nullptr;
        compressor_ = ZSTD_createCCtx();
        // Like the command-line tool: frames carry a checksum of their content.
        return compressor_ && !ZSTD_isError(ZSTD_CCtx_setParameter(compressor_, ZSTD_c_checksumFlag, 1));
    }

private:
    std::expected<void, CodecError> consume(std::span<const std::uint8_t> input, const Sink& sink) override {
        return decompress_ ? decompress(input, sink) : compress(input, ZSTD_e_continue, sink);
    }
    // False for a frame left open, and for no frame at all.
    bool input_complete() const override { return frame_done_; }
    std::expected<void, CodecError> end_output(const Sink& sink) override { return compress({}, ZSTD_e_end, sink); }

    std::expected<void, CodecError> compress(std::span<const std::uint8_t> input, ZSTD_EndDirective mode,
                                             const Sink& sink) {
        ZSTD_inBuffer in{input.data(), input.size(), 0};
        while (true) {
            ZSTD_outBuffer out{piece_.data(), piece_.size(), 0};
            const std::size_t left = ZSTD_compressStream2(compressor_, &out, &in, mode);
            if (ZSTD_isError(left)) return fail(CodecError::NoMemory);
            // The result can be ignored: emit applies the limit to decompressors only, so it
            // cannot refuse here.
            emit(out.pos, sink);
            // While input continues, a call is done once zstd has taken all of it, though zstd may
            // keep data inside for later. At the end, only a result of 0 says that the frame is
            // closed and flushed.
            const bool done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
            if (done) return {};
        }
    }

    std::expected<void, CodecError> decompress(std::span<const std::uint8_t> input, const Sink& sink) {
        ZSTD_inBuffer in{input.data(), input.size(), 0};
        bool full = false;
        // Frames may follow each other; output held inside is drained while
        // the buffer keeps filling.
        while (in.pos < in.size || full) {
            ZSTD_outBuffer out{piece_.data(), piece_.size(), 0};
            const std::size_t used_before = in.pos;
            const std::size_t result = ZSTD_decompressStream(decompressor_, &out, &in);
            if (ZSTD_isError(result)) {
                switch (ZSTD_getErrorCode(result)) {
                    case ZSTD_error_memory_allocation: return fail(CodecError::NoMemory);
                    // The library's default cap (a 128 MiB window) holds.
                    case ZSTD_error_frameParameter_windowTooLarge: return fail(CodecError::WindowTooLarge);
                    default: return fail(CodecError::Corrupt);
                }
            }
            if (!emit(out.pos, sink)) return fail(CodecError::OutputLimit);
            // A call that found nothing left says nothing of the frame.
            if (out.pos > 0 || in.pos > used_before) frame_done_ = result == 0;
            // A filled piece may hide more output inside the decoder, so the loop makes another
            // call even when the input is used up. Stopping at the end of the input would hold
            // those bytes back.
            full = out.pos == out.size;
        }
        return {};
    }

    ZSTD_CCtx* compressor_ = nullptr;
    ZSTD_DCtx* decompressor_ = nullptr;
    // True when the last call that made progress ended a frame. With two frames in a row it turns
    // true after the first, false when the second begins and true again at its end, so finish
    // accepts the data only at a frame boundary.
    bool frame_done_ = false;
};

}  // namespace

// The match is exact and case-sensitive: "GZIP" gives no format, which codecOpen turns into null.
std::optional<CompressionFormat> compression_format(std::string_view name) {
    if (name == "gzip") return CompressionFormat::Gzip;
    if (name == "deflate") return CompressionFormat::Deflate;
    if (name == "deflate-raw") return CompressionFormat::DeflateRaw;
    if (name == "zstd") return CompressionFormat::Zstd;
    return std::nullopt;
}

std::string_view describe(CodecError error) {
    // There is no default case, so a compiler can warn when a new CodecError has no text here. The
    // return below the switch serves values outside the enum.
    switch (error) {
        case CodecError::Corrupt: return "the compressed data is corrupt";
        case CodecError::Truncated: return "the compressed data ended early";
        case CodecError::TrailingData: return "junk found after the end of the compressed data";
        case CodecError::OutputLimit: return "the decompressed data is larger than the limit";
        case CodecError::WindowTooLarge: return "the compressed data needs a window larger than 128 MiB";
        case CodecError::Finished: return "the stream has already ended";
        case CodecError::NoMemory: return "out of memory";
    }
    return "unknown error";
}

std::expected<std::unique_ptr<CompressionCodec>, CodecError> CompressionCodec::create(CompressionFormat format,
                                                                                      bool decompress,
                                                                                      std::size_t output_limit) {
    if (format == CompressionFormat::Zstd) {
        // The nothrow form gives a null pointer when memory runs out, so the failure comes back as
        // NoMemory and not as an exception. If init fails, the unique_ptr destroys the half-made
        // codec.
        auto codec = std::unique_ptr<ZstdCodec>(new (std::nothrow) ZstdCodec(decompress, output_limit));
        if (!codec || !codec->init()) return std::unexpected(CodecError::NoMemory);
        return codec;
    }
    auto codec = std::unique_ptr<ZlibCodec>(new (std::nothrow) ZlibCodec(decompress, output_limit));
    if (!codec || !codec->init(format)) return std::unexpected(CodecError::NoMemory);
    return codec;
}

}  // namespace vesk::detail
