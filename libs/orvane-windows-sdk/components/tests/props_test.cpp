// Reading the props and message fields of native components.
#include <gtest/gtest.h>

#include "props_reader.h"

#include <cmath>
#include <limits>

namespace orvane::windows::components {
namespace props_tests {

using nlohmann::json;

TEST(NativePropsReading, PropsThatAreNotAnObjectGiveNothing) {
    for (const char* text : {"[1]", "\"value\"", "null"}) EXPECT_EQ(parse_native_props(json::parse(text)), NativeProps{}) << text;
    // The changed `loop` makes the base differ from a fresh object, so returning new defaults
    // instead of the base would be noticed.
    SwiperProps base;
    base.loop = true;
    EXPECT_EQ(parse_swiper_props(json::parse("[]"), base), base);
}

TEST(NativePropsReading, NumbersBooleansAndTextsFollowTheirRules) {
    const auto p = parse_native_props(json::parse(R"({"fontSize": 1, "maxlength": 12.9, "disabled": "TRUE ",
        "password": "", "focus": 2, "loop": "no", "muted": null, "volume": "0.5", "value": "v", "placeholder": 3,
        "cornerRadius": -0.0, "controls": "false", "qualities": [{"url": "x"}], "playbackRates": "1"})"));
    // On an optional field EXPECT_FALSE asks whether it is absent, not whether it holds 0 or
    // false. A size of 1 is dropped, while 1.5 below is kept.
    EXPECT_FALSE(p.font_size);
    // Fractions are cut, not rounded: 12.9 gives 12.
    EXPECT_EQ(p.max_length, 12u);
    // Case and surrounding space do not matter in a boolean given as text.
    EXPECT_EQ(p.disabled, true);
    // An empty text counts as true, like an HTML attribute written without a value.
    EXPECT_EQ(p.password, true);
    EXPECT_EQ(p.focus, true);
    EXPECT_FALSE(p.loop);
    EXPECT_FALSE(p.muted);
    EXPECT_EQ(p.volume, 0.5);
    EXPECT_EQ(p.value, "v");
    EXPECT_FALSE(p.placeholder);
    EXPECT_EQ(p.corner_radius, 0.0);
    // -0.0 compares equal to 0.0, so the line above cannot tell whether the sign was removed.
    EXPECT_FALSE(std::signbit(*p.corner_radius));
    EXPECT_EQ(p.controls, false);
    EXPECT_EQ(p.qualities, std::vector<VideoQuality>{});  // present, empty
    EXPECT_FALSE(p.playback_rates);

    const auto q = parse_native_props(json::parse(R"({"fontSize": 1.5, "maxlength": -1, "volume": "inf"})"));
    EXPECT_EQ(q.font_size, 1.5);
    // A negative length is dropped, whereas one too large is held at the greatest 32-bit value, as
    // 1e12 shows below.
    EXPECT_FALSE(q.max_length);
    // "inf" is a number to the C library's parsers, so it takes a check for finiteness to drop it.
    EXPECT_FALSE(q.volume);
    EXPECT_EQ(parse_native_props(json::parse(R"({"maxlength": 1e12})")).max_length, 4294967295u);
    EXPECT_FALSE(parse_native_props(json::parse(R"({"volume": "abc"})")).volume);
    EXPECT_FALSE(parse_native_props(json::parse(R"({"cornerRadius": -2})")).corner_radius);
}

// An alpha part is accepted and ignored. 256 gives 0, not 255, while a negative part refuses the
// whole colour. Trimming covers Unicode spaces such as U+00A0 and U+3000, and names like "red" are
// not read here.
TEST(NativePropsReading, TextColours) {
    struct Row {
        const char* text;
        std::optional<std::uint32_t> colour;
    } rows[] = {
        {"#fff", rgb_word(255, 255, 255)},   {"#11223344", rgb_word(0x11, 0x22, 0x33)},
        {"#12345", std::nullopt},            {"rgb(10, 20, 30)", rgb_word(10, 20, 30)},
        {"rgba(10,20,30,0.5)", rgb_word(10, 20, 30)}, {"rgb(256,0,0)", rgb_word(0, 0, 0)},
        {"red", std::nullopt},               {" \u00A0#102030\u3000", rgb_word(0x10, 0x20, 0x30)},
        {"rgb(1,2)", std::nullopt},          {"rgb(-1,2,3)", std::nullopt},
        {"#ggg", std::nullopt},              {"rgb(1,2,3", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(parse_text_colour(r.text), r.colour) << r.text;
}

TEST(NativePropsReading, SwiperPropsOverwriteOnlyWhatIsReadable) {
    SwiperProps base;
    base.index = 4;
    base.interval_ms = 900;
    auto p = parse_swiper_props(json::parse(R"({"dots": {"color": "#ffffff80", "activeColor": "Green"},
        "interval": 100, "index": -3, "animation": "NONE", "direction": "horizontal", "objectFit": "FIT",
        "peek": {"previous": -5, "next": 12.5}, "muted": "yes", "items": [
            {"type": "Image", "src": "x.png"}, {"type": "image", "src": "  a.png  "}]})"),
                                base);
    // Giving `dots` as an object turns them on as well as colouring them.
    EXPECT_TRUE(p.dots);
    // Here alpha counts, unlike in text colours: white with alpha 0x80 becomes 255 × 128 / 255 =
    // 128 in each part.
    EXPECT_EQ(p.dot_color, rgb_word(128, 128, 128));
    EXPECT_EQ(p.active_dot_color, rgb_word(0, 128, 0));
    // 100 is raised to the lower limit of 500.
    EXPECT_EQ(p.interval_ms, 500u);
    EXPECT_EQ(p.index, 0u);
    // "NONE" in capitals does not switch the animation off, though "FIT" in capitals is understood
    // two lines down.
    EXPECT_FALSE(p.animation_off);
    EXPECT_FALSE(p.vertical);
    EXPECT_EQ(p.object_fit, ObjectFit::Contain);
    EXPECT_EQ(p.peek_before, 0);
    EXPECT_EQ(p.peek_after, 12.5);
    EXPECT_TRUE(p.muted);  // only a JSON boolean changes it
    ASSERT_EQ(p.items.size(), 1u);
    // "Image" with a capital is skipped, yet the id made for the remaining item ends in 1, its
    // place in the array as sent. The source in the id is trimmed.
    EXPECT_EQ(p.items[0].id, "image:a.png:1");

    // The earlier result is now the base, so what is left out would stay; null clears the index
    // and resets the peek.
    p = parse_swiper_props(json::parse(R"({"interval": 500.5, "index": null, "dots": {"color": "#xyz"}, "peek": null})"), p);
    EXPECT_EQ(p.interval_ms, 500u);
    EXPECT_FALSE(p.index);
    // A colour that cannot be read becomes black; neither the earlier grey nor the default checked
    // below is kept.
    EXPECT_EQ(p.dot_color, rgb_word(0, 0, 0));
    EXPECT_EQ(p.peek_after, 0);
    EXPECT_EQ(SwiperProps{}.dot_color, rgb_word(102, 102, 102));
}

TEST(NativePropsReading, MessageFields) {
    EXPECT_FALSE(parse_rect(json::parse(R"({"x": 1, "y": 2, "width": 3})")));
    // A number given as text is refused in a rectangle, although the props accept one for the
    // volume.
    EXPECT_FALSE(parse_rect(json::parse(R"({"x": 1, "y": 2, "width": 3, "height": "4"})")));
    EXPECT_EQ(parse_rect(json::parse(R"({"x": 1.5, "y": 2, "width": 3, "height": 4})")), (ComponentRect{1.5, 2, 3, 4}));
    EXPECT_EQ(read_component_id(json::parse(R"({"id": "a"})")), "a");
    EXPECT_FALSE(read_component_id(json::parse(R"({"id": 1})")));
    EXPECT_FALSE(non_negative_number(json(std::numeric_limits<double>::infinity())));
    // NaN compares false with everything, so a check for "less than zero" alone would let it pass.
    EXPECT_FALSE(non_negative_number(json(std::nan(""))));
}

TEST(NativePropsReading, MergeKeepsWhatTheUpdateLeavesAbsent) {
    NativeProps stored = parse_native_props(json::parse(R"({"value": "a", "fontSize": 16, "focus": true})"));
    stored.merge(parse_native_props(json::parse(R"({"value": "b", "textColor": "#000"})")));
    EXPECT_EQ(stored.value, "b");
    EXPECT_EQ(stored.font_size, 16);
    EXPECT_EQ(stored.focus, true);
    // Black is the word 0, which must stay distinct from an absent colour.
    EXPECT_EQ(stored.text_color, 0u);
}

}  // namespace props_tests
}  // namespace orvane::windows::components
