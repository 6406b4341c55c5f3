#pragma once
// Services that do no work of their own here: the native video command path
// of the script API's video context, which goes to the dispatcher the window
// host registers, and the refusal of a service this platform does not offer.
//
// Threads: any thread. The dispatcher cell is filled once at start-up and only
// read afterwards; the dispatcher reaches its own UI thread itself.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/platform_error.h"

namespace orvane::platform {

// A command for a native video component. The kinds and the meaning of the
// number are agreed between the video context and the component; this layer
// only carries them.
struct VideoCommand {
    std::uint64_t kind = 0;
    double value = 0;
    // The calling mini-app: a component answers only its own app's pages.
    std::string app_id{};
};

// Runs `command` on the component `component_id`; none on success, else the
// failure's text.
using NativeVideoDispatcher =
    std::function<std::optional<std::string>(std::string_view component_id, const VideoCommand& command)>;

// Fills the cell once; a second registration keeps the first dispatcher and
// logs the warning "a Linux video command dispatcher is already registered;
// ignoring" (false).
bool register_native_video_dispatcher(std::shared_ptr<const NativeVideoDispatcher> dispatcher);

// One component's way to the dispatcher.
struct NativeVideoHandle {
    std::string component_id;
    std::shared_ptr<const NativeVideoDispatcher> dispatcher;
};

// A handle for `component_id`; NotSupported "no native video host is
// registered on Linux" before the window host registered its dispatcher.
std::expected<NativeVideoHandle, PlatformError> create_native_video_handle(std::string_view component_id);

// The dispatcher's answer: success, or Platform with its text.
std::expected<void, PlatformError> send_video_command(const NativeVideoHandle& handle, const VideoCommand& command);

// NotSupported "{service} is not supported on Linux yet".
PlatformError unsupported_here(std::string_view service);

// There is no stream decoder here: always unsupported_here("create_stream_decoder").
PlatformError create_stream_decoder();

// One decoded picture of a stream: opaque ARGB32 words, row-major, tightly packed.
struct StreamFrame {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> pixels;
};

// Shows `frame` on the component `component_id` of `app_id`'s pages; a
// component that is not mounted drops it. Called on a decoder's streaming
// thread, so it must not wait for a window. The frame is the sink's to keep or take apart.
using StreamFrameSink = std::function<void(std::string_view app_id, std::string_view component_id,
                                           std::shared_ptr<StreamFrame> frame)>;

// Fills the cell once (the window host at start-up); a second registration
// keeps the first sink (false).
bool register_stream_frame_sink(std::shared_ptr<const StreamFrameSink> sink);
// Hands the frame to the registered sink; false without one.
bool deliver_stream_frame(std::string_view app_id, std::string_view component_id,
                          std::shared_ptr<StreamFrame> frame);

}  // namespace orvane::platform
