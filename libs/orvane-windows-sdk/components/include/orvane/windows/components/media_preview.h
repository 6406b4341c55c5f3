#pragma once
// The media preview: a full-screen window on a thread of its own that shows a
// mini-app's list of images and videos one at a time, pages by keys, clicks and
// automatic advance, and tells the requester when it opened and how it ended
// (through the messaging registry, to the request's subscription ids).
//
// Threads: open_media_preview may be called from any thread; everything of a
// preview runs on its own thread "orvane-media-preview".
#include <orvane/windows/components/host.h>

#include <ostrel/winsys/types.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::windows::components {

enum class PreviewAdvance : std::uint8_t { Manual = 0, Next = 1, Loop = 2 };

struct MediaPreviewItem {
    std::optional<std::uint32_t> duration_ms;  // an image's time in automatic advance; 3000 when absent
    std::string path;                          // http(s) URL, file:// URL or a path of the app
    bool video = false;
};

struct MediaPreviewRequest {
    std::string app_id;  // whose files and network access the sources go through
    std::vector<MediaPreviewItem> sources;
    std::uint64_t end_subscription = 0;   // gets {"reason":…,"lastIndex":…} once
    std::uint64_t open_subscription = 0;  // gets "{}" once
    std::uint64_t change_subscription = 0;  // gets {"index":…} for every item shown
    std::int32_t start_index = 0;
    bool show_index_indicator = false;
    PreviewAdvance advance = PreviewAdvance::Manual;
};

// Asks every open preview to close ("interrupted"; one preview at a time),
// then starts a preview thread that makes the window over the monitor of the
// foreground window, registers it under the request's end subscription and
// shows the item at the start index. Errors (nothing is sent to the
// requester; the caller answers): "previewMedia: no items",
// "previewMedia: no component services", "failed to spawn preview thread:
// {error}". A window that cannot be made is reported to the requester as
// {"reason":"error","lastIndex":0}.
std::expected<void, ComponentError> open_media_preview(std::shared_ptr<ComponentServices> services,
                                                       MediaPreviewRequest request);

// Asks the preview registered under `end_subscription` to close
// ("interrupted"); nothing when there is none.
void close_media_preview(std::uint64_t end_subscription);

// The preview windows open now.
std::vector<ostrel::winsys::Hwnd> open_media_previews();

// Closes every open preview ("interrupted") and joins the preview threads;
// at the host's end, after its message loop. A preview opened afterwards works.
void stop_media_previews();

}  // namespace orvane::windows::components
