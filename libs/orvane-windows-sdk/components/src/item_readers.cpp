#include <orvane/windows/components/item_readers.h>

#include <orvane/base/text.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <string_view>

namespace orvane::windows {
namespace {

template <class Json>
const Json* item_field(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

template <class Json>
std::optional<std::string> item_text_field(const Json& object, const char* name) {
    const Json* v = item_field(object, name);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->template get<std::string>();
}

template <class Json>
std::optional<bool> item_bool_field(const Json& object, const char* name) {
    const Json* v = item_field(object, name);
    if (v == nullptr || !v->is_boolean()) return std::nullopt;
    return v->template get<bool>();
}

template <class Json>
std::vector<SwiperItem> swiper_items(const Json& items) {
    std::vector<SwiperItem> out;
    if (!items.is_array()) return out;
    std::size_t n = 0;
    for (const Json& element : items) {
        const std::size_t index = n++;  // skipped elements count too
        if (!element.is_object()) continue;
        const auto type = item_text_field(element, "type");
        if (!type || (*type != "image" && *type != "video")) continue;
        const auto src = item_text_field(element, "src");
        if (!src) continue;
        const std::string trimmed(orvane::base::trim_white_space(*src));
        if (trimmed.empty()) continue;
        SwiperItem item;
        item.id = item_text_field(element, "id").value_or(fmt::format("{}:{}:{}", *type, trimmed, index));
        item.src = trimmed;
        item.poster = item_text_field(element, "poster");
        item.is_video = *type == "video";
        item.controls = item_bool_field(element, "controls");
        item.muted = item_bool_field(element, "muted");
        out.push_back(std::move(item));
    }
    return out;
}

template <class Json>
std::vector<VideoQuality> video_qualities(const Json& qualities) {
    std::vector<VideoQuality> out;
    if (!qualities.is_array()) return out;
    for (const Json& element : qualities) {
        if (!element.is_object()) continue;
        auto label = item_text_field(element, "label");
        if (!label) continue;
        out.push_back({std::move(*label), item_text_field(element, "url")});
    }
    return out;
}

template <class Json>
std::vector<double> playback_rates(const Json& rates) {
    std::vector<double> out;
    if (!rates.is_array()) return out;
    for (const Json& element : rates)
        if (element.is_number()) out.push_back(element.template get<double>());
    return out;
}

}  // namespace

std::vector<SwiperItem> read_swiper_items(const nlohmann::json& items) { return swiper_items(items); }
std::vector<SwiperItem> read_swiper_items(const nlohmann::ordered_json& items) { return swiper_items(items); }
std::vector<VideoQuality> read_video_qualities(const nlohmann::json& q) { return video_qualities(q); }
std::vector<VideoQuality> read_video_qualities(const nlohmann::ordered_json& q) { return video_qualities(q); }
std::vector<double> read_playback_rates(const nlohmann::json& rates) { return playback_rates(rates); }
std::vector<double> read_playback_rates(const nlohmann::ordered_json& rates) { return playback_rates(rates); }

}  // namespace orvane::windows
