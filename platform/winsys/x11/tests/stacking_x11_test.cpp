// Owned windows beside another program's window on a real X server (our own
// Xvfb): they keep to their owner's place in the stacking order, so a window
// raised over the owner covers them as it covers the owner, and raising the
// owner again shows them above it.
#include <ostrel/testing/eventually.h>
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/winsys/testing/x_client.h>
#include <ostrel/winsys/testing/xvfb.h>

#include <ostrel/winsys/x11/presenter.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace ostrel::winsys::testing {
namespace {

Xvfb* stacking_xvfb() {
    static Xvfb* server = new Xvfb("640x480x24");  // ended by the environment below
    return server;
}

class StackingXvfbCleanup : public ::testing::Environment {
public:
    void TearDown() override { delete stacking_xvfb(); }
};
const auto* const kStackingCleanup = ::testing::AddGlobalTestEnvironment(new StackingXvfbCleanup);

constexpr std::uint32_t kOwnerColour = 0x3050A0, kPopupColour = 0xE0C020, kOtherColour = 0x20A040;

// Another program with one window of one colour, and what a window manager
// does to the windows of any program: restack them.
class OtherProgram {
public:
    OtherProgram(const std::string& display, Rect r) {
        conn_ = xcb_connect(display.c_str(), nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        root_ = screen->root;
        window_ = xcb_generate_id(conn_);
        const std::uint32_t background = kOtherColour;
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, root_, std::int16_t(r.left), std::int16_t(r.top),
                          std::uint16_t(r.width()), std::uint16_t(r.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL, &background);
        xcb_map_window(conn_, window_);
        sync();
    }
    ~OtherProgram() { xcb_disconnect(conn_); }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    xcb_window_t window() const { return window_; }

    // Puts `window` directly above `sibling`, or above every other without one.
    void raise(xcb_window_t window, xcb_window_t sibling = 0) {
        if (sibling) {
            const std::uint32_t values[] = {sibling, XCB_STACK_MODE_ABOVE};
            xcb_configure_window(conn_, window, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
        } else {
            const std::uint32_t above = XCB_STACK_MODE_ABOVE;
            xcb_configure_window(conn_, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        }
        sync();
    }

    // The root's children, bottom first; empty when the server cannot say.
    std::vector<xcb_window_t> stacking() {
        std::vector<xcb_window_t> out;
        if (auto* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), nullptr)) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            out.assign(children, children + xcb_query_tree_children_length(tree));
            std::free(tree);
        }
        return out;
    }

private:
    void sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0, window_ = 0;
};

// The windows of `ids` as the root's children stack them, bottom first, by
// their index in `ids`: "0 2 1" says the second window is on top.
std::string order_of(const std::vector<xcb_window_t>& stacking, const std::vector<xcb_window_t>& ids) {
    std::string out;
    for (const xcb_window_t w : stacking)
        if (const auto it = std::ranges::find(ids, w); it != ids.end())
            out += (out.empty() ? "" : " ") + std::to_string(it - ids.begin());
    return out;
}

// Whether `ids` lie one right above the other among the root's children, the first lowest.
bool directly_stacked(const std::vector<xcb_window_t>& stacking, const std::vector<xcb_window_t>& ids) {
    const auto first = std::ranges::find(stacking, ids.front());
    return stacking.end() - first >= std::ptrdiff_t(ids.size()) && std::equal(ids.begin(), ids.end(), first);
}

Handler filled(std::uint32_t rgb) {
    return [rgb](Hwnd h, std::uint32_t msg, WParam, LParam) -> std::optional<LResult> {
        if (msg != WM_PAINT) return std::nullopt;
        auto p = begin_paint(h);
        p->canvas().clear(Color::rgb(rgb));
        return 0;
    };
}

class StackingX11 : public WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        // Real time here: the display's events arrive when they do.
        set_clock(nullptr);
        if (stacking_xvfb()->display().empty()) GTEST_SKIP() << "Xvfb could not be started";
        auto p = x11::Presenter::start({stacking_xvfb()->display(), false, [] { ADD_FAILURE() << "the display went away"; }});
        ASSERT_TRUE(p.has_value());
        presenter = std::move(*p);
        screen = std::make_unique<XClient>(stacking_xvfb()->display());
    }
    void TearDown() override {
        presenter.reset();
        WinsysTest::TearDown();
    }

    Hwnd owner_window() { return make_window(Rect::from_xywh(50, 50, 300, 200), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, filled(kOwnerColour)); }
    Hwnd popup_of(Hwnd owner, Rect r) {
        return make_window(r, WS_POPUP | WS_VISIBLE, owner, WS_EX_NOACTIVATE, filled(kPopupColour));
    }
    std::uint32_t shown_at(int x, int y) { return screen->pixel(screen->root(), x, y); }

    std::unique_ptr<x11::Presenter> presenter;
    std::unique_ptr<XClient> screen;
};

TEST_F(StackingX11, AWindowRaisedOverTheOwnerCoversItsOwnedWindowsUntilTheOwnerIsRaisedAgain) {
    const Hwnd owner = owner_window();
    const Hwnd menu = popup_of(owner, Rect::from_xywh(100, 80, 120, 60));
    const Hwnd submenu = popup_of(owner, Rect::from_xywh(200, 100, 120, 60));
    pump_pending();
    presenter->flush();
    const std::vector<xcb_window_t> ours{presenter->x_window(owner), presenter->x_window(menu),
                                         presenter->x_window(submenu)};
    ASSERT_TRUE(std::ranges::none_of(ours, [](xcb_window_t w) { return w == 0; }));
    OtherProgram other(stacking_xvfb()->display(), Rect::from_xywh(0, 0, 400, 300));
    ASSERT_EQ(shown_at(130, 100), kOtherColour) << "mapped over everything";

    // A window manager raising a window puts it just above the one it covers.
    other.raise(other.window(), ours[0]);
    std::vector<xcb_window_t> all{ours[0], ours[1], ours[2], other.window()};
    EXPECT_TRUE(ostrel::testing::eventually_that(
        "the owned windows beneath the other program's window", [&] { return order_of(other.stacking(), all) == "0 1 2 3"; },
        [&] { return order_of(other.stacking(), all); }));
    EXPECT_EQ(shown_at(130, 100), kOtherColour);
    EXPECT_EQ(shown_at(250, 120), kOtherColour);

    other.raise(ours[0]);
    EXPECT_TRUE(ostrel::testing::eventually_that(
        "the owned windows right above their raised owner, in their order",
        [&] { return directly_stacked(other.stacking(), ours); }, [&] { return order_of(other.stacking(), all); }));
    EXPECT_EQ(order_of(other.stacking(), all), "3 0 1 2");
    EXPECT_EQ(shown_at(130, 100), kPopupColour);
    EXPECT_EQ(shown_at(60, 60), kOwnerColour);
}

// A popup of the owner's (a page's list opened by the page) that comes while
// another window covers the owner comes beneath that window, as the owner's
// own parts are.
TEST_F(StackingX11, AnOwnedWindowThatComesWhileTheOwnerIsCoveredComesBeneathTheCover) {
    const Hwnd owner = owner_window();
    pump_pending();
    presenter->flush();
    const xcb_window_t x_owner = presenter->x_window(owner);
    ASSERT_NE(x_owner, 0u);
    OtherProgram other(stacking_xvfb()->display(), Rect::from_xywh(0, 0, 400, 300));

    const Hwnd list = popup_of(owner, Rect::from_xywh(100, 80, 120, 60));
    pump_pending();
    presenter->flush();
    const xcb_window_t x_list = presenter->x_window(list);
    ASSERT_NE(x_list, 0u);
    const std::vector<xcb_window_t> all{x_owner, x_list, other.window()};
    EXPECT_TRUE(ostrel::testing::eventually_that(
        "the popup right above its owner, beneath the other program's window",
        [&] { return order_of(other.stacking(), all) == "0 1 2"; }, [&] { return order_of(other.stacking(), all); }));
    EXPECT_TRUE(directly_stacked(other.stacking(), {x_owner, x_list}));
    EXPECT_EQ(shown_at(130, 100), kOtherColour);
}

}  // namespace
}  // namespace ostrel::winsys::testing
