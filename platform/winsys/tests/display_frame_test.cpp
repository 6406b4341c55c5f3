// Live frames from a browser that draws on a display of its own: each frame is
// the page's window as the browser drew it, so every change of the page comes
// as a frame of its own, at the view's size, for each web view apart.
#include <ostrel/winsys/testing/process_with_argument.h>
#include <ostrel/winsys/browser_display.h>
#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/webview_content.h>
#include <ostrel/winsys/window_system.h>

#include <ostrel/winsys/testing/browser.h>
#include <ostrel/winsys/testing/winsys_fixture.h>

#include <orvane/webview/command_bridge.h>

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::winsys::testing {
namespace {

constexpr std::int32_t kViewWidth = 320;
constexpr std::int32_t kViewHeight = 200;

// Dropped after the browser at the end of the run, so that its threads are
// joined before the process exits.
std::shared_ptr<orvane::webview::BrowserDisplay>& display_slot() {
    static auto* display = new std::shared_ptr<orvane::webview::BrowserDisplay>();
    return *display;
}

std::shared_ptr<orvane::webview::BrowserDisplay> the_display() {
    static ostrel::testing::TempDir* folder = new ostrel::testing::TempDir();
    static const bool started = [] {
        display_slot() = start_browser_display(folder->path());
        return true;
    }();
    (void)started;
    return display_slot();
}

Browser* display_browser() {
    auto display = the_display();
    if (!display) return nullptr;
    return browser(kViewWidth, kViewHeight, display);
}


class BrowserCleanup : public ::testing::Environment {
public:
    void TearDown() override {
        stop_browser();
        display_slot().reset();
    }
};
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new BrowserCleanup);

// A web view of the browser profile (its own browser) in `colour`; null on failure.
std::shared_ptr<orvane::webview::WebViewSession> open_browser_page(const std::string& webtag, const std::string& colour) {
    auto pending = orvane::webview::WebViewBuilder::browser(webtag).create();
    auto session = orvane::webview::wait_webview_ready(pending);
    if (!session) return nullptr;
    const std::string paint = "document.body.style.margin = '0', document.body.style.background = '" + colour + "', true";
    if (!wait_for_script(*session, paint, true)) return nullptr;
    return *session;
}

class DisplayFrames : public WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        set_clock(nullptr);  // the browser's frames come in real time
        if (!orvane::webview::chromium_available()) GTEST_SKIP() << "Chromium is not installed";
        ASSERT_TRUE(display_browser()) << "the browser's display did not start";
    }

    // A web view of `colour` shown live in a window of its own.
    struct Shown {
        std::shared_ptr<orvane::webview::WebViewSession> view;
        std::shared_ptr<WebViewContent> content;
        Hwnd window = Hwnd::Null;
    };
    Shown show(const std::string& webtag, const std::string& colour, bool browser_profile = false) {
        Shown s;
        const std::string html = "<!doctype html><body style=\"margin:0;background:" + colour + "\"></body>";
        s.view = browser_profile ? open_browser_page(webtag, colour) : open_page(webtag, html);
        if (!s.view) return s;
        s.window = make_window(Rect::from_xywh(0, 0, 400, 300));
        s.content = std::make_shared<WebViewContent>(s.view->address(), s.window);
        (void)set_content_layer(s.window, 1,
                                ContentLayer{Rect::from_xywh(0, 0, kViewWidth, kViewHeight), {}, true, s.content});
        s.content->set_live(true);
        return s;
    }

    // A page of `html` with a field `f`, focused, and its content (not live).
    struct Field {
        std::shared_ptr<orvane::webview::WebViewSession> view;
        std::shared_ptr<WebViewContent> content;
    };
    Field focused_field(const std::string& webtag, const std::string& html) {
        Field f;
        f.view = open_page(webtag, html);
        if (!f.view) return f;
        f.content = std::make_shared<WebViewContent>(f.view->address(), make_window(Rect::from_xywh(0, 0, 400, 300)));
        if (!f.content->refresh() ||
            !orvane::webview::evaluate_script_blocking(f.view->address(), "document.getElementById('f').focus(), true"))
            f.content.reset();
        return f;
    }

    // A string the page's script gives; empty for anything else.
    static std::string page_string(const orvane::webview::WebViewSession& view, const char* script) {
        auto v = orvane::webview::evaluate_script_blocking(view.address(), script);
        return v && v->is_string() ? v->get<std::string>() : "";
    }

    // Until the content's frame is `width` × `height` and shows `rgb` at
    // each corner; what it showed last when it does not.
    static std::string wait_for_frame(WebViewContent& content, std::uint32_t rgb, int width = kViewWidth,
                                      int height = kViewHeight) {
        std::string last = "no frame";
        const bool shown = pump_until(
            [&] {
                const auto f = content.frame();
                if (!f || f->empty()) return false;
                char text[96];
                std::snprintf(text, sizeof text, "%dx%d, %06x at the corner, %06x opposite", f->width, f->height,
                              f->at(1, 1) & 0xFFFFFF, f->at(f->width - 2, f->height - 2) & 0xFFFFFF);
                last = text;
                return f->width == width && f->height == height && (f->at(1, 1) & 0xFFFFFF) == rgb &&
                       (f->at(width - 2, height - 2) & 0xFFFFFF) == rgb;
            },
            ostrel::testing::kWaitLimit);
        return shown ? std::string() : last;
    }

    // A red square in the page's bottom right corner, 100 by 50.
    static bool add_square(orvane::webview::WebViewSession& view) {
        return orvane::webview::evaluate_script_blocking(
                   view.address(), "document.body.innerHTML = '<div style=\"position:fixed;right:0;bottom:0;"
                                   "width:100px;height:50px;background:#ff0000\"></div>', true")
            .has_value();
    }

    // Until the frame is the view at twice the scale: the corner opposite the
    // square keeps the page's colour, the square's own corner is red at twice
    // its size from the frame's far edges. What it showed last when it is not.
    static std::string drawn_at_twice(WebViewContent& content) {
        std::string last = "no frame";
        const bool drawn = pump_until(
            [&] {
                const auto f = content.frame();
                if (!f || f->width != 2 * kViewWidth || f->height != 2 * kViewHeight) return false;
                const auto rgb = [&](int x, int y) { return f->at(x, y) & 0xFFFFFF; };
                char text[96];
                std::snprintf(text, sizeof text, "%06x, %06x, %06x", rgb(1, 1), rgb(f->width - 199, f->height - 99),
                              rgb(f->width - 201, f->height - 101));
                last = text;
                return rgb(1, 1) == 0x208040 && rgb(f->width - 199, f->height - 99) == 0xFF0000 &&
                       rgb(f->width - 201, f->height - 101) == 0x208040;
            },
            ostrel::testing::kWaitLimit);
        return drawn ? std::string() : "the frame showed " + last;
    }
};

TEST_F(DisplayFrames, EveryChangeOfThePageArrivesAsAFrameOfItsOwn) {
    auto s = show("app:display#changes", "#336699");
    ASSERT_TRUE(s.view) << "the page did not open";
    EXPECT_EQ(wait_for_frame(*s.content, 0x336699), "");
    // Each change waits for the one before on screen: none is left for a
    // screenshot to find.
    for (int i = 0; i < 20; ++i) {
        const std::uint32_t rgb = i % 2 ? 0x336699 : 0x993333;
        char script[96];
        std::snprintf(script, sizeof script, "document.body.style.background = '#%06x', true", rgb);
        ASSERT_TRUE(orvane::webview::evaluate_script_blocking(s.view->address(), script));
        ASSERT_EQ(wait_for_frame(*s.content, rgb), "") << "change " << i;
    }
    s.content->set_live(false);
    orvane::webview::destroy_webview("app:display#changes", s.view);
}

TEST_F(DisplayFrames, AViewMadeLargerOrSmallerIsDrawnWholeAtItsNewSize) {
    auto s = show("app:display#sizes", "#208040");
    ASSERT_TRUE(s.view) << "the page did not open";
    ASSERT_EQ(wait_for_frame(*s.content, 0x208040), "");
    for (const auto& [width, height] : {std::pair{480, 360}, std::pair{2200, 1300}, std::pair{200, 120}}) {
        ASSERT_TRUE(orvane::webview::webview_set_bounds(s.view->address(), {0, 0, width, height}, std::nullopt));
        EXPECT_EQ(wait_for_frame(*s.content, 0x208040, width, height), "") << width << "x" << height;
    }
    s.content->set_live(false);
    orvane::webview::destroy_webview("app:display#sizes", s.view);
}

TEST_F(DisplayFrames, TwoViewsAtOnceEachShowTheirOwnPage) {
    auto a = show("app:display#a", "#aa2222");
    auto b = show("app:display#b", "#22aa22");
    ASSERT_TRUE(a.view && b.view) << "a page did not open";
    EXPECT_EQ(wait_for_frame(*a.content, 0xAA2222), "");
    EXPECT_EQ(wait_for_frame(*b.content, 0x22AA22), "");
    ASSERT_TRUE(orvane::webview::evaluate_script_blocking(a.view->address(), "document.body.style.background = '#2222aa', true"));
    EXPECT_EQ(wait_for_frame(*a.content, 0x2222AA), "");
    EXPECT_EQ(wait_for_frame(*b.content, 0x22AA22), "") << "the other view's frames stay its own";
    // A view closed frees its place: the next one made shows its own page.
    a.content->set_live(false);
    orvane::webview::destroy_webview("app:display#a", a.view);
    auto c = show("app:display#c", "#777700");
    ASSERT_TRUE(c.view) << "the page did not open";
    EXPECT_EQ(wait_for_frame(*c.content, 0x777700), "");
    b.content->set_live(false);
    c.content->set_live(false);
    orvane::webview::destroy_webview("app:display#b", b.view);
    orvane::webview::destroy_webview("app:display#c", c.view);
}

// At twice the scale the frame has twice the pixels a side, and the page is
// drawn at that scale, not at the display's and left in a corner; so too
// after a reload at that scale (its size goes to the browser again once the
// new document has loaded, into the window already that large).
TEST_F(DisplayFrames, AViewAtTwiceTheScaleIsDrawnAtThatScale) {
    auto s = show("app:display#scale", "#208040");
    ASSERT_TRUE(s.view) << "the page did not open";
    ASSERT_EQ(wait_for_frame(*s.content, 0x208040), "");
    ASSERT_TRUE(add_square(*s.view));
    ASSERT_TRUE(orvane::webview::webview_set_rasterization_scale(s.view->address(), 2.0));
    EXPECT_EQ(drawn_at_twice(*s.content), "");
    EXPECT_TRUE(orvane::webview::webview_reload(s.view->address()));
    EXPECT_EQ(wait_for_frame(*s.content, 0x208040, 2 * kViewWidth, 2 * kViewHeight), "") << "the reload";
    EXPECT_TRUE(add_square(*s.view));
    EXPECT_EQ(drawn_at_twice(*s.content), "") << "after the reload";
    s.content->set_live(false);
    orvane::webview::destroy_webview("app:display#scale", s.view);
}

// A scale given while a screenshot is taken waits for it: the window grows
// once the browser has the scale, not before. Grown first, it kept the page
// at the display's scale in its corner for good.
TEST_F(DisplayFrames, AScaleGivenWhileAScreenshotIsTakenIsDrawnAtThatScale) {
    auto s = show("app:display#scale-shot", "#208040");
    ASSERT_TRUE(s.view) << "the page did not open";
    ASSERT_EQ(wait_for_frame(*s.content, 0x208040), "");
    ASSERT_TRUE(add_square(*s.view));
    // Asked just before the scale, on the same queue: the scale finds it under way.
    const auto address = s.view->address();
    auto [shot, shot_taken] =
        orvane::messaging::oneshot<std::expected<std::vector<std::uint8_t>, orvane::webview::WebViewError>>();
    orvane::webview::post_webview_command(address.queue, address.ui_key,
                                          orvane::webview::command::CaptureScreenshot{std::move(shot)});
    ASSERT_TRUE(orvane::webview::webview_set_rasterization_scale(address, 2.0));
    EXPECT_EQ(drawn_at_twice(*s.content), "");
    s.content->set_live(false);
    orvane::webview::destroy_webview("app:display#scale-shot", s.view);
}

// The pages' browser and the tabs' browser draw on the same display: each
// view's window keeps a place of its own among both browsers' windows.
TEST_F(DisplayFrames, ViewsOfTwoBrowsersEachShowTheirOwnPage) {
    auto page = show("app:display#page", "#aa2222");
    auto tab = show("tab:display#tab", "#2222aa", true);
    ASSERT_TRUE(page.view && tab.view) << "a page did not open";
    EXPECT_EQ(wait_for_frame(*page.content, 0xAA2222), "");
    EXPECT_EQ(wait_for_frame(*tab.content, 0x2222AA), "");
    page.content->set_live(false);
    tab.content->set_live(false);
    orvane::webview::destroy_webview("app:display#page", page.view);
    orvane::webview::destroy_webview("tab:display#tab", tab.view);
}

// Last in this binary: it ends the display. The browser on it goes with it,
// and the next web view's browser runs headless, its frames the screencast.
TEST_F(DisplayFrames, ThePointerOverAPageShowsTheBrowsersCursorThereAndTheWindowsOwnOutsideIt) {
    const std::string html = R"html(<!doctype html><body style="margin:0;font:20px sans-serif">
<a href="#go" style="display:block;height:60px">a link</a>
<p style="margin:0;height:60px">some text to read</p>
<div style="height:80px"></div></body>)html";
    auto view = open_page("app:display#cursor", html);
    ASSERT_TRUE(view) << "the page did not open";
    const Hwnd window = make_window(Rect::from_xywh(0, 0, 400, 300));
    auto content = std::make_shared<WebViewContent>(view->address(), window);
    ASSERT_TRUE(set_content_layer(window, 1,
                                  ContentLayer{Rect::from_xywh(0, 0, kViewWidth, kViewHeight), {}, true, content}));
    content->set_live(true);
    ASSERT_EQ(wait_for_frame(*content, 0xFFFFFF), "");

    // What the window shows under the pointer at `at` once the browser has
    // answered the move there, which is not `than`.
    const auto cursor_at = [&](Point at, std::shared_ptr<const CursorImage> than) {
        inject_pointer({PointerInput::Kind::Move, PointerButton::None, at});
        std::shared_ptr<const CursorImage> shown;
        pump_until(
            [&] {
                shown = cursor_image();
                return shown && shown != than;
            },
            ostrel::testing::kWaitLimit);
        return shown;
    };
    const auto blank = cursor_at({40, 170}, nullptr);
    ASSERT_TRUE(blank) << "no cursor of the browser's over the page";
    const auto link = cursor_at({40, 30}, blank);
    ASSERT_TRUE(link && link != blank) << "the cursor did not change over the link";
    EXPECT_NE(link->pixels, blank->pixels) << "the link's cursor looks like the page's arrow";
    const auto text = cursor_at({40, 70}, link);
    ASSERT_TRUE(text && text != link) << "the cursor did not change over the text";
    EXPECT_NE(text->pixels, link->pixels);
    EXPECT_NE(text->pixels, blank->pixels);
    const auto again = cursor_at({40, 170}, text);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pixels, blank->pixels) << "back over the empty part, the arrow again";

    // Beside the page, the window's own cursor.
    inject_pointer({PointerInput::Kind::Move, PointerButton::None, {360, 250}});
    EXPECT_TRUE(pump_until([] { return cursor() == CursorId::Arrow && !cursor_image(); }, ostrel::testing::kWaitLimit));
    content->set_live(false);
    orvane::webview::destroy_webview("app:display#cursor", view);
}

// Key events go to the page one after another without waiting for the
// answers to those before, as a window's keys do: they still arrive in
// order, and a key whose press the page takes types no character.
TEST_F(DisplayFrames, KeysSentWithoutWaitingReachThePageInOrder) {
    const std::string html =
        "<!doctype html><body style=\"margin:0\"><input id=f autofocus>"
        "<script>f.addEventListener('keydown', e => { if (e.key === 'x') e.preventDefault(); });</script></body>";
    auto [view, content] = focused_field("app:display#keys", html);
    ASSERT_TRUE(view && content) << "the page did not open with its field focused";
    const std::string typed = "key by key, xin orderx";
    for (const char c : typed) {
        const std::string key(1, c);
        const int code = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
        const std::string down = R"({"type":"rawKeyDown","key":")" + key + R"(","windowsVirtualKeyCode":)" +
                                 std::to_string(code) + "}";
        content->key("Input.dispatchKeyEvent", down);
        content->key("Input.dispatchKeyEvent", R"({"type":"char","text":")" + key + R"(","key":")" + key + "\"}");
        content->key("Input.dispatchKeyEvent", R"({"type":"keyUp","key":")" + key + R"(","windowsVirtualKeyCode":)" +
                                                   std::to_string(code) + "}");
    }
    std::string value;
    const bool typed_all = ostrel::testing::eventually([&] {
        value = page_string(*view, "document.getElementById('f').value");
        return value.size() >= typed.size() - 2;
    });
    EXPECT_TRUE(typed_all) << "the field holds \"" << value << "\"";
    EXPECT_EQ(value, "key by key, in order");
    orvane::webview::destroy_webview("app:display#keys", view);
}

// A content dropped while its key is still unanswered: the answer comes
// after, to nothing of it that is gone (the sanitizers saw it reach freed
// memory). The page's handler keeps the answer back.
TEST_F(DisplayFrames, AKeyAnsweredAfterItsContentWentReachesNothingOfIt) {
    const std::string html =
        "<!doctype html><body><input id=f autofocus><script>f.addEventListener('keydown', () => {"
        " const end = Date.now() + 300; while (Date.now() < end) {} document.title = 'handled'; });</script></body>";
    auto [view, content] = focused_field("app:display#dropped", html);
    ASSERT_TRUE(view && content) << "the page did not open with its field focused";
    content->key("Input.dispatchKeyEvent", R"({"type":"rawKeyDown","key":"a","windowsVirtualKeyCode":65})");
    content.reset();
    // The key's answer goes out before this one's, once the handler is done.
    EXPECT_TRUE(ostrel::testing::eventually([&] { return page_string(*view, "document.title") == "handled"; }))
        << "the page never had the key";
    orvane::webview::destroy_webview("app:display#dropped", view);
}

TEST_F(DisplayFrames, WhenTheDisplayDiesTheNextBrowserRunsHeadlessAndItsPagesStillShow) {
    auto before = show("app:display#before", "#102030");
    ASSERT_TRUE(before.view) << "the page did not open";
    ASSERT_EQ(wait_for_frame(*before.content, 0x102030), "");
    const pid_t server = process_with_argument(the_display()->authority().string());
    ASSERT_GT(server, 0) << "the display's server, found by its -auth";
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    const auto browsers = display_browser()->engine->browser_pids();
    ASSERT_TRUE(pump_until([] { return !the_display()->alive(); }, ostrel::testing::kWaitLimit));
    // Its browsers lose their display and exit: a page asked before the
    // engine heard of that would go to the browser that is ending.
    ASSERT_TRUE(pump_until(
        [&] {
            const auto running = display_browser()->engine->browser_pids();
            return std::ranges::none_of(browsers, [&](pid_t p) { return std::ranges::count(running, p) > 0; });
        },
        ostrel::testing::kWaitLimit))
        << "the browsers on the display did not end";
    before.content->set_live(false);
    orvane::webview::destroy_webview("app:display#before", before.view);

    auto after = show("app:display#after", "#405060");
    ASSERT_TRUE(after.view) << "no page after the display went";
    EXPECT_EQ(wait_for_frame(*after.content, 0x405060), "");
    after.content->set_live(false);
    orvane::webview::destroy_webview("app:display#after", after.view);
}

}  // namespace
}  // namespace ostrel::winsys::testing
