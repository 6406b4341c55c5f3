// The chrome's own tooltips on a host window, driven by scripted pointer moves
// and presses on a manual clock: the rest delay, the label below its button,
// switching between buttons, leaving, and a press that keeps it away.
#include "chrome_popup_fixture.h"
#include "chrome_ui/chrome_tooltips.h"
#include "chrome_ui/tabbar_popup.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using namespace std::chrono_literals;

// Gives its tests a compact chrome whose toolbar has both buttons, with their rectangles in client
// coordinates.
class ChromeTooltipWindow : public ChromePopupWindowTest {
protected:
    void SetUp() override {
        ChromePopupWindowTest::SetUp();
        auto m = sidebar_chrome(1, 240);
        m.full_chrome = false;
        chrome::BrowserToolbarState t;
        t.url = "http://127.0.0.1/page.html";
        t.visible = true;
        m.browser_toolbar = t;
        use_model(m);
        // The layout is computed from the same model and client rectangle the window uses, so the
        // tests aim at real button positions instead of fixed numbers.
        const auto layout = chrome::chrome_layout(ws::client_rect(window), m);
        ASSERT_TRUE(layout.compact.back && layout.compact.forward);
        back = *layout.compact.back;
        forward = *layout.compact.forward;
    }
    // Empty covers three cases: no popup, a popup that is hidden, and a popup whose content is not
    // a label.
    std::optional<std::string> shown_text() const {
        const auto open = tabbar_popup_of(window);
        if (!open || !ws::is_window_visible(open->popup)) return std::nullopt;
        const auto* label = std::get_if<chrome::TabbarPopupLabel>(&open->content);
        return label ? std::optional(label->text) : std::nullopt;
    }
    static ws::Point middle(const ws::Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

    ws::Rect back;
    ws::Rect forward;
};

TEST_F(ChromeTooltipWindow, ALabelShowsBelowAButtonTheDelayAfterThePointerCameToRestAndSwitchesAtOnce) {
    hover(middle(back));
    // The clock has not moved between the two hovers, so 499 ms and 1 ms more add up to exactly
    // 500 ms after either of them.
    hover({middle(back).x + 1, middle(back).y});
    EXPECT_TRUE(tabbar_popup_pending(window));
    advance(499ms);
    EXPECT_EQ(shown_text(), std::nullopt) << "not before the double-click time";
    advance(1ms);
    ASSERT_EQ(shown_text(), "Back");
    const auto open = tabbar_popup_of(window);
    ASSERT_TRUE(open);
    // The button's rectangle is in client coordinates and the anchor in screen coordinates, hence
    // the shift by the screen position of the client origin.
    EXPECT_EQ(open->anchor, back.offset(screen(0, 0).x, screen(0, 0).y));
    EXPECT_EQ(open->rect.top, open->anchor.bottom + 6) << "below its button, clear of the pointer";
    EXPECT_EQ((open->rect.left + open->rect.right) / 2, (open->anchor.left + open->anchor.right) / 2);
    EXPECT_TRUE(ws::ex_style(open->popup) & ws::WS_EX_NOACTIVATE);

    hover(middle(forward));
    EXPECT_EQ(shown_text(), "Forward") << "the next button's label comes at once";

    hover({400, 300});  // the page: past the sidebar, below the caption
    EXPECT_EQ(shown_text(), std::nullopt);
    // 600 ms is longer than the 500 ms delay, so a label still waiting to open after the pointer
    // left would show up here.
    advance(600ms);
    EXPECT_EQ(shown_text(), std::nullopt);
}

TEST_F(ChromeTooltipWindow, APressTakesTheLabelAwayUntilThePointerHasLeftTheButton) {
    hover(middle(back));
    advance(500ms);
    ASSERT_EQ(shown_text(), "Back");
    ASSERT_TRUE(on_left_button_down(message_for(window), middle(back).x, middle(back).y));
    EXPECT_EQ(shown_text(), std::nullopt) << "the press takes it";
    (void)on_left_button_up(message_for(window), middle(back).x, middle(back).y);
    EXPECT_EQ(shown_text(), std::nullopt);
    hover({middle(back).x + 2, middle(back).y});
    // Long enough for a new rest delay to run out, so the empty result means the press still holds
    // the label back after a small move.
    advance(600ms);
    EXPECT_EQ(shown_text(), std::nullopt) << "still on the pressed button";
    EXPECT_FALSE(tabbar_popup_pending(window));

    hover(middle(forward));
    advance(500ms);
    EXPECT_EQ(shown_text(), "Forward");
    // The clock stands still here: the label of the other button is open, so this one replaces it
    // without a new delay, and the earlier press no longer counts.
    hover(middle(back));
    EXPECT_EQ(shown_text(), "Back") << "back again after leaving it";
}

}  // namespace
}  // namespace orvane::windows
