// Window icons: kept per window and kind, replaced and cleared, reported to
// the display, and bad images refused.
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/winsys/window_icon.h>

#include <thread>

namespace ostrel::winsys {
namespace {

using WindowIcon = testing::WinsysTest;

// The tests compare the returned pointers, so they check that the very same image object comes
// back and not an equal copy.
std::shared_ptr<const Image> icon_of_side(std::int32_t side) {
    return std::make_shared<const Image>(Image::blank(side, side));
}

TEST_F(WindowIcon, EachKindIsKeptReplacedAndClearedAndTheDisplayIsTold) {
    const Hwnd top = make_window({0, 0, 100, 100});
    std::vector<Hwnd> told;
    set_change_listener([&](Hwnd root) { told.push_back(root); });
    EXPECT_EQ(window_icon(top, IconKind::Small), nullptr);

    const auto small = icon_of_side(16), big = icon_of_side(48), bigger = icon_of_side(64);
    // A successful set returns the icon it replaced, which is null the first time.
    ASSERT_EQ(set_window_icon(top, IconKind::Small, small).value(), nullptr);
    // Another thread may set it too.
    std::thread([&] { ASSERT_EQ(set_window_icon(top, IconKind::Big, big).value(), nullptr); }).join();
    EXPECT_EQ(window_icon(top, IconKind::Small), small);
    EXPECT_EQ(window_icon(top, IconKind::Big), big);

    EXPECT_EQ(set_window_icon(top, IconKind::Big, bigger).value(), big) << "the replaced icon comes back";
    EXPECT_EQ(set_window_icon(top, IconKind::Small, nullptr).value(), small);
    EXPECT_EQ(window_icon(top, IconKind::Small), nullptr);
    EXPECT_EQ(window_icon(top, IconKind::Big), bigger);
    // One report for each of the four successful sets: small, big, bigger, and the clearing of
    // small. Reading an icon reports nothing.
    EXPECT_EQ(told, std::vector<Hwnd>(4, top));
    // The listener refers to the local vector, so it is removed before the window is destroyed and
    // the test ends.
    set_change_listener(nullptr);

    ASSERT_TRUE(destroy_window(top));
    // For a window that is gone, reading gives null while setting gives an error.
    EXPECT_EQ(window_icon(top, IconKind::Big), nullptr);
    EXPECT_EQ(set_window_icon(top, IconKind::Big, big).error(), Error::InvalidWindow);
}

TEST_F(WindowIcon, ImagesThatAreEmptyOrDoNotMatchTheirSizeAreRefused) {
    const Hwnd top = make_window({0, 0, 100, 100});
    Image short_of_pixels = Image::blank(4, 4);
    // The size still says 4 by 4, but the pixel data is now one element short.
    short_of_pixels.pixels.pop_back();
    for (const auto& bad : {Image{}, Image{0, 16, {}}, short_of_pixels}) {
        EXPECT_EQ(set_window_icon(top, IconKind::Small, std::make_shared<const Image>(bad)).error(),
                  Error::InvalidArgument)
            << bad.width << "x" << bad.height;
    }
    // The image is a good one here, so only the unknown kind can cause the refusal.
    EXPECT_EQ(set_window_icon(top, IconKind(7), icon_of_side(16)).error(), Error::InvalidArgument);
    EXPECT_EQ(window_icon(top, IconKind::Small), nullptr) << "nothing was kept";
}

}  // namespace
}  // namespace ostrel::winsys
