#pragma once
// ov.extractVideoThumbnail and ov.getVideoInfo: a frame of a local video as a
// picture, and the facts of a video file. The decoding runs on the blocking
// pool; the output checks, the move into place and the URI on the worker.
//
// Threads: the worker of the calling context; the platform steps on the pool.
#include <optional>
#include <string>
#include <string_view>

namespace orvane::logic::media {

// The canonical MIME form of a video codec name (trimmed, ASCII lower-cased);
// none for a name it does not know.
std::optional<std::string> normalize_video_codec(std::string_view codec);

void register_video_file_operations();

}  // namespace orvane::logic::media
