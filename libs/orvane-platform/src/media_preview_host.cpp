#include "orvane/platform/media_preview_host.h"

#include <mutex>

#include "orvane/log/logging.h"
#include "process_state.h"

namespace orvane::platform {
namespace {

constexpr std::string_view kPreviewLogTarget = "orvane_platform::media_preview";
constexpr std::string_view kNoHost = "no media preview host is registered on Linux";

std::shared_ptr<const MediaPreviewHost> registered_host() {
    const detail::StateRef state;
    std::lock_guard lock(state->media_preview.mutex);
    return state->media_preview.value;
}

std::unexpected<MediaPreviewError> no_host() {
    return std::unexpected(MediaPreviewError{MediaPreviewError::Kind::NoHost, std::string(kNoHost)});
}

}  // namespace

bool register_media_preview_host(std::shared_ptr<const MediaPreviewHost> host) {
    {
        const detail::StateRef state;
        auto& slot = state->media_preview;
        std::lock_guard lock(slot.mutex);
        if (!slot.value) {
            slot.value = std::move(host);
            return true;
        }
    }
    log::warn(kPreviewLogTarget, "a Linux media preview host is already registered; ignoring");
    return false;
}

std::expected<void, MediaPreviewError> present_media_preview(MediaPreviewRequest request) {
    const auto host = registered_host();
    if (!host || !host->preview_media) return no_host();
    return host->preview_media(std::move(request));
}

std::expected<void, MediaPreviewError> dismiss_media_preview(std::uint64_t completion_subscription) {
    const auto host = registered_host();
    if (!host || !host->close_media_preview) return no_host();
    host->close_media_preview(completion_subscription);
    return {};
}

}  // namespace orvane::platform
