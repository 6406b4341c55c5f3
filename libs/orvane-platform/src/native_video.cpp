#include "orvane/platform/native_video.h"

#include <mutex>

#include <fmt/format.h>

#include "orvane/log/logging.h"
#include "process_state.h"

namespace orvane::platform {
namespace {

constexpr std::string_view kVideoLogTarget = "orvane_platform::video";

PlatformError no_video_host() { return PlatformError::not_supported("no native video host is registered on Linux"); }

}  // namespace

bool register_native_video_dispatcher(std::shared_ptr<const NativeVideoDispatcher> dispatcher) {
    {
        const detail::StateRef state;
        std::lock_guard lock(state->native_video.mutex);
        if (!state->native_video.value) {
            state->native_video.value = std::move(dispatcher);
            return true;
        }
    }
    log::warn(kVideoLogTarget, "a Linux video command dispatcher is already registered; ignoring");
    return false;
}

std::expected<NativeVideoHandle, PlatformError> create_native_video_handle(std::string_view component_id) {
    auto dispatcher = [] {
        const detail::StateRef state;
        std::lock_guard lock(state->native_video.mutex);
        return state->native_video.value;
    }();
    if (!dispatcher) return std::unexpected(no_video_host());
    return NativeVideoHandle{std::string(component_id), std::move(dispatcher)};
}

std::expected<void, PlatformError> send_video_command(const NativeVideoHandle& handle, const VideoCommand& command) {
    if (!handle.dispatcher)
        return std::unexpected(no_video_host());
    if (auto failure = (*handle.dispatcher)(handle.component_id, command))
        return std::unexpected(PlatformError::platform(std::move(*failure)));
    return {};
}

PlatformError unsupported_here(std::string_view service) {
    return PlatformError::not_supported(fmt::format("{} is not supported on Linux yet", service));
}

PlatformError create_stream_decoder() { return unsupported_here("create_stream_decoder"); }

bool register_stream_frame_sink(std::shared_ptr<const StreamFrameSink> sink) {
    const detail::StateRef state;
    std::lock_guard lock(state->stream_frames.mutex);
    if (state->stream_frames.value) return false;
    state->stream_frames.value = std::move(sink);
    return true;
}

bool deliver_stream_frame(std::string_view app_id, std::string_view component_id,
                          std::shared_ptr<StreamFrame> frame) {
    auto sink = [] {
        const detail::StateRef state;
        std::lock_guard lock(state->stream_frames.mutex);
        return state->stream_frames.value;
    }();
    if (!sink || !*sink) return false;
    (*sink)(app_id, component_id, std::move(frame));
    return true;
}

}  // namespace orvane::platform
