#pragma once
// The image codec of the platform services: decoding any image file the
// system's decoders know (format by content) into straight-alpha RGBA, and
// encoding RGBA as PNG. The clipboard and the code scanner share it.
//
// A decode reads the image's declared size first and refuses one whose
// pixels would take more than kMaxDecodedImageBytes, before any pixel is
// decoded.
//
// Threads: any; nothing is shared between calls.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <string>
#include <vector>

namespace orvane::platform {

inline constexpr std::uint64_t kMaxDecodedImageBytes = 512ull << 20;

// 8-bit RGBA, straight alpha, rows top to bottom without padding.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width × height × 4
};

// A decode or encode that failed, with the decoder's or encoder's text.
struct ImageCodecError {
    enum class Kind : std::uint8_t {
        TooLarge,  // "image of WxH pixels exceeds 512 MiB"
        Decode,    // "the file is empty", or the decoder's message
        Encode,    // the encoder's message, or the size or layout it cannot write
    };
    Kind kind = Kind::Decode;
    std::string text;
    friend bool operator==(const ImageCodecError&, const ImageCodecError&) = default;
};
inline const std::string& to_string(const ImageCodecError& error) { return error.text; }

// Whether width × height RGBA pixels stay within kMaxDecodedImageBytes.
bool decoded_size_allowed(std::uint64_t width, std::uint64_t height);

// Errors: Decode, or TooLarge before any pixel is decoded. A `type` (a
// gdk-pixbuf format name such as "gif") takes that decoder only.
std::expected<RgbaImage, ImageCodecError> decode_image_rgba(std::span<const std::uint8_t> bytes,
                                                            std::string_view type = {});

// Errors: Encode.
std::expected<std::vector<std::uint8_t>, ImageCodecError> encode_png_rgba(const RgbaImage& image);

}  // namespace orvane::platform
