// Pixel probes on whole composed 1200 × 800 frames: the browser toolbar, the
// top band, the navigation bar's elevated corners and separator, the content
// and dock cards, restore chips, the compact toolbar, the sidebar's drop
// outline and the caption buttons, plus the address rect registry and the
// order in which the panels' own painting runs.
#include "orvane/windows/chrome/chrome_frame.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <ostrel/winsys/image.h>

#include "at_dpi.h"
#include "painted_frame.h"

namespace orvane::windows::chrome {
namespace {

namespace ws = ::ostrel::winsys;
using test_support::AtDpi;
using test_support::Frame;
using test_support::opaque;
using ws::Point;

constexpr std::uint32_t kFrameNavColour = 0x3366CC;
const ws::Hwnd kFrameWindow = static_cast<ws::Hwnd>(0x4242);

ChromePalette frame_palette() {
    auto p = test_support::probe_palette();
    p.accent = 0xE01010;
    p.control_background_alt = 0x40C040;
    return p;
}

NavBarState frame_nav_bar() {
    NavBarState s;
    s.shown = true;
    s.height = 44;
    s.background = kFrameNavColour;
    s.foreground = 0xFFFFFF;
    s.show_back = true;
    return s;
}

ChromeFrame frame_of(ChromeModel model) {
    ChromeFrame f;
    f.window = kFrameWindow;
    f.client = Rect{0, 0, 1200, 800};
    f.model = SurfaceStateObject::of(std::make_shared<ChromeModel>(std::move(model)));
    return f;
}

ChromeModel browser_window(bool compact) {
    ChromeModel m;
    m.full_chrome = true;
    m.browser_mode = 1;
    BrowserToolbarState t;
    t.url = "https://example.org/";
    t.tab_count = 250;
    t.visible = true;
    t.closable = true;
    t.compact = compact;
    m.browser_toolbar = t;
    m.nav_bar = frame_nav_bar();  // a page bar state too: never drawn under the toolbar
    return m;
}

TEST(ChromeFramePainting, BrowserWindowToolbarBandPillAndAddressRect) {
    AtDpi dpi(96);
    const auto p = frame_palette();
    Frame f;
    paint_chrome_frame(f.canvas, frame_of(browser_window(false)), p);
    // Caption strip 0..32, the toolbar's 96-high band 32..128 with the pill (6, 40, 1194, 74), content below.
    EXPECT_EQ(f.image.at(600, 16), opaque(p.window_background));
    EXPECT_EQ(f.image.at(1190, 5), opaque(p.window_background)) << "no caption buttons under full chrome";
    EXPECT_EQ(f.image.at(600, 57), opaque(p.control_background));
    EXPECT_EQ(f.image.at(600, 120), opaque(p.surface_background));
    EXPECT_EQ(f.image.at(600, 140), opaque(p.surface_background)) << "no navigation bar under the toolbar";
    EXPECT_EQ(f.image.at(600, 400), opaque(p.surface_background));
    EXPECT_EQ(address_rect(kFrameWindow), (Rect{6, 40, 1194, 74}));

    // Compact: a 56-high band (32 .. 88) without a pill, so no address rect.
    Frame c;
    paint_chrome_frame(c.canvas, frame_of(browser_window(true)), p);
    EXPECT_EQ(c.image.at(600, 57), opaque(p.surface_background));
    EXPECT_EQ(c.image.at(600, 20), opaque(p.window_background));
    EXPECT_EQ(address_rect(kFrameWindow), std::nullopt);
}

TEST(ChromeFramePainting, ElevatedNavigationBarContentCardAndCaptionButtons) {
    AtDpi dpi(96);
    const auto p = frame_palette();
    ChromeModel m;
    m.nav_bar = frame_nav_bar();
    auto frame = frame_of(m);
    frame.caption_hover = 2;
    Frame f;
    paint_chrome_frame(f.canvas, frame, p);
    // Navigation bar (0, 32, 1200, 76): top corners meet the caption strip's and are rounded,
    // bottom corners square, the separator on its last row.
    EXPECT_EQ(f.image.at(0, 32), opaque(p.window_background));
    EXPECT_EQ(f.image.at(1199, 32), opaque(p.window_background));
    EXPECT_EQ(f.image.at(12, 32), opaque(kFrameNavColour));
    EXPECT_EQ(f.image.at(0, 74), opaque(kFrameNavColour));
    EXPECT_EQ(f.image.at(600, 74), opaque(kFrameNavColour));
    EXPECT_EQ(f.image.at(600, 75), opaque(p.separator));
    // The content (0, 76, 1200, 800) is a card even without panels: rounded corners.
    EXPECT_EQ(f.image.at(600, 400), opaque(p.surface_background));
    EXPECT_NE(f.image.at(0, 799), opaque(p.surface_background));
    // The hovered close button is red; with minimize held down it is not.
    EXPECT_EQ(f.image.at(1155, 1), opaque(0xC42B1C));
    frame.caption_pressed = 0;
    Frame held;
    paint_chrome_frame(held.canvas, frame, p);
    EXPECT_EQ(held.image.at(1155, 1), opaque(p.window_background));

    // Hover over the app menu button (6, 0, 42, 32) draws its highlight.
    frame.hover = Point{24, 29};
    Frame hovered;
    paint_chrome_frame(hovered.canvas, frame, p);
    EXPECT_NE(hovered.image.at(24, 30), opaque(p.window_background));
    EXPECT_EQ(held.image.at(24, 30), opaque(p.window_background));
}

TEST(ChromeFramePainting, TopBandAndFlatBarsUnderAnInset) {
    AtDpi dpi(96);
    const auto p = frame_palette();
    ChromeModel m;
    m.top_inset = 40;
    m.nav_bar = frame_nav_bar();
    Frame f;
    paint_chrome_frame(f.canvas, frame_of(m), p);
    EXPECT_EQ(f.image.at(600, 10), opaque(kFrameNavColour)) << "top band";
    EXPECT_EQ(f.image.at(600, 83), opaque(kFrameNavColour)) << "bar (40 .. 84) without separator";
    EXPECT_EQ(f.image.at(0, 84), opaque(p.surface_background)) << "plain, square content";
    EXPECT_EQ(f.image.at(1155, 1), opaque(kFrameNavColour)) << "caption buttons unfilled over the band";

    // A visible toolbar state leaves out the top band and the navigation bar.
    m.browser_toolbar = BrowserToolbarState{};
    m.browser_toolbar->visible = true;
    Frame t;
    paint_chrome_frame(t.canvas, frame_of(m), p);
    EXPECT_EQ(t.image.at(600, 10), opaque(p.window_background));
    EXPECT_EQ(t.image.at(600, 50), opaque(p.surface_background));
}

TEST(ChromeFramePainting, CompactToolbarAddressAndMarks) {
    AtDpi dpi(96);
    const auto p = frame_palette();
    ChromeModel m;
    BrowserToolbarState t;
    t.url = "a";
    t.visible = true;
    t.bookmarked = true;
    m.browser_toolbar = t;
    Frame f;
    paint_chrome_frame(f.canvas, frame_of(m), p);
    // Cells: app menu 6, back 42, forward 78, reload 114; bookmark 948, pin 984, page menu 1020;
    // the address (154 .. 944) ends 4 before the bookmark.
    EXPECT_EQ(address_rect(kFrameWindow), (Rect{154, 0, 944, 32}));
    EXPECT_EQ(f.image.at(900, 16), opaque(p.control_background_alt));
    EXPECT_EQ(f.image.at(154, 0), opaque(p.window_background)) << "capsule corner";
    const auto accent_in = [&](const ws::Image& image, std::int32_t left) {
        for (std::int32_t x = left; x < left + 36; ++x)
            for (std::int32_t y = 0; y < 32; ++y)
                if (ws::pixel_r(image.at(x, y)) > 0xC0 && ws::pixel_g(image.at(x, y)) < 0x40) return true;
        return false;
    };
    EXPECT_TRUE(accent_in(f.image, 948)) << "bookmarked";
    EXPECT_FALSE(accent_in(f.image, 984)) << "not pinned";

    // A compact toolbar state keeps no address rect.
    m.browser_toolbar->compact = true;
    Frame c;
    paint_chrome_frame(c.canvas, frame_of(m), p);
    EXPECT_EQ(address_rect(kFrameWindow), std::nullopt);
}

TEST(ChromeFramePainting, DockCardChipsAndThePanelsPaintingOrder) {
    AtDpi dpi(96);
    const auto p = frame_palette();
    set_aside_panel_edge(0);  // a collapsed left panel: one chip left of the dock
    ChromeModel m;
    m.nav_bar = frame_nav_bar();
    auto frame = frame_of(m);
    frame.panels = std::vector<ChromePanel>{};
    frame.dock = Rect{100, 40, 1100, 780};
    std::vector<std::string> calls;
    PanelPainters painters;
    painters.panels = [&](ws::Canvas& canvas, const ChromeFrame&, const ChromeModel&, const ChromePalette&) {
        calls.push_back("panels");
        canvas.fill_rect(ws::RectF::from(Rect{100, 40, 1100, 780}), ws::Color::rgb(0x00AA00));
    };
    painters.native_panel = [&](ws::Canvas&, const ChromeFrame&, const ChromePanel& panel, const ChromePalette&) {
        calls.push_back(panel.id);
    };
    Frame f;
    paint_chrome_frame(f.canvas, frame, p, painters);
    EXPECT_EQ(calls, std::vector<std::string>{"panels"});
    // Chip (96, 48, 100, 96): muted 22 % into the window background.
    EXPECT_EQ(f.image.at(97, 72), opaque(mix_rgb(p.muted_foreground, p.window_background, 22)));
    EXPECT_EQ(f.image.at(600, 400), opaque(0x00AA00)) << "panels over the dock card";
    // The navigation bar is split off the dock after the panels, its top corners rounded against it.
    EXPECT_EQ(f.image.at(600, 60), opaque(kFrameNavColour));
    EXPECT_EQ(f.image.at(100, 40), opaque(0x00AA00));
    EXPECT_EQ(f.image.at(600, 83), opaque(p.separator));

    frame.hover = Point{97, 72};
    Frame hovered;
    paint_chrome_frame(hovered.canvas, frame, p);
    EXPECT_EQ(hovered.image.at(97, 72), opaque(mix_rgb(p.muted_foreground, p.window_background, 38)));
    set_aside_panel_edge(kNoEdge);

    // Maximized native panels come last but for the caption buttons.
    ChromePanel native;
    native.id = "native-max";
    native.native = NativePanelState{true, "", {}};
    ChromePanel other;
    other.id = "native";
    other.native = NativePanelState{};
    frame.panels = std::vector<ChromePanel>{other, native};
    frame.hover.reset();
    calls.clear();
    painters.native_panel = [&](ws::Canvas& canvas, const ChromeFrame&, const ChromePanel& panel,
                                const ChromePalette&) {
        calls.push_back(panel.id);
        canvas.fill_rect(ws::RectF::from(Rect{0, 0, 1200, 800}), ws::Color::rgb(0x0000AA));
    };
    Frame last;
    paint_chrome_frame(last.canvas, frame, p, painters);
    EXPECT_EQ(calls, (std::vector<std::string>{"panels", "native-max"}));
    EXPECT_EQ(last.image.at(600, 400), opaque(0x0000AA));
    bool glyph = false;
    for (std::int32_t x = 1154; x < 1200; ++x)
        for (std::int32_t y = 0; y < 32; ++y) glyph |= last.image.at(x, y) != opaque(0x0000AA);
    EXPECT_TRUE(glyph) << "the close glyph over the native panel";
}

TEST(ChromeFramePainting, SidebarDropOutlineAndNoChromeModel) {
    AtDpi dpi(96);
    const auto p = frame_palette();
    ChromeModel m;
    m.full_chrome = true;
    SidebarModel s;
    s.enabled = true;
    s.edge = 1;
    s.extent = 240;
    s.main_tab_id = "ovapp:main";
    m.sidebar = s;
    Frame plain;
    paint_chrome_frame(plain.canvas, frame_of(m), p);
    set_sidebar_drag_over(true);
    Frame dragged;
    paint_chrome_frame(dragged.canvas, frame_of(m), p);
    set_sidebar_drag_over(false);
    EXPECT_EQ(dragged.image.at(4, 400), opaque(p.accent)) << "outline 4 inside the sidebar (0, 0, 240, 800)";
    EXPECT_EQ(plain.image.at(4, 400), opaque(p.sidebar_background));
    EXPECT_EQ(dragged.image.at(8, 400), plain.image.at(8, 400));

    // A model of another type: the background only, and no address rect kept.
    set_address_rect(kFrameWindow, Rect{1, 1, 2, 2});
    ChromeFrame other;
    other.window = kFrameWindow;
    other.client = Rect{0, 0, 1200, 800};
    other.model = SurfaceStateObject::of(std::make_shared<int>(3));
    Frame f;
    paint_chrome_frame(f.canvas, other, p);
    EXPECT_EQ(f.image.at(1155, 1), opaque(p.window_background));
    EXPECT_EQ(f.image.at(600, 400), opaque(p.window_background));
    EXPECT_EQ(address_rect(kFrameWindow), std::nullopt);
}

// The card's shadow drawn only where the card leaves it uncovered: the frame
// is pixel for pixel what all eight layers drawn whole under the card give,
// for a wide card, one narrower than its corners' radius, and at twice the DPI.
TEST(ChromeFramePainting, CardShadowAsWhenDrawnWhole) {
    static constexpr std::uint8_t kShadowAlpha[8] = {5, 4, 3, 3, 2, 2, 1, 1};
    const auto p = frame_palette();
    struct Case {
        std::uint32_t dpi;
        Rect card;
    };
    for (const Case c : {Case{96, Rect{40, 76, 1160, 780}}, Case{96, Rect{300, 200, 312, 209}},
                         Case{192, Rect{20, 30, 700, 500}}}) {
        SCOPED_TRACE(testing::Message() << c.dpi << " dpi, card " << c.card.left << "," << c.card.top << " "
                                        << c.card.width() << " x " << c.card.height());
        AtDpi dpi(c.dpi);
        const std::int32_t radius = scale_by_dpi(10);
        // On the window's light background, where the shadow shows.
        Frame whole;
        whole.canvas.clear(ws::Color::rgb(p.window_background));
        for (std::int32_t i = 8; i >= 1; --i)
            whole.canvas.fill_rounded_rect(ws::RectF::from(Rect{c.card.left - i, c.card.top - i, c.card.right + i,
                                                                c.card.bottom + i}),
                                           ws::CornerRadii::all(radius + i), ws::Color::rgb(0, kShadowAlpha[i - 1]));
        whole.canvas.fill_rounded_rect(ws::RectF::from(c.card), ws::CornerRadii::all(radius),
                                       ws::Color::rgb(p.surface_background));
        Frame ring;
        ring.canvas.clear(ws::Color::rgb(p.window_background));
        paint_panel_card(ring.canvas, c.card, true, p);
        ASSERT_EQ(ring.image.pixels.size(), whole.image.pixels.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < whole.image.pixels.size(); ++i) differing += ring.image.pixels[i] != whole.image.pixels[i];
        EXPECT_EQ(differing, 0u);
        // The shadow is there at all: just outside the card's top edge.
        EXPECT_NE(ring.image.at((c.card.left + c.card.right) / 2, c.card.top - 1), opaque(p.window_background));
    }
}

TEST(ChromeFrameModel, ReadFromTheRecordAndReducedByMaximizedPanels) {
    ShellWindowRecord record;
    record.page_bar = PageBarRecord{"Title", 0x112233, 0xFFFFFF, 44, true, true, false, false};
    record.browser_bar = BrowserBarRecord{};
    record.browser_bar->address = "https://example.org/";
    record.browser_bar->sibling_tabs = 3;
    SidebarModel sidebar;
    sidebar.enabled = true;
    sidebar.collapsed = true;
    record.chrome = sidebar;
    ChromeFrame frame;
    frame.model = SurfaceStateObject::of(std::make_shared<ShellWindowRecord>(record));
    auto m = frame_model(frame);
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->nav_bar && m->browser_toolbar && m->sidebar);
    EXPECT_EQ(m->nav_bar->title, "Title");
    EXPECT_TRUE(m->nav_bar->show_home);
    EXPECT_EQ(m->browser_toolbar->url, "https://example.org/");
    EXPECT_EQ(m->browser_toolbar->tab_count, 3u);
    EXPECT_TRUE(m->browser_toolbar->visible);
    EXPECT_EQ(m->browser_mode, 1);

    // A maximized panel drops the bars but keeps a collapsed sidebar; a maximized native panel drops all three.
    ChromePanel panel;
    panel.maximized = true;
    frame.panels = std::vector<ChromePanel>{panel};
    m = frame_model(frame);
    EXPECT_FALSE(m->nav_bar || m->browser_toolbar);
    EXPECT_TRUE(m->sidebar);
    record.chrome->collapsed = false;
    frame.model = SurfaceStateObject::of(std::make_shared<ShellWindowRecord>(record));
    EXPECT_FALSE(frame_model(frame)->sidebar);
    record.chrome->collapsed = true;
    frame.model = SurfaceStateObject::of(std::make_shared<ShellWindowRecord>(record));
    panel.maximized = false;
    panel.native = NativePanelState{true, "", {}};
    frame.panels = std::vector<ChromePanel>{panel};
    m = frame_model(frame);
    EXPECT_FALSE(m->nav_bar || m->browser_toolbar || m->sidebar);

    frame.model = SurfaceStateObject::of(std::make_shared<int>(1));
    EXPECT_EQ(frame_model(frame), nullptr);
}

}  // namespace
}  // namespace orvane::windows::chrome
