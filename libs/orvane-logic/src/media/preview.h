#pragma once
// ov.previewMedia: the argument becomes a checked preview request, the
// request goes to the media preview host, and the script gets a controller
// whose `presented` and `completed` promises and change listeners follow the
// host's reports (presented, one change per shown item, the end).
//
// The host reports through three subscriptions: the end (which also names the
// preview for dismissal), the presentation, and every change of the shown
// item. Changes are queued without a limit so the pump always sees the latest
// index.
//
// Threads: everything runs on the worker of the calling context; the waits
// are tracked tasks of that context. The host may publish from any thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <vesk/context.h>
#include <vesk/value.h>

#include "orvane/logic/api_error.h"
#include "orvane/platform/media_preview_host.h"

namespace orvane::ovapp {
class OvApp;
}

namespace orvane::logic::media {

// What the script half keeps of an item: its path as written, and its kind.
struct PreviewSource {
    std::string path;
    bool video = false;
};

struct PreviewRequest {
    std::vector<platform::MediaPreviewItem> items;
    std::vector<PreviewSource> sources;
    std::int32_t start_index = 0;
    platform::MediaPreviewAdvance advance = platform::MediaPreviewAdvance::Manual;
    bool index_indicator = false;
    std::optional<vesk::Value> signal;
};

// The argument of ov.previewMedia, read and normalised in the order scripts
// can observe: every type check before any value check. Errors are 1002
// "previewMedia ..." texts, the item normaliser's errors, or the runtime's
// own error for `sources` that is an object but no array.
std::expected<PreviewRequest, ApiError> read_preview_request(const vesk::Context& context, const ovapp::OvApp& app,
                                                             const vesk::Value& arg);

// The whole call: request, host, controller.
vesk::Result<vesk::Value> preview_media(const vesk::CallInfo& call);

void register_preview_operations();

}  // namespace orvane::logic::media
