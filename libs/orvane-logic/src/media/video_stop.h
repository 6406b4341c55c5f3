#pragma once
// A video context's stop() and exitFullScreen(), and the stream state they
// share with the other video-context members: the stream source, the running
// stream session and the stream decoder, each in its own slot.
//
// Threads: the worker thread of the context; a session is stopped on the
// blocking pool (stopping may block). The slot locks are taken
// one at a time, never two at once.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "orvane/base/platform_error.h"
#include "orvane/logic/api_error.h"

namespace orvane::logic::media {

// Command codes of a native video component.
inline constexpr std::uint32_t kVideoPlay = 0;
inline constexpr std::uint32_t kVideoStop = 2;
inline constexpr std::uint32_t kVideoExitFullScreen = 7;

// The native component's command interface.
class VideoCommands {
public:
    virtual ~VideoCommands() = default;
    virtual std::expected<void, platform::PlatformError> send_command(std::uint32_t code, double argument) = 0;
};

class StreamSession {
public:
    virtual ~StreamSession() = default;
    // May block.
    virtual std::expected<void, std::string> stop() = 0;
};

class StreamDecoder {
public:
    virtual ~StreamDecoder() = default;
    virtual std::expected<void, platform::PlatformError> reset_stream() = 0;
};

using StreamDecoderFactory = std::function<std::expected<std::shared_ptr<StreamDecoder>, platform::PlatformError>()>;

struct VideoStreamState {
    std::mutex session_mutex;
    std::shared_ptr<StreamSession> session;
    std::mutex decoder_mutex;
    std::shared_ptr<StreamDecoder> decoder;
    std::mutex source_mutex;
    std::optional<std::string> source;
    bool live = false;
    std::atomic<bool> paused{false};
    bool play_intent = false;
    // Raised to invalidate stream work still in flight.
    std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
};

struct VideoContextRecord {
    std::string component_id;
    std::shared_ptr<VideoCommands> commands;
    std::shared_ptr<VideoStreamState> stream = std::make_shared<VideoStreamState>();
    // create_stream_decoder of the component.
    StreamDecoderFactory create_decoder;
};

bool stream_source_present(VideoStreamState& state);
// Takes the session out of its slot and stops it on the blocking pool; a
// failed stop is logged ("Failed to stop stream session: <error>").
void stop_stream_session_detached(VideoStreamState& state);
// The decoder, created (lock held) and kept when the slot is empty.
std::expected<std::shared_ptr<StreamDecoder>, ApiError> stream_decoder(VideoStreamState& state,
                                                                       const StreamDecoderFactory& create);
std::expected<void, ApiError> send_video_command(VideoCommands& commands, std::uint32_t code, double argument);

// With a stream source: clears play intent and paused, raises the generation
// of a live stream, stops the session in the background and resets the
// decoder (a failure is a warning); then sends the stop command, whose
// failure is the result.
std::expected<void, ApiError> video_context_stop(VideoContextRecord& record);
// Sends the exit-full-screen command only; no stream state is touched.
std::expected<void, ApiError> video_context_exit_full_screen(VideoContextRecord& record);

}  // namespace orvane::logic::media
