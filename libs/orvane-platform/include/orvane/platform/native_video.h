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

}  // namespace orvane::platform
