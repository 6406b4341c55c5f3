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

// Whether width × height RGBA pixels stay within kMaxDecodedImageBytes.
bool decoded_size_allowed(std::uint64_t width, std::uint64_t height);

// Errors: the decoder's message, or "image of W×H pixels exceeds 512 MiB".
std::expected<RgbaImage, std::string> decode_image_rgba(std::span<const std::uint8_t> bytes);

// Errors: the encoder's message.
std::expected<std::vector<std::uint8_t>, std::string> encode_png_rgba(const RgbaImage& image);

}  // namespace orvane::platform
