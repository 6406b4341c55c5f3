#pragma once
// The typed props of native components, read from the page's mount and update
// messages (the readers are in the library; reading never fails: what cannot be
// read stays absent or unchanged). Colours are platform colour words
// 0x00BBGGRR, red lowest.
//
// Threads: plain values, any thread.
#include <orvane/windows/components/item_readers.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::windows::components {

// A rectangle in the page's CSS pixels; x and y are document coordinates.
struct ComponentRect {
    double x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const ComponentRect&, const ComponentRect&) = default;
};

// The props of "input.native", "textarea.native" and "video.native".
struct NativeProps {
    std::optional<std::string> value;
    std::optional<std::string> placeholder;
    std::optional<std::uint32_t> text_color;
    std::optional<double> font_size;  // logical pixels, above 1
    std::optional<bool> disabled;
    std::optional<bool> password;
    std::optional<std::uint32_t> max_length;
    std::optional<bool> focus;
    std::optional<double> corner_radius;
    std::optional<std::string> src;
    std::optional<bool> autoplay;
    std::optional<bool> loop;
    std::optional<bool> muted;
    std::optional<double> volume;
    std::optional<bool> controls;
    std::optional<bool> progress_bar;
    std::optional<std::vector<VideoQuality>> qualities;
    std::optional<std::vector<double>> playback_rates;
    friend bool operator==(const NativeProps&, const NativeProps&) = default;

    // Each present field of `update` replaces this record's.
    void merge(const NativeProps& update);
};

enum class ObjectFit : std::uint8_t { Cover = 0, Contain = 1, Fill = 2 };

// The props of "media-swiper.native"; every field has a value.
struct SwiperProps {
    std::vector<SwiperItem> items;
    std::optional<std::uint64_t> index;
    std::uint64_t initial_index = 0;
    double peek_before = 0;
    double peek_after = 0;
    std::uint32_t interval_ms = 5000;
    std::uint32_t animation_ms = 300;
    std::uint32_t dot_color = 0x666666;  // white at alpha 0.4, as it looks over black
    std::uint32_t active_dot_color = 0xFFFFFF;
    bool loop = false;
    bool autoplay = false;
    bool animation_off = false;
    bool vertical = false;
    bool controls = false;
    bool muted = true;
    bool dots = false;
    bool swipe_enabled = true;
    ObjectFit object_fit = ObjectFit::Cover;
    friend bool operator==(const SwiperProps&, const SwiperProps&) = default;
};

// The platform colour word of r, g, b.
constexpr std::uint32_t rgb_word(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16);
}

}  // namespace orvane::windows::components
