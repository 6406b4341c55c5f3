// A web view's accessible tree as a content layer gives it to the bridge:
// the engine's tree read through the content, with boxes in the layer's
// pixels, a password never in clear, and focus moves seen after keys.
#include <ostrel/winsys/testing/browser.h>
#include <ostrel/winsys/testing/winsys_fixture.h>

#include <ostrel/winsys/accessibility.h>
#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/webview_content.h>
#include <ostrel/winsys/window_system.h>

#include <atomic>

namespace ostrel::winsys::testing {
namespace {

constexpr std::int32_t kPageViewWidth = 240;  // the binary's one browser: the size the golden test takes too
constexpr std::int32_t kPageViewHeight = 160;

constexpr const char* kFieldsPage = R"html(<!doctype html><html><head><title>Fields</title></head>
<body style="margin:0"><h1 style="margin:0;height:40px">Welcome</h1>
<div><p>Plain <b>words</b> here</p></div>
<label>Name <input id="name" value="Ada"></label>
<label>Secret <input id="secret" type="password" value="hunter2"></label>
<label><input type="checkbox" checked> Agree</label>
<button>Go</button> <a href="#x">More</a></body></html>)html";

class PageAccessibilityTest : public WinsysTest {
protected:
    static void TearDownTestSuite() { stop_browser(); }
};

const AccessibleContentNode* find(const AccessibleContentTree& tree, ContentRole role, std::string_view name = {}) {
    for (const auto& n : tree.nodes)
        if (n.role == role && (name.empty() || n.name == name)) return &n;
    return nullptr;
}

TEST_F(PageAccessibilityTest, ThePagesTreeComesWithRolesNamesValuesAndBoxesAndFollowsTab) {
    if (!browser(kPageViewWidth, kPageViewHeight)) GTEST_SKIP() << "Chromium is not installed";
    auto view = open_page("app:a11y#1", kFieldsPage);
    ASSERT_TRUE(view) << "the page did not open";
    const Hwnd top = make_window(Rect::from_xywh(100, 80, 500, 400), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, {});
    auto content = std::make_shared<WebViewContent>(view->address(), top);
    ASSERT_TRUE(content->refresh());
    const auto accessible = content->accessible_content();
    ASSERT_TRUE(accessible);

    auto tree = accessible->tree();
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->title, "Fields");
    const auto* heading = find(*tree, ContentRole::Heading, "Welcome");
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->parent, 0u);
    // The box in the layer's pixels: the heading spans the top 40 CSS pixels at scale 1.
    EXPECT_EQ(heading->rect.top, 0);
    EXPECT_EQ(heading->rect.height(), 40);
    EXPECT_GT(heading->rect.width(), 0);
    EXPECT_LE(heading->rect.right, kPageViewWidth);
    const auto* paragraph = find(*tree, ContentRole::Paragraph);
    ASSERT_TRUE(paragraph);
    EXPECT_EQ(paragraph->name, "Plain words here");
    const auto* name = find(*tree, ContentRole::Entry, "Name");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->value, "Ada");
    EXPECT_TRUE(name->focusable && name->editable);
    const auto* secret = find(*tree, ContentRole::PasswordText);
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->value.find("hunter2"), std::string::npos);
    EXPECT_EQ(secret->value, "\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF");
    const auto* agree = find(*tree, ContentRole::CheckBox);
    ASSERT_TRUE(agree);
    EXPECT_TRUE(agree->checked);
    EXPECT_TRUE(find(*tree, ContentRole::PushButton, "Go"));
    EXPECT_TRUE(find(*tree, ContentRole::Link, "More"));
    // Nothing changed: the same read is given again.
    EXPECT_EQ(accessible->tree(), tree);

    // Someone listens: a key that moves the page's focus has the bridge told and the tree read again.
    std::atomic<int> told{0};
    set_accessibility_listener([](const AccessibilityNotification&) {});
    set_accessibility_change_listener([&](Hwnd w, AccessibilityChange c) {
        if (w == top && c == AccessibilityChange::Content) ++told;
    });
    ASSERT_TRUE(orvane::webview::evaluate_script_blocking(view->address(), "document.getElementById('name').focus(), true"));
    content->key("Input.dispatchKeyEvent",
                 R"({"type":"rawKeyDown","key":"Tab","code":"Tab","windowsVirtualKeyCode":9})");
    content->key("Input.dispatchKeyEvent", R"({"type":"keyUp","key":"Tab","code":"Tab","windowsVirtualKeyCode":9})");
    ASSERT_TRUE(ostrel::testing::eventually([&] { return told.load() >= 2; }));
    const auto after = accessible->tree();
    ASSERT_TRUE(after);
    const auto* focused = find(*after, ContentRole::PasswordText);
    ASSERT_TRUE(focused);
    EXPECT_TRUE(focused->focused);
    EXPECT_FALSE(find(*after, ContentRole::Entry, "Name")->focused);
    set_accessibility_change_listener({});
    set_accessibility_listener({});
}

}  // namespace
}  // namespace ostrel::winsys::testing
