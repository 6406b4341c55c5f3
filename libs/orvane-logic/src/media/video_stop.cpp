/*
 * Carries out stop and exit-full-screen for a video context. A stop first winds down the stream,
 * if the context has a source: flags, session, then decoder. It then sends the native player its
 * stop command. Trouble in the stream part is logged, and the caller sees only the command's
 * outcome.
 */
#include "media/video_stop.h"

#include "i18n/error_text.h"
#include "orvane/log/logging.h"
#include "orvane/messaging/blocking_pool.h"

namespace orvane::logic::media {
namespace {

constexpr std::string_view kVideoLogTarget = "Native";

}  // namespace

bool stream_source_present(VideoStreamState& state) {
    std::lock_guard lock(state.source_mutex);
    return state.source.has_value();
}

void stop_stream_session_detached(VideoStreamState& state) {
    // The session leaves its slot under the lock and is stopped outside it, so a slow stop does
    // not hold up other users of the slot. A second call finds the slot empty and returns. The
    // shared_ptr keeps the closure copyable.
    std::shared_ptr<StreamSession> session;
    {
        std::lock_guard lock(state.session_mutex);
        session = std::move(state.session);
        state.session.reset();
    }
    if (!session) return;
    // Off the caller's thread; a stop that comes after the pool's is dropped with the process.
    messaging::post_blocking([session = std::move(session)] {
        if (auto stopped = session->stop(); !stopped)
            log::warn(kVideoLogTarget, "Failed to stop stream session: {}", stopped.error());
    });
}

std::expected<std::shared_ptr<StreamDecoder>, ApiError> stream_decoder(VideoStreamState& state,
                                                                       const StreamDecoderFactory& create) {
    // Held while create runs, so two callers cannot both make a decoder; create must therefore not
    // take this mutex. A failed creation stores nothing, and the next call tries again.
    std::lock_guard lock(state.decoder_mutex);
    if (state.decoder) return state.decoder;
    if (!create) return std::unexpected(platform_error_to_js_error(platform::PlatformError::not_supported(
        "stream decoders are not supported on Linux yet")));
    auto created = create();
    if (!created) return std::unexpected(platform_error_to_js_error(created.error()));
    state.decoder = *created;
    return state.decoder;
}

std::expected<void, ApiError> send_video_command(VideoCommands& commands, std::uint32_t code, double argument) {
    if (auto sent = commands.send_command(code, argument); !sent)
        return std::unexpected(platform_error_to_js_error(sent.error()));
    return {};
}

std::expected<void, ApiError> video_context_stop(VideoContextRecord& record) {
    auto& state = *record.stream;
    if (stream_source_present(state)) {
        // The flags change, and a live stream's generation advances, before the session is
        // detached.
        state.play_intent = false;
        state.paused.store(false);
        if (state.live) state.generation->fetch_add(1);
        stop_stream_session_detached(state);
        std::optional<std::string> reset_failure;
        // Without a decoder or a factory, stream_decoder returns its not-supported error; that is
        // logged below and the stop goes on.
        if (auto decoder = stream_decoder(state, record.create_decoder); !decoder)
            reset_failure = api_error_log_text(decoder.error());
        else if (auto reset = (*decoder)->reset_stream(); !reset)
            reset_failure = api_error_log_text(platform_error_to_js_error(reset.error()));
        if (reset_failure)
            log::warn(kVideoLogTarget, "stop reset_stream failed component_id={} err={}", record.component_id,
                      *reset_failure);
    }
    // Sent with or without a stream source, and after a failed reset as well.
    return send_video_command(*record.commands, kVideoStop, 0.0);
}

std::expected<void, ApiError> video_context_exit_full_screen(VideoContextRecord& record) {
    return send_video_command(*record.commands, kVideoExitFullScreen, 0.0);
}

}  // namespace orvane::logic::media
