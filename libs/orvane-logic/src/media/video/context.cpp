// ov.createVideoContext and the methods of its contexts: every context of one
// component in one mini-app shares one stream state, found through a
// process-wide table of weak references; the state's first context
// subscribes to the component's player events and registers its stream-seek
// callback. Each method runs its stream step, then sends its command.
#include "media/video/context.h"

#include <map>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "calling_app.h"
#include "media/stream_decoder.h"
#include "media/url_stream_provider.h"
#include "media/video/events.h"
#include "media/video/stream.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/logic/script_classes.h"
#include "orvane/logic/video_player_events.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/messaging/messaging_registry.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/platform/native_video.h"
#include "process_state.h"

namespace orvane::logic::media::video {
namespace context_steps {
namespace {

using context::JSVideoContext;
constexpr std::string_view kCommandsLog = "orvane_logic::media::video::commands";

enum Command : std::uint32_t { Play = 0, Pause = 1, Stop = 2, Seek = 4, EnterFullScreen = 6, ExitFullScreen = 7 };

std::shared_ptr<VideoContextState> state_for(const void* app, const std::string& id,
                                             const std::string* app_id = nullptr) {
    logic::detail::StateRef state;
    auto& table = state->video_contexts;
    std::lock_guard lock(table.mutex);
    std::erase_if(table.states, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = table.states[{app, id}];
    if (auto alive = slot.lock()) return alive;
    auto made = std::make_shared<VideoContextState>();
    if (app_id) {
        made->send_command = [owner = *app_id](std::string_view component, std::uint32_t kind, double value) {
            return send_platform_video_command(owner, component, kind, value);
        };
        use_app_stream_decoder(made, *app_id);
    }
    slot = made;
    return made;
}

void subscribe_events(const std::string& id, const std::shared_ptr<VideoContextState>& state) {
    {
        std::lock_guard lock(state->subscription_mutex);
        if (state->subscription) return;
    }
    const auto subscription = messaging::messaging_subscribe_callback([id, state](messaging::MessagePayload payload) {
        on_video_player_event(id, *state, payload.is_json() ? std::optional(payload.json) : std::nullopt);
    });
    std::lock_guard lock(state->subscription_mutex);
    if (state->subscription) messaging::messaging_unsubscribe(subscription);  // another creation won
    else state->subscription = subscription;
}

vesk::Result<vesk::Value> command(JSVideoContext& record, std::uint32_t kind, double value,
                                  const vesk::Context& context) {
    if (auto sent = record.state->send_command(record.component_id, kind, value); !sent)
        return std::unexpected(platform_error_to_js_error(sent.error()));
    return context.undefined();
}

std::expected<std::shared_ptr<JSVideoContext>, ApiError> receiver(const vesk::CallInfo& call) {
    auto record = call.this_object<JSVideoContext>();
    if (!record || !record->state) return std::unexpected(js_error_internal("video context is not set up"));
    return record;
}

void warn_failed(const std::expected<void, ApiError>& done, std::string_view what, const std::string& id) {
    if (!done)
        log::warn(kCommandsLog, "{} component_id={} err={}", what, id,
                  done.error().data ? done.error().data->value("detail", "") : done.error().message);
}

vesk::Result<vesk::Value> play(const vesk::CallInfo& call) {
    auto record = receiver(call);
    if (!record) return std::unexpected(record.error());
    auto& s = *(*record)->state;
    const auto& id = (*record)->component_id;
    if (has_stream_source(s)) stream_play_request(id, s);
    return command(**record, Play, 0, call.context);
}

vesk::Result<vesk::Value> pause(const vesk::CallInfo& call) {
    auto record = receiver(call);
    if (!record) return std::unexpected(record.error());
    auto& s = *(*record)->state;
    if (has_stream_source(s)) {
        s.play_intent = false;
        if (!s.paused.exchange(true)) {
            if (s.live) {
                s.epoch->fetch_add(1);
                detach_stream_session_quietly(s);
            } else {
                set_session_paused(s, (*record)->component_id, true);
            }
        }
    }
    return command(**record, Pause, 0, call.context);
}

vesk::Result<vesk::Value> stop(const vesk::CallInfo& call) {
    auto record = receiver(call);
    if (!record) return std::unexpected(record.error());
    auto& s = *(*record)->state;
    if (has_stream_source(s)) {
        s.play_intent = false;
        s.paused = false;
        if (s.live) s.epoch->fetch_add(1);
        detach_stream_session_quietly(s);
        warn_failed(reset_stream_for_stop(s), "stop reset_stream failed", (*record)->component_id);
    }
    return command(**record, Stop, 0, call.context);
}

vesk::Result<vesk::Value> seek(const vesk::CallInfo& call) {
    auto record = receiver(call);
    if (!record) return std::unexpected(record.error());
    const auto position = call.arg(0).is_number() ? call.arg(0).as_number() : std::nullopt;
    if (!position) {
        auto error = vesk::host_error("E_TYPE", "Not JS Number");
        error.name = "TypeError";
        return std::unexpected(error);
    }
    if (has_stream_source(*(*record)->state))
        (void)seek_stream_session(*(*record)->state, (*record)->component_id, *position);
    return command(**record, Seek, *position > 0 ? *position : 0, call.context);
}

vesk::Result<vesk::Value> full_screen(const vesk::CallInfo& call, std::uint32_t kind) {
    auto record = receiver(call);
    if (!record) return std::unexpected(record.error());
    return command(**record, kind, 0, call.context);
}

vesk::Result<vesk::Value> set_source(const vesk::CallInfo& call) {
    auto record = receiver(call);
    if (!record) return std::unexpected(record.error());
    const auto options = call.arg(0);
    if (!options.is_object() || options.is_function()) {
        auto error = vesk::host_error("E_TYPE", "Not JS Object");
        error.name = "TypeError";
        return std::unexpected(error);
    }
    StreamSourceRequest request;
    std::optional<vesk::Value> params;
    auto done = RecordReader(options)
                    .required<std::string>("provider", "provider", request.provider, convert_text)
                    .required<bool>("isLive", "is_live", request.live, convert_bool)
                    .optional<double>("durationSeconds", "duration", request.duration_seconds, convert_f64)
                    .optional<vesk::Value>("params", "params", params,
                                           [](const vesk::Value& v) -> Converted<vesk::Value> { return v; })
                    .finish();
    if (!done) return std::unexpected(std::move(done.error()));
    if (params) {
        auto text = params->to_json_text();
        if (!text) return std::unexpected(std::move(text.error()));
        const auto parsed = nlohmann::json::parse(*text, nullptr, false);
        if (parsed.is_discarded()) return std::unexpected(js_error_invalid_arg("params must be JSON-compatible: syntax error"));
        request.params = parsed.dump();
    }
    if (auto set = set_stream_source((*record)->state, (*record)->component_id, request); !set)
        return std::unexpected(set.error());
    return call.context.undefined();
}

vesk::Result<vesk::Value> create_video_context(const vesk::CallInfo& call) {
    const auto& context = call.context;
    const auto arg = call.arg(0);
    if (!arg.is_string()) {
        auto error = vesk::host_error("E_TYPE", "Not JS String");
        error.name = "TypeError";
        return std::unexpected(error);
    }
    const auto id = std::string(base::trim_white_space(arg.as_string().value_or("")));
    if (id.empty()) return std::unexpected(js_error_invalid_arg("componentId required"));
    auto app = calling_app(context);
    if (!app) return std::unexpected(std::move(app.error()));
    auto state = state_for(app->get(), id, &(*app)->app_id());
    subscribe_events(id, state);
    // Without a native video host there is no player: the state stays for a later call.
    if (auto handle = platform::create_native_video_handle(id); !handle)
        return std::unexpected(platform_error_to_js_error(handle.error()));
    if (!state->seek_callback_registered.exchange(true))
        register_stream_seek_callback(id, [id, state](double seconds) { return seek_stream_session(*state, id, seconds); });
    auto record = std::make_shared<JSVideoContext>();
    record->component_id = id;
    record->state = std::move(state);
    record->app = *app;
    return context.wrap(std::move(record));
}

}  // namespace
}  // namespace context_steps

std::shared_ptr<VideoContextState> video_context_state(const void* app, const std::string& component_id) {
    return context_steps::state_for(app, component_id);
}

}  // namespace orvane::logic::media::video

namespace orvane::logic {

void publish_video_player_event(std::string_view app_id, std::string_view component_id, std::string event_json) {
    messaging::post_blocking([app_id = std::string(app_id), id = std::string(component_id),
                              json = std::move(event_json)]() mutable {
        const auto app = ovapp::lookup_ovapp(app_id);
        if (!app) return;
        std::shared_ptr<media::video::VideoContextState> state;
        {
            logic::detail::StateRef owner;
            auto& table = owner->video_contexts;
            std::lock_guard lock(table.mutex);
            if (const auto it = table.states.find({app.get(), id}); it != table.states.end()) state = it->second.lock();
        }
        if (!state) return;
        std::optional<std::uint64_t> subscription;
        {
            std::lock_guard lock(state->subscription_mutex);
            subscription = state->subscription;
        }
        if (!subscription) return;
        const auto parsed = nlohmann::json::parse(json, nullptr, false);
        const bool play_request = parsed.is_object() && parsed.value("event", "") == "playrequest";
        const std::weak_ptr<media::video::VideoContextState> weak = state;
        state.reset();  // the subscription's callback holds it
        messaging::messaging_publish(*subscription, messaging::MessagePayload::from_json(std::move(json)));
        // The stream's decoder is the video's player: asked to play, it plays on.
        if (play_request)
            if (auto s = weak.lock()) {
                std::shared_ptr<media::video::StreamDecoder> decoder;
                {
                    std::lock_guard lock(s->decoder_mutex);
                    decoder = s->decoder;
                }
                if (decoder) (void)decoder->set_paused(media::video::kCurrentFeed, false);
            }
    });
}

}  // namespace orvane::logic

namespace orvane::logic::media::video {

void register_video_context_operations() {
    using namespace context_steps;
    register_stream_provider(std::string(kUrlStreamProvider), make_url_stream_provider());
    register_ov_operation("createVideoContext", create_video_context);
    register_ov_operation("JSVideoContext.play", play);
    register_ov_operation("JSVideoContext.pause", pause);
    register_ov_operation("JSVideoContext.stop", stop);
    register_ov_operation("JSVideoContext.seek", seek);
    register_ov_operation("JSVideoContext.setStreamSource", set_source);
    register_ov_operation("JSVideoContext.requestFullScreen",
                          [](const vesk::CallInfo& call) { return full_screen(call, EnterFullScreen); });
    register_ov_operation("JSVideoContext.exitFullScreen",
                          [](const vesk::CallInfo& call) { return full_screen(call, ExitFullScreen); });
}

}  // namespace orvane::logic::media::video
