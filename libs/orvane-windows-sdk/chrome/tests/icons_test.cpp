/*
 * Exercises the path from an icon file or built-in drawing to pixels. Files are read, recognised
 * by content, then either cropped and rounded as raster images or fitted and tinted as SVG; the
 * loading call adds a cache on top. Glyphs take their shape from the design folder or a built-in
 * SVG and are coloured into cached bitmaps. The design folder belongs to the process, so the first
 * one set stays in force beyond the test that sets it.
 */
#include <orvane/log/testing/log_capture.h>
#include <orvane/windows/chrome/icons.h>

#include <ostrel/testing/fifo.h>
#include <ostrel/testing/files.h>
#include <ostrel/testing/source_dir.h>
#include <ostrel/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <string>

namespace orvane::windows::chrome {
namespace {

namespace ws = ostrel::winsys;
using ostrel::testing::TempDir;
using ostrel::testing::write_file;

// One flat colour makes probes exact: scaling cannot change an inner pixel, so a different value
// means a tint, a cut corner or a wrong file.
std::string png_of(std::int32_t w, std::int32_t h, std::uint32_t argb) {
    auto image = ws::Image::blank(w, h);
    for (auto& p : image.pixels) p = argb;
    const auto bytes = ws::encode_png(image);
    return {bytes->begin(), bytes->end()};
}

// The bitwise CRC-32 that PNG chunks use, lowest bit first.
std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char c : bytes) {
        crc ^= c;
        // The mask replaces a branch: with the low bit set, 0 - 1 is all ones and the polynomial
        // is mixed in; with it clear, the mask is 0 and only the shift remains.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Overwrites four bytes in place, highest first, so the string must already reach at + 4. For
// 60000, which is 0xEA60, it writes 00 00 EA 60.
void put_be32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (24 - 8 * i));
}

// A valid small PNG whose header declares width × height (CRC fixed up).
std::string png_declaring(std::uint32_t width, std::uint32_t height) {
    std::string png = png_of(1, 1, 0xFFFFFFFF);
    // In a PNG the 8-byte signature is followed by the header chunk: its length at 8, its type at
    // 12, width at 16, height at 20, five more bytes, and the CRC at 29.
    put_be32(png, 16, width);
    put_be32(png, 20, height);
    // The CRC covers the type and the 13 data bytes, 17 in all from offset 12, so it is computed
    // after both sizes are written.
    put_be32(png, 29, crc32(std::string_view(png).substr(12, 17)));
    return png;
}

constexpr std::string_view kSquareSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'><rect width='10' height='10' fill='#ff0000'/></svg>";

TEST(FileIcons, RasterIsCroppedScaledAndRounded) {
    TempDir dir;
    write_file(dir / "wide.png", png_of(300, 200, 0xFF0000FF));
    const auto icon = build_file_icon(dir / "wide.png", 32, 0x00FF00);
    ASSERT_TRUE(icon) << icon.error().text;
    EXPECT_EQ(icon->width, 32);
    EXPECT_EQ(icon->height, 32);
    EXPECT_EQ(icon->at(0, 0), 0u);              // a cut corner
    EXPECT_EQ(icon->at(16, 16), 0xFF0000FFu);   // untinted: raster files never are
    // An opaque top edge shows that the image was cropped to a square. Fitted whole, 300 × 200
    // would be only 21 rows high in a 32 square and leave about 5 empty rows above.
    EXPECT_EQ(icon->at(16, 0), 0xFF0000FFu);    // the edge's middle stays
    EXPECT_GT(ws::pixel_a(icon->at(2, 2)), 0);  // radius 7: (2, 2) is partly inside
}

TEST(FileIcons, SvgIsFittedAndTinted) {
    TempDir dir;
    // The upper-case extension is deliberate: it still has to count as SVG.
    write_file(dir / "a.SVG", kSquareSvg);
    const auto icon = build_file_icon(dir / "a.SVG", 24, 0x336699);
    ASSERT_TRUE(icon) << icon.error().text;
    EXPECT_EQ(icon->at(0, 0), 0xFF336699u);  // no rounded corners, tint kept with the alpha
    // Without the extension, sniffed past a byte-order mark and blank lines.
    write_file(dir / "icon.bin", "\xEF\xBB\xBF\n\r\n  " + std::string(kSquareSvg));
    EXPECT_TRUE(build_file_icon(dir / "icon.bin", 16, std::nullopt));
    // An XML declaration is enough for the sniffing; no svg element has to follow in the bytes.
    const std::string xml = "\xEF\xBB\xBF\n\n<?xml version='1.0'?>";
    EXPECT_TRUE(sniffs_as_svg(std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size())));
    write_file(dir / "doc.data", "<!DOCTYPE svg>" + std::string(kSquareSvg));
    EXPECT_TRUE(build_file_icon(dir / "doc.data", 16, std::nullopt));
}

TEST(FileIcons, ContentDecidesOverExtension) {
    TempDir dir;
    write_file(dir / "really-png.svg", png_of(8, 8, 0xFF00FF00));
    const auto icon = build_file_icon(dir / "really-png.svg", 16, 0x123456);
    ASSERT_TRUE(icon) << icon.error().text;
    EXPECT_EQ(icon->at(0, 0), 0u);            // rounded: it went the raster way
    EXPECT_EQ(icon->at(8, 8), 0xFF00FF00u);  // and was not tinted
}

TEST(FileIcons, Failures) {
    TempDir dir;
    // Returns the error text, or "built" on success, so an unexpected success fails the text
    // comparison instead of passing unnoticed.
    const auto failure = [&](const std::string& name, std::string_view bytes) {
        write_file(dir / name, bytes);
        const auto icon = build_file_icon(dir / name, 16, std::nullopt);
        return icon ? std::string("built") : icon.error().text;
    };
    const auto path = [&](const std::string& name) { return (dir / name).string(); };
    EXPECT_EQ(failure("junk.png", "\x01\x02junk bytes"), "Failed to load Linux shell icon " + path("junk.png") +
                                                            ": unrecognized image");
    // Forty bytes keep the signature and the whole header chunk, 33 bytes, and then 7 of the next
    // chunk. A good header with its pixel data cut off gets the same message as junk.
    EXPECT_EQ(failure("cut.png", png_of(8, 8, 0xFFFFFFFF).substr(0, 40)),
              "Failed to load Linux shell icon " + path("cut.png") + ": unrecognized image");
    // Two file names give the same text, so the parse message does not carry the path, unlike the
    // raster messages.
    EXPECT_EQ(failure("bad.svg", "<svg><unclosed"), failure("bad2.svg", "<svg><unclosed"));
    EXPECT_TRUE(failure("bad.svg", "<svg><unclosed").starts_with("Failed to parse SVG icon: "));
    // 0xE9 opens a three-byte UTF-8 sequence, but "<" follows it, so the text is invalid even
    // though the markup is well formed.
    EXPECT_EQ(failure("latin1.svg", "<svg xmlns='http://www.w3.org/2000/svg'>\xE9</svg>"),
              "SVG icon is not UTF-8: invalid UTF-8 sequence");
    EXPECT_EQ(failure("empty.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='0' height='0'/>"),
              "SVG icon has an empty viewport");
    const auto missing = build_file_icon(dir / "missing.png", 16, std::nullopt);
    ASSERT_FALSE(missing);
    // A file that cannot be read has its own kind and wording, apart from one that was read and
    // not recognised.
    EXPECT_EQ(missing.error().kind, IconError::Kind::Unreadable);
    EXPECT_TRUE(missing.error().text.starts_with("Failed to read icon " + path("missing.png") + ": "));
}

// 60000 × 60000 would be 13.4 GiB of pixels: refused from the header alone.
TEST(FileIcons, HugeDeclaredSizeIsRefusedBeforeDecoding) {
    // Only the header is large; the pixel data behind it is still that of a 1 × 1 image.
    const std::string huge = png_declaring(60000, 60000);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(huge.data()), huge.size());
    const auto decoded = ws::decode_image(bytes, kIconDecodeLimits);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), ws::Error::ImageTooLarge);

    TempDir dir;
    write_file(dir / "huge.png", huge);
    const auto icon = build_file_icon(dir / "huge.png", 32, std::nullopt);
    ASSERT_FALSE(icon);
    // The size limit is not visible at this level: the decoder's ImageTooLarge turns into the
    // general message for an unrecognised image.
    EXPECT_EQ(icon.error(), (IconError{IconError::Kind::Unrecognized,
                                       "Failed to load Linux shell icon " + (dir / "huge.png").string() +
                                           ": unrecognized image"}));
}

TEST(FileIcons, CacheFollowsTheFile) {
    TempDir dir;
    log::testing::LogCapture capture;
    const auto file = dir / "app.png";
    EXPECT_EQ(load_file_icon(file, 16, false, 0), nullptr);  // missing: nothing cached
    write_file(file, png_of(4, 4, 0xFFFF0000));
    const auto first = load_file_icon(file, 16, false, 0);
    ASSERT_NE(first, nullptr);
    // Comparing pointers rather than pixels is what tells a cached image from an equal one that
    // was built again.
    EXPECT_EQ(load_file_icon(file, 16, false, 0), first);  // a lookup, not a rebuild
    EXPECT_NE(load_file_icon(file, 24, false, 0), first);  // another size is another key

    write_file(file, "not an image any more");
    // The time is moved by hand because both writes can fall within one step of the file clock,
    // and the change might then go unnoticed.
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
    EXPECT_EQ(load_file_icon(file, 16, false, 0), nullptr);
    // The list holds exactly one message, so the first load of the missing file logged nothing.
    EXPECT_EQ(capture.messages("orvane_windows_sdk::shell::chrome::icons"),
              std::vector<std::string>{"Failed to load Linux shell icon " + file.string() + ": unrecognized image"});
    EXPECT_EQ(load_file_icon(file, 16, false, 0), nullptr);  // the failure is cached: logged once
    EXPECT_EQ(capture.messages("orvane_windows_sdk::shell::chrome::icons").size(), 1u);
}

TEST(FileIcons, TintKeysOnlySvg) {
    TempDir dir;
    write_file(dir / "a.svg", kSquareSvg);
    write_file(dir / "a.png", png_of(4, 4, 0xFFFF0000));
    // Each tint gives an SVG its own cache entry. A PNG is not tinted, so both colours lead to the
    // same entry.
    EXPECT_NE(load_file_icon(dir / "a.svg", 16, true, 0x111111), load_file_icon(dir / "a.svg", 16, true, 0x222222));
    EXPECT_EQ(load_file_icon(dir / "a.png", 16, true, 0x111111), load_file_icon(dir / "a.png", 16, true, 0x222222));
    EXPECT_TRUE(is_svg_path("x/Y.SvG"));
    // The extension is what counts, so a file that is merely named "svg" does not qualify.
    EXPECT_FALSE(is_svg_path("x/svg"));
}

// Pixels with some alpha: a drawing that shows.
std::size_t painted(const ws::Image& image) {
    return std::size_t(std::ranges::count_if(image.pixels, [](std::uint32_t p) { return ws::pixel_a(p) > 0; }));
}

// An icon name must not stall the window thread or lead it elsewhere.
TEST(FileIcons, OnlyRegularFilesAreRead) {
    TempDir dir;
    write_file(dir / "a.svg", kSquareSvg);
    std::expected<ws::Image, IconError> from_fifo;
    IconImage cached_fifo;
    // Opening a FIFO for reading normally blocks until someone opens it for writing. Both the
    // direct build and the cached load have to come back with no writer there.
    EXPECT_TRUE(ostrel::testing::returns_without_a_writer(dir / "fifo.svg", [&] {
        from_fifo = build_file_icon(dir / "fifo.svg", 16, std::nullopt);
        cached_fifo = load_file_icon(dir / "fifo.svg", 16, false, 0);
    }));
    ASSERT_FALSE(from_fifo);
    EXPECT_TRUE(from_fifo.error().text.starts_with("Failed to read icon " + (dir / "fifo.svg").string() + ": "));
    EXPECT_EQ(cached_fifo, nullptr);

    std::filesystem::create_symlink(dir / "a.svg", dir / "link.svg");
    const auto link = build_file_icon(dir / "link.svg", 16, std::nullopt);
    ASSERT_FALSE(link);
    // This is the error POSIX open gives for a symbolic link when told not to follow it. The link
    // is refused although its target is a good icon, which the load of "a.svg" itself confirms
    // below.
    EXPECT_EQ(link.error(), (IconError{IconError::Kind::Unreadable,
                                       "Failed to read icon " + (dir / "link.svg").string() + ": " +
                                           std::make_error_code(std::errc::too_many_symbolic_link_levels).message()}));

    const auto regular = load_file_icon(dir / "a.svg", 16, false, 0);
    ASSERT_NE(regular, nullptr);
    EXPECT_GT(painted(*regular), 0u);
}

// The chrome names its design icons as PNG files; a drawing of the same name serves.
TEST(FileIcons, PngNameFallsBackToTheSvgOfTheSameName) {
    TempDir dir;
    EXPECT_EQ(icon_file_or_svg(dir / "x.png"), dir / "x.png");  // neither: the name
    write_file(dir / "x.svg", kSquareSvg);
    // The extension is matched without regard to case, and the fallback applies because no file
    // "x.PNG" exists.
    EXPECT_EQ(icon_file_or_svg(dir / "x.PNG"), dir / "x.svg");
    EXPECT_EQ(icon_file_or_svg(dir / "x.jpg"), dir / "x.jpg");  // only PNG names fall back
    // The load is given the PNG name and follows the same fallback, so callers need not look for
    // the SVG themselves.
    const auto drawn = load_file_icon(dir / "x.png", 16, true, 0x336699);
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->at(8, 8), 0xFF336699u);  // an SVG, so tinted
    write_file(dir / "x.png", png_of(4, 4, 0xFFFF0000));
    EXPECT_EQ(icon_file_or_svg(dir / "x.png"), dir / "x.png");  // a real PNG wins

    write_file(dir / "icon_lock.svg", kSquareSvg);
    // Only "icon_lock.svg" is in the folder, so the fallback works for glyphs as well. The lock
    // has no built-in drawing that could hide a failure.
    const auto lock = render_glyph_mask(ChromeGlyph::Lock, 10, dir.path());
    ASSERT_TRUE(lock);
    EXPECT_EQ(ws::pixel_a(lock->at(5, 5)), 0xFF);
}

// Every glyph kind draws from the shipped design folder, kinds 0 to 22 also
// without it, and every icon file the shell and start-up name loads.
TEST(ShippedIcons, EveryGlyphAndNamedIconShows) {
    const auto assets = ostrel::testing::sample_assets();
    for (std::uint8_t k = 0; k < kChromeGlyphCount; ++k) {
        const auto kind = ChromeGlyph{k};
        const auto shipped = render_glyph_mask(kind, 24, assets / "icons" / "design");
        ASSERT_TRUE(shipped) << glyph_file_name(kind);
        EXPECT_GT(painted(*shipped), 20u) << glyph_file_name(kind);
        // A 24 × 24 mask has 576 pixels. More than 20 painted rules out an empty result, and fewer
        // than 576 rules out a filled square.
        EXPECT_LT(painted(*shipped), 24u * 24u) << glyph_file_name(kind);  // a drawing, not a block
        if (builtin_glyph_svg(kind)) {
            const auto builtin = render_glyph_mask(kind, 24, std::nullopt);
            ASSERT_TRUE(builtin) << glyph_file_name(kind);
            // Exact equality keeps the built-in drawing and the shipped file in step: changing one
            // of them alone fails here.
            EXPECT_EQ(builtin->pixels, shipped->pixels) << glyph_file_name(kind);  // one drawing
        }
    }
    for (const char* name : {"icons/design/icon_terminal.png", "icons/design/icon_globe.png",
                             "icons/design/icon_browser_settings.png", "icons/orvane.png", "icons/host-chrome.png",
                             "icons/tray.svg", "icons/files.svg", "icons/terminal.svg", "AppIcon.png"}) {
        const auto icon = load_file_icon(assets / name, 32, true, 0x202020);
        ASSERT_NE(icon, nullptr) << name;
        EXPECT_GT(painted(*icon), 32u) << name;
    }
    // The icon-font characters the chrome draws (back, forward, refresh, home, add, the caption
    // buttons, a panel's maximise and restore).
    for (const char* text : {"\uE72B", "\uE72A", "\uE72C", "\uE80F", "\uE710", "\uE921", "\uE922", "\uE923", "\uE8BB",
                             "\uE73F", "\uE740"}) {
        auto image = ws::Image::blank(32, 32);
        {
            ws::Canvas canvas(image);
            draw_icon_font_text(canvas, text, {0, 0, 32, 32}, 0x000000);
        }
        EXPECT_GT(painted(image), 10u) << text;
    }
}

TEST(Glyphs, Table) {
    EXPECT_EQ(glyph_file_name(ChromeGlyph::Back), "icon_back.png");
    EXPECT_EQ(glyph_file_name(ChromeGlyph::CloseX), "icon_close_x.png");
    EXPECT_EQ(glyph_file_name(ChromeGlyph::Uninstall), "icon_uninstall.png");
    EXPECT_EQ(glyph_font_character(ChromeGlyph::Home), U'\uE80F');
    EXPECT_EQ(glyph_font_character(ChromeGlyph::Pin), std::nullopt);
    for (std::uint8_t k = 0; k < kChromeGlyphCount; ++k) {
        const auto kind = ChromeGlyph{k};
        EXPECT_EQ(builtin_glyph_svg(kind).has_value(), k <= 22) << int(k);
        // Kinds above 22 have no built-in drawing, so whether they give a bitmap depends on the
        // design folder; only the others are certain to have one.
        if (k <= 22) {
            EXPECT_NE(glyph_bitmap(kind, 20, 0x000000), nullptr) << int(k);
        }
    }
}

TEST(Glyphs, BitmapIsOneColourPremultipliedAndCached) {
    const auto a = glyph_bitmap(ChromeGlyph::CloseX, 28, 0xFF8000);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, glyph_bitmap(ChromeGlyph::CloseX, 28, 0xFF8000));
    bool some_opaque = false;
    for (const auto p : a->pixels) {
        const std::uint32_t alpha = p >> 24;
        // With red at 0xFF the premultiplied channel equals the alpha, for example 255 × 128 / 255
        // = 128, so the check is exact. Blue is 0 in the colour and must stay 0 at any alpha.
        EXPECT_EQ((p >> 16) & 0xFF, 0xFF * alpha / 255);
        EXPECT_EQ(p & 0xFF, 0);
        some_opaque |= alpha == 0xFF;
    }
    EXPECT_TRUE(some_opaque);
    // This holds only while no design folder with a lock icon is in force.
    EXPECT_EQ(glyph_bitmap(ChromeGlyph::Lock, 20, 0), nullptr);  // no file, no drawing
}

TEST(Glyphs, DesignFolderWins) {
    TempDir dir;
    write_file(dir / "icon_lock.png", png_of(6, 6, 0x80000000));
    set_design_icon_directory(dir.path());
    set_design_icon_directory("/elsewhere");  // ignored
    const auto lock = glyph_bitmap(ChromeGlyph::Lock, 12, 0xFFFFFF);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->width, 12);
    // The file is black at alpha 0x80, but only its alpha is used. White at that alpha,
    // premultiplied, is 255 × 128 / 255 = 128 in each channel, hence four bytes of 0x80.
    EXPECT_EQ(lock->at(6, 6), 0x80808080u);  // the file's alpha, in the colour
}

TEST(Glyphs, DrawingStretchesAndFallsBack) {
    auto image = ws::Image::blank(40, 20);
    {
        ws::Canvas canvas(image);
        draw_chrome_glyph(canvas, {0, 0, 10, 20}, ChromeGlyph::PageMenu, 0x000000, 20);
        draw_chrome_glyph(canvas, {20, 0, 40, 20}, ChromeGlyph::Lock, 0x000000, 20);  // draws nothing
    }
    bool left_drawn = false, right_drawn = false;
    for (std::int32_t y = 0; y < 20; ++y) {
        // The split is at x = 10, the right edge of the first glyph's rectangle, so the gap up to
        // 20 counts as right. A glyph that spills out of its rectangle therefore fails too.
        for (std::int32_t x = 0; x < 40; ++x) (x < 10 ? left_drawn : right_drawn) |= ws::pixel_a(image.at(x, y)) > 0;
    }
    EXPECT_TRUE(left_drawn);
    EXPECT_FALSE(right_drawn);

    auto home = ws::Image::blank(24, 24);
    {
        ws::Canvas canvas(home);
        draw_chrome_glyph(canvas, {0, 0, 24, 24}, ChromeGlyph::Home, 0xFFFFFF, 20);  // the icon-font form
    }
    // The tolerance is 0, so one changed pixel is enough to show that something was drawn.
    EXPECT_GT(ws::compare_images(home, ws::Image::blank(24, 24), 0).pixels_over_tolerance, 0u);
}

}  // namespace
}  // namespace orvane::windows::chrome
