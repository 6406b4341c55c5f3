#pragma once
// The media preview host slot: the script API's preview request goes to the
// host that the window host registers once at start-up, and a preview is
// dismissed by the completion subscription id it reports its end to.
//
// Threads: any thread. The slot is read under its lock and the host is called
// after the lock is released.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform {

enum class MediaPreviewKind : std::uint8_t { Image = 0, Video = 1 };
enum class MediaPreviewAdvance : std::uint8_t { Manual = 0, Next = 1, Loop = 2 };

// One item as the script API checked it: the target is an http(s) URL or a
// resolved path of the app.
struct MediaPreviewItem {
    std::optional<std::uint64_t> duration_ms;
    std::string target;
    std::optional<std::uint16_t> rotate;
    MediaPreviewKind kind = MediaPreviewKind::Image;
    std::optional<std::string> object_fit;
};

struct MediaPreviewRequest {
    std::string app_id;  // whose files and network access the items go through
    std::vector<MediaPreviewItem> items;
    std::uint64_t completion_subscription = 0;  // the end report; also names the preview
    std::uint64_t presented_subscription = 0;
    std::uint64_t change_subscription = 0;
    std::int32_t start_index = 0;
    bool index_indicator = false;
    MediaPreviewAdvance advance = MediaPreviewAdvance::Manual;
};

struct MediaPreviewError {
    enum class Kind : std::uint8_t {
        NoHost,   // "no media preview host is registered on Linux"
        Refused,  // the host could not show the preview; its text
    };
    Kind kind = Kind::Refused;
    std::string text;
    friend bool operator==(const MediaPreviewError&, const MediaPreviewError&) = default;
};
inline const std::string& to_string(const MediaPreviewError& error) { return error.text; }

struct MediaPreviewHost {
    std::function<std::expected<void, MediaPreviewError>(MediaPreviewRequest)> preview_media;
    std::function<void(std::uint64_t completion_subscription)> close_media_preview;
};

// Registers the host once; a second registration is ignored (false, with the
// warning "a Linux media preview host is already registered; ignoring").
bool register_media_preview_host(std::shared_ptr<const MediaPreviewHost> host);

// Hands the request to the host; NoHost without one, else the host's answer.
std::expected<void, MediaPreviewError> present_media_preview(MediaPreviewRequest request);
// Asks the host to close the preview of that completion id; NoHost without a host.
std::expected<void, MediaPreviewError> dismiss_media_preview(std::uint64_t completion_subscription);

}  // namespace orvane::platform
