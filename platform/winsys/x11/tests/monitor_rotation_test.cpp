// The monitor rotation watch: which CRTC a window is on, and the watch on a
// real server whose screen the test turns (Xephyr nested in an Xvfb of its
// own: Xvfb cannot turn its screen).
#include <gtest/gtest.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <ostrel/testing/eventually.h>
#include <ostrel/winsys/testing/xvfb.h>
#include <ostrel/winsys/x11/monitor_rotation.h>

namespace ostrel::winsys::x11 {
namespace {

TEST(MonitorRotation, TheCrtcHoldingMostOfTheWindowIsTheOne) {
    // The second CRTC is turned: its rectangle is 1080 wide and 1920 tall, yet its reading keeps
    // the unturned 1920 by 1080. It is also the primary, and not first in the list, so falling
    // back to the primary gives another answer than falling back to the first.
    const std::vector<CrtcReading> crtcs = {
        {Rect::from_xywh(0, 0, 1920, 1080), {0, 1920, 1080}, false},
        {Rect::from_xywh(1920, 0, 1080, 1920), {90, 1920, 1080}, true},
    };
    // The first two straddling windows differ only in their left edge. From x 1800 to 2600, 120
    // columns lie on the first CRTC and 680 on the second; from 1500 to 2300 it is 420 against
    // 380, so the first wins narrowly.
    const struct {
        const char* what;
        std::optional<Rect> window;
        std::optional<MonitorRotation> expected;
    } cases[] = {
        {"inside the first", Rect::from_xywh(100, 100, 800, 600), MonitorRotation{0, 1920, 1080}},
        {"mostly on the second", Rect::from_xywh(1800, 100, 800, 600), MonitorRotation{90, 1920, 1080}},
        {"mostly on the first", Rect::from_xywh(1500, 100, 800, 600), MonitorRotation{0, 1920, 1080}},
        {"off every monitor: the primary", Rect::from_xywh(-3000, 0, 100, 100), MonitorRotation{90, 1920, 1080}},
        {"no window: the primary", std::nullopt, MonitorRotation{90, 1920, 1080}},
    };
    for (const auto& c : cases) EXPECT_EQ(rotation_under(crtcs, c.window), c.expected) << c.what;
    EXPECT_EQ(rotation_under({crtcs[0]}, std::nullopt), (MonitorRotation{0, 1920, 1080})) << "no primary: the first";
    EXPECT_EQ(rotation_under({}, std::nullopt), std::nullopt);
}

// Turns the screen of `display` by `rotation` (RandR's bits), at its size.
bool turn(const std::string& display, std::uint16_t rotation) {
    // xcb_connect gives a connection object even when it fails, so the error is asked for
    // separately and the disconnect below runs on both paths.
    xcb_connection_t* conn = xcb_connect(display.c_str(), nullptr);
    bool done = false;
    if (!xcb_connection_has_error(conn)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
        // The server reads the request as the version the client named.
        std::free(xcb_randr_query_version_reply(conn, xcb_randr_query_version(conn, 1, 5), nullptr));
        if (auto* info = xcb_randr_get_screen_info_reply(conn, xcb_randr_get_screen_info(conn, root), nullptr)) {
            // The timestamp just read ties the request to the current configuration; the server
            // turns down a stale one. Size and rate go back as read, so only the rotation changes.
            auto* set = xcb_randr_set_screen_config_reply(
                conn,
                xcb_randr_set_screen_config(conn, root, XCB_CURRENT_TIME, info->config_timestamp, info->sizeID,
                                            rotation, info->rate),
                nullptr);
            // A reply can itself carry a refusal, so its status counts as well as its arrival.
            done = set && set->status == XCB_RANDR_SET_CONFIG_SUCCESS;
            std::free(set);
            std::free(info);
        }
    }
    xcb_disconnect(conn);
    return done;
}

class Readings {
public:
    void add(const MonitorRotation& r) {
        std::lock_guard lock(mutex_);
        seen_.push_back(r);
    }
    // Gives a copy taken under the lock, so the test can compare it while more readings are added.
    std::vector<MonitorRotation> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::vector<MonitorRotation> seen_;
};

TEST(MonitorRotation, TurningTheScreenIsReportedOnce) {
    testing::Xvfb outer("1280x1024x24");
    if (outer.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    // Declared after the outer server it is shown on, and so destroyed before it.
    testing::Xvfb nested("1024x768x24", outer.display());
    ASSERT_FALSE(nested.display().empty()) << "Xephyr (installed by scripts/setup) did not start";
    Readings readings;
    auto watch = MonitorRotationWatch::start(
        nested.display(), [] { return std::optional(Rect::from_xywh(10, 10, 300, 200)); },
        [&](const MonitorRotation& r) { readings.add(r); });
    ASSERT_TRUE(watch) << to_string(watch.error());
    // No wait here: the first reading must have come by the time start returns.
    EXPECT_EQ(readings.seen(), (std::vector<MonitorRotation>{{0, 1024, 768}})) << "the first reading, at once";

    ASSERT_TRUE(turn(nested.display(), XCB_RANDR_ROTATION_ROTATE_90));
    // Waiting before the next turn keeps 90 from being passed over unread.
    ASSERT_TRUE(ostrel::testing::eventually([&] { return readings.seen().size() >= 2; }, std::chrono::seconds(60)));
    // Silence cannot be waited for, so the turn to 180 follows: a repeated 90 would show up as an
    // extra entry in the final list.
    ASSERT_TRUE(turn(nested.display(), XCB_RANDR_ROTATION_ROTATE_90)) << "the same again";
    ASSERT_TRUE(turn(nested.display(), XCB_RANDR_ROTATION_ROTATE_180));
    ASSERT_TRUE(ostrel::testing::eventually([&] { return readings.seen().size() >= 3; }, std::chrono::seconds(60)));
    watch->reset();
    EXPECT_EQ(readings.seen(), (std::vector<MonitorRotation>{{0, 1024, 768}, {90, 1024, 768}, {180, 1024, 768}}));
}

TEST(MonitorRotation, AServerWithoutADisplayIsRefused) {
    // The window callback is null here too, yet the error is about the display.
    EXPECT_EQ(MonitorRotationWatch::start(":65000", nullptr, [](const MonitorRotation&) {}).error(),
              Error::DisplayUnavailable);
    EXPECT_EQ(MonitorRotationWatch::start("", nullptr, nullptr).error(), Error::InvalidArgument);
}

}  // namespace
}  // namespace ostrel::winsys::x11
