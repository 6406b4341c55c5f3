#pragma once
// One decoded picture of a GStreamer appsink whose caps are BGRx, as opaque
// ARGB32 words: for the libraries that decode video through GStreamer (the
// page's video player, the stream decoder). Include it only where
// GStreamer's headers are on the include path; this library itself does not
// link GStreamer.
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace orvane::base {

struct OpaqueFrame {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> pixels;  // width × height, row-major
};

// None for a sample without video caps or a buffer, for an empty picture and
// for one of more than `max_pixels` pixels.
inline std::optional<OpaqueFrame> opaque_frame_from_sample(GstSample* sample, std::int64_t max_pixels) {
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)) return std::nullopt;
    const std::int64_t w = GST_VIDEO_INFO_WIDTH(&info), h = GST_VIDEO_INFO_HEIGHT(&info);
    if (w <= 0 || h <= 0 || w * h > max_pixels) return std::nullopt;
    GstVideoFrame vf;
    if (!gst_video_frame_map(&vf, &info, buffer, GST_MAP_READ)) return std::nullopt;
    OpaqueFrame frame{std::int32_t(w), std::int32_t(h), std::vector<std::uint32_t>(std::size_t(w * h))};
    const auto* base = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&vf, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&vf, 0);
    for (std::int64_t y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(base + y * stride);
        std::uint32_t* out = frame.pixels.data() + y * w;
        for (std::int64_t x = 0; x < w; ++x) out[x] = row[x] | 0xFF000000u;  // BGRx words: opaque
    }
    gst_video_frame_unmap(&vf);
    return frame;
}

}  // namespace orvane::base
