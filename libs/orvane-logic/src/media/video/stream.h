#pragma once
// Stream sessions of native video components: the per-component state that
// all video contexts of a component share, what a stream provider, session
// and decoder offer, and the operations that start, pause, resume, seek and
// stop a session, with the duration and ended reports a started session
// makes.
//
// Every start advances the stream's epoch; reports and workers carry the
// epoch they belong to, and those of an older one do nothing. One start runs
// at a time per component: a second resume while one is in flight returns at
// once. Sessions are stopped on one serial background worker, never on the
// caller's thread.
//
// Threads: any; the three slots (session, decoder, source) have a lock each,
// never two held at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/platform_error.h"
#include "orvane/logic/api_error.h"

namespace orvane::logic::media::video {

class StreamSession {
public:
    virtual ~StreamSession() = default;
    // Each may block; the error is a text.
    virtual std::expected<void, std::string> stop() = 0;
    virtual std::expected<void, std::string> pause() = 0;
    virtual std::expected<void, std::string> resume() = 0;
    virtual std::expected<void, std::string> seek(double seconds) = 0;
};

// What a session hands the decoder it feeds. The token (the start's epoch
// value) names this feed: a later open replaces it, and calls with an older
// token do nothing, so a replaced session's late stop cannot end its
// successor's stream.
// Stands for whichever feed is open (no start's epoch value is 0).
inline constexpr std::uint64_t kCurrentFeed = 0;
struct DecoderFeed {
    std::string source;  // the provider's source text, resolved by the decoder
    std::string component_id;
    std::uint64_t token = 0;
    std::function<void(std::uint64_t duration_ms)> on_duration;  // any thread
    std::function<void()> on_ended;                              // any thread
};

class StreamDecoder {
public:
    virtual ~StreamDecoder() = default;
    virtual bool can_reuse() = 0;
    virtual bool supports_hard_reset_in_place() = 0;
    virtual std::expected<void, platform::PlatformError> reset_stream(bool hard_reset_in_place) = 0;
    // Feeding the decoder. A decoder that takes no feed refuses them
    // (NotSupported).
    virtual std::expected<void, platform::PlatformError> open(DecoderFeed feed);
    virtual std::expected<void, platform::PlatformError> set_paused(std::uint64_t token, bool paused);
    virtual std::expected<void, platform::PlatformError> seek_to(std::uint64_t token, double seconds);
    virtual std::expected<void, platform::PlatformError> close(std::uint64_t token);
    virtual std::expected<void, platform::PlatformError> stop() = 0;
    virtual std::expected<void, platform::PlatformError> notify_seek() = 0;
};

struct StreamStartContext {
    std::string component_id;
    std::shared_ptr<StreamDecoder> decoder;
    std::shared_ptr<std::atomic<bool>> flag;  // new for every start; not read here
    std::shared_ptr<std::atomic<std::uint64_t>> epoch;
    std::uint64_t epoch_value = 0;
    std::function<void(std::uint64_t duration_ms)> on_duration;  // any thread, any number of times
    std::function<void()> on_ended;
};

class StreamProvider {
public:
    virtual ~StreamProvider() = default;
    // `params` is JSON text ("null" when the script gave none).
    virtual std::expected<std::unique_ptr<StreamSession>, std::string> start(const std::string& params,
                                                                            StreamStartContext context) = 0;
    virtual bool identity_changed(const std::string& old_params, const std::string& new_params) = 0;
};

// The process-wide provider registry; no provider is built in.
std::shared_ptr<StreamProvider> find_stream_provider(std::string_view name);
// Puts (or with null removes) the provider of `name`.
void register_stream_provider(std::string name, std::shared_ptr<StreamProvider> provider);

// The stream-seek callbacks, one per component id (a later one replaces it).
using StreamSeekCallback = std::function<bool(double seconds)>;
void register_stream_seek_callback(const std::string& component_id, StreamSeekCallback callback);
void unregister_stream_seek_callback(const std::string& component_id);
// Calls the component's callback; false without one.
bool request_stream_seek(const std::string& component_id, double seconds);

// Sends a command to the component's native player (the kinds of a video
// command; Play is 0). The default goes through the platform's video host.
using VideoCommandSender =
    std::function<std::expected<void, platform::PlatformError>(std::string_view component_id, std::uint32_t kind,
                                                               double value)>;
// The platform's command path for `app_id`'s component.
std::expected<void, platform::PlatformError> send_platform_video_command(std::string_view app_id,
                                                                        std::string_view component_id,
                                                                        std::uint32_t kind, double value);
inline constexpr std::uint32_t kCommandPlay = 0;
inline constexpr std::uint32_t kCommandReportEnded = 3;
inline constexpr std::uint32_t kCommandSetDuration = 5;

struct StreamSource {
    std::string provider;
    std::string params = "null";  // JSON text
};

struct VideoContextState {
    std::shared_ptr<std::atomic<std::uint64_t>> epoch = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::mutex session_mutex;
    std::unique_ptr<StreamSession> session;
    std::mutex decoder_mutex;
    std::shared_ptr<StreamDecoder> decoder;
    std::mutex source_mutex;
    std::optional<StreamSource> source;
    std::uint64_t fixed_duration_ms = 0;
    std::atomic<std::uint64_t> resume_position_ms{0};
    std::mutex subscription_mutex;
    std::optional<std::uint64_t> subscription;
    std::uint64_t last_live_recovery_ms = 0;
    // Flags the player events and the context's methods change.
    std::atomic<bool> live{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> play_intent{false};
    std::atomic<bool> playing{false};
    std::atomic<bool> reset_in_progress{false};
    std::atomic<bool> resume_in_flight{false};
    std::atomic<bool> seek_callback_registered{false};

    // Seams: the decoder maker (the platform has none: NotSupported), the
    // player's command path, and the wall clock in ms since 1970 that spaces
    // live recoveries.
    std::function<std::expected<std::shared_ptr<StreamDecoder>, platform::PlatformError>()> create_decoder;
    VideoCommandSender send_command;
    std::function<std::uint64_t()> wall_clock_ms;
    // The pause between two resets of a reused decoder.
    std::function<void(std::chrono::milliseconds)> sleep_for;

    VideoContextState();
};

bool has_stream_source(VideoContextState& state);
std::expected<std::shared_ptr<StreamDecoder>, ApiError> ensure_stream_decoder(VideoContextState& state);

// Starts the source's session (see the header comment). Errors: 1003
// "Stream provider not found: <name>", 1005 "Stream provider start failed:
// <text>", the decoder's.
std::expected<void, ApiError> resume_stream_session(VideoContextState& state, const std::string& component_id);
void set_session_paused(VideoContextState& state, const std::string& component_id, bool pause);
void resume_after_pause(VideoContextState& state, const std::string& component_id);
bool seek_stream_session(VideoContextState& state, const std::string& component_id, double seconds);
std::expected<void, ApiError> reset_decoder_if_present(VideoContextState& state);
std::expected<void, ApiError> reset_stream_for_stop(VideoContextState& state);
// Takes the session out and stops it on the serial stop worker; 1005
// "failed to start the stream stop worker" when that worker cannot run (the
// session is then dropped unstopped).
std::expected<void, ApiError> detach_stream_session(VideoContextState& state);
// As above; the failure is logged.
void detach_stream_session_quietly(VideoContextState& state);

// Runs `work` on the serial stream worker, after what was handed to it
// before; false when that worker cannot be started.
bool post_stream_work(std::function<void()> work);
// Waits until everything handed to the serial worker so far has run.
void drain_stream_stops();

// setStreamSource's request: the provider name as given, params as JSON text.
struct StreamSourceRequest {
    std::string provider;
    bool live = false;
    std::optional<double> duration_seconds;
    std::string params = "null";
};
// Replaces the component's stream: duration, epoch, decoder (kept and reset
// on the serial worker, or replaced), the old session stopped, the source
// stored, and the session started when the component is meant to play.
// Errors: 1002 "provider is required", 1003 "Stream provider not found:
// <name>", the decoder's, the strict detach's.
std::expected<void, ApiError> set_stream_source(const std::shared_ptr<VideoContextState>& state, const std::string& component_id,
                                                const StreamSourceRequest& request);

}  // namespace orvane::logic::media::video
