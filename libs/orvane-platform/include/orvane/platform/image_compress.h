#pragma once
// Compressing a local image into a baseline JPEG: the decoder is chosen by
// the file name's extension (png through libpng, jpg and jpeg through
// TurboJPEG, webp through libwebp), the image is shrunk by the size rule
// (never enlarged) with a Lanczos3 resampler and written with every
// component sampled 1×1 and the standard tables scaled by quality. Grey stays
// one component; alpha, 16-bit and other layouts are refused by the encoder,
// never flattened. A decoded size over kMaxDecodedImageBytes is refused from
// the header, before any pixel is allocated. No metadata is carried over.
// A JPEG that shrinks is decoded at the smallest of the decoder's DCT scales
// (eighths) that still covers the final size; Lanczos3 then takes it there.
// Decoded pixels that shrink to half or less on both sides are first averaged
// over blocks of the whole factor (never below the final size), so that
// Lanczos3 runs over a quarter or less of them. A plain PNG (8-bit grey or
// RGB, not interlaced, no transparency or gamma) is read by a reader of our
// own on libdeflate; any other through libpng.
//
// Threads: blocking; any thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "orvane/base/platform_error.h"
#include "orvane/platform/image_codec.h"

namespace orvane::platform {

struct CompressImageRequest {
    std::string source;                   // a path or "file://" URI
    std::filesystem::path output_folder;  // the file goes here as "ov_<ms>.jpg"
    std::uint64_t name_millis = 0;        // first candidate; a taken name moves on by one
    std::uint8_t quality = 80;            // 0..100; 0 encodes as 1
    std::optional<std::uint32_t> width;   // targets, never 0
    std::optional<std::uint32_t> height;
};

// The path written, or Platform with one of "URI is empty.", "Unsupported URI
// scheme: ...", "Failed to open image: ...", "Failed to decode image: ...",
// "Failed to create output directory: ...", "Failed to create output file:
// ...", "Failed to encode JPEG: ...". The output file is created exclusively,
// so two calls in one millisecond write two files.
std::expected<std::filesystem::path, PlatformError> compress_image(const CompressImageRequest& request);

// The final size of an ow × oh image for the targets: the box of the size
// rule, then the aspect-keeping fit into it (halves away from zero, each side
// at least 1); the size itself when nothing shrinks.
std::pair<std::uint64_t, std::uint64_t> compressed_image_size(std::uint64_t ow, std::uint64_t oh,
                                                              std::optional<std::uint32_t> width,
                                                              std::optional<std::uint32_t> height);

// Baseline JPEG of 8-bit pixels, `channels` 1 (grey) or 3 (RGB), at `quality`
// (0 as 1). Errors: Encode with the encoder's text.
std::expected<std::string, ImageCodecError> encode_jpeg(const std::uint8_t* pixels, std::uint32_t width,
                                                        std::uint32_t height, int channels, int quality);

// An 8-bit image of 1 to 4 channels resampled to width × height with
// Lanczos3 alone (no block average first), edges repeated; an empty image (width 0) for a zero size or a
// layout it cannot take.
struct PixelImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;     // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
    int bytes_per_channel = 1;
    std::string pixels;   // rows top to bottom without padding
};
PixelImage resample_image(const PixelImage& image, std::uint32_t width, std::uint32_t height);

}  // namespace orvane::platform
