#pragma once
// The images an app may choose as its display icon: PNG, JPEG, WebP or SVG,
// recognised by their leading bytes. A raster icon is decoded once, only to
// prove it is whole; its size is read from its header and checked against the
// limits below before a single pixel is decoded. SVG is not parsed here.
//
// Threads: any; blocking CPU work (use a blocking pool).
#include <cstdint>
#include <expected>
#include <string_view>

#include "orvane/ovapp/common/error.h"

namespace orvane::logic::display {

enum class IconFormat : std::uint8_t { Png, Jpeg, WebP, Svg };

// Each side of a raster icon, in pixels: far beyond any icon a shell draws.
inline constexpr std::uint64_t kMaxIconSide = 4096;
// Decoded pixel data of one raster icon (RGBA, 4 bytes a pixel).
inline constexpr std::uint64_t kMaxIconDecodedBytes = 134217728;

// "png", "jpg", "webp", "svg".
std::string_view icon_extension(IconFormat format);

// Whether `bytes` are valid UTF-8 text that opens an <svg> element, after
// leading byte-order marks, white space, processing instructions ("<?" to
// "?>"), comments ("<!--" to "-->") and declarations ("<!" to ">").
bool is_svg_text(std::string_view bytes);

// The format of `bytes`: SVG by is_svg_text, else by the first matching
// signature. Errors: InvalidParameter "icon must be a PNG, JPEG, WebP or SVG
// image" (GIF, BMP, ICO, TIFF, ... or nothing known).
std::expected<IconFormat, ovapp::OvAppError> identify_icon(std::string_view bytes);

// Decodes a PNG, JPEG or WebP icon completely and drops the pixels (SVG
// passes as it is). Errors: InvalidParameter "icon has no pixels" (a side of
// 0), "icon could not be decoded: {why}" (a header over the limits, or the
// decoder's own error text).
std::expected<void, ovapp::OvAppError> check_icon_decodes(IconFormat format, std::string_view bytes);

}  // namespace orvane::logic::display
