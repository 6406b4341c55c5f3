// How a monitor's turn becomes the desktop orientation mini-apps hear of,
// fed by a stand-in for the window host's watch.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/logic/monitor_orientation.h"

namespace orvane::logic {
namespace {

// Feeds readings of degrees, width and height to the pure mapping, then to a publisher that keeps
// the last value and calls back when a new one differs. The publisher's reports build on each
// other, so their order is part of that test.
TEST(MonitorOrientation, TheTurnedShapeGivesTheValue) {
    // At 90 or 270 the sides swap: 1920x1080 turned by 90 counts as 1080x1920, hence portrait.
    // Equal sides give landscape, turned or not.
    const struct {
        MonitorTurn turn;
        std::string_view value;
    } cases[] = {
        {{0, 1920, 1080}, "landscape"},  {{90, 1920, 1080}, "portrait"},  {{180, 1920, 1080}, "landscape"},
        {{270, 1920, 1080}, "portrait"}, {{0, 1080, 1920}, "portrait"},   {{90, 1080, 1920}, "landscape"},
        {{0, 1024, 1024}, "landscape"},  {{90, 1024, 1024}, "landscape"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(monitor_orientation_value(c.turn), c.value) << c.turn.degrees << " " << c.turn.width << "x" << c.turn.height;
}

TEST(MonitorOrientation, OnlyAChangeOfValueIsPublished) {
    std::vector<std::string> published;
    MonitorOrientationPublisher publisher([&](std::string_view value) { published.emplace_back(value); });
    EXPECT_FALSE(publisher.report({90, 1920, 1080})) << "the first reading is how the desktop was";
    EXPECT_FALSE(publisher.report({270, 1920, 1080})) << "turned over, still portrait";
    EXPECT_TRUE(publisher.report({0, 1920, 1080}));
    EXPECT_FALSE(publisher.report({180, 1920, 1080}));
    EXPECT_TRUE(publisher.report({0, 1080, 1920})) << "another monitor, portrait by its own shape";
    // The first portrait is missing here because the first report sets the baseline without
    // calling back.
    EXPECT_EQ(published, (std::vector<std::string>{"landscape", "portrait"}));
}

}  // namespace
}  // namespace orvane::logic
