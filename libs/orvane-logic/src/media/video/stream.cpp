#include "media/video/stream.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/base/thread_set.h"
#include "orvane/log/logging.h"
#include "orvane/platform/native_video.h"
#include "process_state.h"

namespace orvane::logic::media::video {
namespace stream_steps {
namespace {

constexpr std::string_view kStreamLog = "orvane_logic::media::video::stream";
constexpr std::string_view kCommandsLog = "orvane_logic::media::video::commands";

std::uint64_t rounded_ms(double seconds) {
    const double ms = std::round(seconds * 1000.0);
    if (!(ms > 0)) return 0;
    if (ms >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(ms);
}

std::expected<void, platform::PlatformError> platform_command(std::string_view id, std::uint32_t kind, double value) {
    return send_platform_video_command({}, id, kind, value);
}

}  // namespace
}  // namespace stream_steps

std::expected<void, platform::PlatformError> send_platform_video_command(std::string_view app_id,
                                                                        std::string_view component_id,
                                                                        std::uint32_t kind, double value) {
    auto handle = platform::create_native_video_handle(component_id);
    if (!handle) return std::unexpected(handle.error());
    return platform::send_video_command(*handle, platform::VideoCommand{kind, value, std::string(app_id)});
}

namespace {
std::unexpected<platform::PlatformError> takes_no_feed() {
    return std::unexpected(platform::PlatformError::not_supported("this stream decoder takes no feed"));
}
}  // namespace

std::expected<void, platform::PlatformError> StreamDecoder::open(DecoderFeed) { return takes_no_feed(); }
std::expected<void, platform::PlatformError> StreamDecoder::set_paused(std::uint64_t, bool) { return takes_no_feed(); }
std::expected<void, platform::PlatformError> StreamDecoder::seek_to(std::uint64_t, double) { return takes_no_feed(); }
std::expected<void, platform::PlatformError> StreamDecoder::close(std::uint64_t) { return takes_no_feed(); }

VideoContextState::VideoContextState()
    : create_decoder([]() -> std::expected<std::shared_ptr<StreamDecoder>, platform::PlatformError> {
          return std::unexpected(platform::create_stream_decoder());
      }),
      send_command(stream_steps::platform_command),
      wall_clock_ms([] {
          const auto since = std::chrono::system_clock::now().time_since_epoch();
          return since.count() < 0 ? 0
                                   : std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
      }),
      sleep_for([](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }) {}

std::shared_ptr<StreamProvider> find_stream_provider(std::string_view name) {
    logic::detail::StateRef state;
    auto& table = state->stream_providers;
    std::lock_guard lock(table.mutex);
    const auto it = table.by_name.find(name);
    return it == table.by_name.end() ? nullptr : it->second;
}

void register_stream_provider(std::string name, std::shared_ptr<StreamProvider> provider) {
    logic::detail::StateRef state;
    auto& table = state->stream_providers;
    std::lock_guard lock(table.mutex);
    if (provider) table.by_name[std::move(name)] = std::move(provider);
    else table.by_name.erase(name);
}

void register_stream_seek_callback(const std::string& component_id, StreamSeekCallback callback) {
    log::info("orvane_media::playback", "[StreamSource] register_stream_seek_callback: component_id={}", component_id);
    logic::detail::StateRef state;
    auto& table = state->stream_providers;
    std::lock_guard lock(table.mutex);
    table.seek_callbacks[component_id] = std::move(callback);
}

void unregister_stream_seek_callback(const std::string& component_id) {
    logic::detail::StateRef state;
    auto& table = state->stream_providers;
    std::lock_guard lock(table.mutex);
    table.seek_callbacks.erase(component_id);
}

bool request_stream_seek(const std::string& component_id, double seconds) {
    StreamSeekCallback callback;
    {
        logic::detail::StateRef state;
        auto& table = state->stream_providers;
        std::lock_guard lock(table.mutex);
        const auto it = table.seek_callbacks.find(component_id);
        if (it == table.seek_callbacks.end()) return false;
        callback = it->second;
    }
    return callback && callback(seconds);
}

bool has_stream_source(VideoContextState& state) {
    std::lock_guard lock(state.source_mutex);
    return state.source.has_value();
}

std::expected<std::shared_ptr<StreamDecoder>, ApiError> ensure_stream_decoder(VideoContextState& state) {
    std::lock_guard lock(state.decoder_mutex);
    if (state.decoder) return state.decoder;
    auto made = state.create_decoder();
    if (!made) return std::unexpected(platform_error_to_js_error(made.error()));
    state.decoder = std::move(*made);
    return state.decoder;
}

std::expected<void, ApiError> resume_stream_session(VideoContextState& state, const std::string& component_id) {
    using namespace stream_steps;
    bool expected = false;
    if (!state.resume_in_flight.compare_exchange_strong(expected, true)) {
        log::info(kStreamLog, "resume_stream_session already in flight component_id={}", component_id);
        return {};
    }
    struct Clear {
        std::atomic<bool>& flag;
        ~Clear() { flag = false; }
    } clear{state.resume_in_flight};

    std::optional<StreamSource> source;
    {
        std::lock_guard lock(state.source_mutex);
        source = state.source;
    }
    if (!source) return {};
    const auto provider = find_stream_provider(source->provider);
    if (!provider) return std::unexpected(js_error_with_code(1003, "Stream provider not found: " + source->provider));
    const auto epoch = state.epoch->fetch_add(1) + 1;
    auto decoder = ensure_stream_decoder(state);
    if (!decoder) return std::unexpected(std::move(decoder.error()));

    StreamStartContext context;
    context.component_id = component_id;
    context.decoder = *decoder;
    context.flag = std::make_shared<std::atomic<bool>>(false);
    context.epoch = state.epoch;
    context.epoch_value = epoch;
    // The callbacks keep only what they need; the state outlives its sessions.
    auto* s = &state;
    auto last_duration = std::make_shared<std::atomic<std::uint64_t>>(0);
    context.on_duration = [s, component_id, epoch, last_duration](std::uint64_t duration_ms) {
        if (s->live || s->fixed_duration_ms != 0 || s->epoch->load() != epoch) return;
        if (duration_ms == last_duration->load()) return;
        if (!s->send_command(component_id, kCommandSetDuration, double(duration_ms) / 1000.0)) return;
        log::info(kStreamLog, "stream duration reported component_id={} duration_ms={}", component_id, duration_ms);
        *last_duration = duration_ms;
    };
    auto ended = std::make_shared<std::atomic<bool>>(false);
    context.on_ended = [s, component_id, epoch, ended] {
        if (s->live || s->epoch->load() != epoch || ended->exchange(true)) return;
        if (s->send_command(component_id, kCommandReportEnded, 0))
            log::info(kStreamLog, "stream ended reported component_id={}", component_id);
    };
    auto session = provider->start(source->params, std::move(context));
    if (!session) return std::unexpected(js_error_internal("Stream provider start failed: " + session.error()));

    std::lock_guard lock(state.session_mutex);
    state.session = std::move(*session);
    if (!state.paused && (state.play_intent || state.playing))
        // A component without a player (no video host) is passed over silently.
        if (auto played = state.send_command(component_id, kCommandPlay, 0);
            !played && played.error().kind != platform::PlatformError::Kind::NotSupported)
            log::warn(kStreamLog, "stream ensure play failed component_id={} err={}", component_id, played.error().text);
    return {};
}

void set_session_paused(VideoContextState& state, const std::string& component_id, bool pause) {
    std::lock_guard lock(state.session_mutex);
    if (!state.session) return;
    auto done = pause ? state.session->pause() : state.session->resume();
    if (!done)
        log::warn(stream_steps::kStreamLog, "{} stream session failed component_id={} err={}", pause ? "pause" : "resume",
                  component_id, done.error());
}

void resume_after_pause(VideoContextState& state, const std::string& component_id) {
    const auto position = state.resume_position_ms.exchange(0);
    if (position != 0) (void)seek_stream_session(state, component_id, double(position) / 1000.0);
    else set_session_paused(state, component_id, false);
}

bool seek_stream_session(VideoContextState& state, const std::string& component_id, double seconds) {
    using namespace stream_steps;
    if (!std::isfinite(seconds) || seconds < 0) {
        log::warn(kStreamLog, "stream session seek rejected: invalid position={} component_id={}", seconds, component_id);
        return false;
    }
    {
        std::lock_guard lock(state.session_mutex);
        if (!state.session) return false;
        if (auto sought = state.session->seek(seconds); !sought) {
            log::warn(kStreamLog, "stream session seek failed component_id={} position={} err={}", component_id, seconds,
                      sought.error());
            return false;
        }
    }
    state.resume_position_ms = rounded_ms(seconds);
    std::lock_guard lock(state.decoder_mutex);
    if (state.decoder) (void)state.decoder->notify_seek();
    return true;
}

std::expected<void, ApiError> reset_decoder_if_present(VideoContextState& state) {
    std::shared_ptr<StreamDecoder> decoder;
    {
        std::lock_guard lock(state.decoder_mutex);
        decoder = state.decoder;
    }
    if (!decoder) return {};
    if (auto reset = decoder->reset_stream(false); !reset) return std::unexpected(platform_error_to_js_error(reset.error()));
    return {};
}

std::expected<void, ApiError> reset_stream_for_stop(VideoContextState& state) {
    auto decoder = ensure_stream_decoder(state);
    if (!decoder) return std::unexpected(std::move(decoder.error()));
    if (auto reset = (*decoder)->reset_stream(false); !reset)
        return std::unexpected(platform_error_to_js_error(reset.error()));
    return {};
}

std::expected<void, ApiError> detach_stream_session(VideoContextState& state) {
    std::unique_ptr<StreamSession> session;
    {
        std::lock_guard lock(state.session_mutex);
        session = std::move(state.session);
    }
    if (!session) return {};
    auto shared = std::shared_ptr<StreamSession>(std::move(session));
    const bool posted = logic::detail::StateRef()->stream_stops.post([shared] {
        if (auto stopped = shared->stop(); !stopped)
            log::warn(stream_steps::kCommandsLog, "Failed to stop stream session: {}", stopped.error());
    });
    if (!posted) return std::unexpected(js_error_internal("failed to start the stream stop worker"));
    return {};
}

void detach_stream_session_quietly(VideoContextState& state) {
    if (auto detached = detach_stream_session(state); !detached)
        log::warn(stream_steps::kCommandsLog, "{}", detached.error().data ? detached.error().data->value("detail", "")
                                                                         : detached.error().message);
}

bool post_stream_work(std::function<void()> work) { return logic::detail::StateRef()->stream_stops.post(std::move(work)); }

void drain_stream_stops() { logic::detail::StateRef()->stream_stops.drain(); }

std::expected<void, ApiError> set_stream_source(const std::shared_ptr<VideoContextState>& shared, const std::string& id,
                                                const StreamSourceRequest& request) {
    using namespace stream_steps;
    auto& state = *shared;
    if (base::trim_white_space(request.provider).empty()) return std::unexpected(js_error_invalid_arg("provider is required"));
    const auto provider = find_stream_provider(request.provider);
    if (!provider) return std::unexpected(js_error_with_code(1003, "Stream provider not found: " + request.provider));
    state.live = request.live;
    std::optional<double> duration;
    if (!request.live && request.duration_seconds && std::isfinite(*request.duration_seconds) &&
        *request.duration_seconds > 0)
        duration = request.duration_seconds;
    log::info(kCommandsLog, "setStreamSource component_id={} live={} duration={}", id, request.live,
              duration ? fmt::format("Some({})", *duration) : std::string("None"));
    state.fixed_duration_ms = duration ? rounded_ms(*duration) : 0;
    state.resume_position_ms = 0;
    if (auto sent = state.send_command(id, kCommandSetDuration, duration.value_or(0)); !sent)
        log::warn(kCommandsLog, "setStreamSource setDuration ignored component_id={} err={}", id, sent.error().text);

    bool hard_switch = false;
    {
        std::lock_guard lock(state.source_mutex);
        if (state.source)
            hard_switch = state.source->provider != request.provider ||
                          provider->identity_changed(state.source->params, request.params);
    }
    if (hard_switch) log::warn(kCommandsLog, "setStreamSource forcing hard switch component_id={} reason=identity_change", id);
    const auto epoch = state.epoch->fetch_add(1) + 1;

    std::shared_ptr<StreamDecoder> decoder;
    {
        std::lock_guard lock(state.decoder_mutex);
        decoder = state.decoder;
    }
    const bool found = decoder != nullptr;
    if (!decoder) {
        auto made = ensure_stream_decoder(state);
        if (!made) return std::unexpected(std::move(made.error()));
        decoder = *made;
    }
    const bool reuse = decoder->can_reuse();
    const bool hard_in_place = hard_switch && decoder->supports_hard_reset_in_place();
    log::info(kCommandsLog, "setStreamSource component_id={} epoch={} reuse_decoder={}", id, epoch, reuse);
    if (auto detached = detach_stream_session(state); !detached) return detached;

    if (!reuse) {
        if (found) {
            std::shared_ptr<StreamDecoder> old;
            {
                std::lock_guard lock(state.decoder_mutex);
                old = std::move(state.decoder);
            }
            if (old)
                (void)post_stream_work([old, id] {
                    if (auto stopped = old->stop(); !stopped)
                        log::warn(kCommandsLog, "setStreamSource failed to stop old decoder component_id={} err={}", id,
                                  stopped.error().text);
                });
        }
        auto fresh = ensure_stream_decoder(state);
        if (!fresh) return std::unexpected(std::move(fresh.error()));
        if (auto reset = (*fresh)->reset_stream(false); !reset)
            log::warn(kCommandsLog, "setStreamSource failed to reset decoder component_id={} epoch={} err={}", id, epoch,
                      reset.error().text);
    }
    {
        std::lock_guard lock(state.source_mutex);
        state.source = StreamSource{request.provider, request.params};
    }
    const auto autostart = [shared, id] {
        if ((shared->play_intent || shared->playing) && !shared->paused)
            if (auto started = resume_stream_session(*shared, id); !started)
                log::warn(kCommandsLog, "setStreamSource autostart failed component_id={} err={}", id,
                          started.error().data ? started.error().data->value("detail", "") : started.error().message);
    };
    if (!reuse) {
        autostart();
        return {};
    }
    state.reset_in_progress = true;
    const bool posted = post_stream_work([s = shared, decoder, id, epoch, hard_in_place, autostart] {
        const auto started = std::chrono::steady_clock::now();
        auto reset = decoder->reset_stream(hard_in_place);
        if (!reset) {
            log::warn(kCommandsLog, "setStreamSource reset_stream failed component_id={} hard_reset_in_place={} err={}", id,
                      hard_in_place, reset.error().text);
            for (int attempt = 0; !hard_in_place && attempt < 20; ++attempt) {
                s->sleep_for(std::chrono::milliseconds(10));
                if (s->epoch->load() != epoch) break;
                if (decoder->reset_stream(false)) break;
            }
        }
        log::info(kCommandsLog, "setStreamSource reset_stream done component_id={} hard_reset_in_place={} elapsed_ms={}", id,
                  hard_in_place,
                  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
        if (s->epoch->load() != epoch) return;
        s->reset_in_progress = false;
        autostart();
    });
    if (!posted) {
        state.reset_in_progress = false;
        return std::unexpected(js_error_internal("failed to start the stream stop worker"));
    }
    return {};
}

}  // namespace orvane::logic::media::video

namespace orvane::logic::detail {

StreamStopWorker::~StreamStopWorker() {
    stop();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !running_; });
}

void StreamStopWorker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
}

bool StreamStopWorker::post(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    if (stopping_) return false;
    if (!started_) {
        running_ = true;
        auto started = base::background_threads().start({"stream-stops"}, [this] { run(); }, [this] { stop(); });
        if (!started) {
            running_ = false;
            return false;
        }
        started_ = true;
    }
    jobs_.push_back(std::move(job));
    ++posted_;
    changed_.notify_all();
    return true;
}

void StreamStopWorker::drain() {
    std::unique_lock lock(mutex_);
    const auto target = posted_;
    changed_.wait(lock, [&] { return done_ >= target || !running_; });
}

void StreamStopWorker::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
        // A stop: the stops already handed over still run.
        if (jobs_.empty()) break;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
        ++done_;
        changed_.notify_all();
    }
    // Told under the lock: the destructor may free this as soon as it has it.
    running_ = false;
    changed_.notify_all();
}

}  // namespace orvane::logic::detail
