/*
 * Opens the inline text editor over a host window and ends it in different ways, checking what is
 * committed and what is left behind. The fixture gives the host the focus, open() places an editor
 * on it and returns its control, and press() injects keys and pumps messages so the editor can
 * react. Committed texts are appended to one vector, so its size shows a double commit as well as
 * a missing one.
 */
#include "orvane/shell/runtime/inline_editor.h"

#include <ostrel/winsys/testing/winsys_fixture.h>

#include <ostrel/winsys/edit.h>
#include <ostrel/winsys/window_system.h>

#include "orvane/windows/chrome/drawing.h"
#include "orvane/windows/chrome/panel_registries.h"
#include "orvane/windows/chrome/support.h"

namespace orvane::shell::runtime::test {
namespace {

namespace ws = ostrel::winsys;

class InlineEditor : public ws::testing::WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        host = make_window({0, 0, 400, 300});
        ws::set_focus(host);
    }
    AddressCommitHandler handler() {
        return std::make_shared<const std::function<void(std::string)>>(
            [this](std::string text) { commits.push_back(std::move(text)); });
    }
    void press(std::uint32_t vk) {
        ws::inject_key({vk, true, 0});
        ws::inject_key({vk, false, 0});
        ws::pump_pending();
    }
    // Returns the control registered for the host, or Null when no editor came up.
    ws::Hwnd open(std::string text, ws::Rect rect = {10, 10, 210, 34}) {
        open_inline_editor(host, rect, std::move(text), handler());
        const auto editor = inline_editor_for(host);
        return editor ? editor->control : ws::Hwnd::Null;
    }

    ws::Hwnd host = ws::Hwnd::Null;
    std::vector<std::string> commits;
};

TEST_F(InlineEditor, EnterCommitsOnceAndRemovesTheEditor) {
    const auto edit = open("https://a.example/");
    ASSERT_TRUE(ws::is_window(edit));
    EXPECT_EQ(ws::focus(), edit);
    // Enter also takes the focus from the editor, and losing the focus commits by itself. The
    // one-element vector checked below shows that the two do not add up to two commits.
    press(ws::VK_RETURN);
    EXPECT_EQ(commits, std::vector<std::string>{"https://a.example/"});
    EXPECT_FALSE(ws::is_window(edit));
    EXPECT_FALSE(inline_editor_for(host).has_value());
    EXPECT_EQ(ws::focus(), host);
}

TEST_F(InlineEditor, EscapeNeverCommits) {
    const auto edit = open("draft");
    press(ws::VK_ESCAPE);
    EXPECT_TRUE(commits.empty());
    EXPECT_FALSE(ws::is_window(edit));
}

TEST_F(InlineEditor, FocusLossCommitsOnce) {
    const auto edit = open("name");
    // Moving the focus back to the host is all that ends the editor here; no key is pressed.
    ws::set_focus(host);
    ws::pump_pending();
    EXPECT_EQ(commits, std::vector<std::string>{"name"});
    EXPECT_FALSE(ws::is_window(edit));
}

TEST_F(InlineEditor, SmallRectanglesGrowAndASecondEditorReplacesTheFirst) {
    // This rectangle is 15 wide and 5 high (20 - 5 and 10 - 5), below the minimum on both axes, so
    // the editor grows to 48 by 16.
    const auto first = open("a", {5, 5, 20, 10});
    ASSERT_TRUE(inline_editor_for(host).has_value());
    EXPECT_EQ(inline_editor_for(host)->rect.right - inline_editor_for(host)->rect.left, 48);
    EXPECT_EQ(inline_editor_for(host)->rect.bottom - inline_editor_for(host)->rect.top, 16);
    const auto second = open("b");
    EXPECT_FALSE(ws::is_window(first));
    EXPECT_EQ(inline_editor_for(host)->control, second);
    press(ws::VK_RETURN);
    // Just the last commit is compared, which leaves open whether the replaced editor committed
    // its "a".
    EXPECT_EQ(commits.back(), "b");
}

TEST_F(InlineEditor, UsesTheChromeFontAndThePainterKeepsOffItUntilItGoes) {
    const auto edit = open("name", {20, 10, 220, 34});
    ASSERT_TRUE(ws::is_window(edit));
    const auto* font = reinterpret_cast<const ws::Font*>(ws::send_message(edit, ws::WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    {
        // The chrome font depends on the current DPI scope, so it has to be read under the host's
        // scale to be comparable with the editor's font.
        const windows::chrome::WindowDpiScope scale(host);
        EXPECT_EQ(font->size_px, windows::chrome::chrome_font().size_px);
    }
    // At 200 by 24 the rectangle is above the minimum size, so the painter must see it unchanged.
    EXPECT_EQ(windows::chrome::inline_rename_editor(host), (ws::Rect{20, 10, 220, 34}));

    (void)ws::validate_rect(host, std::nullopt);
    (void)ws::destroy_window(edit);
    EXPECT_FALSE(windows::chrome::inline_rename_editor(host)) << "the chrome paints the whole window again";
    // The host's pending update region was validated just before the control was destroyed, so a
    // region found now comes from the editor going away.
    EXPECT_TRUE(ws::update_rect(host)) << "and repaints where the editor was";
}

}  // namespace
}  // namespace orvane::shell::runtime::test
