// Readers of the native components' list properties.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <orvane/windows/components/item_readers.h>

namespace orvane::windows {
namespace {

using nlohmann::json;

TEST(ItemReaders, SwiperItemsSkipWhatDoesNotQualifyAndNumberEveryElement) {
    const auto items = read_swiper_items(json::parse(R"([
        {"type": "image", "src": "  a.png "},
        5,
        {"type": "video", "src": "b.mp4", "id": "v", "controls": true, "muted": "yes", "poster": "p.png"},
        {"type": "audio", "src": "c.mp3"},
        {"type": "image", "src": "   "},
        {"type": "image", "src": "d.png", "id": 7}
    ])"));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], (SwiperItem{"image:a.png:0", "a.png", std::nullopt, false, std::nullopt, std::nullopt}));
    EXPECT_EQ(items[1], (SwiperItem{"v", "b.mp4", "p.png", true, true, std::nullopt}));
    // A non-text id falls back to the template with the element's own number.
    EXPECT_EQ(items[2].id, "image:d.png:5");
    EXPECT_TRUE(read_swiper_items(json::object()).empty());
}

TEST(ItemReaders, QualitiesAndRates) {
    const auto qualities = read_video_qualities(nlohmann::ordered_json::parse(
        R"([{"url": "x"}, {"label": "720p"}, {"label": "1080p", "url": "h.m3u8"}, {"label": 3}, "hd"])"));
    ASSERT_EQ(qualities.size(), 2u);
    EXPECT_EQ(qualities[0], (VideoQuality{"720p", std::nullopt}));
    EXPECT_EQ(qualities[1], (VideoQuality{"1080p", "h.m3u8"}));
    EXPECT_EQ(read_playback_rates(json::parse(R"([1, "2", 1.5, null])")), (std::vector<double>{1.0, 1.5}));
}

}  // namespace
}  // namespace orvane::windows
