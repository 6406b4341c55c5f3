// Painting: the canvas, text, image codecs with their size cap, resampling,
// and composition of windows, layered popups and content layers.
#include <ostrel/winsys/testing/winsys_fixture.h>

#include <ostrel/winsys/compositor.h>

#include <webp/encode.h>

#include <cstring>

namespace ostrel::winsys::testing {
namespace {

// Packs the channels as 0xAARRGGBB and does not premultiply: callers pass colour already scaled by
// alpha, so half-transparent green is argb(128, 0, 128, 0). The casts come before the shifts
// because a uint8_t is promoted to int, where an alpha of 128 or more shifted by 24 would not fit.
constexpr std::uint32_t argb(std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return (std::uint32_t(a) << 24) | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | b;
}

// The span borrows the characters, so the string must outlive it, as the literals and the named
// strings used here do. Its length is that of the view, so no terminating zero is passed on.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The pixel is stored as given, so a see-through colour must arrive premultiplied.
Image solid(int w, int h, std::uint32_t pixel) {
    Image img = Image::blank(w, h);
    std::fill(img.pixels.begin(), img.pixels.end(), pixel);
    return img;
}

TEST(Canvas, ShapesArePremultipliedAndClipped) {
    // The three shapes lie in separate corners of the 40 × 40 picture, so each sampled pixel
    // depends on one of them alone.
    Image img = Image::blank(40, 40);
    {
        // The inner scope ends the canvas before the pixels are read, so the checks see its
        // finished work.
        Canvas c(img);
        // Red 255 at alpha 128 is stored as 255 × 128 / 255 = 128, the premultiplied value
        // expected at (5, 5).
        c.fill_rect({0, 0, 20, 20}, Color{255, 0, 0, 128});
        c.fill_rounded_rect({20, 20, 20, 20}, CornerRadii::all(10), Color::rgb(0x00FF00));
        c.save();
        // The clip covers rows 30 to 39 while the rectangle starts at row 20, so its upper half is
        // lost: (5, 25) stays empty and (5, 35) turns blue.
        c.clip({0, 30, 10, 10});
        c.fill_rect({0, 20, 10, 20}, Color::rgb(0x0000FF));
        c.restore();
    }
    EXPECT_EQ(img.at(5, 5), argb(128, 128, 0, 0));
    EXPECT_EQ(img.at(30, 30), argb(255, 0, 255, 0));
    // The centre of pixel (20, 20) is 9.5 from the arc's centre (30, 30) both ways, about 13.4 in
    // all and so beyond the radius of 10.
    EXPECT_EQ(img.at(20, 20), 0u);  // the rounded corner is outside
    EXPECT_EQ(img.at(5, 25), 0u);   // clipped away
    EXPECT_EQ(img.at(5, 35), argb(255, 0, 0, 255));
}

TEST(Canvas, TextUsesTheInstalledLatinAndChineseFaces) {
    Font font;
    font.size_px = 20;
    const Size latin = measure_text("Settings", font);
    const Size chinese = measure_text("设置", font);
    EXPECT_GT(latin.width, 40);
    EXPECT_GE(latin.height, 20);
    // Two full-width ideographs: about two em.
    EXPECT_NEAR(chinese.width, 40, 8);

    Image img = Image::blank(80, 30);
    Size drawn;
    {
        Canvas c(img);
        drawn = c.draw_text("A long label that cannot fit", {0, 0, 80, 30}, font, Color::rgb(0x000000),
                            TEXT_SINGLE_LINE | TEXT_VCENTER | TEXT_END_ELLIPSIS);
    }
    // The width returned is that of the shortened text, which has to fit the 80-pixel box. The
    // count of inked pixels below keeps the test from passing when nothing is drawn at all.
    EXPECT_LE(drawn.width, 80);
    const auto inked = std::count_if(img.pixels.begin(), img.pixels.end(), [](std::uint32_t p) { return p != 0; });
    EXPECT_GT(inked, 50);
}

// Labels are laid out once and drawn again from that layout: each drawing
// must still follow its own font, box and flags.
TEST(Canvas, TextDrawnAgainLooksTheSameAndFollowsItsFontAndBox) {
    Font font;
    font.size_px = 20;
    // Each call draws the same word on a fresh picture, so two results differ only through the
    // font, the width or the flags. The size is handed out through a pointer because most
    // comparisons need the picture alone.
    const auto draw = [&](const Font& f, double width, std::uint32_t flags, Size* size = nullptr) {
        Image img = Image::blank(120, 30);
        Canvas c(img);
        const Size s = c.draw_text("Settings", {0, 0, width, 30}, f, Color::rgb(0x000000), flags);
        if (size) *size = s;
        return img;
    };
    Size first, again, larger, cut;
    const Image a = draw(font, 120, TEXT_SINGLE_LINE, &first);
    // The second drawing with equal arguments must match the first with a tolerance of 0, and its
    // width must also agree with measuring alone.
    const Image b = draw(font, 120, TEXT_SINGLE_LINE, &again);
    EXPECT_EQ(compare_images(a, b, 0).pixels_over_tolerance, 0u);
    EXPECT_EQ(first.width, again.width);
    EXPECT_EQ(first.width, measure_text("Settings", font).width);
    Font big = font;
    // Same text in the same box at another size: a layout looked up by the text alone would give
    // back the 20-pixel width here.
    big.size_px = 26;
    draw(big, 120, TEXT_SINGLE_LINE, &larger);
    EXPECT_GT(larger.width, first.width);
    draw(font, 40, TEXT_SINGLE_LINE | TEXT_END_ELLIPSIS, &cut);
    EXPECT_LE(cut.width, 40);
    // The first request is repeated after a larger and a shortened drawing of the same word, so
    // neither of those may have replaced or altered the layout it uses.
    EXPECT_EQ(compare_images(draw(font, 120, TEXT_SINGLE_LINE), a, 0).pixels_over_tolerance, 0u);
}

TEST(Canvas, WrappedTextWithAnEllipsisFillsTheBoxLinesThenStops) {
    Font font;
    font.size_px = 12;
    // Twenty repeats of 21 characters make 420, far more than a 200 × 45 box holds at this size,
    // so the text has to be cut off.
    std::string text;
    for (int i = 0; i < 20; ++i) text += "many words that wrap ";
    // The picture is 15 rows taller than the text box. Those spare rows, 45 to 59, are where a
    // line drawn past the box would leave ink.
    Image img = Image::blank(200, 60);
    Size drawn;
    {
        Canvas c(img);
        drawn = c.draw_text(text, {0, 0, 200, 45}, font, Color::rgb(0x000000), TEXT_WORD_BREAK | TEXT_END_ELLIPSIS);
    }
    // Several lines, never past the box.
    EXPECT_GT(drawn.height, 24);
    // Together with the lower bound this pins the result from both sides: above 24 takes more than
    // one 12-pixel line, and 45 is the height of the box.
    EXPECT_LE(drawn.height, 45);
    for (std::int32_t y = 45; y < 60; ++y)
        for (std::int32_t x = 0; x < 200; ++x) ASSERT_EQ(img.at(x, y), 0u) << x << "," << y;
}

TEST(Images, DecodeEachFormat) {
    Image src = solid(6, 4, argb(255, 10, 200, 30));
    // The transparent pixel shows that alpha survives the round trip; a picture opaque throughout
    // could not tell.
    src.pixels[0] = 0;  // one transparent pixel
    auto png = encode_png(src);
    ASSERT_TRUE(png);
    auto back = decode_image(*png);
    ASSERT_TRUE(back);
    EXPECT_EQ(compare_images(src, *back, 0).pixels_over_tolerance, 0u);

    std::vector<std::uint8_t> bgra;
    // The encoder wants bytes in the order blue, green, red, alpha, with colour not premultiplied.
    // The pixels here have alpha 255 or are wholly zero, so both forms are the same and no
    // conversion is needed.
    for (auto p : src.pixels) bgra.insert(bgra.end(), {pixel_b(p), pixel_g(p), pixel_r(p), pixel_a(p)});
    std::uint8_t* webp = nullptr;
    // The stride is 6 pixels × 4 bytes = 24. The encoder allocates the output itself and returns 0
    // on failure, hence the check before the buffer is used.
    const auto webp_size = WebPEncodeLosslessBGRA(bgra.data(), 6, 4, 24, &webp);
    ASSERT_GT(webp_size, 0u);
    auto from_webp = decode_image({webp, webp_size});
    // The buffer belongs to the WebP library's allocator and is read by the decoder, so it is
    // released after decoding. Doing so before the assertion frees it even when decoding failed.
    WebPFree(webp);
    ASSERT_TRUE(from_webp);
    EXPECT_EQ(from_webp->at(3, 2), argb(255, 10, 200, 30));

    constexpr std::string_view svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="8"><rect width="10" height="8" fill="#ff0000"/></svg>)";
    auto from_svg = decode_image(bytes_of(svg));
    ASSERT_TRUE(from_svg);
    EXPECT_EQ(from_svg->width, 10);
    EXPECT_EQ(from_svg->at(5, 4), argb(255, 255, 0, 0));
    // The drawing is 10 × 8 by its own account and is asked for at twice that. Red at (19, 15),
    // the last pixel, shows that it was scaled to fill and not placed at its own size in a corner.
    auto scaled = render_svg(bytes_of(svg), 20, 16);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->at(19, 15), argb(255, 255, 0, 0));

    EXPECT_EQ(decode_image(bytes_of("not an image at all")).error(), Error::ImageDecode);
    // Empty input gives the same error as bytes of no known format.
    EXPECT_EQ(decode_image({}).error(), Error::ImageDecode);
}

// A PNG whose header declares width × height and whose data is cut short.
std::vector<std::uint8_t> png_header(std::uint32_t width, std::uint32_t height) {
    // The eight-byte PNG signature, then the header chunk's length and type. The length is
    // big-endian 13: four bytes each for width and height, and the five added after them.
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // PNG stores its numbers with the highest byte first, so the bytes are shifted out by hand,
    // whatever the machine's own order.
    auto be32 = [&](std::uint32_t v) { out.insert(out.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}); };
    be32(width);
    be32(height);
    // Bit depth 8, colour type 6 (RGBA), then compression, filter and interlace methods, all 0.
    out.insert(out.end(), {8, 6, 0, 0, 0});
    std::uint32_t crc = 0xFFFFFFFFu;  // over the chunk type and data
    // Starts at 12 to skip the signature (8 bytes) and the length (4), which the checksum does not
    // cover. It runs before the checksum is appended, so the end of the vector is the end of the
    // chunk's data: 17 bytes, from 12 to 28.
    for (std::size_t i = 12; i < out.size(); ++i) {
        crc ^= out[i];
        // One round for each bit, lowest first. 0u - (crc & 1) is all ones when the low bit is set
        // and 0 otherwise, so the polynomial is mixed in exactly in the first case, without a
        // branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    // The checksum is complemented at the end, as PNG requires. A wrong one could have the header
    // refused as damaged, and the test would then see a decoding error in place of the size error.
    be32(~crc);
    return out;
}

TEST(Images, DeclaredSizesBeyondTheCapAreRefusedBeforeDecoding) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        DecodeLimits limits;
    };
    const std::string huge_svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="100000" height="100000"><rect width="1" height="1"/></svg>)";
    auto small_png = encode_png(solid(64, 64, argb(255, 1, 2, 3)));
    ASSERT_TRUE(small_png);
    DecodeLimits tight;
    // The small picture has 64 × 64 = 4096 pixels, well over this cap, though it is a valid PNG
    // that would decode under a larger one.
    tight.max_pixels = 1000;
    DecodeLimits few_bytes;
    // A PNG's signature and header chunk alone take 33 bytes, so any PNG is longer than this.
    few_bytes.max_bytes = 16;
    // The picture of 9000 × 10 has just 90,000 pixels, so it tests the limit on a side and not on
    // the area. Where the limits are left as {}, the defaults apply.
    const Case cases[] = {
        {"PNG declaring 100000 × 100000", png_header(100000, 100000), {}},
        {"PNG wider than the width cap", png_header(9000, 10), {}},
        {"SVG declaring 100000 × 100000", {huge_svg.begin(), huge_svg.end()}, {}},
        {"64 × 64 over a 1000-pixel cap", *small_png, tight},
        {"input longer than the byte cap", *small_png, few_bytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decode_image(c.bytes, c.limits);
        // Fatal on purpose: the error may be read only from a result that holds no value.
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), Error::ImageTooLarge);
    }
    // This path takes the output size from its caller and has to refuse as well, with the same
    // error as decoding.
    EXPECT_EQ(render_svg(bytes_of(huge_svg), 9000, 9000).error(), Error::ImageTooLarge);
}

TEST(Images, LanczosKeepsFlatColourAndAveragesDetail) {
    // The sides shrink by different factors, 100 to 37 and 100 to 23, so both directions are
    // filtered. Weights that did not add up to one would shift the flat colour; a tolerance of 1
    // leaves room for rounding.
    auto flat = resample_lanczos(solid(100, 100, argb(255, 40, 80, 160)), 37, 23);
    ASSERT_EQ(flat.width, 37);
    ASSERT_EQ(flat.height, 23);
    EXPECT_LE(compare_images(flat, solid(37, 23, argb(255, 40, 80, 160)), 1).pixels_over_tolerance, 0u);

    Image checker = Image::blank(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) checker.pixels[y * 64 + x] = ((x + y) % 2) ? argb(255, 255, 255, 255) : argb(255, 0, 0, 0);
    // Each output pixel stands for 8 × 8 source pixels, half of them white and half black, with a
    // mean of 127.5. Picking single source pixels would give 0 or 255 instead of a value near 128.
    auto grey = resample_lanczos(checker, 8, 8);
    EXPECT_NEAR(pixel_r(grey.at(4, 4)), 128, 12);
    // A side of zero gives an empty picture.
    EXPECT_TRUE(resample_lanczos(checker, 0, 5).empty());
}

// Far down, a source is averaged in blocks first (the last ones cut here):
// the halves stay where they were, and the edge rows keep their colour.
TEST(Images, LanczosFarDownKeepsWhereThingsAre) {
    // Black fills columns 0 to 124 and white the rest, with a red row at the very bottom. The
    // sizes are chosen so that neither side divides evenly by its target.
    Image halves = Image::blank(250, 170);
    for (int y = 0; y < 170; ++y)
        for (int x = 0; x < 250; ++x)
            halves.pixels[y * 250 + x] = y == 169 ? argb(255, 255, 0, 0) : x < 125 ? argb(255, 0, 0, 0) : argb(255, 255, 255, 255);
    // The height stays at 170, so rows keep their places while 250 / 16 = 15.625 source columns go
    // into each output column. The black and white edge at 125 lands at 125 / 15.625 = 8, between
    // columns 7 and 8.
    auto small = resample_lanczos(halves, 16, 170);
    ASSERT_EQ(small.width, 16);
    ASSERT_EQ(small.height, 170);
    for (int x = 0; x < 16; ++x) {
        // Green tells the halves apart: 0 in black, 255 in white. Columns 7 and 8 touch the edge,
        // where the filter mixes both sides, and are left unchecked.
        const int grey = pixel_g(small.at(x, 80));
        if (x <= 6) {
            EXPECT_LT(grey, 40) << "column " << x;
        }
        if (x >= 9) {
            EXPECT_GT(grey, 215) << "column " << x;
        }
        EXPECT_GT(pixel_r(small.at(x, 169)), 200) << "the red last row, column " << x;
    }
    // Now both sides shrink, each output row taking 42.5 source rows. Row 1 covers about 42 to 85,
    // far from the red row at 169, and columns 0 and 3 are clear of the edge in the middle.
    auto tiny = resample_lanczos(halves, 4, 4);
    ASSERT_EQ(tiny.width, 4);
    ASSERT_EQ(tiny.height, 4);
    EXPECT_LT(pixel_g(tiny.at(0, 1)), 40);
    EXPECT_GT(pixel_g(tiny.at(3, 1)), 215);
}

// The box of the pixels that differ, whatever their pattern: a box found
// from its first and last rows must still widen at the rows between.
TEST(Images, TheChangedPartBoundsEveryPixelThatDiffers) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> changed;  // (x, y) of a 20 x 12 picture
        Rect expected;
    };
    // Right and bottom are exclusive: a single change at (7, 5) gives {7, 5, 8, 6}. In the
    // middle-row case, rows 2 and 9 set the top and bottom, but columns 2 and 17 come from row 6,
    // giving {2, 2, 18, 10}. No change gives an empty rectangle.
    const Case cases[] = {
        {"none", {}, Rect{}},
        {"one pixel", {{7, 5}}, Rect{7, 5, 8, 6}},
        {"the corners", {{0, 0}, {19, 11}}, Rect{0, 0, 20, 12}},
        {"widest in a middle row", {{9, 2}, {2, 6}, {17, 6}, {10, 9}}, Rect{2, 2, 18, 10}},
        {"left in one middle row, right in another", {{9, 1}, {1, 4}, {18, 7}, {9, 10}}, Rect{1, 1, 19, 11}},
        {"one column", {{19, 3}, {19, 4}, {19, 5}}, Rect{19, 3, 20, 6}},
        {"the last row", {{4, 11}, {15, 11}}, Rect{4, 11, 16, 12}},
    };
    const Image before = solid(20, 12, argb(255, 10, 20, 30));
    for (const auto& c : cases) {
        Image after = before;
        // The index is row × 20 + column, 20 being the picture's width. The replacement colour
        // differs from the base in all three colour channels.
        for (const auto& [x, y] : c.changed) after.pixels[std::size_t(y) * 20 + std::size_t(x)] = argb(255, 200, 0, 0);
        EXPECT_EQ(changed_part(&before, after), c.expected) << c.name;
    }
    Image whole = solid(20, 12, argb(255, 0, 0, 0));
    EXPECT_EQ(changed_part(&before, whole), (Rect{0, 0, 20, 12})) << "all of it";
    // A null previous picture counts as differing everywhere, so the answer is the full picture
    // and not an empty rectangle.
    EXPECT_EQ(changed_part(nullptr, whole), (Rect{0, 0, 20, 12})) << "no picture before";
}

// One picture; it counts how often it was asked for it (a live source
// acknowledges one live frame each time).
class FlatContent final : public ContentSource {
public:
    // The picture is moved into shared, constant storage once, so frame() hands out the same
    // object at each call and its pixels cannot change between two compositions.
    explicit FlatContent(Image img) : image_(std::make_shared<const Image>(std::move(img))) {}
    std::shared_ptr<const Image> frame() override {
        ++asked;
        return image_;
    }
    int asked = 0;

private:
    std::shared_ptr<const Image> image_;
};

using Composition = WinsysTest;

TEST_F(Composition, WindowChildLayeredPopupAndContentMakeOneFrame) {
    auto painter = [](Color c) {
        // The colour is captured by value because the handler is called for as long as the window
        // lives, long after the painter call that made it has returned. Messages other than
        // WM_PAINT are left unclaimed.
        return [c](Hwnd h, std::uint32_t msg, WParam, LParam) -> std::optional<LResult> {
            if (msg != WM_PAINT) return std::nullopt;
            auto p = begin_paint(h);
            p->canvas().clear(c);
            return 0;
        };
    };
    int changes = 0;
    set_change_listener([&](Hwnd) { ++changes; });
    const Hwnd top = make_window(Rect::from_xywh(100, 100, 200, 100), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0,
                                 painter(Color::rgb(0x0000FF)));
    make_window(Rect::from_xywh(10, 10, 40, 40), WS_CHILD | WS_VISIBLE, top, 0, painter(Color::rgb(0xFF0000)));
    const Hwnd popup = make_window(Rect::from_xywh(0, 0, 1, 1), WS_POPUP | WS_VISIBLE, top, WS_EX_LAYERED | WS_EX_NOACTIVATE);
    // The update gives the popup its real size and place in screen coordinates, replacing the 1 ×
    // 1 it was made with. With the window at (100, 100), it covers columns 150 to 199 and rows 50
    // to 99 of the frame. Over blue at alpha 128 the result is green 128 and blue 255 × 127 / 255
    // = 127.
    ASSERT_TRUE(update_layered_window(popup, solid(50, 50, argb(128, 0, 128, 0)), Point{250, 150}));
    // The layer covers columns 60 to 99 and so misses the child, which ends at column 49, and the
    // popup, which starts at 150. Each can be sampled without the others mixing in.
    ASSERT_TRUE(set_content_layer(top, 7, ContentLayer{Rect::from_xywh(60, 10, 40, 40), CornerRadii::all(10), true,
                                                       std::make_shared<FlatContent>(solid(40, 40, argb(255, 255, 255, 0)))}));
    pump_pending();
    EXPECT_GT(changes, 0);

    auto frame = compose_window(top);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->width, 200);
    EXPECT_EQ(frame->at(5, 5), argb(255, 0, 0, 255));     // the window
    EXPECT_EQ(frame->at(20, 20), argb(255, 255, 0, 0));   // its child
    EXPECT_EQ(frame->at(80, 30), argb(255, 255, 255, 0)); // the content layer
    EXPECT_EQ(frame->at(60, 10), argb(255, 0, 0, 255));   // ... with its corner rounded off
    // Half-transparent green over blue inside the frame; only the popup outside the window.
    EXPECT_EQ(frame->at(175, 75), argb(255, 0, 128, 127));
    // The screenshot has to carry the same pixels as the composition, with nothing lost on the way
    // through PNG.
    EXPECT_EQ(compare_images(*frame, *decode_image(*screenshot_png(top)), 0).pixels_over_tolerance, 0u);

    // With an alpha of 0 the popup is still shown but adds nothing, so the window's own blue comes
    // back at the place sampled before.
    ASSERT_TRUE(set_layered_alpha(popup, 0));
    EXPECT_EQ(compose_window(top)->at(175, 75), argb(255, 0, 0, 255));
    show_window(popup, SW_HIDE);
    // The region keeps the left 100 columns. At (150, 50) the frame then holds 0, fully
    // transparent, and not a black or blue pixel.
    ASSERT_TRUE(set_window_region(top, Region{{0, 0, 100, 100}}));
    EXPECT_EQ(compose_window(top)->at(150, 50), 0u);  // outside the region
    EXPECT_EQ(compose_window(Hwnd{12345}).error(), Error::InvalidWindow);
}

TEST_F(Composition, AContentLayerWhollyUnderAnOpaqueFrameIsNotAskedForItsFrame) {
    const std::uint32_t yellow = argb(255, 255, 255, 0), green = argb(255, 0, 160, 0);
    const Hwnd top = make_window(Rect::from_xywh(0, 0, 200, 100), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0);
    // Two web-view surfaces stacked in the window, the later one above.
    const Hwnd lower = make_window(Rect::from_xywh(10, 10, 100, 60), WS_CHILD | WS_VISIBLE, top, 0);
    const Hwnd upper = make_window(Rect::from_xywh(0, 0, 1, 1), WS_CHILD | WS_VISIBLE, top, 0);
    // The test keeps its own pointer to this source, so it can read the count of requests after
    // the compositor has used it.
    auto beneath = std::make_shared<FlatContent>(solid(100, 60, yellow));
    ASSERT_TRUE(set_content_layer(lower, 1, ContentLayer{Rect::from_xywh(0, 0, 100, 60), {}, true, beneath}));
    Image see_through = solid(100, 60, green);
    // A single half-transparent pixel, in the corner, premultiplied as 160 × 128 / 255 = 80. One
    // such pixel is enough for the layer beneath to be needed.
    see_through.pixels[0] = argb(128, 0, 80, 0);
    struct Case {
        const char* what;
        Rect upper_rect;
        Image upper_frame;
        CornerRadii radii;
        bool beneath_asked;
    };
    // The lower page covers columns 10 to 109 and rows 10 to 69. A frame 99 wide leaves column 109
    // open and one 59 high leaves row 69 open, so both need the page beneath although they miss it
    // by a single line.
    const Case cases[] = {
        {"covered by an opaque frame of its size", Rect::from_xywh(10, 10, 100, 60), solid(100, 60, green), {}, false},
        {"covered by a larger one", Rect::from_xywh(0, 0, 200, 100), solid(200, 100, green), {}, false},
        {"a pixel above it is see-through", Rect::from_xywh(10, 10, 100, 60), see_through, {}, true},
        {"the one above has round corners", Rect::from_xywh(10, 10, 100, 60), solid(100, 60, green), CornerRadii::all(8), true},
        {"the one above leaves a column", Rect::from_xywh(10, 10, 99, 60), solid(99, 60, green), {}, true},
        {"the frame above is short of its layer", Rect::from_xywh(10, 10, 100, 60), solid(100, 59, green), {}, true},
    };
    for (const auto& c : cases) {
        // The same upper window is moved and given a new layer under the same number for each
        // case, so the stacking order never changes between them.
        ASSERT_TRUE(move_window(upper, c.upper_rect.left, c.upper_rect.top, c.upper_rect.width(), c.upper_rect.height()));
        ASSERT_TRUE(set_content_layer(upper, 1, ContentLayer{Rect::from_xywh(0, 0, c.upper_rect.width(), c.upper_rect.height()),
                                                             c.radii, true, std::make_shared<FlatContent>(c.upper_frame)}));
        // The count goes on rising through the cases, so what matters is whether this one
        // composition raised it.
        const int before = beneath->asked;
        auto frame = compose_window(top);
        ASSERT_TRUE(frame);
        EXPECT_EQ(beneath->asked > before, c.beneath_asked) << c.what;
        // The middle is covered in all six cases. The next check takes column 109, the last of the
        // lower page: yellow appears there just in the case whose upper window ends at 109.
        EXPECT_EQ(frame->at(50, 30), green) << c.what;
        EXPECT_EQ(frame->at(109, 30), c.upper_rect.right < 110 ? yellow : green) << c.what;
    }
    // Hidden, the one above covers nothing.
    show_window(upper, SW_HIDE);
    // The last case left an upper layer in place, so this composition differs from it by the
    // window being hidden.
    const int before = beneath->asked;
    auto frame = compose_window(top);
    ASSERT_TRUE(frame);
    EXPECT_GT(beneath->asked, before);
    EXPECT_EQ(frame->at(50, 30), yellow);
}

// A frame its maker calls opaque is drawn as a copy, and the window's own
// pixels are not drawn beneath it: the composition is the same, pixel for
// pixel, as that of the same frame looked at and blended.
TEST_F(Composition, AFrameCalledOpaqueComposesAsTheSameFrameLookedAt) {
    auto painter = [](Hwnd h, std::uint32_t msg, WParam, LParam) -> std::optional<LResult> {
        if (msg != WM_PAINT) return std::nullopt;
        auto p = begin_paint(h);
        p->canvas().clear(Color::rgb(0x0000FF));
        return 0;
    };
    const Hwnd top = make_window(Rect::from_xywh(0, 0, 200, 100), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, painter);
    Image page = solid(40, 40, argb(255, 255, 255, 0));
    // Every seventh pixel is dark. As 7 does not divide the row length of 40, the dots fall in
    // other columns from row to row, and a copy shifted by a pixel in either direction would not
    // match.
    for (std::size_t i = 0; i < page.pixels.size(); i += 7) page.pixels[i] = argb(255, 10, 20, 30);
    // Ten rows short of its layer: even if the frame is called opaque, the window must still be
    // drawn in the strip below it.
    const Image short_page = solid(40, 30, argb(255, 255, 255, 0));
    struct Case {
        const char* what;
        Image frame;
        CornerRadii radii;
    };
    const Case cases[] = {
        {"of its layer's size", page, {}},
        {"short of its layer", short_page, {}},
        {"in a layer with round corners", page, CornerRadii::all(10)},
    };
    for (const auto& c : cases) {
        // Indexed by the opaque flag: [0] is the frame examined and blended, [1] the one taken at
        // its word.
        std::optional<Image> composed[2];
        for (const bool opaque : {false, true}) {
            Image frame = c.frame;
            // The flag is the sole difference between the two frames; their pixels are copies of
            // the same case.
            frame.opaque = opaque;
            ASSERT_TRUE(set_content_layer(top, 7, ContentLayer{Rect::from_xywh(60, 10, 40, 40), c.radii, true,
                                                               std::make_shared<FlatContent>(std::move(frame))}));
            pump_pending();
            auto out = compose_window(top);
            ASSERT_TRUE(out) << c.what;
            composed[opaque] = std::move(*out);
        }
        // With round corners the layer's edge pixels blend with the window, so leaving out the
        // window's pixels beneath the whole layer would show up here as a difference.
        EXPECT_EQ(compare_images(*composed[0], *composed[1], 0).pixels_over_tolerance, 0u) << c.what;
        EXPECT_EQ(composed[1]->at(5, 5), argb(255, 0, 0, 255)) << c.what;  // the window beside the page
    }
}

// A screenshot shows each content layer as the display last showed it: a
// source's newer frame, or the frame a source the display never drew holds,
// has not reached the screen. Where the display showed nothing yet, the
// source's latest frame.
TEST_F(Composition, AScreenshotShowsTheContentFramesTheDisplayShows) {
    const std::uint32_t red = argb(255, 255, 0, 0), green = argb(255, 0, 160, 0), blue = argb(255, 0, 0, 255);
    class Page final : public ContentSource {
    public:
        std::shared_ptr<const Image> frame() override {
            ++asked;
            return image;
        }
        std::shared_ptr<const Image> image;
        int asked = 0;
    };
    const Hwnd top = make_window(Rect::from_xywh(0, 0, 100, 50), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0);
    auto page = std::make_shared<Page>();
    page->image = std::make_shared<const Image>(solid(100, 50, red));
    ASSERT_TRUE(set_content_layer(top, 1, ContentLayer{Rect::from_xywh(0, 0, 100, 50), {}, true, page}));
    // Takes the screenshot through PNG and back, then reads the middle pixel. Any failure gives 0,
    // which is none of the three colours used, so it turns up as a mismatch and not as a crash.
    const auto shot = [&] {
        auto png = screenshot_png(top);
        if (!png) return 0u;
        auto image = decode_image(*png);
        return image ? image->at(50, 25) : 0u;
    };
    EXPECT_EQ(shot(), red) << "nothing displayed yet: the latest frame";

    // Composing with to_display is what marks red as the frame on the screen. The source is given
    // green only after that, so the two now disagree.
    ASSERT_TRUE(compose_window(top, {.owned_windows = false, .to_display = true}));
    page->image = std::make_shared<const Image>(solid(100, 50, green));
    // Noted after the composition for the display, so an increase could come from the screenshot
    // alone.
    const int asked = page->asked;
    EXPECT_EQ(shot(), red) << "the frame on the display, not the newer one";
    EXPECT_EQ(page->asked, asked) << "a screenshot takes no frame the display did not";
    EXPECT_EQ(compose_window(top)->at(50, 25), green) << "other compositions take the latest";
    // The composition just above took the green frame, but not for the display. It takes this one
    // for the next screenshot to turn green.
    ASSERT_TRUE(compose_window(top, {.owned_windows = false, .to_display = true}));
    EXPECT_EQ(shot(), green);

    // A layer put in the other's place shows its own frame until the display shows it.
    auto next = std::make_shared<Page>();
    next->image = std::make_shared<const Image>(solid(100, 50, blue));
    // The new layer has another number and another source but the same place. The green last
    // displayed there must not stand in for it, so the screenshot falls back to the new source's
    // own frame.
    ASSERT_TRUE(remove_content_layer(top, 1));
    ASSERT_TRUE(set_content_layer(top, 2, ContentLayer{Rect::from_xywh(0, 0, 100, 50), {}, true, next}));
    EXPECT_EQ(shot(), blue);
}

// A window changes what it shows while a frame of it is being composed: its
// page's source is asked for its frame, then the window repaints for the next
// page. The frame shows the window's pixels from before its content was taken,
// never the next page's chrome over the last page's pixels.
TEST_F(Composition, AFrameNeverShowsTheWindowsPixelsFromAfterItsContentWasTaken) {
    const std::uint32_t old_chrome = argb(255, 0, 0, 255), new_chrome = argb(255, 0, 160, 0);
    const std::uint32_t old_page = argb(255, 255, 255, 0);
    // Shared by the window's handler, which paints with it, and the page's source, which changes
    // it. A new value shows nothing until the window paints again.
    auto chrome = std::make_shared<std::uint32_t>(old_chrome);
    const Hwnd top = make_window(Rect::from_xywh(0, 0, 200, 100), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0,
                                 [chrome](Hwnd h, std::uint32_t msg, WParam, LParam) -> std::optional<LResult> {
                                     if (msg != WM_PAINT) return std::nullopt;
                                     // Color::rgb takes a plain 0xRRGGBB value, so the alpha byte
                                     // of the packed pixel is masked off.
                                     begin_paint(h)->canvas().clear(Color::rgb(*chrome & 0xFFFFFF));
                                     return 0;
                                 });
    class LastPage final : public ContentSource {
    public:
        LastPage(Hwnd window, std::shared_ptr<std::uint32_t> chrome, std::uint32_t next, Image page)
            : window_(window), chrome_(std::move(chrome)), next_(next), page_(std::make_shared<const Image>(std::move(page))) {}
        // Called from inside the composition. The repaint is forced here by update_window and not
        // left to the queue, so the window's pixels have already changed when the compositor gets
        // the page.
        std::shared_ptr<const Image> frame() override {
            // Taken: the window goes on to the next page and paints its chrome.
            *chrome_ = next_;
            (void)invalidate_rect(window_, std::nullopt, false);
            (void)update_window(window_);
            return page_;
        }

    private:
        Hwnd window_;
        std::shared_ptr<std::uint32_t> chrome_;
        std::uint32_t next_;
        std::shared_ptr<const Image> page_;
    };
    // Paints the window in the old colour before the source is attached; without this there would
    // be no earlier pixels for the frame to keep.
    pump_pending();
    ASSERT_TRUE(set_content_layer(top, 1, ContentLayer{Rect::from_xywh(0, 40, 200, 60), {}, true,
                                                       std::make_shared<LastPage>(top, chrome, new_chrome,
                                                                                  solid(200, 60, old_page))}));
    // The page starts at row 40, so (100, 20) shows the window's own pixels and (100, 70) the
    // page's. Reading the window after asking the source would give green at the first.
    auto frame = compose_window(top);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->at(100, 70), old_page);
    EXPECT_EQ(frame->at(100, 20), old_chrome) << "the last page under the next page's chrome";
    // The next frame shows the window as it is now.
    ASSERT_TRUE(set_content_layer(top, 1, ContentLayer{Rect::from_xywh(0, 40, 200, 60), {}, false, nullptr}));
    // The layer now has no source, so nothing repaints during this composition. The green it shows
    // was painted while the previous frame was being made.
    frame = compose_window(top);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->at(100, 20), new_chrome);
}

TEST_F(Composition, AContentFrameOfAnotherSizeIsDrawnPixelForPixelNeverStretched) {
    const std::uint32_t blue = argb(255, 0, 0, 255), yellow = argb(255, 255, 255, 0);
    const Hwnd top = make_window(Rect::from_xywh(0, 0, 200, 100), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0,
                                 [blue](Hwnd h, std::uint32_t msg, WParam, LParam) -> std::optional<LResult> {
                                     if (msg != WM_PAINT) return std::nullopt;
                                     begin_paint(h)->canvas().clear(Color::rgb(blue & 0xFFFFFF));
                                     return 0;
                                 });
    // A frame taken before the layer grew, with one red column at its right edge.
    Image old = solid(40, 30, yellow);
    // Colours column 39, the last of the frame. In a layer twice as wide, stretching would make it
    // two pixels wide and move it.
    for (int y = 0; y < 30; ++y) old.pixels[std::size_t(y) * 40 + 39] = argb(255, 255, 0, 0);
    ASSERT_TRUE(set_content_layer(top, 1, ContentLayer{Rect::from_xywh(10, 10, 80, 60), {}, true,
                                                       std::make_shared<FlatContent>(std::move(old))}));
    pump_pending();
    // With the layer at (10, 10), the frame's 40 columns end at x = 49 and its 30 rows at y = 39.
    // The pixels sampled just past them, (50, 10) and (10, 40), must be the window's blue.
    auto frame = compose_window(top);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->at(10 + 38, 10 + 29), yellow);
    EXPECT_EQ(frame->at(10 + 39, 10), argb(255, 255, 0, 0)) << "the column stays one pixel wide";
    EXPECT_EQ(frame->at(10 + 40, 10), blue) << "the rest of the layer shows what lies beneath";
    EXPECT_EQ(frame->at(10, 10 + 30), blue);
    // A larger one is cut at the layer's edge.
    ASSERT_TRUE(set_content_layer(top, 1, ContentLayer{Rect::from_xywh(10, 10, 20, 20), {}, true,
                                                       std::make_shared<FlatContent>(solid(40, 30, yellow))}));
    // The layer spans 10 to 29 in both directions, smaller than the frame both ways. (29, 29) is
    // its last pixel, and one step right or down must already be the window.
    frame = compose_window(top);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->at(29, 29), yellow);
    EXPECT_EQ(frame->at(30, 29), blue);
    EXPECT_EQ(frame->at(29, 30), blue);
}

// A source whose frame the test swaps.
class SwappedContent final : public ContentSource {
public:
    // The test replaces the pointer and never edits a picture already handed out, so a frame kept
    // from an earlier composition stays as it was drawn and can be compared with the new one.
    std::shared_ptr<const Image> frame() override { return image; }
    std::shared_ptr<const Image> image;
};

TEST_F(Composition, ARecompositionRedrawsOnlyWhatChangedAndDrawsWhatAWholeOneWould) {
    // Half see-through pages over a window that paints only its left half:
    // what a page's rectangle showed before must not show through its next frame.
    const std::uint32_t yellow = argb(128, 128, 128, 0), green = argb(128, 0, 80, 0);
    std::optional<Rect> stripe;  // painted red over the window when set
    const Hwnd top = make_window(Rect::from_xywh(0, 0, 200, 100), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0,
                                 [&](Hwnd h, std::uint32_t msg, WParam, LParam) -> std::optional<LResult> {
                                     if (msg != WM_PAINT) return std::nullopt;
                                     auto p = begin_paint(h);
                                     // Columns 100 to 199 are never painted. The layer spans 60 to
                                     // 139 and so lies over both painted and empty window.
                                     p->canvas().fill_rect(RectF{0, 0, 100, 100}, Color::rgb(0x0000FF));
                                     if (stripe) p->canvas().fill_rect(RectF::from(*stripe), Color::rgb(0xFF0000));
                                     return 0;
                                 });
    auto page = std::make_shared<SwappedContent>();
    page->image = std::make_shared<const Image>(solid(80, 60, yellow));
    // Rounded corners: their edge pixels blend with what lies beneath.
    ContentLayer layer{Rect::from_xywh(60, 20, 80, 60), CornerRadii::all(9), true, page};
    ASSERT_TRUE(set_content_layer(top, 1, layer));
    pump_pending();

    // Carries the last frame from one call to the next. Each rectangle expected below depends on
    // what the previous call left here, so the steps cannot be reordered.
    RetainedComposition last;
    const auto recompose = [&] { return recompose_window(top, {}, last); };
    // The check on every partial redraw: a composition from scratch must give the same pixels, or
    // something stale was kept or something needed was left out.
    const auto matches_a_whole_one = [&] {
        auto whole = compose_window(top);
        return whole && compare_images(last.frame, *whole, 0).pixels_over_tolerance == 0;
    };
    EXPECT_EQ(recompose(), Rect(0, 0, 200, 100)) << "the first composition draws all of it";
    EXPECT_TRUE(matches_a_whole_one());
    EXPECT_EQ(recompose(), Rect{}) << "nothing changed";

    // All pixels of the page change colour, so the difference is the full layer and nothing
    // outside it.
    page->image = std::make_shared<const Image>(solid(80, 60, green));
    EXPECT_EQ(recompose(), Rect::from_xywh(60, 20, 80, 60)) << "a new page frame is its layer's rectangle";
    EXPECT_TRUE(matches_a_whole_one());
    // Column 100 has no window paint beneath, so the half-transparent green must come through
    // unmixed. Drawing over the old yellow without clearing it first would leave a blend.
    EXPECT_EQ(last.frame.at(100, 50), green);
    Image caret = solid(80, 60, green);
    // A bar one column wide and ten rows high, from (5, 30) in the page. The layer's offset of
    // (60, 20) puts it at (65, 50) in the window.
    for (int y = 30; y < 40; ++y) caret.pixels[std::size_t(y) * 80 + 5] = yellow;
    page->image = std::make_shared<const Image>(std::move(caret));
    EXPECT_EQ(recompose(), Rect::from_xywh(60 + 5, 20 + 30, 1, 10)) << "a frame counts where it differs from the last";
    EXPECT_TRUE(matches_a_whole_one());

    // A frame that tells where it differs from the one drawn last is drawn
    // there, uncompared; told against another frame, it is compared.
    const auto caret_at = [&](int x, std::uint64_t serial, std::optional<Image::Follows> follows) {
        // Draws the bar at column x on an otherwise unchanged page, then attaches the number of
        // this frame and, if given, the number of the one it was derived from with the area it
        // claims to have changed.
        Image next = solid(80, 60, green);
        for (int y = 30; y < 40; ++y) next.pixels[std::size_t(y) * 80 + std::size_t(x)] = yellow;
        next.serial = serial;
        next.follows = follows;
        page->image = std::make_shared<const Image>(std::move(next));
    };
    caret_at(5, 101, std::nullopt);
    EXPECT_EQ(recompose(), Rect{}) << "the same pixels, numbered";
    // The area claimed, 20 × 14, is larger than the real difference of columns 5 and 6 over ten
    // rows. Getting the larger one back shows that the claim was used and no comparison made.
    caret_at(6, 102, Image::Follows{101, Rect::from_xywh(0, 28, 20, 14)});
    EXPECT_EQ(recompose(), Rect::from_xywh(60, 20 + 28, 20, 14)) << "drawn where the frame says it changed";
    EXPECT_TRUE(matches_a_whole_one());
    // The last frame drawn was number 102, not 77, so the claim cannot be relied on. Comparing
    // finds the bar gone from column 6 and new at column 7: two columns wide, ten rows high.
    caret_at(7, 103, Image::Follows{77, Rect::from_xywh(0, 28, 20, 14)});
    EXPECT_EQ(recompose(), Rect::from_xywh(60 + 6, 20 + 30, 2, 10)) << "told against a frame not drawn last";
    EXPECT_TRUE(matches_a_whole_one());

    // An invalidated window is painted again in full, but equal pixels must count as no change, or
    // each idle repaint would redraw the screen.
    invalidate_rect(top, std::nullopt, false);
    pump_pending();
    EXPECT_EQ(recompose(), Rect{}) << "the same pixels painted again";
    // The stripe lies at rows 90 to 93, below the page, which ends at row 79, so the rectangle
    // expected is the stripe itself.
    stripe = Rect::from_xywh(0, 90, 200, 4);
    invalidate_rect(top, std::nullopt, false);
    pump_pending();
    EXPECT_EQ(recompose(), *stripe) << "a repaint counts where its pixels differ";
    EXPECT_TRUE(matches_a_whole_one());

    // The layer moves while its frame stays the same, so a comparison of page frames would find
    // nothing. The place it left has to be drawn again as well.
    layer.bounds = Rect::from_xywh(10, 10, 80, 60);
    ASSERT_TRUE(set_content_layer(top, 1, layer));
    EXPECT_EQ(recompose(), Rect(0, 0, 200, 100)) << "a layer that moved redraws all of it";
    EXPECT_TRUE(matches_a_whole_one());
    // Column 95 was inside the page before the move and is outside it now, since the page ends at
    // column 89. Pure blue shows that no page pixel was left behind.
    EXPECT_EQ(last.frame.at(95, 50), argb(255, 0, 0, 255));

    // A new window size needs a frame of that size, so the kept one is replaced and the whole 120
    // × 80 counts as changed.
    ASSERT_TRUE(move_window(top, 0, 0, 120, 80));
    pump_pending();
    EXPECT_EQ(recompose(), Rect(0, 0, 120, 80));
    EXPECT_EQ(last.frame.width, 120);
    EXPECT_TRUE(matches_a_whole_one());
    EXPECT_EQ(recompose_window(Hwnd{12345}, {}, last).error(), Error::InvalidWindow);
}

// A changed part that a page's opaque frame alone shows is copied from it;
// one that anything else reaches into (a window or an overlay over the page,
// a rounded corner, the frame falling short of its layer) is drawn. Either
// way, the recomposed frame is the whole composition's, pixel for pixel.
TEST_F(Composition, APartOnlyAnOpaquePageShowsIsRecomposedAsAWholeCompositionShowsIt) {
    const Hwnd top = make_window(Rect::from_xywh(0, 0, 200, 100), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0,
                                 [](Hwnd h, std::uint32_t msg, WParam, LParam) -> std::optional<LResult> {
                                     if (msg != WM_PAINT) return std::nullopt;
                                     auto p = begin_paint(h);
                                     p->canvas().clear(Color::rgb(0x0000FF));
                                     return 0;
                                 });
    // A window over the page's right end, as the host's capsule lies over it.
    make_window(Rect::from_xywh(150, 15, 20, 20), WS_CHILD | WS_VISIBLE, top, 0,
                [](Hwnd h, std::uint32_t msg, WParam, LParam) -> std::optional<LResult> {
                    if (msg != WM_PAINT) return std::nullopt;
                    auto p = begin_paint(h);
                    p->canvas().clear(Color::rgb(0xFF0000));
                    return 0;
                });
    // Each pixel its own colour, and no alpha: an opaque frame is shown as
    // opaque. The next frame differs only where it says it does.
    const auto colour = [](int x, int y, std::uint32_t salt) {
        // The column goes into red, the row into green and the salt into blue, so a copy from the
        // wrong place and one of the wrong frame both show. The mask clears the alpha byte.
        return (std::uint32_t(x) << 16 | std::uint32_t(y) << 8 | salt) & 0x00FFFFFFu;
    };
    const auto page_frame = [&](Size size, std::optional<Rect> changed) {
        // Builds the first frame when no change is given, with salt 0x11 throughout, and the next
        // one otherwise, with 0x22 inside the changed area. The two agree everywhere else, so the
        // claim made in follows is true.
        Image frame = Image::blank(size.width, size.height);
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
                frame.pixels[std::size_t(y) * std::size_t(size.width) + std::size_t(x)] =
                    colour(x, y, changed && changed->contains(Point{x, y}) ? 0x22 : 0x11);
        // The pixels have alpha 0, so they can appear on screen just because of this flag. That is
        // why the final check adds 0xFF000000 to the colour.
        frame.opaque = true;
        frame.serial = changed ? 2 : 1;
        if (changed) frame.follows = Image::Follows{1, *changed};
        return std::make_shared<const Image>(std::move(frame));
    };
    auto page = std::make_shared<SwappedContent>();
    const auto overlay = std::make_shared<const Image>(solid(10, 10, argb(128, 255, 255, 0)));
    struct Case {
        const char* what;
        Rect bounds;  // the page's, in the window
        CornerRadii radii;
        Size frame;
        Rect changed;  // in the page
        bool framed = false;  // the window's corners rounded and its edge drawn
    };
    const Rect bounds = Rect::from_xywh(20, 10, 160, 80);
    // Changes are in page coordinates. The third case, columns 120 to 159 and rows 0 to 29, lands
    // at (140, 10) to (180, 40) in the window and takes in the whole red child at (150, 15). In
    // the short case, rows 60 to 79 change but the frame has just 70.
    const Case cases[] = {
        {"clear of all else", bounds, {}, {160, 80}, Rect::from_xywh(10, 30, 100, 40)},
        {"all of the page", bounds, {}, {160, 80}, Rect::from_xywh(0, 0, 160, 80)},
        {"under the window over the page", bounds, {}, {160, 80}, Rect::from_xywh(120, 0, 40, 30)},
        {"under the page's overlay", bounds, {}, {160, 80}, Rect::from_xywh(0, 0, 20, 20)},
        {"at a rounded corner", bounds, CornerRadii::all(8), {160, 80}, Rect::from_xywh(0, 60, 30, 20)},
        {"past the end of a short frame", bounds, {}, {160, 70}, Rect::from_xywh(10, 60, 60, 20)},
        {"to the window's rounded, drawn edge", Rect::from_xywh(20, 10, 180, 90), {}, {180, 90},
         Rect::from_xywh(30, 20, 150, 70), true},
    };
    for (const auto& c : cases) {
        // Set for every case, also to switch it off, because they share one window and the framed
        // case would otherwise affect any added after it.
        ASSERT_TRUE(set_window_frame_attributes(
            top, {.corners = c.framed ? CornerPreference::Round : CornerPreference::Default,
                  .border = c.framed ? FrameColor::of(Color::rgb(0x00FF00)) : FrameColor::none()}));
        ContentLayer layer{c.bounds, c.radii, true, page};
        layer.overlays = {{Point{5, 5}, overlay}};
        page->image = page_frame(c.frame, std::nullopt);
        ASSERT_TRUE(set_content_layer(top, 1, layer));
        pump_pending();
        // A fresh one for each case: the first call draws frame 1 in full, so the second has
        // exactly the step from frame 1 to frame 2 to deal with.
        RetainedComposition last;
        ASSERT_TRUE(recompose_window(top, {}, last)) << c.what;
        page->image = page_frame(c.frame, c.changed);
        const auto part = recompose_window(top, {}, last);
        ASSERT_TRUE(part) << c.what;
        // The claimed area is moved from page to window coordinates and cut to the page. It is the
        // same whether the part was copied or drawn, so the pixel comparison that follows is what
        // tests the two ways.
        EXPECT_EQ(*part, c.changed.offset(c.bounds.left, c.bounds.top).intersect(c.bounds)) << c.what;
        auto whole = compose_window(top);
        ASSERT_TRUE(whole) << c.what;
        EXPECT_EQ(compare_images(last.frame, *whole, 0).pixels_over_tolerance, 0u) << c.what;
        // Four pixels in from the changed corner is clear of the obstacles in all seven cases. The
        // overlay starts at 5, the child at (150, 15) when the sample is (144, 14), the rounding
        // begins at row 72 when it is 64, and the short frame ends at row 70.
        const Point inside{c.changed.left + 4, c.changed.top + 4};
        EXPECT_EQ(last.frame.at(c.bounds.left + inside.x, c.bounds.top + inside.y), colour(inside.x, inside.y, 0x22) | 0xFF000000u)
            << c.what;
    }
}

TEST_F(Composition, PartsOfAWindowAreComposedIntoAPictureOfAnAreaOfItAsAWholeCompositionShowsThem) {
    // A different colour at each place, so that a picture drawn off by a pixel shows it.
    const Hwnd top = make_window(Rect::from_xywh(0, 0, 200, 100), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0,
                                 [](Hwnd h, std::uint32_t msg, WParam, LParam) -> std::optional<LResult> {
                                     if (msg != WM_PAINT) return std::nullopt;
                                     auto p = begin_paint(h);
                                     for (int x = 0; x < 200; x += 10)
                                         for (int y = 0; y < 100; y += 10)
                                             p->canvas().fill_rect(RectF{double(x), double(y), 10, 10},
                                                                   Color::rgb(std::uint32_t(x << 16 | y << 8 | 0x40)));
                                     return 0;
                                 });
    // The layer covers columns 95 to 114 and rows 35 to 54, so both parts composed below cut
    // through it, including its rounded, half-transparent edges.
    ASSERT_TRUE(set_content_layer(top, 1, ContentLayer{Rect::from_xywh(95, 35, 20, 20), CornerRadii::all(6), true,
                                                       std::make_shared<FlatContent>(solid(20, 20, argb(128, 0, 128, 0)))}));
    pump_pending();
    const auto whole = compose_window(top);
    ASSERT_TRUE(whole);

    // The area's origin is off the 10-pixel grid of colours, so taking the wrong origin shifts the
    // grid visibly.
    const Rect area = Rect::from_xywh(83, 27, 41, 33);
    const std::uint32_t untouched = argb(255, 1, 2, 3);
    Image picture = solid(7, 7, 0);  // of another size: made anew at the area's
    // With no parts there is nothing to draw, yet the picture is still brought to the area's size,
    // 41 × 33.
    ASSERT_TRUE(compose_window_parts(top, {}, area, {}, picture));
    ASSERT_EQ(picture.width, area.width());
    ASSERT_EQ(picture.height, area.height());
    // Marks all pixels with a colour the window does not paint: its blue is 0x40, this one's is 3.
    // The size already fits, so the next call must keep the marks wherever no part reaches.
    std::ranges::fill(picture.pixels, untouched);
    // One part reaching out of the area, one past the window's edge.
    const std::vector<Rect> parts{Rect::from_xywh(70, 30, 40, 12), Rect::from_xywh(100, 50, 150, 60)};
    ASSERT_TRUE(compose_window_parts(top, {}, area, parts, picture));
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x) {
            // Worked out independently of the code under test: a pixel is redrawn if it lies in
            // either part, right and bottom excluded. Since the loop stays inside the area, the
            // overhang of both parts is cut off.
            const bool redrawn = std::ranges::any_of(parts, [&](const Rect& r) {
                return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
            });
            // The picture starts at the area's corner and the whole composition at the window's,
            // hence the subtraction on one side alone.
            ASSERT_EQ(picture.at(x - area.left, y - area.top), redrawn ? whole->at(x, y) : untouched)
                << x << ", " << y;
        }
    EXPECT_EQ(compose_window_parts(Hwnd{12345}, {}, area, parts, picture).error(), Error::InvalidWindow);
}

TEST_F(Composition, AChildThatDrawsNothingShowsWhatLiesBeneathUntilItDrawsAndAgainOnceResized) {
    bool draws = false;
    const Hwnd top = make_window(Rect::from_xywh(0, 0, 100, 60), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0,
                                 [](Hwnd h, std::uint32_t msg, WParam, LParam) -> std::optional<LResult> {
                                     if (msg != WM_PAINT) return std::nullopt;
                                     begin_paint(h)->canvas().clear(Color::rgb(0x0000FF));
                                     return 0;
                                 });
    // Painted, but drawing only when told: a page's host validates and draws nothing.
    const Hwnd child = make_window(Rect::from_xywh(10, 10, 40, 40), WS_CHILD | WS_VISIBLE, top, 0,
                                   [&](Hwnd h, std::uint32_t msg, WParam, LParam) -> std::optional<LResult> {
                                       if (msg != WM_PAINT) return std::nullopt;
                                       auto p = begin_paint(h);
                                       // begin_paint is called either way, so the child counts as
                                       // painted even when it leaves no pixels. When it does draw,
                                       // it fills the left 20 of its 40 columns.
                                       if (draws) p->canvas().fill_rect(RectF{0, 0, 20, 40}, Color::rgb(0xFF0000));
                                       return 0;
                                   });
    pump_pending();
    RetainedComposition last;
    // Every look at a pixel also recomposes with the same kept frame and compares it with a whole
    // composition. A change between drawing and not drawing that the partial path missed would
    // fail here, not just in the pixel returned.
    const auto shows = [&](int x, int y) {
        const auto whole = compose_window(top);
        EXPECT_TRUE(recompose_window(top, {}, last));
        EXPECT_TRUE(whole && compare_images(last.frame, *whole, 0).pixels_over_tolerance == 0);
        return whole ? whole->at(x, y) : 0u;
    };
    const std::uint32_t blue = argb(255, 0, 0, 255), red = argb(255, 255, 0, 0);
    EXPECT_EQ(shows(20, 20), blue);

    draws = true;
    invalidate_rect(child, std::nullopt, false);
    pump_pending();
    // (20, 20) is at (10, 10) in the child, inside the part it fills. (40, 20) is at column 30,
    // beyond it, and must show the parent's blue.
    EXPECT_EQ(shows(20, 20), red);
    EXPECT_EQ(shows(40, 20), blue) << "what it left undrawn stays see-through";

    draws = false;
    // The resize has to drop the red pixels of the old size: the child is asked to paint and draws
    // nothing, so red here would be a leftover.
    ASSERT_TRUE(move_window(child, 10, 10, 30, 30));
    pump_pending();
    EXPECT_EQ(shows(20, 20), blue) << "resized and not drawn again: nothing of its own";
    draws = true;
    invalidate_rect(child, std::nullopt, false);
    pump_pending();
    EXPECT_EQ(shows(20, 20), red);
}

TEST_F(Composition, ALayeredWindowsNewPictureIsRecomposedWhereItDiffers) {
    const Hwnd popup = make_window(Rect::from_xywh(0, 0, 1, 1), WS_POPUP | WS_VISIBLE, Hwnd::Null, WS_EX_LAYERED);
    Image picture = solid(60, 40, argb(128, 0, 64, 0));
    ASSERT_TRUE(update_layered_window(popup, picture, Point{20, 30}));
    RetainedComposition last;
    // The rectangle is in the window's own coordinates, so it starts at (0, 0) although the popup
    // stands at (20, 30) on the screen.
    EXPECT_EQ(recompose_window(popup, {}, last), Rect(0, 0, 60, 40));
    // The next picture of a slide: one band differs.
    for (int y = 10; y < 14; ++y)
        for (int x = 0; x < 60; ++x) picture.pixels[std::size_t(y) * 60 + std::size_t(x)] = argb(255, 200, 0, 0);
    // No position is given, so just the picture is replaced.
    ASSERT_TRUE(update_layered_window(popup, picture, std::nullopt));
    // Rows 10 to 13 changed, and with the bottom exclusive the band ends at 14.
    EXPECT_EQ(recompose_window(popup, {}, last), Rect(0, 10, 60, 14));
    auto whole = compose_window(popup);
    ASSERT_TRUE(whole);
    EXPECT_EQ(compare_images(last.frame, *whole, 0).pixels_over_tolerance, 0u);
    EXPECT_EQ(last.frame.at(5, 12), argb(255, 200, 0, 0));
}

TEST_F(Composition, FrameCornersClipAndTheBorderDrawsOnTheEdge) {
    const std::uint32_t blue = argb(255, 0, 0, 255), red = argb(255, 255, 0, 0);
    const Hwnd top = make_window(Rect::from_xywh(100, 100, 100, 60), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0,
                                 [](Hwnd h, std::uint32_t msg, WParam, LParam) -> std::optional<LResult> {
                                     if (msg != WM_PAINT) return std::nullopt;
                                     begin_paint(h)->canvas().clear(Color::rgb(0x0000FF));
                                     return 0;
                                 });
    pump_pending();
    // The corner pixel and one 4 pixels along the top edge tell the radius:
    // 4 (small) leaves it opaque, 8 (round) part-covered, 16 (round at 2x) clear.
    enum Alpha { Clear, Partial, Opaque };
    // Sorts by the alpha byte alone: 0, 255 or anything between, so the test does not depend on
    // the exact smoothing of the edge.
    const auto alpha_of = [](std::uint32_t px) { return px >> 24 == 0 ? Clear : px >> 24 == 255 ? Opaque : Partial; };
    struct Case {
        CornerPreference corners;
        std::uint32_t dpi;
        bool maximised;
        Alpha corner, along_edge;
    };
    // For the pixel 4 along the edge: with radius 4 the arc has ended by then; with radius 8 its
    // centre is about 8.3 from the arc's centre, just outside, so it is part-covered; with radius
    // 16 that distance is about 19 and it is clear.
    const Case cases[] = {
        {CornerPreference::Default, 96, false, Opaque, Opaque},
        {CornerPreference::None, 96, false, Opaque, Opaque},
        {CornerPreference::Small, 96, false, Clear, Opaque},
        {CornerPreference::Round, 96, false, Clear, Partial},
        {CornerPreference::Round, 192, false, Clear, Clear},
        {CornerPreference::Round, 96, true, Opaque, Opaque},  // maximised windows stay square
    };
    for (const auto& c : cases) {
        // The scale comes from the monitor: 192 against 96 doubles the corner from 8 to 16 pixels.
        set_monitors({Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, c.dpi, true, "m"}});
        // The bit is set or cleared on the current style, leaving the others alone. One window
        // serves all the cases, so it must be cleared explicitly.
        ASSERT_TRUE(set_style(top, c.maximised ? style(top) | WS_MAXIMIZE : style(top) & ~WS_MAXIMIZE));
        ASSERT_TRUE(set_window_frame_attributes(top, {.corners = c.corners}));
        auto frame = compose_window(top);
        ASSERT_TRUE(frame);
        const auto why = ::testing::Message() << int(c.corners) << " at " << c.dpi;
        EXPECT_EQ(alpha_of(frame->at(0, 0)), c.corner) << why;
        // (99, 59) is the corner diagonally opposite in a 100 × 60 window, so the rounding is not
        // confined to the origin.
        EXPECT_EQ(alpha_of(frame->at(99, 59)), c.corner) << why;
        EXPECT_EQ(alpha_of(frame->at(4, 0)), c.along_edge) << why;
        EXPECT_EQ(frame->at(50, 30), blue) << why;  // the inside is intact
        EXPECT_EQ(frame->at(50, 0), blue) << why;   // no border by default
    }
    // Takes away the last case's monitor, and the next line its maximised style, which would keep
    // the corners square in the border checks.
    set_monitors({});
    ASSERT_TRUE(set_style(top, style(top) & ~WS_MAXIMIZE));

    ASSERT_TRUE(set_window_frame_attributes(top, {.corners = CornerPreference::Round,
                                                  .border = FrameColor::of(Color::rgb(0xFF0000))}));
    auto frame = compose_window(top);
    ASSERT_TRUE(frame);
    // One point in the middle of each side: top, left, right and bottom.
    for (auto [x, y] : {std::pair{50, 0}, {0, 30}, {99, 30}, {50, 59}}) EXPECT_EQ(frame->at(x, y), red) << x << "," << y;
    // One row in, the window's own blue is back, so the border is a single pixel thick.
    EXPECT_EQ(frame->at(50, 1), blue);
    EXPECT_EQ(frame->at(0, 0), 0u);  // the border follows the rounded corner
    // The border goes away and the window's own pixels return at the edge, so the line was drawn
    // in the composition and never into the window's picture.
    ASSERT_TRUE(set_window_frame_attributes(top, {.border = FrameColor::none()}));
    EXPECT_EQ(compose_window(top)->at(50, 0), blue);
}

}  // namespace
}  // namespace ostrel::winsys::testing
