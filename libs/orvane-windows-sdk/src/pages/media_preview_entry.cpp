/*
 * Translates media preview requests from the platform's form into the preview window's form and
 * plugs the result into the platform's host slot. A request arrives at the registered
 * preview_media callback, is converted item by item, and opens the window; a refusal comes back as
 * a platform error with its text. Closing needs only the completion subscription id, so no state
 * is kept here between the two calls.
 */
#include "pages/media_preview_entry.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace orvane::windows {
namespace {

namespace nc = components;

// A '%' in a path would read as an escape once the window decodes the URL.
std::string file_url(std::string_view path) {
    std::string url = "file://";
    for (const char c : path) {
        if (c == '%') url += "%25";
        else url += c;
    }
    return url;
}

nc::PreviewAdvance window_advance(platform::MediaPreviewAdvance advance) {
    switch (advance) {
    case platform::MediaPreviewAdvance::Next: return nc::PreviewAdvance::Next;
    case platform::MediaPreviewAdvance::Loop: return nc::PreviewAdvance::Loop;
    // Manual, like a value outside the enum, leaves the switch and gets the fallback below.
    case platform::MediaPreviewAdvance::Manual: break;
    }
    return nc::PreviewAdvance::Manual;
}

}  // namespace

nc::MediaPreviewRequest window_preview_request(platform::MediaPreviewRequest request) {
    nc::MediaPreviewRequest out;
    out.app_id = std::move(request.app_id);
    out.sources.reserve(request.items.size());
    for (auto& item : request.items) {
        nc::MediaPreviewItem source;
        // The value is clamped before it is narrowed: 5,000,000,000 ms becomes 4,294,967,295,
        // where a bare cast would wrap to 705,032,704. An absent duration stays absent.
        if (item.duration_ms)
            source.duration_ms = std::uint32_t(std::min<std::uint64_t>(*item.duration_ms, UINT32_MAX));
        // A leading slash marks a local path; other targets, such as URLs, pass through unchanged.
        source.path = item.target.starts_with('/') ? file_url(item.target) : std::move(item.target);
        source.video = item.kind == platform::MediaPreviewKind::Video;
        out.sources.push_back(std::move(source));
    }
    out.end_subscription = request.completion_subscription;
    out.open_subscription = request.presented_subscription;
    out.change_subscription = request.change_subscription;
    out.start_index = request.start_index;
    out.show_index_indicator = request.index_indicator;
    out.advance = window_advance(request.advance);
    return out;
}

std::shared_ptr<const platform::MediaPreviewHost> make_media_preview_host(
    std::shared_ptr<nc::ComponentServices> services) {
    auto host = std::make_shared<platform::MediaPreviewHost>();
    // The callback holds its own reference to the services, so they live at least as long as the
    // host that contains it.
    host->preview_media = [services](platform::MediaPreviewRequest request) {
        auto opened = nc::open_media_preview(services, window_preview_request(std::move(request)));
        using Outcome = std::expected<void, platform::MediaPreviewError>;
        if (!opened)
            return Outcome(std::unexpected(
                platform::MediaPreviewError{platform::MediaPreviewError::Kind::Refused, to_string(opened.error())}));
        return Outcome();
    };
    host->close_media_preview = [](std::uint64_t completion_subscription) {
        nc::close_media_preview(completion_subscription);
    };
    return host;
}

void register_host_media_preview(std::shared_ptr<nc::ComponentServices> services) {
    (void)platform::register_media_preview_host(make_media_preview_host(std::move(services)));
}

}  // namespace orvane::windows
