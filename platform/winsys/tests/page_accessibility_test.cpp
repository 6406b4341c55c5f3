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

    // The fields page in a web view, shown as the content of a window.
    void open(const std::string& name) {
        view_ = open_page(name, kFieldsPage);
        ASSERT_TRUE(view_) << "the page did not open";
        top_ = make_window(Rect::from_xywh(100, 80, 500, 400), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, {});
        content_ = std::make_shared<WebViewContent>(view_->address(), top_);
        ASSERT_TRUE(content_->refresh());
        accessible_ = content_->accessible_content();
        ASSERT_TRUE(accessible_);
    }

    decltype(open_page("", "")) view_;
    Hwnd top_ = Hwnd::Null;
    std::shared_ptr<WebViewContent> content_;
    std::shared_ptr<AccessibleContent> accessible_;
};

const AccessibleContentNode* find(const AccessibleContentTree& tree, ContentRole role, std::string_view name = {}) {
    for (const auto& n : tree.nodes)
        if (n.role == role && (name.empty() || n.name == name)) return &n;
    return nullptr;
}

TEST_F(PageAccessibilityTest, ThePagesTreeComesWithRolesNamesValuesAndBoxesAndFollowsTab) {
    if (!browser(kPageViewWidth, kPageViewHeight)) GTEST_SKIP() << "Chromium is not installed";
    open("app:a11y#1");
    if (HasFatalFailure()) return;
    auto& view = view_;
    const Hwnd top = top_;
    auto& content = content_;
    const auto& accessible = accessible_;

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

TEST_F(PageAccessibilityTest, ANodeIsPressedAndFocusedThroughItsElementAndANewShapeIsTold) {
    if (!browser(kPageViewWidth, kPageViewHeight)) GTEST_SKIP() << "Chromium is not installed";
    open("app:a11y#2");
    if (HasFatalFailure()) return;
    auto& view = view_;
    const Hwnd top = top_;
    const auto& accessible = accessible_;
    std::atomic<int> told{0};
    set_accessibility_listener([](const AccessibilityNotification&) {});
    set_accessibility_change_listener([&](Hwnd w, AccessibilityChange c) {
        if (w == top && c == AccessibilityChange::Content) ++told;
    });
    const auto tree = accessible->tree();
    ASSERT_TRUE(tree);
    const auto* agree = find(*tree, ContentRole::CheckBox);
    const auto* name = find(*tree, ContentRole::Entry, "Name");
    const auto* heading = find(*tree, ContentRole::Heading);
    ASSERT_TRUE(agree && name && heading);
    ASSERT_TRUE(agree->checked);

    // A press is a person's click: the box is no longer checked, and the click was trusted.
    ASSERT_TRUE(orvane::webview::evaluate_script_blocking(
        view->address(), "document.querySelector('[type=checkbox]').addEventListener('click', e => "
                         "window.trusted = e.isTrusted), true"));
    told = 0;
    EXPECT_TRUE(accessible->press(agree->id));
    ASSERT_TRUE(ostrel::testing::eventually([&] { return told.load() >= 1; })) << "the press was not told";
    auto after = accessible->tree();
    ASSERT_TRUE(after);
    ASSERT_TRUE(find(*after, ContentRole::CheckBox));
    EXPECT_FALSE(find(*after, ContentRole::CheckBox)->checked);
    const auto trusted = orvane::webview::evaluate_script_blocking(view->address(), "window.trusted === true");
    ASSERT_TRUE(trusted);
    EXPECT_EQ(trusted->dump(), "true") << "the press was not a trusted click";

    EXPECT_TRUE(accessible->focus(name->id));
    after = accessible->tree();
    ASSERT_TRUE(after && find(*after, ContentRole::Entry, "Name"));
    EXPECT_TRUE(find(*after, ContentRole::Entry, "Name")->focused);
    // A node with no element of its own is neither pressed nor focused.
    EXPECT_FALSE(accessible->press(0x80000001u));
    EXPECT_FALSE(accessible->focus(0));

    // The page grows a node: the read that sees it has the bridge told.
    ASSERT_TRUE(orvane::webview::evaluate_script_blocking(
        view->address(), "document.body.appendChild(document.createElement('button')).textContent = 'Later', true"));
    told = 0;
    ASSERT_TRUE(ostrel::testing::eventually([&] {
        const auto now = accessible->tree();
        return now && find(*now, ContentRole::PushButton, "Later");
    }));
    EXPECT_GE(told.load(), 1) << "a read with a new node was not told";
    set_accessibility_change_listener({});
    set_accessibility_listener({});
}

}  // namespace
}  // namespace ostrel::winsys::testing
