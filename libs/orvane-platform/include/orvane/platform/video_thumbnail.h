#pragma once
// One frame of a local video as a still picture: the first video stream is
// decoded by ffmpeg (a child process, the file passed as an argument) into
// RGBA, the frame at or after the seek time is taken (the last one when the
// time lies past the end), shrunk to fit the bounds (never enlarged) with a
// triangle filter, and written as PNG when the format path's extension is
// "png" in any case, else as a baseline JPEG sampled 4:4:4.
//
// The frame's declared size is checked against kMaxDecodedImageBytes before
// any pixel is read. The output file is created exclusively: an existing file
// of that name is never touched. The caller passes a fresh name and moves the
// file into place.
//
// Threads: blocking; any thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "orvane/base/platform_error.h"
#include "orvane/platform/image_codec.h"

namespace orvane::platform {

struct VideoThumbnailRequest {
    std::string source;                    // a local path
    std::filesystem::path output;          // created exclusively; its folder is made
    std::filesystem::path format_path;     // its extension picks the format; the output's when empty
    std::optional<std::uint32_t> max_width, max_height;  // never 0
    std::optional<std::int64_t> time_ms;   // 0 or more; none: the first frame
    std::uint8_t quality = 80;             // 0..100; 0 encodes as 1
};

struct VideoThumbnailFrame {
    std::filesystem::path output;
    std::uint32_t width = 0, height = 0;
    std::string mime;  // "image/png" or "image/jpeg"
};

// Errors: InvalidParameter of the path rule; Platform "failed to open ...",
// "no video stream: ...", "decode failed: ...", "no decodable video frame",
// "empty video frame", "frame conversion failed", "failed to create ...",
// "thumbnail encode: ...". A failure after the file was created removes it.
std::expected<VideoThumbnailFrame, PlatformError> extract_video_thumbnail(const VideoThumbnailRequest& request);

// The size the frame is written at: bounds of 0 count as 1; shrunk only when a
// bound is smaller, keeping the aspect (nearest integer, at least 1).
std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height,
                                                       std::optional<std::uint32_t> max_width,
                                                       std::optional<std::uint32_t> max_height);

// RGBA resampled to width × height with a triangle (tent) filter.
RgbaImage resample_triangle(const RgbaImage& image, std::uint32_t width, std::uint32_t height);

}  // namespace orvane::platform
