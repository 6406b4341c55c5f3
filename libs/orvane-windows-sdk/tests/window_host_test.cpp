// The window host's objects: records made per window on first use and gone
// with the window, the running host as installed, and the chrome's pointer
// records kept in the host window of the window they belong to.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <ostrel/winsys/testing/winsys_fixture.h>

#include "chrome_ui/chrome_gestures.h"
#include "chrome_ui/chrome_input.h"
#include "host/host_window.h"
#include "host/placement.h"
#include "host/window_host.h"
#include "orvane/windows/app_start.h"
#include "orvane/windows/chrome/support.h"
#include "own_window_host.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

struct Counter {
    int value = 0;
};
struct Other {};

const ws::Hwnd kFirst = static_cast<ws::Hwnd>(11);
const ws::Hwnd kSecond = static_cast<ws::Hwnd>(12);

TEST(WindowHost, ARecordIsMadeOnceAndLivesAsLongAsItsWindow) {
    WindowHost host;
    EXPECT_EQ(host.find(kFirst), nullptr);
    EXPECT_EQ(host.window(kFirst)->with<Counter>([](Counter& c) { return ++c.value; }), 1);
    EXPECT_EQ(host.window(kFirst)->with<Counter>([](Counter& c) { return ++c.value; }), 2);
    EXPECT_FALSE(host.window(kFirst)->with_existing<Other>([](Other&) { ADD_FAILURE(); }));
    // Records of one window are not another's.
    EXPECT_FALSE(host.window(kSecond)->has<Counter>());
    EXPECT_TRUE(host.window(kSecond)->make<Counter>());
    EXPECT_FALSE(host.window(kSecond)->make<Counter>());

    const auto taken = host.take<Counter>(kFirst);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->value, 2);
    EXPECT_EQ(host.take<Counter>(kFirst), nullptr);
    // A window that was never opened goes with its last record; kSecond keeps its own.
    EXPECT_EQ(host.find(kFirst), nullptr);
    EXPECT_NE(host.find(kSecond), nullptr);
    EXPECT_EQ(host.size(), 1u);
}

TEST(WindowHost, AnOpenedWindowStaysUntilItIsForgotten) {
    WindowHost host;
    const auto opened = host.open(kFirst);
    opened->with<Counter>([](Counter& c) { c.value = 5; });
    opened->with<Other>([](Other&) {});
    ASSERT_NE(host.take<Counter>(kFirst), nullptr);
    ASSERT_NE(host.take<Other>(kFirst), nullptr);
    EXPECT_EQ(host.find(kFirst), opened);

    opened->with<Counter>([](Counter& c) { c.value = 7; });
    host.forget(kFirst);
    EXPECT_EQ(host.find(kFirst), nullptr);
    EXPECT_TRUE(host.windows().empty());
    // A later window with the same handle starts with nothing.
    EXPECT_FALSE(host.window(kFirst)->has<Counter>());
}

TEST(WindowHost, TheInstalledHostRunsUntilThePreviousOneIsPutBack) {
    const auto binary_host = window_host();
    ASSERT_NE(binary_host, nullptr);
    EXPECT_EQ(window_host(), binary_host);
    auto own = std::make_shared<WindowHost>();
    auto previous = install_window_host(own);
    EXPECT_EQ(window_host(), own);
    {
        OwnWindowHost nested;
        EXPECT_EQ(window_host().get(), &nested.host());
    }
    EXPECT_EQ(window_host(), own);
    EXPECT_EQ(install_window_host(std::move(previous)), own);
    EXPECT_EQ(window_host(), binary_host);
}

// With none installed (a late window thread) a caller gets an empty host that
// keeps nothing, not the records of a host that has ended.
TEST(WindowHost, WithNoneInstalledEachCallGetsAnEmptyHostThatKeepsNothing) {
    auto installed = install_window_host(nullptr);
    ASSERT_NE(installed, nullptr);
    installed->put(kFirst, Counter{3});
    const auto first = window_host();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->find(kFirst), nullptr);
    first->put(kFirst, Counter{5});
    EXPECT_NE(window_host(), first);
    EXPECT_EQ(window_host()->find(kFirst), nullptr);
    EXPECT_EQ(install_window_host(installed), nullptr);
    EXPECT_EQ(window_host()->copy<Counter>(kFirst)->value, 3);
    installed->forget(kFirst);
}

// The window host's state is its WindowsApp's: what the free functions record
// while it lives goes with it, and the host that ran before runs again.
TEST(WindowHost, AWindowsAppRunsItsOwnHostWhoseRecordsGoWithIt) {
    const auto before = window_host();
    std::weak_ptr<WindowHost> app_host;
    {
        WindowsApp app;
        app_host = window_host();
        EXPECT_NE(app_host.lock(), before);
        (void)update_layout_size("app.owner", 1, 800, 600);
        ASSERT_TRUE(layout_size_record("app.owner"));
    }
    EXPECT_EQ(window_host(), before);
    EXPECT_TRUE(app_host.expired());
    EXPECT_FALSE(layout_size_record("app.owner"));
}

class ChromeRecordsInTheWindowHost : public ws::testing::WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        dpi_ = chrome::enter_dpi(96);
        window = make_window(ws::Rect::from_xywh(100, 50, 800, 600), ws::WS_POPUP | ws::WS_VISIBLE, ws::Hwnd::Null, 0,
                             [](ws::Hwnd, std::uint32_t, ws::WParam, ws::LParam) -> std::optional<ws::LResult> {
                                 return std::nullopt;
                             });
    }
    void TearDown() override {
        remove_host_window_key("app.records:pages/index#1");
        chrome::restore_dpi_override(dpi_);
        WinsysTest::TearDown();
    }

    // The chrome's input hooks are the installed host's: given once it runs.
    static void install_close_button_hooks() {
        ChromeInputHooks hooks;
        hooks.hit_test = [](const ChromeLayoutSnapshot&, std::int32_t, std::int32_t) -> std::optional<ChromeHit> {
            return CaptionButton{kCaptionClose};
        };
        hooks.in_peek_zone = [](ws::Hwnd, std::int32_t, std::int32_t) { return true; };
        install_chrome_input_hooks(hooks);
    }

    ws::Hwnd window = ws::Hwnd::Null;

private:
    chrome::DpiOverride dpi_;
};

TEST_F(ChromeRecordsInTheWindowHost, APressIsTheWindowsOwnAndAnotherHostNeverSeesIt) {
    OwnWindowHost first;
    install_close_button_hooks();
    // The owner key is a record of the window too, so it is given in the test's own host.
    register_window_owner_key(to_handle(window), "app.records:pages/index#1");
    ws::set_capture(window);
    on_left_button_down(message_for(window), 750, 10);
    on_pointer_move(message_for(window), 300, 20, true);
    EXPECT_EQ(pointer_state(window).pressed_button, kCaptionClose);
    EXPECT_TRUE(peek_timer_armed(window));
    ASSERT_NE(first.host().find(window), nullptr);
    {
        // A host of its own starts from nothing for the same handle, with no reset.
        OwnWindowHost second;
        EXPECT_EQ(pointer_state(window).pressed_button, kCaptionNone);
        EXPECT_FALSE(peek_timer_armed(window));
        EXPECT_EQ(second.host().size(), 0u);
    }
    EXPECT_EQ(pointer_state(window).pressed_button, kCaptionClose);

    // Forgetting the pointer and stopping the timer leave only the window's owner key.
    forget_pointer_window(host_window_of(window));
    EXPECT_FALSE(peek_timer_armed(window));
    EXPECT_EQ(pointer_state(window).pressed_button, kCaptionNone);
    EXPECT_EQ(window_owner_key(to_handle(window)), "app.records:pages/index#1");
    EXPECT_EQ(first.host().size(), 1u);
    ws::release_capture();
}

TEST_F(ChromeRecordsInTheWindowHost, ASidebarDragWorksOnTheObjectTheProcedureHandsOverAndFindsNothingByHandle) {
    OwnWindowHost first;
    register_window_owner_key(to_handle(window), "app.records:pages/index#1");
    HostWindow& own = host_window_of(window);
    // Another host installed meanwhile: whatever the drag looked up by the
    // window's handle would come from there, and find no owner key or press;
    // only the hooks are that host's.
    OwnWindowHost other;
    std::vector<std::pair<std::int32_t, bool>> widths;
    ChromeInputHooks hooks;
    hooks.sidebar_edge_at = [](const ChromeLayoutSnapshot&, std::int32_t x, std::int32_t) -> std::optional<SidebarEdge> {
        if (std::abs(x - 200) > 4) return std::nullopt;
        return SidebarEdge{200, 200, true};
    };
    hooks.set_sidebar_width = [&](std::int32_t w, bool persist) { widths.emplace_back(w, persist); };
    install_chrome_input_hooks(hooks);
    ASSERT_TRUE(on_left_button_down(message_window(own), 200, 300)) << "the press found its owner key";
    EXPECT_TRUE(on_pointer_move(message_window(own), 260, 300, true));
    EXPECT_EQ(sidebar_resize_state().phase, SidebarResizePhase::Dragging);
    EXPECT_TRUE(on_left_button_up(message_window(own), 250, 300));
    const std::vector<std::pair<std::int32_t, bool>> expected{{260, false}, {250, true}};
    EXPECT_EQ(widths, expected) << "each move relaid the window out on its own object";
    EXPECT_EQ(other.host().size(), 0u) << "nothing was made or kept by handle in the installed host";
    EXPECT_EQ(first.host().find(window).get(), &own);
    ws::release_capture();
}

}  // namespace
}  // namespace orvane::windows
