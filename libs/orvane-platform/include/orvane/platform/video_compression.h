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
