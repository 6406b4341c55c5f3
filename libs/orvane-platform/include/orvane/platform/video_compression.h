#pragma once
// The registry of running native video compression jobs, by task id: the
// job polls its cancel flag; cancel_video_compression raises it.
//
// Threads: any; one process-wide lock (the media state lock) guards the map.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace orvane::platform {

// Registers the job of `task_id` and gives its cancel flag (a second
// registration under the same id replaces the first).
std::shared_ptr<std::atomic<bool>> register_video_compression(std::string_view task_id);
// Drops the job when it ends; unknown ids are ignored.
void unregister_video_compression(std::string_view task_id);
// Marks the running job of `task_id` cancelled; no effect when none runs.
void cancel_video_compression(std::string_view task_id);

}  // namespace orvane::platform

// ---- compression and information ------------------------------------------
// Videos are read and re-encoded by the ffmpeg and ffprobe programs, run as
// child processes, so that the decoders of untrusted files stay out of ours.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "orvane/base/platform_error.h"

namespace orvane::platform {

enum class VideoPreset : std::uint8_t { Low = 0, Medium = 1, High = 2, Custom = 3 };

struct VideoSize {
    std::uint32_t width = 0, height = 0;
    friend bool operator==(const VideoSize&, const VideoSize&) = default;
};

// The longer side at most `longest` (rounded half away from zero, at least 2),
// then each side rounded up to even.
VideoSize fit_video_size(VideoSize source, std::uint32_t longest);

struct CompressVideoRequest {
    std::filesystem::path source, output;
    VideoPreset preset = VideoPreset::Medium;
    std::optional<std::uint32_t> bitrate_kbps;  // custom only
    std::optional<std::uint32_t> fps;
    std::optional<float> resolution;            // custom only: a scale factor for both sides
    std::shared_ptr<const std::atomic<bool>> cancel;  // set by the caller's abort
    std::uint64_t progress_id = 0;              // messaging subscriptions
    std::uint64_t completion_id = 0;
};

// What the source gives that the encoding depends on.
struct VideoSource {
    VideoSize size;
    double fps = 30;                       // a missing or non-positive rate counts as 30
    std::optional<std::uint32_t> bitrate;  // bits per second
};

struct VideoEncodePlan {
    VideoSize size;
    std::optional<double> fps;  // a reduced frame rate, when one applies
    std::uint32_t bitrate = 0;  // bits per second, never below 200,000
    friend bool operator==(const VideoEncodePlan&, const VideoEncodePlan&) = default;
};
VideoEncodePlan plan_video_encode(const CompressVideoRequest& request, const VideoSource& source);

// min(100, at × 100 ÷ duration) in 128-bit arithmetic; none without a duration.
std::optional<std::uint8_t> compress_progress_percent(std::uint64_t at_us, std::uint64_t duration_ms);

struct VideoInfo {
    std::uint32_t width = 0, height = 0;
    std::uint64_t duration_ms = 0;
    std::optional<float> fps;
    std::optional<std::uint32_t> bitrate;
    std::optional<std::uint32_t> rotation;
    std::optional<std::string> video_mime;
    bool has_audio = false;
    std::optional<std::string> audio_mime;
    std::optional<std::string> container_mime;
    std::uint64_t size = 0;
};

// The MIME tables: by the video codec, the first audio codec, the extension.
std::optional<std::string> video_codec_mime(std::string_view codec);
std::optional<std::string> audio_codec_mime(std::string_view codec);
std::optional<std::string> container_mime_for(const std::filesystem::path& path);

// Errors: Platform "failed to open {path}: ...", "no video stream: ...",
// "failed to read {path} size: ...".
std::expected<VideoInfo, PlatformError> read_video_info(const std::filesystem::path& path);

// Re-encodes to H.264/AAC MP4 (or copies the source when that fails or does
// not shrink it), publishing {"progress":n} and then one completion; a
// cancelled job deletes its output and publishes nothing more. Blocks.
void compress_video(const CompressVideoRequest& request);

}  // namespace orvane::platform
