#pragma once
// The window host's media preview host: the script API's preview requests
// reach the media preview window (orvane/windows/components/media_preview.h)
// through the platform's slot, and a preview is closed by the subscription
// id it reports its end to.
//
// Threads: any thread; each preview runs on a thread of its own.
#include <memory>

#include <orvane/windows/components/host.h>
#include <orvane/windows/components/media_preview.h>

#include "orvane/platform/media_preview_host.h"

namespace orvane::windows {

// The window's request: a resolved path becomes a file URL, so the window
// still checks it against the app's own locations; the end report goes to the
// completion subscription, the open report to the presented one.
components::MediaPreviewRequest window_preview_request(platform::MediaPreviewRequest request);

// `preview_media` and `close_media_preview` over the preview window, its
// sources read through `services`.
std::shared_ptr<const platform::MediaPreviewHost> make_media_preview_host(
    std::shared_ptr<components::ComponentServices> services);

// Start-up: registers the host once (a second registration is ignored).
void register_host_media_preview(std::shared_ptr<components::ComponentServices> services);

}  // namespace orvane::windows
