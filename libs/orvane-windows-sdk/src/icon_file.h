#pragma once
// An icon file (SVG rendered, other images decoded) at a square size.
//
// Threads: any thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include <ostrel/winsys/image.h>

namespace orvane::windows {

// The image in the file at its own size (SVG drawn at `svg_size` square).
// Errors: the read's or the decoder's message, "the icon has no pixels".
std::expected<ostrel::winsys::Image, std::string> decode_icon_file(const std::filesystem::path& path,
                                                                   std::int32_t svg_size);

}  // namespace orvane::windows
