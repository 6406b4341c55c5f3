#pragma once
// ov.compressVideo: the options are checked, the output path chosen, and the
// compression job started on the blocking pool; the
// script gets a handle with `result`, `cancel` and a progress iterator, and
// an optional abort signal bound to it.
//
// The job never writes the output path itself: it writes a temporary sibling,
// which is checked when the job reports success and only then put over the
// output path. A failure, a refused check or a cancel deletes the sibling
// alone, so an existing file at the output path is never lost.
//
// The job sits in a swappable slot; by default it is the platform's encoder.
//
// Threads: the call and the handle's functions run on the worker of the
// calling context; the job runs on its own thread and reports only through
// the messaging registry (progress as {"progress": n}, then one result text).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <vesk/context.h>
#include <vesk/value.h>

namespace orvane::logic::media {

enum class VideoQuality : std::uint8_t { Low = 0, Medium = 1, High = 2 };

// What the job is asked to do. `output` is the temporary sibling.
struct VideoCompressJob {
    std::filesystem::path source;
    std::filesystem::path output;
    std::optional<VideoQuality> quality;
    std::optional<std::uint32_t> bitrate;  // only when above 0
    std::optional<std::uint32_t> fps;      // only when above 0
    std::optional<float> resolution;
    std::uint64_t progress_id = 0;  // channel subscription for {"progress": n}
    std::uint64_t result_id = 0;    // one-shot subscription for the result; also the job's id
    std::shared_ptr<const std::atomic<bool>> cancel;
};

// Runs one job to its end (blocking is fine: it has its own thread) and
// publishes its result to `result_id` unless cancelled.
using VideoCompressionJob = std::function<void(const VideoCompressJob&)>;

// Replaces the job; an empty function puts the platform's encoder back.
void set_video_compression_job(VideoCompressionJob job);

vesk::Result<vesk::Value> compress_video(const vesk::CallInfo& call);

void register_compress_video_operations();

}  // namespace orvane::logic::media
