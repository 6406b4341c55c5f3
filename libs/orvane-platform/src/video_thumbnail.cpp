// Video frames through ffmpeg: the probe gives the frame size, checked before
// ffmpeg is asked for raw RGBA frames on its standard output.
#include "orvane/platform/video_thumbnail.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/platform/image_compress.h"
#include "orvane/platform/video_compression.h"
#include "system_text.h"
#include "video_tool.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kThumbnailLogTarget = "orvane::platform::video";
// Caps the frames a fallback run may decode when nothing is found at the requested time.
constexpr int kMaxFrameReads = 2048;

// Keeps the last whole frame of a raw RGBA stream.
struct FrameSink {
    // Must be above 0 and equal to filling's size before take is called: with 0 the loop would
    // never use up its input. extract refuses empty frames before it gets here.
    std::size_t frame_bytes = 0;
    std::vector<std::uint8_t> filling, held;
    std::size_t filled = 0;
    int frames = 0;
    // Pieces come in varying sizes, so a frame may span several calls and one call may finish
    // several frames. With 8-byte frames, pieces of 5 and 7 bytes complete one frame and leave
    // filled at 4.
    void take(std::span<const char> bytes) {
        while (!bytes.empty()) {
            const auto n = std::min(bytes.size(), frame_bytes - filled);
            std::memcpy(filling.data() + filled, bytes.data(), n);
            filled += n;
            bytes = bytes.subspan(n);
            if (filled == frame_bytes) {
                // Swapping saves copying a whole frame. held is empty before the first one, which
                // is why filling may need its size again.
                filling.swap(held);
                if (filling.size() != frame_bytes) filling.resize(frame_bytes);
                filled = 0;
                ++frames;
            }
        }
    }
};

// The zero padding keeps microseconds in place: 1959000 gives "1.959000" and 40 gives "0.000040".
// The input must not be negative, which seek_micros ensures.
std::string seconds_text(std::int64_t us) { return fmt::format("{}.{:06}", us / 1000000, us % 1000000); }

// Where ffmpeg is to seek so that the first frame it gives is the first one
// whose time plus duration reaches `ms`: one frame earlier than the target
// (less a millisecond against rounding); ffmpeg drops the frames before it.
std::int64_t seek_micros(std::int64_t ms, std::optional<float> fps) {
    // At 25 fps a frame lasts 40000 us, so 2000 ms seeks to 2000000 - 40000 - 1000 = 1959000. An
    // unknown or non-positive rate counts as a frame length of 0.
    const std::int64_t frame_us = fps && *fps > 0 ? std::int64_t(std::llround(1e6 / double(*fps))) : 0;
    // Above this bound the product would overflow, so it is held at the largest value.
    const std::int64_t target_us = ms > std::numeric_limits<std::int64_t>::max() / 1000 ? std::numeric_limits<std::int64_t>::max()
                                                                                       : ms * 1000;
    return std::max<std::int64_t>(0, target_us - frame_us - 1000);
}

// One ffmpeg run; `position` holds the arguments before the input.
std::expected<void, std::string> decode_frames(const std::string& source, std::vector<std::string> position,
                                               int frames, FrameSink& sink) {
    std::vector<std::string> args = {"-nostdin", "-hide_banner", "-loglevel", "error", "-noautorotate"};
    // ffmpeg applies options placed before -i to the input, so the seek happens in the file and
    // not on decoded output.
    args.insert(args.end(), position.begin(), position.end());
    for (std::string a : {"-i", source.c_str(), "-map", "0:v:0", "-frames:v"}) args.push_back(std::move(a));
    args.push_back(std::to_string(frames));
    for (std::string a : {"-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"}) args.push_back(std::move(a));
    auto ran = video_tool::run_tool("ffmpeg", std::move(args), nullptr,
                                    {.line = {}, .bytes = [&](std::span<const char> bytes) { sink.take(bytes); }});
    if (!ran) return std::unexpected(ran.error());
    // A failing exit after a whole frame is accepted, as the picture is already held. A normal
    // exit without a frame isn't an error here; extract checks sink.frames itself.
    if (ran->exit_code != 0 && sink.frames == 0)
        return std::unexpected(video_tool::first_line(ran->err).empty() ? std::string("ffmpeg failed")
                                                                        : video_tool::first_line(ran->err));
    return {};
}

// Weights fall linearly from the centre to 0 at the radius and are scaled to sum to 1, which keeps
// flat colour unchanged; first is the source index of the first weight. Shrinking 4 pixels to 2,
// the first output has centre 0.5 and radius 2, so 0.75, 0.75, 0.25 and 0 become 3/7, 3/7, 1/7 and
// 0.
std::vector<double> tent_weights(double centre, double radius, std::int64_t size, std::int64_t& first) {
    first = std::max<std::int64_t>(0, std::int64_t(std::floor(centre - radius)));
    const auto last = std::min<std::int64_t>(size - 1, std::int64_t(std::ceil(centre + radius)));
    std::vector<double> weights;
    double sum = 0;
    for (auto i = first; i <= last; ++i) {
        const double w = std::max(0.0, 1.0 - std::abs(double(i) - centre) / radius);
        weights.push_back(w);
        sum += w;
    }
    // With no weight to share out, the nearest pixel is used alone, which also avoids dividing by
    // zero.
    if (sum <= 0) {
        weights.assign(1, 1.0);
        first = std::clamp<std::int64_t>(std::int64_t(std::lround(centre)), 0, size - 1);
        return weights;
    }
    for (auto& w : weights) w /= sum;
    return weights;
}

std::unexpected<PlatformError> failed(std::string text) { return std::unexpected(PlatformError::platform(std::move(text))); }

std::expected<VideoThumbnailFrame, PlatformError> extract(const VideoThumbnailRequest& r) {
    if (base::is_blank(r.source)) return std::unexpected(PlatformError::invalid_parameter("file uri is empty"));
    auto info = read_video_info(r.source);
    if (!info) return std::unexpected(std::move(info.error()));
    if (info->width == 0 || info->height == 0) return failed("empty video frame");
    // A header may claim any size: the frame is refused before a pixel is read.
    if (!decoded_size_allowed(info->width, info->height)) return failed("frame conversion failed");

    FrameSink sink;
    sink.frame_bytes = std::size_t(info->width) * info->height * 4;
    sink.filling.resize(sink.frame_bytes);
    const bool seek = r.time_ms && *r.time_ms > 0;
    auto decoded = decode_frames(r.source, seek ? std::vector<std::string>{"-ss", seconds_text(seek_micros(*r.time_ms, info->fps))}
                                                : std::vector<std::string>{},
                                 1, sink);
    if (!decoded) return failed("decode failed: " + decoded.error());
    // Nothing at or after the time: the last frame (the final second first,
    // then the stream from its start).
    if (sink.frames == 0 && seek) {
        // The sink holds on to just the latest whole frame, so a long run needs no more memory
        // than a short one.
        if (!decode_frames(r.source, {"-sseof", "-1"}, kMaxFrameReads, sink) || sink.frames == 0)
            (void)decode_frames(r.source, {}, kMaxFrameReads, sink);
    }
    if (sink.frames == 0) return failed("no decodable video frame");
    RgbaImage image{info->width, info->height, std::move(sink.held)};
    // Frees the sink's buffers before resampling and encoding allocate their own.
    sink = {};
    // With alpha fully opaque, the resampling can average the colour channels without weighting
    // them by alpha.
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;

    const auto [w, h] = thumbnail_size(image.width, image.height, r.max_width, r.max_height);
    if (w != image.width || h != image.height) image = resample_triangle(image, w, h);

    std::error_code error;
    if (const auto folder = r.output.parent_path(); !folder.empty()) {
        fs::create_directories(folder, error);
        if (error) return failed(fmt::format("failed to create {}: {}", folder.string(), error.message()));
    }
    // format_path lets the type differ from what the output's name says; an extension other than
    // .png, in whatever letter case, gives JPEG.
    const auto& named = r.format_path.empty() ? r.output : r.format_path;
    const bool png = base::ascii_lower(named.extension().string()) == ".png";
    std::expected<std::string, ImageCodecError> encoded;
    if (png) {
        auto bytes = encode_png_rgba(image);
        if (bytes) encoded = std::string(bytes->begin(), bytes->end());
        else encoded = std::unexpected(bytes.error());
    } else {
        std::vector<std::uint8_t> rgb(std::size_t(image.width) * image.height * 3);
        for (std::size_t i = 0, o = 0; o < rgb.size(); i += 4, o += 3) std::memcpy(&rgb[o], &image.pixels[i], 3);
        encoded = encode_jpeg(rgb.data(), image.width, image.height, 3, r.quality);
    }
    if (!encoded) return failed("thumbnail encode: " + encoded.error().text);

    // O_EXCL refuses a name that already exists, so an earlier file isn't overwritten and the
    // removal on failure below is for the file created here.
    const int fd = ::open(r.output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return failed(fmt::format("failed to create {}: {}", r.output.string(), system_text(errno)));
    std::size_t written = 0;
    int why = 0;
    while (written < encoded->size()) {
        const auto n = ::write(fd, encoded->data() + written, encoded->size() - written);
        // A signal that interrupts the call before a byte is written isn't a failure; the same
        // range is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A result of 0 sets no errno, so EIO is reported; without the break the loop would
            // make no progress.
            why = n < 0 ? errno : EIO;
            break;
        }
        written += std::size_t(n);
    }
    // close can report a delayed write error, so it counts as a failure too, but an earlier error
    // is kept.
    if (::close(fd) != 0 && why == 0) why = errno;
    if (why != 0) {
        fs::remove(r.output, error);
        return failed("thumbnail encode: write: " + system_text(why));
    }
    return VideoThumbnailFrame{r.output, image.width, image.height, png ? "image/png" : "image/jpeg"};
}

}  // namespace

// Fits the frame into the limits without enlarging it. For 1920x1080 with a width limit of 320 and
// no height limit, the factors are 1/6 and 1; the smaller wins and gives 320x180. A limit of 0
// counts as 1, and a scaled side is at least 1.
std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height,
                                                       std::optional<std::uint32_t> max_width,
                                                       std::optional<std::uint32_t> max_height) {
    const std::uint32_t bw = std::max<std::uint32_t>(max_width.value_or(width), 1);
    const std::uint32_t bh = std::max<std::uint32_t>(max_height.value_or(height), 1);
    if (width == 0 || height == 0 || (bw >= width && bh >= height)) return {width, height};
    const double factor = std::min(double(bw) / width, double(bh) / height);
    const auto side = [&](std::uint32_t v) { return std::max<std::uint32_t>(1, std::uint32_t(std::lround(v * factor))); };
    return {side(width), side(height)};
}

RgbaImage resample_triangle(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
    const auto sw = std::int64_t(image.width), sh = std::int64_t(image.height);
    const double sx = double(width) / double(sw), sy = double(height) / double(sh);
    // Horizontal pass into floats, then vertical into bytes.
    std::vector<float> across(std::size_t(width) * std::size_t(sh) * 4);
    // When shrinking, the tent widens to take in the source pixels behind one output pixel; when
    // enlarging it stays at 1, which is linear interpolation.
    const double rx = std::max(1.0, 1.0 / sx), ry = std::max(1.0, 1.0 / sy);
    for (std::uint32_t x = 0; x < width; ++x) {
        std::int64_t first = 0;
        // Maps the output pixel's centre back to a source index: from 4 wide to 2, x = 0 gives 0.5
        // / 0.5 - 0.5 = 0.5, midway between pixels 0 and 1.
        const auto w = tent_weights((x + 0.5) / sx - 0.5, rx, sw, first);
        for (std::int64_t y = 0; y < sh; ++y) {
            float sum[4] = {};
            const auto* row = &image.pixels[std::size_t(y * sw) * 4];
            for (std::size_t k = 0; k < w.size(); ++k)
                for (int c = 0; c < 4; ++c) sum[c] += float(w[k]) * row[std::size_t(first + std::int64_t(k)) * 4 + c];
            std::memcpy(&across[(std::size_t(y) * width + x) * 4], sum, sizeof sum);
        }
    }
    RgbaImage out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y) {
        std::int64_t first = 0;
        const auto w = tent_weights((y + 0.5) / sy - 0.5, ry, sh, first);
        for (std::uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) {
                double sum = 0;
                for (std::size_t k = 0; k < w.size(); ++k)
                    sum += w[k] * across[((std::size_t(first) + k) * width + x) * 4 + std::size_t(c)];
                // Rounding to bytes happens only here, since the first pass keeps floats.
                out.pixels[(std::size_t(y) * width + x) * 4 + std::size_t(c)] =
                    std::uint8_t(std::clamp(std::lround(sum), 0L, 255L));
            }
    }
    return out;
}

// The failures of extract all pass through here, so they are logged in one place and returned
// unchanged.
std::expected<VideoThumbnailFrame, PlatformError> extract_video_thumbnail(const VideoThumbnailRequest& request) {
    auto frame = extract(request);
    if (!frame)
        log::warn(kThumbnailLogTarget, fmt::format("extract_video_thumbnail(\"{}\"): {}", request.source,
                                                   to_string(frame.error())));
    return frame;
}

}  // namespace orvane::platform
