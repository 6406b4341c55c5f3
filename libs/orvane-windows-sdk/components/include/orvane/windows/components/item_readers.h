#pragma once
// Readers of the list properties of native components laid over pages: the
// swiper's media items and the video's qualities and playback rates. An element
// that does not qualify is skipped, never an error.
//
// Threads: pure functions, any thread.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace orvane::windows {

struct SwiperItem {
    std::string id;
    std::string src;  // trimmed, never empty
    std::optional<std::string> poster;
    bool is_video = false;
    std::optional<bool> controls;
    std::optional<bool> muted;
    friend bool operator==(const SwiperItem&, const SwiperItem&) = default;
};

struct VideoQuality {
    std::string label;
    std::optional<std::string> url;
    friend bool operator==(const VideoQuality&, const VideoQuality&) = default;
};

// A value that is not an array reads as an empty list.
std::vector<SwiperItem> read_swiper_items(const nlohmann::json& items);
std::vector<SwiperItem> read_swiper_items(const nlohmann::ordered_json& items);
std::vector<VideoQuality> read_video_qualities(const nlohmann::json& qualities);
std::vector<VideoQuality> read_video_qualities(const nlohmann::ordered_json& qualities);
std::vector<double> read_playback_rates(const nlohmann::json& rates);
std::vector<double> read_playback_rates(const nlohmann::ordered_json& rates);

}  // namespace orvane::windows
