// The badge's label rules and its painted disc, premultiplied.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "orvane/platform/taskbar_badge.h"

namespace orvane::platform {
namespace {

TEST(BadgeLabel, CountsBecomeShortLabels) {
    // Read as a count, the text loses its blanks, plus sign and leading zeros. Zero gives no
    // label, a negative count gives "0" and anything above 99 gives "99+". Other text is cut to
    // three characters, which is why the twenty-digit number, too large for a count, becomes
    // "999".
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"", std::nullopt},    {"  ", std::nullopt},  {"0", std::nullopt}, {"5", "5"},      {"42", "42"},
        {"+7", "7"},           {"007", "7"},          {"99", "99"},        {"100", "99+"},  {"-3", "0"},
        {" 12 ", "12"},        {"abcd", "abc"},       {"1e3", "1e3"},      {"99999999999999999999", "999"},
    };
    for (const auto& [text, label] : cases) EXPECT_EQ(badge_label(text), label) << text;
    for (const auto* count : {"3", "+7", "007", "-4", "9223372036854775807"}) EXPECT_TRUE(is_badge_count(count)) << count;
    for (const auto* text : {"", "2.5", "abc", " 3", "1e3", "+", "+-1", "99999999999999999999"})
        EXPECT_FALSE(is_badge_count(text)) << text;
}

// Premultiplied ARGB: alpha, then red, green and blue already scaled by it.
std::uint32_t argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    // Each part must be at most 255; nothing is masked, so a larger one would spill into its
    // neighbour.
    return (a << 24) | (r << 16) | (g << 8) | b;
}

TEST(BadgeIcon, ARedDiscWithTransparentCornersAndAWhiteLabel) {
    const auto disc = paint_badge_disc();
    ASSERT_EQ(disc.pixels.size(), std::size_t(kBadgeSide * kBadgeSide));
    EXPECT_EQ(disc.at(0, 0), 0u);
    EXPECT_EQ(disc.at(15, 15), argb(255, 232, 26, 26));
    EXPECT_EQ(disc.at(16, 16), argb(255, 232, 26, 26));
    // Edge pixels are partly covered: 232 * 125 / 255 is 113 and 26 * 125 / 255 is 12, both
    // rounded down.
    for (const auto& [x, y] : {std::pair{0, 16}, {16, 0}, {31, 16}, {16, 31}})
        EXPECT_EQ(disc.at(x, y), argb(125, 113, 12, 12)) << x << "," << y;

    const auto five = paint_badge_icon("5");
    int white = 0;
    // Counts fully white pixels only, leaving out the blended edges of the glyph.
    for (const auto pixel : five.pixels) white += pixel == argb(255, 255, 255, 255);
    EXPECT_GT(white, 0) << "the label is drawn in white";
    EXPECT_EQ(five.at(0, 0), 0u) << "the corners stay clear";
}

// Having no window is a success that reports false, not an error.
TEST(TaskbarBadge, WithoutAVisibleWindowNothingIsApplied) {
    auto applied = apply_taskbar_badge("5");
    ASSERT_TRUE(applied);
    EXPECT_FALSE(*applied);
}

}  // namespace
}  // namespace orvane::platform
