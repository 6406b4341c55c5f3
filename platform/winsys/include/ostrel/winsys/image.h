#pragma once
// Pixel images of the window system and their codecs.
//
// An Image is premultiplied ARGB32 in native byte order (on this little-endian
// target the bytes are B, G, R, A: the design's BGRA words), tightly packed.
// Decoding checks the declared size against DecodeLimits before a single pixel
// is allocated, so a hostile header cannot make us reserve gigabytes.
#include <ostrel/winsys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::winsys {

struct Image {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> pixels;  // width × height, row-major
    // A page's live frames: this frame's number, and the one it follows with
    // the part where the two may differ. A compositor that last drew that
    // frame draws only the part, instead of comparing every pixel.
    struct Follows {
        std::uint64_t serial = 0;
        Rect part;
    };
    std::uint64_t serial = 0;  // none
    std::optional<Follows> follows = {};
    // Every pixel's alpha is 0xFF, as its maker knows (a page's frame read
    // from its window): a compositor neither looks nor blends.
    bool opaque = false;

    // Transparent; empty when a side is over kMaxSurfaceExtent.
    static Image blank(std::int32_t width, std::int32_t height);
    bool empty() const { return width <= 0 || height <= 0; }
    std::uint32_t at(std::int32_t x, std::int32_t y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

// Channels of one premultiplied pixel.
constexpr std::uint8_t pixel_a(std::uint32_t p) { return std::uint8_t(p >> 24); }
constexpr std::uint8_t pixel_r(std::uint32_t p) { return std::uint8_t(p >> 16); }
constexpr std::uint8_t pixel_g(std::uint32_t p) { return std::uint8_t(p >> 8); }
constexpr std::uint8_t pixel_b(std::uint32_t p) { return std::uint8_t(p); }

// Limits of one decode. Every image we draw is a small icon, avatar or page
// asset; anything larger is refused rather than allocated.
struct DecodeLimits {
    std::int32_t max_width = 8192;         // the widest asset a 4K-wide window could show twice over
    std::int32_t max_height = 8192;
    std::uint64_t max_pixels = 16u << 20;  // 64 MiB of ARGB32 at most
    std::size_t max_bytes = 32u << 20;     // encoded input
};

// PNG, JPEG, GIF (first frame), BMP and ICO through gdk-pixbuf, WebP through
// libwebp, SVG through librsvg (at its intrinsic size; see render_svg).
// Errors: ImageTooLarge (input or declared size over the limits), ImageDecode.
std::expected<Image, Error> decode_image(std::span<const std::uint8_t> bytes, const DecodeLimits& limits = {});

// SVG drawn into a width × height image, scaled to fit and centred.
std::expected<Image, Error> render_svg(std::span<const std::uint8_t> bytes, std::int32_t width, std::int32_t height,
                                       const DecodeLimits& limits = {});

// An SVG's own size in pixels: its intrinsic size, else its view box's, else
// 0 × 0. Errors: ImageTooLarge (input over the limits), ImageDecode.
struct SvgSize {
    double width = 0;
    double height = 0;
};
std::expected<SvgSize, Error> svg_intrinsic_size(std::span<const std::uint8_t> bytes, const DecodeLimits& limits = {});

// Lanczos (3 lobes) resampling; a non-positive size gives an empty image. A
// source over four times the size in a direction is first averaged down to
// about twice it there.
Image resample_lanczos(const Image& source, std::int32_t width, std::int32_t height);

std::expected<std::vector<std::uint8_t>, Error> encode_png(const Image& image);

// How far two images are apart: the largest difference of any channel, and
// how many pixels differ by more than `tolerance` in some channel. Images of
// different sizes differ everywhere.
struct ImageDifference {
    std::uint32_t max_channel_delta = 0;
    std::uint64_t pixels_over_tolerance = 0;
};
ImageDifference compare_images(const Image& a, const Image& b, std::uint32_t tolerance);

// The smallest rectangle of `after` that holds every pixel differing from
// `before`: all of it when there is no `before` or the sizes differ; empty
// when nothing changed.
Rect changed_part(const Image* before, const Image& after);

}  // namespace ostrel::winsys
