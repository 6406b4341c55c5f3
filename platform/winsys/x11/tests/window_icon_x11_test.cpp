// Window icons on a real X server (our own Xvfb): a second client reads
// _NET_WM_ICON as a desktop does and finds both sizes, straight alpha, and
// the property follows changes and goes when the icons are cleared.
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/winsys/testing/xvfb.h>

#include <ostrel/winsys/window_icon.h>
#include <ostrel/winsys/x11/presenter.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace ostrel::winsys::testing {
namespace {

Xvfb* icon_xvfb() {
    static Xvfb* server = new Xvfb("640x480x24");  // ended by the environment below
    return server;
}

class IconXvfbCleanup : public ::testing::Environment {
public:
    void TearDown() override { delete icon_xvfb(); }
};
const auto* const kIconCleanup = ::testing::AddGlobalTestEnvironment(new IconXvfbCleanup);

// The window's _NET_WM_ICON as 32-bit cardinals; none when it has no such property.
std::optional<std::vector<std::uint32_t>> read_net_wm_icon(const std::string& display, std::uint32_t window) {
    xcb_connection_t* conn = xcb_connect(display.c_str(), nullptr);
    const char name[] = "_NET_WM_ICON";
    auto* atom = xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, sizeof name - 1, name), nullptr);
    std::optional<std::vector<std::uint32_t>> out;
    if (auto* reply = xcb_get_property_reply(
            conn, xcb_get_property(conn, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 1u << 20), nullptr)) {
        if (reply->type == XCB_ATOM_CARDINAL && reply->format == 32) {
            const auto* words = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            out.emplace(words, words + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
    }
    std::free(atom);
    xcb_disconnect(conn);
    return out;
}

std::shared_ptr<const Image> filled_icon(std::int32_t side, std::uint32_t premultiplied) {
    auto image = Image::blank(side, side);
    std::ranges::fill(image.pixels, premultiplied);
    return std::make_shared<const Image>(std::move(image));
}

class WindowIconX11 : public WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        set_clock(nullptr);
        if (icon_xvfb()->display().empty()) GTEST_SKIP() << "Xvfb could not be started";
        auto p = x11::Presenter::start({icon_xvfb()->display(), false, [] { ADD_FAILURE() << "the display went away"; }});
        ASSERT_TRUE(p.has_value());
        presenter = std::move(*p);
    }
    void TearDown() override {
        presenter.reset();
        WinsysTest::TearDown();
    }
    std::unique_ptr<x11::Presenter> presenter;
};

TEST_F(WindowIconX11, TheDesktopReadsBothSizesInStraightAlphaAndEachChange) {
    const Hwnd top = make_window({10, 10, 200, 120});
    presenter->flush();
    const std::uint32_t x = presenter->x_window(top);
    ASSERT_NE(x, 0u);
    EXPECT_FALSE(read_net_wm_icon(icon_xvfb()->display(), x)) << "no icon until one is set";

    // Half-transparent red, premultiplied, comes out as straight 0x80FF0000.
    ASSERT_TRUE(set_window_icon(top, IconKind::Small, filled_icon(16, 0x80800000)));
    ASSERT_TRUE(set_window_icon(top, IconKind::Big, filled_icon(48, 0xFF00FF00)));
    presenter->flush();
    auto words = read_net_wm_icon(icon_xvfb()->display(), x);
    ASSERT_TRUE(words);
    ASSERT_EQ(words->size(), 2u + 16 * 16 + 2u + 48 * 48);
    EXPECT_EQ((*words)[0], 16u);
    EXPECT_EQ((*words)[1], 16u);
    EXPECT_EQ((*words)[2], 0x80FF0000u);
    EXPECT_EQ((*words)[2 + 255], 0x80FF0000u);
    EXPECT_EQ((*words)[2 + 256], 48u);
    EXPECT_EQ((*words)[3 + 256], 48u);
    EXPECT_EQ(words->back(), 0xFF00FF00u);

    // A fully transparent pixel stays 0; only the big icon left.
    ASSERT_TRUE(set_window_icon(top, IconKind::Small, nullptr));
    ASSERT_TRUE(set_window_icon(top, IconKind::Big, filled_icon(32, 0)));
    presenter->flush();
    words = read_net_wm_icon(icon_xvfb()->display(), x);
    ASSERT_TRUE(words);
    ASSERT_EQ(words->size(), 2u + 32 * 32);
    EXPECT_EQ((*words)[0], 32u);
    EXPECT_EQ((*words)[2], 0u);

    ASSERT_TRUE(set_window_icon(top, IconKind::Big, nullptr));
    presenter->flush();
    EXPECT_FALSE(read_net_wm_icon(icon_xvfb()->display(), x)) << "cleared icons remove the property";
}

TEST_F(WindowIconX11, AnIconSetBeforeTheWindowIsShownIsThereWhenItAppears) {
    const Hwnd top = make_window({10, 10, 200, 120}, WS_POPUP);
    ASSERT_TRUE(set_window_icon(top, IconKind::Big, filled_icon(48, 0xFF0000FF)));
    show_window(top, SW_SHOW);
    presenter->flush();
    const std::uint32_t x = presenter->x_window(top);
    ASSERT_NE(x, 0u);
    const auto words = read_net_wm_icon(icon_xvfb()->display(), x);
    ASSERT_TRUE(words);
    ASSERT_EQ(words->size(), 2u + 48 * 48);
    EXPECT_EQ((*words)[2], 0xFF0000FFu);
}

}  // namespace
}  // namespace ostrel::winsys::testing
