#pragma once
// The script API's hold on page videos: a command for the video component with
// a given id, acting only on the calling app's own pages.
//
// Threads: control_video may be called from any thread; the command runs later
// on the thread of the video's host window.
#include <orvane/windows/components/host.h>
#include <ostrel/winsys/image.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace orvane::windows::components {

enum class VideoCommand : std::uint8_t {
    Play = 0,
    Pause = 1,
    Stop = 2,
    StopAndEnd = 3,  // stops, then the page gets "ended"
    Seek = 4,        // to the number, in seconds
    None = 5,        // does nothing
    EnterFullscreen = 6,
    ExitFullscreen = 7,
};

class VideoHost {
public:
    virtual ~VideoHost() = default;
    // Commands Play, Pause and Stop succeed also for an unknown id or a video
    // whose window is gone; the others then give an error.
    virtual std::expected<void, ComponentError> control_video(std::string_view app_id, std::string_view id,
                                                              VideoCommand command, double number) = 0;
    // A picture of the video's stream source, painted in place of its own
    // player's; the surface shows from the first one. An unknown id drops it.
    virtual void show_stream_frame(std::string_view app_id, std::string_view id,
                                   std::shared_ptr<const ostrel::winsys::Image> frame) = 0;
};

// The video host over the components of `host` (one made by make_native_component_host).
std::shared_ptr<VideoHost> make_video_host(const std::shared_ptr<NativeComponentHost>& host);

// Installs the running window host's video host once (false when one is installed already).
bool install_video_host(std::shared_ptr<VideoHost> host);
std::shared_ptr<VideoHost> installed_video_host();

}  // namespace orvane::windows::components
