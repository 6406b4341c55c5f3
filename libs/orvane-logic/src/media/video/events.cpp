#include "media/video/events.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "orvane/log/logging.h"
#include "orvane/messaging/messaging_registry.h"

namespace orvane::logic::media::video {
namespace event_steps {
namespace {

constexpr std::string_view kEventsLog = "orvane_logic::media::video::events";
constexpr std::uint64_t kLiveRecoverySpacingMs = 2000;

std::string error_text(const ApiError& error) {
    return error.data && error.data->contains("detail") ? error.data->value("detail", "") : error.message;
}

void warn_on_failure(const std::expected<void, ApiError>& done, std::string_view what, const std::string& id) {
    if (!done) log::warn(kEventsLog, "{} component_id={} err={}", what, id, error_text(done.error()));
}

// A finite, non-negative JSON number, in seconds.
std::optional<double> position_of(const nlohmann::json& detail, std::string_view key) {
    if (!detail.is_object()) return std::nullopt;
    const auto it = detail.find(key);
    if (it == detail.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    if (!std::isfinite(v) || v < 0) return std::nullopt;
    return v == 0 ? 0.0 : v;
}

std::uint64_t to_ms(double seconds) {
    const double ms = std::round(seconds * 1000.0);
    if (ms >= 18446744073709551616.0) return UINT64_MAX;
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

bool session_exists(VideoContextState& state) {
    std::lock_guard lock(state.session_mutex);
    return state.session != nullptr;
}

void release_component(const std::string& id, VideoContextState& state) {
    {
        std::lock_guard lock(state.source_mutex);
        state.source.reset();
    }
    std::optional<std::uint64_t> subscription;
    {
        std::lock_guard lock(state.subscription_mutex);
        subscription = std::exchange(state.subscription, std::nullopt);
    }
    if (subscription) messaging::messaging_unsubscribe(*subscription);
    if (state.seek_callback_registered.exchange(false)) unregister_stream_seek_callback(id);
}

void recover_decoder(const std::string& id, VideoContextState& state, const std::string& reason) {
    if (!state.live) {
        warn_on_failure(reset_decoder_if_present(state), "vod decoder recovery reset_stream failed", id);
        return;
    }
    const auto now = state.wall_clock_ms();
    const auto passed = now >= state.last_live_recovery_ms ? now - state.last_live_recovery_ms : 0;
    if (passed < kLiveRecoverySpacingMs) return;
    state.last_live_recovery_ms = now;
    log::warn(kEventsLog, "live stream decoder recovery component_id={} reason={}", id, reason);
    state.epoch->fetch_add(1);
    detach_stream_session_quietly(state);
    warn_on_failure(reset_decoder_if_present(state), "live decoder recovery reset_stream failed", id);
    warn_on_failure(resume_stream_session(state, id), "live decoder recovery resume failed", id);
}

}  // namespace
}  // namespace event_steps

void stream_play_request(const std::string& id, VideoContextState& state) {
    using namespace event_steps;
    const bool was_paused = state.paused.exchange(false);
    state.play_intent = true;
    // A running reset starts the session itself once it sees the play intent.
    if (state.reset_in_progress) return;
    if (!session_exists(state)) {
        if (state.live) {
            detach_stream_session_quietly(state);
            warn_on_failure(reset_decoder_if_present(state), "live play-intent reset_stream failed", id);
        }
        warn_on_failure(resume_stream_session(state, id), "resume stream session failed", id);
    } else if (!state.live && was_paused) {
        resume_after_pause(state, id);
    }
}

void on_video_player_event(const std::string& id, VideoContextState& state, const std::optional<std::string>& message) {
    using namespace event_steps;
    if (!message) return;
    const auto json = nlohmann::json::parse(*message, nullptr, false);
    if (!json.is_object() || !json.contains("event") || !json["event"].is_string()) return;
    const auto event = json["event"].get<std::string>();
    const auto detail = json.value("detail", nlohmann::json::object());
    std::optional<std::string> reason;
    if (detail.is_object() && detail.contains("reason") && detail["reason"].is_string())
        reason = detail["reason"].get<std::string>();
    const auto time = detail.is_object() && detail.contains("time") ? position_of(detail, "time")
                                                                    : position_of(detail, "currentTime");
    log::debug(kEventsLog, "VideoContext callback component_id={} event={} waiting_reason={} pause_reason={}", id, event,
               reason.value_or("none"), reason.value_or("none"));
    const bool live = state.live;

    if (!has_stream_source(state)) {
        if (event == "playrequest") {
            state.play_intent = true;
            state.paused = false;
        } else if (event == "pause" || event == "stop" || event == "ended") {
            if (state.play_intent) {
                state.playing = false;
                state.play_intent = false;
                state.paused = true;
            }
        } else if (event == "unmount") {
            state.playing = false;
            state.play_intent = false;
            state.paused = true;
            detach_stream_session_quietly(state);
            (void)reset_decoder_if_present(state);
            release_component(id, state);
        }
        return;
    }

    if (event == "playrequest") {
        stream_play_request(id, state);
    } else if (event == "playing") {
        state.playing = true;
    } else if (event == "seeked") {
        if (time) state.resume_position_ms = to_ms(*time);
    } else if (event == "seeking") {
        if (live || !time) return;
        state.resume_position_ms = to_ms(*time);
        if (session_exists(state)) {
            (void)seek_stream_session(state, id, *time);
            state.resume_position_ms = 0;
        }
    } else if (event == "ended") {
        state.playing = false;
        state.play_intent = false;
        if (!live) {
            state.paused = true;
            state.resume_position_ms = 0;
            detach_stream_session_quietly(state);
        }
    } else if (event == "pause") {
        std::optional<double> at;
        for (const char* key : {"currentTime", "time", "position"})
            if (detail.is_object() && detail.contains(key)) {
                at = position_of(detail, key);
                break;
            }
        if (at) state.resume_position_ms = to_ms(*at);
        state.playing = false;
        if (live && reason && *reason != "user") return;
        state.play_intent = false;
        if (!state.paused.exchange(true)) {
            if (!live) {
                set_session_paused(state, id, true);
            } else {
                state.epoch->fetch_add(1);
                detach_stream_session_quietly(state);
            }
        }
    } else if (event == "stop" || event == "unmount") {
        const bool unmount = event == "unmount";
        state.playing = false;
        state.play_intent = false;
        state.paused = unmount;
        if (live) state.epoch->fetch_add(1);
        detach_stream_session_quietly(state);
        warn_on_failure(reset_stream_for_stop(state), unmount ? "unmount reset_stream failed" : "stop reset_stream failed",
                        id);
        if (unmount) release_component(id, state);
    } else if (event == "waiting") {
        if (reason && (*reason == "decode_failed" || *reason == "stuck" || *reason == "decode") && !state.paused)
            recover_decoder(id, state, *reason);
    }
}

}  // namespace orvane::logic::media::video
