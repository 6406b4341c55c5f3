/*
 * Compresses a video with ffmpeg and publishes progress and the outcome as JSON messages.
 * compress_video checks the paths, probes the source with read_video_info, and hands both to
 * video_transcode, which takes size, frame rate and bitrate from plan_video_encode. If the probe
 * or the encode fails, or the result is no smaller than the source, video_source_copy delivers a
 * plain copy instead. Everything runs on the caller's thread; the request's cancel flag is the
 * state shared with others, and a cancelled job publishes no completion message.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/log/logging.h"
#include "orvane/messaging/messaging_registry.h"
#include "orvane/platform/video_compression.h"
#include "video_tool.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTranscodeLog = "orvane::platform::video";
constexpr std::uint32_t kVideoBitrateFloor = 200'000;

// Rounds up to an even number, because the yuv420p output halves both sides for colour: 641
// becomes 642 and 640 stays. The cap is the largest even 32-bit value, so the narrowing cannot
// wrap.
std::uint32_t video_even(std::uint64_t side) {
    return std::uint32_t(std::min<std::uint64_t>((side + 1) & ~std::uint64_t(1), std::numeric_limits<std::uint32_t>::max() - 1));
}

// An id of 0 means that nobody asked for this message, and it is dropped.
void video_publish(std::uint64_t id, std::string json) {
    if (id != 0) messaging::messaging_publish(id, messaging::MessagePayload::from_json(std::move(json)));
}

struct VideoTranscoded {
    VideoSize size;
    std::uint64_t duration_ms = 0;
    std::uint64_t size_bytes = 0;
    std::string mime = "video/mp4";
};

// Probes the copy rather than reusing the source's data, so the reported size and dimensions are
// those of the delivered file. An output extension that container_mime_for does not know is
// reported as video/mp4.
std::expected<VideoTranscoded, PlatformError> video_source_copy(const CompressVideoRequest& r) {
    std::error_code ec;
    fs::copy_file(r.source, r.output, fs::copy_options::overwrite_existing, ec);
    if (ec)
        return std::unexpected(PlatformError::platform(
            fmt::format("fallback copy {} -> {}: {}", r.source.string(), r.output.string(), ec.message())));
    auto info = read_video_info(r.output);
    if (!info) return std::unexpected(std::move(info.error()));
    return VideoTranscoded{{info->width, info->height}, info->duration_ms, info->size, info->container_mime.value_or("video/mp4")};
}

// Gives two spellings of one file the same form by resolving links and dot segments. canonical
// needs an existing file and the output may not exist yet, so the second try resolves its folder
// and appends the name; a bare file name uses the current folder. If neither resolves, the path is
// compared as given.
fs::path video_comparable_path(const fs::path& p) {
    std::error_code ec;
    if (auto c = fs::canonical(p, ec); !ec) return c;
    if (auto parent = fs::canonical(p.parent_path().empty() ? fs::path(".") : p.parent_path(), ec); !ec)
        return parent / p.filename();
    return p;
}

std::expected<VideoTranscoded, PlatformError> video_transcode(const CompressVideoRequest& r, const VideoInfo& info) {
    // An unknown or zero frame rate is planned as 30.
    VideoSource source{{info.width, info.height}, info.fps && *info.fps > 0 ? *info.fps : 30.0, info.bitrate};
    const auto plan = plan_video_encode(r, source);
    std::string filter = fmt::format("scale={}:{}", plan.size.width, plan.size.height);
    if (plan.fps) filter += fmt::format(",fps={}", *plan.fps);
    // The question mark in "0:a:0?" makes audio optional, so a silent video still encodes. The
    // progress option writes key=value lines to stdout, which the line sink below reads, and the
    // error log level keeps stderr to messages fit for the failure text. The buffer size is
    // doubled in 64 bits because twice a large bitrate does not fit in 32.
    std::vector<std::string> args = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", r.source.string(),
                                     "-map", "0:v:0", "-map", "0:a:0?", "-vf", filter, "-c:v", "libx264",
                                     "-profile:v", "main", "-pix_fmt", "yuv420p",
                                     "-b:v", std::to_string(plan.bitrate), "-maxrate", std::to_string(plan.bitrate),
                                     "-bufsize", std::to_string(std::uint64_t(plan.bitrate) * 2), "-c:a", "aac",
                                     "-b:a", "128k", "-movflags", "+faststart", "-progress", "pipe:1", "-nostats",
                                     "-f", "mp4", r.output.string()};
    // The last published percent, so that repeated reports of the same value send one message.
    std::optional<std::uint8_t> last;
    auto ran = video_tool::run_tool("ffmpeg", std::move(args), r.cancel, {.line = [&](std::string_view line) {
        if (!line.starts_with("out_time_us=")) return;
        // The prefix is 12 characters long. "out_time_us=2500000" in a 10000 ms video gives 25;
        // text that is no number parses as 0, for which no percent comes back.
        const auto at = std::strtoull(std::string(line.substr(12)).c_str(), nullptr, 10);
        if (auto percent = compress_progress_percent(at, info.duration_ms); percent && percent != last) {
            last = percent;
            video_publish(r.progress_id, fmt::format("{{\"progress\":{}}}", *percent));
        }
    }, .bytes = {}});
    if (!ran) return std::unexpected(PlatformError::platform(ran.error()));
    // Tested before the exit code, because a tool killed on cancel has none and would otherwise be
    // reported as an ffmpeg failure.
    if (r.cancel && r.cancel->load()) return std::unexpected(PlatformError::platform("compress_video cancelled"));
    // An empty exit code also differs from 0, so a tool that ended without one counts as failed.
    if (ran->exit_code != 0)
        return std::unexpected(PlatformError::platform(fmt::format("ffmpeg failed: {}", video_tool::first_line(ran->err))));
    std::error_code ec;
    const auto bytes = fs::file_size(r.output, ec);
    // The duration is the source's, as the encode changes neither start nor length; the size is
    // the planned one, not probed again.
    return VideoTranscoded{plan.size, info.duration_ms, ec ? 0 : bytes, "video/mp4"};
}

}  // namespace

// Scales the longer side down to the limit and keeps the proportions: 1920x1080 with 1280 gives
// 1280x720. A smaller video is never enlarged, only made even, so 853x480 becomes 854x480.
VideoSize fit_video_size(VideoSize s, std::uint32_t longest) {
    const std::uint32_t longer = std::max(s.width, s.height);
    if (longest < longer) {
        auto fit = [&](std::uint32_t side) {
            // At least 2, so a very narrow video does not round to a side of zero. The divisor
            // cannot be zero, being greater than the limit.
            return std::max<std::uint32_t>(2, std::uint32_t(std::lround(double(side) * longest / longer)));
        };
        s = {fit(s.width), fit(s.height)};
    }
    return {video_even(s.width), video_even(s.height)};
}

// Picks size, frame rate and bitrate without touching a file. The factor is bits per pixel per
// frame: High at 1280x720 and 30 frames gives 0.14 * 921600 * 30, about 3.87 Mbit/s.
VideoEncodePlan plan_video_encode(const CompressVideoRequest& r, const VideoSource& source) {
    VideoEncodePlan plan;
    double factor = 0.1;
    switch (r.preset) {
        case VideoPreset::Low: plan.size = fit_video_size(source.size, 640), factor = 0.08; break;
        case VideoPreset::Medium: plan.size = fit_video_size(source.size, 960), factor = 0.1; break;
        case VideoPreset::High: plan.size = fit_video_size(source.size, 1280), factor = 0.14; break;
        case VideoPreset::Custom: {
            // Only a scale between 0 and 1 counts; anything else keeps the source size, so Custom
            // cannot enlarge either.
            const double scale = r.resolution && *r.resolution > 0 && *r.resolution < 1 ? *r.resolution : 1.0;
            auto side = [&](std::uint32_t v) {
                return video_even(std::uint64_t(std::clamp(std::round(v * scale), 2.0, double(std::numeric_limits<std::uint32_t>::max()))));
            };
            plan.size = {side(source.size.width), side(source.size.height)};
            break;
        }
    }
    const double source_fps = source.fps > 0 ? source.fps : 30.0;
    // The frame rate is only ever lowered. With a source of 29.97, a request for 30 leaves
    // plan.fps empty and no fps filter is added, while 24 sets it.
    if (r.fps && *r.fps != 0 && *r.fps < source_fps - 0.01) plan.fps = double(*r.fps);
    if (r.preset == VideoPreset::Custom && r.bitrate_kbps && *r.bitrate_kbps != 0) {
        // Multiplied in 64 bits, since 5000000 kbit/s is beyond 32 bits and must be capped, not
        // wrapped. A request for 100 kbit/s is raised to the floor of 200000. This branch ignores
        // the source's bitrate.
        const std::uint64_t bits = std::uint64_t(*r.bitrate_kbps) * 1000;
        plan.bitrate = std::max<std::uint32_t>(
            std::uint32_t(std::min<std::uint64_t>(bits, std::numeric_limits<std::uint32_t>::max())), kVideoBitrateFloor);
        return plan;
    }
    // Clamped while still a double, because converting an out-of-range double to an integer is
    // undefined.
    const double bits = std::clamp(factor * plan.size.width * plan.size.height * plan.fps.value_or(source_fps), 0.0,
                                   4294967295.0);
    std::uint32_t target = std::uint32_t(bits);
    // Spending more bits than the source has gains nothing: a target of 3870720 against a source
    // of 2000000 becomes 2000000. A source of 150000 wins here too, but the next line lifts it to
    // the floor.
    if (source.bitrate && *source.bitrate != 0) target = std::min(*source.bitrate, std::max(target, kVideoBitrateFloor));
    plan.bitrate = std::max(target, kVideoBitrateFloor);
    return plan;
}

// Takes microseconds against milliseconds. The product is formed in 128 bits so that no position
// can overflow it, and the result is capped at 100 because the encoder can run slightly past the
// probed duration. Zero on either side gives no percent at all.
std::optional<std::uint8_t> compress_progress_percent(std::uint64_t at_us, std::uint64_t duration_ms) {
    if (duration_ms == 0 || at_us == 0) return std::nullopt;
    const unsigned __int128 percent = (unsigned __int128)at_us * 100 / ((unsigned __int128)duration_ms * 1000);
    return std::uint8_t(std::min<unsigned __int128>(percent, 100));
}

// Turns ffprobe's codec names into the media type names Android uses, such as video/avc for h264.
// An unknown codec gives no value rather than a guess.
std::optional<std::string> video_codec_mime(std::string_view codec) {
    if (codec == "h264") return "video/avc";
    if (codec == "hevc") return "video/hevc";
    if (codec == "vp8") return "video/x-vnd.on2.vp8";
    if (codec == "vp9") return "video/x-vnd.on2.vp9";
    if (codec == "av1") return "video/av01";
    if (codec == "mpeg4") return "video/mp4v-es";
    if (codec == "mpeg2video") return "video/mpeg2";
    if (codec == "mjpeg") return "video/mjpeg";
    return std::nullopt;
}

std::optional<std::string> audio_codec_mime(std::string_view codec) {
    if (codec == "aac") return "audio/mp4a-latm";
    if (codec == "mp3" || codec == "mp2" || codec == "mp1") return "audio/mpeg";
    if (codec == "opus") return "audio/opus";
    if (codec == "vorbis") return "audio/vorbis";
    if (codec == "flac") return "audio/flac";
    if (codec == "alac") return "audio/alac";
    if (codec == "ac3") return "audio/ac3";
    if (codec == "eac3") return "audio/eac3";
    // The raw formats differ only in sample layout, so pcm_s16le and pcm_f32be both end here.
    if (codec.starts_with("pcm_")) return "audio/raw";
    return std::nullopt;
}

// Goes by the extension alone and never opens the file: "clip.MP4" gives video/mp4, a name without
// an extension gives nothing.
std::optional<std::string> container_mime_for(const fs::path& path) {
    std::string ext = path.extension().string();
    if (ext.empty()) return std::nullopt;
    ext.erase(0, 1);
    // tolower is undefined for negative values, so each character goes through unsigned char.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == "mp4" || ext == "m4v") return "video/mp4";
    if (ext == "mov") return "video/quicktime";
    if (ext == "avi") return "video/x-msvideo";
    if (ext == "mkv") return "video/x-matroska";
    if (ext == "webm") return "video/webm";
    if (ext == "wmv") return "video/x-ms-wmv";
    return std::nullopt;
}

// Fills a VideoInfo from ffprobe's JSON, the file system's size and the extension. A file without
// a video stream is an error; most other missing fields are just left unset.
std::expected<VideoInfo, PlatformError> read_video_info(const fs::path& path) {
    // The double dash keeps a path that begins with a dash from being taken as an option.
    auto ran = video_tool::run_tool("ffprobe", {"-v", "error", "-show_streams", "-show_format", "-of", "json", "--", path.string()}, nullptr);
    if (!ran) return std::unexpected(PlatformError::platform(fmt::format("failed to open {}: {}", path.string(), ran.error())));
    if (ran->exit_code != 0)
        return std::unexpected(
            PlatformError::platform(fmt::format("failed to open {}: {}", path.string(), video_tool::first_line(ran->err))));
    // With exceptions off, bad JSON yields a discarded value, which fails the object test below.
    const auto json = nlohmann::json::parse(ran->out, nullptr, false);
    if (!json.is_object()) return std::unexpected(PlatformError::platform(fmt::format("failed to open {}: unreadable probe", path.string())));
    // ffprobe writes some numbers as JSON strings, such as "bit_rate": "800000", so both forms are
    // read. Text with no leading number gives no value.
    const auto number = [](const nlohmann::json& object, const char* key) -> std::optional<double> {
        const auto it = object.find(key);
        if (it == object.end()) return std::nullopt;
        if (it->is_number()) return it->get<double>();
        if (it->is_string()) {
            char* end = nullptr;
            const std::string text = it->get<std::string>();
            const double v = std::strtod(text.c_str(), &end);
            if (end != text.c_str()) return v;
        }
        return std::nullopt;
    };
    VideoInfo info;
    const nlohmann::json* video = nullptr;
    // value returns a copy that this reference keeps alive; the video pointer points into it and
    // is valid only as long as it is.
    const auto& streams = json.value("streams", nlohmann::json::array());
    for (const auto& s : streams) {
        if (!s.is_object()) continue;
        const auto type = s.value("codec_type", std::string());
        // The first stream of each type wins, matching the streams video_transcode maps.
        if (type == "video" && !video) video = &s;
        if (type == "audio" && !info.has_audio) {
            info.has_audio = true;
            info.audio_mime = audio_codec_mime(s.value("codec_name", std::string()));
        }
    }
    if (!video) return std::unexpected(PlatformError::platform("no video stream: the file has none"));
    info.width = std::uint32_t(number(*video, "width").value_or(0));
    info.height = std::uint32_t(number(*video, "height").value_or(0));
    // The rate is a fraction: "30000/1001" gives 29.97, while "0/0" leaves it unset.
    const auto rate = video->value("avg_frame_rate", std::string("0/0"));
    if (const auto slash = rate.find('/'); slash != std::string::npos) {
        const double num = std::strtod(rate.c_str(), nullptr), den = std::strtod(rate.c_str() + slash + 1, nullptr);
        if (den != 0 && num > 0) info.fps = float(num / den);
    }
    if (auto b = number(*video, "bit_rate"); b && *b > 0) info.bitrate = std::uint32_t(std::min(*b, 4294967295.0));
    // Brings any angle into 0..359, so a tag of -90 becomes 270.
    if (const auto tags = video->find("tags"); tags != video->end() && tags->is_object())
        if (auto r = number(*tags, "rotate")) info.rotation = std::uint32_t((int(*r) % 360 + 360) % 360);
    // Newer probes give the display matrix instead, turned counter-clockwise.
    if (const auto side = video->find("side_data_list"); !info.rotation && side != video->end() && side->is_array())
        for (const auto& entry : *side)
            if (entry.is_object())
                if (auto r = number(entry, "rotation")) {
                    // The sign is flipped to get a clockwise angle: -90 becomes 90, and 90 becomes
                    // 270.
                    info.rotation = std::uint32_t(((-int(std::lround(*r))) % 360 + 360) % 360);
                    break;
                }
    info.video_mime = video_codec_mime(video->value("codec_name", std::string()));
    // The duration is in seconds, often with a fraction: "12.345" becomes 12345 ms.
    if (const auto format = json.find("format"); format != json.end() && format->is_object())
        if (auto d = number(*format, "duration"); d && *d > 0) info.duration_ms = std::uint64_t(std::llround(*d * 1000));
    std::error_code ec;
    info.size = fs::file_size(path, ec);
    if (ec) return std::unexpected(PlatformError::platform(fmt::format("failed to read {} size: {}", path.string(), ec.message())));
    info.container_mime = container_mime_for(path);
    return info;
}

void compress_video(const CompressVideoRequest& r) {
    // Equal paths and a folder that cannot be made end the job without the source copy.
    std::expected<VideoTranscoded, PlatformError> result = std::unexpected(PlatformError::platform(""));
    // ffmpeg and the copy both overwrite the output, which would destroy the source while it is
    // being read if the two were one file.
    if (video_comparable_path(r.source) == video_comparable_path(r.output)) {
        result = std::unexpected(PlatformError::invalid_parameter("compress_video output path must be different from source path"));
    } else if (std::error_code ec; !r.output.parent_path().empty() && (fs::create_directories(r.output.parent_path(), ec), ec)) {
        result = std::unexpected(PlatformError::platform(
            fmt::format("failed to create {}: {}", r.output.parent_path().string(), ec.message())));
    } else {
        auto info = read_video_info(r.source);
        result = info ? video_transcode(r, *info) : std::unexpected(std::move(info.error()));
        // Read before choosing a fallback, so that a failure caused by cancelling does not start a
        // copy.
        const bool cancelled = r.cancel && r.cancel->load();
        // An encode that saves nothing is replaced by the source. A source size of 0 says nothing
        // useful and skips the comparison.
        if (result && info && info->size != 0 && result->size_bytes >= info->size) {
            log::info(kTranscodeLog, fmt::format("compress_video: output ({}) >= source ({}); using source copy",
                                              result->size_bytes, info->size));
            result = video_source_copy(r);
        } else if (!result && !cancelled) {
            log::warn(kTranscodeLog, fmt::format("compress_video video_transcode failed: {}; falling back to source copy",
                                              to_string(result.error())));
            result = video_source_copy(r);
        }
    }
    if (r.cancel && r.cancel->load()) {
        std::error_code ignored;
        fs::remove(r.output, ignored);
        return;
    }
    nlohmann::ordered_json done;
    done["success"] = result.has_value();
    if (!result) {
        done["error"] = to_string(result.error());
    } else {
        done["path"] = r.output.string();
        done["width"] = result->size.width;
        done["height"] = result->size.height;
        done["durationMs"] = result->duration_ms;
        done["size"] = result->size_bytes;
        done["mimeType"] = result->mime;
    }
    // A path can hold bytes that are not UTF-8, on which a plain dump would throw; they are
    // replaced instead, so the completion message still goes out.
    std::string text = done.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    video_publish(r.completion_id, std::move(text));
}

}  // namespace orvane::platform
