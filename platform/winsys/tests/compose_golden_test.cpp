// A composed frame of a window with a child, a layered popup with alpha and a
// live web view matches the golden picture. Run with OSTREL_UPDATE_GOLDEN=1 to
// write the golden file anew after an intended change (then look at it).
#include <ostrel/winsys/testing/browser.h>
#include <ostrel/winsys/testing/winsys_fixture.h>

#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/webview_content.h>

#include <ostrel/testing/source_dir.h>

#include <cstdlib>
#include <fstream>

namespace ostrel::winsys::testing {
namespace {

// Both the browser's view and the rectangle of its content layer take this size, so the layer has
// one pixel for each pixel of the view.
constexpr std::int32_t kViewWidth = 240;
constexpr std::int32_t kViewHeight = 160;

// Flat shapes only: nothing in the page depends on font hinting.
constexpr const char* kPage = R"html(<!doctype html><html><body style="margin:0;background:#f4f1ea">
<div style="position:absolute;left:16px;top:16px;width:120px;height:64px;background:#d9433b"></div>
<div style="position:absolute;left:150px;top:40px;width:70px;height:70px;border-radius:35px;background:#2f6fd0"></div>
<div style="position:absolute;left:16px;top:100px;width:200px;height:40px;background:linear-gradient(90deg,#1a9c5b,#f2c12e)"></div>
</body></html>)html";

// A path that cannot be opened gives an empty vector and no error, so a missing golden first shows
// when the bytes are decoded.
std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class ComposeGoldenTest : public WinsysTest {
protected:
    // Runs once, after the last test of the suite, so a test that skips or stops at an ASSERT
    // still has the browser stopped.
    static void TearDownTestSuite() { stop_browser(); }
};

TEST_F(ComposeGoldenTest, FrameMatchesGolden) {
    if (!browser(kViewWidth, kViewHeight)) GTEST_SKIP() << "Chromium is not installed";
    auto view = open_page("app:golden#1", kPage);
    ASSERT_TRUE(view) << "the page did not open";

    // Turns a drawing function into a window procedure that answers WM_PAINT alone and returns
    // nullopt for other messages. `draw` is captured by value because the procedure outlives this
    // call.
    auto paint_with = [](std::function<void(Canvas&, Rect)> draw) {
        return [draw](Hwnd h, std::uint32_t msg, WParam, LParam) -> std::optional<LResult> {
            if (msg != WM_PAINT) return std::nullopt;
            auto p = begin_paint(h);
            draw(p->canvas(), client_rect(h));
            return 0;
        };
    };
    // Placed on the screen at (200, 120); the child and the web view's layer are placed relative
    // to this window, the popup by screen coordinates.
    const Hwnd top = make_window(Rect::from_xywh(200, 120, 520, 300), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0,
                                 paint_with([](Canvas& c, Rect r) {
                                     c.clear(Color::rgb(0xFAFAFA));
                                     c.fill_rect({0, 0, double(r.width()), 40}, Color::rgb(0x23262E));
                                     Font f;
                                     f.size_px = 15;
                                     c.draw_text("Ostrel 设置", {12, 0, 300, 40}, f, Color::rgb(0xFFFFFF),
                                                 TEXT_SINGLE_LINE | TEXT_VCENTER);
                                 }));
    // Covers x 16 to 236 and y 56 to 256 of the parent, which leaves 24 pixels before the web
    // view's layer at x 260.
    make_window(Rect::from_xywh(16, 56, 220, 200), WS_CHILD | WS_VISIBLE, top, 0, paint_with([](Canvas& c, Rect r) {
                    c.clear(Color::rgb(0xE8ECF2));
                    c.fill_rounded_rect({12, 12, double(r.width()) - 24, 60}, CornerRadii::all(12), Color::rgb(0x6C5CE7));
                    c.fill_ellipse({20, 100, 60, 60}, Color::rgb(0x00B894));
                    Path tick;  // one of our own vector glyphs
                    tick.move_to(110, 130).line_to(130, 150).line_to(170, 104).line_to(162, 98).line_to(130, 136).line_to(118, 122).close();
                    c.fill_path(tick, Color::rgb(0x2D3436));
                }));

    // The content is not set live here, so the page's picture has to be fetched by hand before
    // composing.
    auto content = std::make_shared<WebViewContent>(view->address(), top);
    ASSERT_TRUE(content->refresh());
    ASSERT_TRUE(content->frame());
    EXPECT_EQ(content->frame()->width, kViewWidth);
    ASSERT_TRUE(set_content_layer(top, 1, ContentLayer{Rect::from_xywh(260, 56, kViewWidth, kViewHeight),
                                                       CornerRadii::all(14), true, content}));

    // A layered popup with per-pixel alpha that overlaps the child and the web view.
    const Hwnd popup = make_window(Rect::from_xywh(0, 0, 1, 1), WS_POPUP | WS_VISIBLE, top, WS_EX_LAYERED | WS_EX_NOACTIVATE);
    // The popup was made 1 by 1; this sheet brings its real size and its alpha.
    Image sheet = Image::blank(200, 90);
    {
        Canvas c(sheet);
        c.fill_rounded_rect({0, 0, 200, 90}, CornerRadii::all(16), Color{20, 20, 30, 170});
        Font f;
        f.size_px = 14;
        c.draw_text("Popup", {0, 0, 200, 90}, f, Color::rgb(0xFFFFFF), TEXT_SINGLE_LINE | TEXT_CENTER | TEXT_VCENTER);
    }
    // Screen (360, 310) is (160, 190) in the composed frame. The 200 by 90 sheet thus reaches x
    // 360 and y 280, across the child's lower right and the web view's lower left.
    ASSERT_TRUE(update_layered_window(popup, sheet, Point{200 + 160, 120 + 190}));
    pump_pending();

    auto frame = compose_window(top);
    ASSERT_TRUE(frame);
    auto png = encode_png(*frame);
    ASSERT_TRUE(png);
    const auto golden_path = ostrel::testing::source_dir() / "platform/winsys/tests/golden/composed_frame.png";
    // Only the variable's presence counts, so even "0" writes the file. The run then ends as
    // skipped, with nothing compared.
    if (std::getenv("OSTREL_UPDATE_GOLDEN")) {
        std::ofstream(golden_path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
        GTEST_SKIP() << "golden written to " << golden_path;
    }
    auto golden = decode_image(read_file(golden_path));
    ASSERT_TRUE(golden) << "no golden at " << golden_path;
    // Anti-aliased edges and text may move by a shade between builds of the libraries.
    const auto diff = compare_images(*frame, *golden, 24);
    // One pixel in 200 may exceed the tolerance: 780 for a frame of 520 by 300.
    EXPECT_LE(diff.pixels_over_tolerance, std::uint64_t(frame->pixels.size() / 200))
        << "max channel delta " << diff.max_channel_delta;
    // The popup's alpha over the child, exactly.
    const std::uint32_t over_window = frame->at(180, 240);  // over the child, clear of the text
    EXPECT_EQ(pixel_a(over_window), 255);
    // Source-over with alpha 170 leaves 85 parts of the child's red: (3400 + 19720) / 255 gives
    // 90, so 88 to 92 passes. Without the popup it would be 232, with an opaque one 20.
    EXPECT_NEAR(pixel_r(over_window), (20 * 170 + 0xE8 * 85) / 255, 2);
    // Reached after failed EXPECTs only, since a failed ASSERT has already returned. The test has
    // failed by now, so the added failure just reports the path.
    if (::testing::Test::HasFailure()) {
        const auto out = std::filesystem::temp_directory_path() / "composed_frame.actual.png";
        std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
        ADD_FAILURE() << "actual frame written to " << out;
    }
    orvane::webview::destroy_webview("app:golden#1", view);
}

}  // namespace
}  // namespace ostrel::winsys::testing
