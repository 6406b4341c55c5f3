#pragma once
// A short webm clip made with GStreamer's test source, once per test binary,
// and component services that allow media files only under the clip's folder.
#include <orvane/windows/components/host.h>

#include <gst/gst.h>

#include <filesystem>
#include <mutex>
#include <string>

namespace orvane::windows::components::video_testing {

// A clip of `seconds` at 15 frames a second, 160 × 120, VP8 in WebM.
inline std::filesystem::path make_test_clip(int seconds) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    (void)gst_init_check(nullptr, nullptr, nullptr);
    const auto dir = std::filesystem::temp_directory_path() / ("ostrel-video-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / ("clip-" + std::to_string(seconds) + ".webm");
    if (std::filesystem::exists(path)) return path;
    const std::string pipeline = "videotestsrc num-buffers=" + std::to_string(seconds * 15) +
                                 " ! video/x-raw,width=160,height=120,framerate=15/1 ! vp8enc deadline=1 "
                                 "! webmmux ! filesink location=\"" + path.string() + "\"";
    GError* err = nullptr;
    GstElement* p = gst_parse_launch(pipeline.c_str(), &err);
    if (!p) {
        g_clear_error(&err);
        return {};
    }
    gst_element_set_state(p, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(p);
    GstMessage* m = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
    if (m) gst_message_unref(m);
    gst_object_unref(bus);
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
    if (!ok) std::filesystem::remove(path);
    return ok ? path : std::filesystem::path{};
}

// Media files only inside `root` (standing in for the app's own locations);
// network hosts only when listed.
class MediaRules {
public:
    std::filesystem::path root;
    std::string allowed_host;

    std::expected<std::filesystem::path, ComponentError> resolve(std::string_view source) const {
        std::string_view s = source;
        if (s.starts_with("file://")) s.remove_prefix(7);
        const std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::path(s));
        const auto rel = p.lexically_relative(root);
        if (rel.empty() || rel.native().starts_with(".."))
            return std::unexpected(ComponentError{ComponentError::Kind::Refused, "Access denied"});
        return p;
    }
    bool allowed(std::string_view url) const {
        if (allowed_host.empty()) return false;
        return url.find("://" + allowed_host + "/") != std::string_view::npos ||
               url.find("@" + allowed_host + "/") != std::string_view::npos;
    }
};

}  // namespace orvane::windows::components::video_testing
