// Window layout, placement, chrome repaint regions, surface buttons and the
// presentation flows, with web views scripted by the recording engine in real
// host windows of the window system.
#include "host_shell_services.h"
#include "orvane/shell/runtime/testing/not_there_services.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/image.h>
#include <ostrel/winsys/window_system.h>

#include <orvane/windows/contract_registries.h>

#include "host/chrome_frame.h"
#include "start/host_backend_impl.h"
#include "surfaces/group_main.h"
#include "host/group_registry.h"
#include "host/host_window.h"
#include "host/layout_pass.h"
#include "host/native_view_host.h"
#include "orvane/log/logging.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/webview/testing/webview_fixture.h"
#include "orvane/windows/chrome/chrome_frame.h"
#include "orvane/windows/chrome/panel_registries.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/surface_layout.h"
#include "orvane/windows/chrome/theme.h"
#include "surfaces/nav_slide_overlay.h"
#include "host/placement.h"
#include "surfaces/presentation.h"
#include "surfaces/surface_buttons.h"
#include "host/surface_registries.h"
#include "host/visibility_worker.h"
#include "surfaces/window_groups.h"
#include "orvane/shell/runtime/browser_tabs.h"
#include "orvane/shell/runtime/services.h"
#include "orvane/shell/runtime/succession.h"
#include "shell/shell_services_host.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using namespace std::chrono_literals;
using ws::Rect;

using ostrel::testing::eventually;

// Captures debug records too, as a development run logs them.
class DebugLogCapture : public log::testing::LogCapture {
public:
    DebugLogCapture() : was_debug_(log::enabled(log::Level::Debug)) { log::set_log_level(log::Level::Debug); }
    ~DebugLogCapture() {
        if (!was_debug_) log::set_log_level(log::Level::Info);
    }

private:
    bool was_debug_;
};

class LayoutDpi {
public:
    explicit LayoutDpi(std::uint32_t dpi) : previous_(chrome::enter_dpi(dpi)) {}
    ~LayoutDpi() { chrome::restore_dpi_override(previous_); }

private:
    chrome::DpiOverride previous_;
};

// ---------------------------------------------------------------- pure geometry

TEST(Placement, CornerRadiiOnlyWhereBothEdgesMeetTheContainer) {
    const Rect container{0, 40, 1200, 800};
    struct Case {
        const char* name;
        Rect rect;
        std::int32_t limit;
        CornerRadii radii;
    };
    const Case cases[] = {
        {"fills", container, 10, {10, 10, 10, 10}},
        {"surface beside it on the right", {0, 40, 840, 800}, 10, {10, 0, 0, 10}},
        {"left edge inside", {200, 40, 1200, 800}, 10, {0, 10, 10, 0}},
        {"small: half the height", {0, 40, 1200, 52}, 10, {6, 6, 0, 0}},
        {"inverted counts as empty", {0, 40, -5, 800}, 10, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(corner_radii_for_rect(c.rect, container, c.limit), c.radii) << c.name;
}

TEST(Placement, ContentTopBelowTheAsideStrips) {
    LayoutDpi at(96);
    const std::string id = "strips.panel";
    const Rect header{0, 40, 300, 70};
    EXPECT_EQ(content_top_below_strips(id, 40, 800, std::nullopt), 40);
    EXPECT_EQ(content_top_below_strips(id, 40, 800, header), 70);
    set_panel_tabs(id, PanelTabs{});
    EXPECT_EQ(content_top_below_strips(id, 40, 800, header), 108);
    set_panel_header(id, PanelHeader{});
    EXPECT_EQ(content_top_below_strips(id, 40, 800, header), 136);
    EXPECT_EQ(content_top_below_strips(id, 40, 90, header), 90);  // limited to the bottom
    remove_panel_tabs(id);
    remove_panel_header(id);
}

TEST(Placement, RegularSizeClassHasABandAroundSixHundred) {
    struct Step {
        std::uint64_t instance;
        double width;
        bool regular;
        bool changed;
    };
    const Step steps[] = {
        {1, 620, true, true}, {1, 620, true, false}, {1, 590, true, true},  // inside the band: stays regular
        {1, 570, false, true}, {1, 610, false, true},                       // back inside the band: stays compact
        {2, 590, false, true},                                              // another instance starts afresh
        {2, 630, true, true},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(update_layout_size("app.size", s.instance, s.width, 400), s.changed) << s.width;
        const auto record = layout_size_record("app.size");
        ASSERT_TRUE(record) << s.width;
        EXPECT_EQ(record->regular, s.regular) << s.width;
    }
}

TEST(Presentation, CoverModeBelowSixHundredLogicalPixels) {
    struct Case {
        std::uint32_t dpi;
        std::int32_t width;
        bool covers;
    };
    const Case cases[] = {{96, 599, true}, {96, 600, false}, {96, 0, false}, {144, 899, true}, {144, 900, false}};
    for (const auto& c : cases) {
        LayoutDpi at(c.dpi);
        EXPECT_EQ(cover_mode_applies(c.width), c.covers) << c.dpi << " " << c.width;
    }
}

TEST(Presentation, FloatRectangles) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto entry = [](double w, double wf, std::uint8_t placement, double h = 0) {
        FloatEntry e;
        e.webtag = "f";
        e.width = w;
        e.width_fraction = wf;
        e.height = h;
        e.placement = placement;
        return e;
    };
    struct Case {
        const char* name;
        Rect area;
        FloatEntry entry;
        double scale;
        Rect expected;
    };
    const Case cases[] = {
        {"default in 1000", {0, 0, 1000, 1000}, entry(0, 0, 0), 1, Rect::from_xywh(270, 220, 460, 560)},
        {"default in 400", {0, 0, 400, 1000}, entry(0, 0, 0), 1, Rect::from_xywh(24, 220, 352, 560)},
        {"default in 200", {0, 0, 200, 1000}, entry(0, 0, 0), 1, Rect::from_xywh(0, 220, 200, 560)},
        {"NaN width: the fraction", {0, 0, 1000, 1000}, entry(nan, 0.5, 0), 1, Rect::from_xywh(250, 220, 500, 560)},
        {"negative width: default", {0, 0, 1000, 1000}, entry(-5, 0, 0), 1, Rect::from_xywh(270, 220, 460, 560)},
        {"explicit width scaled", {0, 0, 1000, 1000}, entry(300, 0, 0), 1.5, Rect::from_xywh(275, 80, 450, 840)},
        // Too wide for the area: clamped to it; the right margin clamps away.
        {"right, wider than the area", {100, 0, 500, 1000}, entry(900, 0, 3), 1, Rect::from_xywh(100, 220, 400, 560)},
        {"bottom", {0, 0, 1000, 1000}, entry(0, 0, 1), 1, Rect::from_xywh(270, 416, 460, 560)},
        {"left", {0, 0, 1000, 1000}, entry(0, 0, 2), 1, Rect::from_xywh(24, 220, 460, 560)},
        {"top", {0, 0, 1000, 1000}, entry(0, 0, 4), 1, Rect::from_xywh(270, 24, 460, 560)},
    };
    for (const auto& c : cases) EXPECT_EQ(float_rect(c.area, c.entry, c.scale), c.expected) << c.name;
}

TEST(Presentation, TrayPopupOpensBelowATrayAtTheTopElseAbove) {
    const Rect work{0, 0, 1920, 1040};
    EXPECT_EQ(tray_popup_rect({1800, 4, 1816, 20}, work, 360, 480), Rect::from_xywh(1560, 28, 360, 480));
    EXPECT_EQ(tray_popup_rect({1800, 1010, 1816, 1026}, work, 360, 480), Rect::from_xywh(1560, 522, 360, 480));
    EXPECT_EQ(tray_popup_rect({100, 1010, 116, 1026}, work, 3000, 480), Rect::from_xywh(0, 522, 1920, 480));
}

TEST(SurfaceButtons, SlideOffsetAndGlyphImages) {
    EXPECT_EQ(nav_slide_offset(1000, 150, true), 500);
    EXPECT_EQ(nav_slide_offset(1000, 150, false), 500);
    EXPECT_EQ(nav_slide_offset(1000, 0, true), 0);
    EXPECT_EQ(nav_slide_offset(1000, 0, false), 1000);
    EXPECT_EQ(nav_slide_offset(1000, 900, true), 1000);
    EXPECT_EQ(nav_slide_offset(std::numeric_limits<double>::quiet_NaN(), 10, true), 0);

    const auto close = close_button_image(32);
    ASSERT_EQ(close.width, 32);
    EXPECT_EQ(close.at(0, 0), 0u);                         // outside the disc
    EXPECT_EQ(close.at(16, 16), 0xFFFFFFFFu);              // the cross's centre: opaque white
    EXPECT_EQ(close.at(16, 4) >> 24, 115u);                // the disc alone
    EXPECT_EQ(close.at(16, 4) & 0xFFFFFFu, 0u);            // dark, premultiplied
    const auto back = drill_back_button_image(28);
    EXPECT_EQ(back.at(14, 3) >> 24, 89u);
    EXPECT_EQ(back.at(11, 14), 0xFFFFFFFFu);                // the chevron's tip (0.393 × 28 ≈ 11)
}

TEST(ChromeRepaint, FirstLayoutRepaintsTheFourBandsAndAnUnchangedOneNothing) {
    LayoutDpi at(96);
    ChromeSnapshot now;
    now.client = {0, 0, 800, 600};
    now.record = std::make_shared<chrome::ShellWindowRecord>();
    chrome::WindowLayout layout;
    layout.frame_rect = {12, 32, 788, 588};
    layout.content_rect = layout.frame_rect;
    now.layout = layout;
    const auto first = chrome_repaint_regions(nullptr, now, {});
    const std::vector<Rect> bands = {{0, 0, 800, 32}, {0, 32, 12, 588}, {788, 32, 800, 588}, {0, 588, 800, 600}};
    EXPECT_EQ(first, bands);
    EXPECT_TRUE(chrome_repaint_regions(&now, now, {}).empty());

    auto moved = now;
    moved.layout->placements.push_back({"side", "app.side:s", {500, 32, 788, 588}});
    const auto regions = chrome_repaint_regions(&now, moved, {});
    EXPECT_EQ(regions, (std::vector<Rect>{{12, 32, 788, 588}, {12, 32, 788, 588}, {500, 32, 788, 588}}));
}

TEST(ChromeRepaint, ATabSwitchRepaintsTwoItemsAndOtherSidebarChangesTheBar) {
    LayoutDpi at(96);
    chrome::SidebarModel bar;
    bar.enabled = true;
    bar.edge = 0;  // the bottom bar
    bar.extent = 48;
    bar.tab_more_index = -1;
    for (const char* text : {"Home", "Mail", "Files", "Me"}) bar.tab_entries.push_back({text, text});
    bar.selected_tab_index = 0;
    auto before_record = std::make_shared<chrome::ShellWindowRecord>();
    before_record->chrome = bar;
    ChromeSnapshot before;
    before.client = {0, 0, 800, 600};
    before.record = before_record;

    auto now = before;
    auto switched = std::make_shared<chrome::ShellWindowRecord>(*before_record);
    switched->chrome->selected_tab_index = 2;
    now.record = switched;
    EXPECT_EQ(chrome_repaint_regions(&before, now, {}), (std::vector<Rect>{{0, 552, 200, 600}, {400, 552, 600, 600}}));

    auto renamed = std::make_shared<chrome::ShellWindowRecord>(*before_record);
    renamed->chrome->tab_entries[1].text = "Inbox";
    now.record = renamed;
    EXPECT_EQ(chrome_repaint_regions(&before, now, {}), (std::vector<Rect>{{0, 552, 800, 600}}));
}

// The regions are what a repaint redraws over the last frame: the old chrome
// painted whole, then the new chrome's pixels inside each region, must give
// the new chrome painted whole. A left column under a page bar draws its rows
// from under the caption, above the tab bar region of the frame's layout.
TEST(ChromeRepaint, RedrawingOnlyTheRegionsGivesTheNewFrame) {
    LayoutDpi at(96);
    const Rect client{0, 0, 1088, 680};
    auto home = std::make_shared<chrome::ShellWindowRecord>();
    chrome::PageBarRecord bar;
    bar.title = "Home";
    bar.height = 38;
    bar.shown = true;
    home->page_bar = bar;
    chrome::SidebarModel column;
    column.enabled = true;
    column.edge = 1;
    column.extent = 148;
    column.title = "Home";
    column.group_selected = true;
    column.show_add = true;
    column.tab_entries = {{"home", "Home", "", std::nullopt, 0}, {"about", "About", "", std::nullopt, 1}};
    column.selected_tab_index = 0;
    home->chrome = column;

    auto about = std::make_shared<chrome::ShellWindowRecord>(*home);
    about->chrome->selected_tab_index = 1;
    // The page bar follows the page.
    auto titled = std::make_shared<chrome::ShellWindowRecord>(*about);
    titled->page_bar->title = "About";
    // Another app opened: the home app's group becomes a row above the new one's.
    auto notes = std::make_shared<chrome::ShellWindowRecord>(*home);
    notes->chrome->title = "Notes";
    notes->chrome->tab_entries.clear();
    notes->chrome->selected_tab_index = -1;
    notes->chrome->rows = {{"ovapp:app.ostrel.home", "Home"}};
    notes->chrome->rows_above_group = 1;

    // The same column at the right edge.
    auto right = std::make_shared<chrome::ShellWindowRecord>(*home);
    right->chrome->edge = 2;
    auto right_about = std::make_shared<chrome::ShellWindowRecord>(*about);
    right_about->chrome->edge = 2;
    auto right_notes = std::make_shared<chrome::ShellWindowRecord>(*notes);
    right_notes->chrome->edge = 2;

    // A bottom bar's tab switch.
    auto bottom = std::make_shared<chrome::ShellWindowRecord>();
    bottom->chrome = chrome::SidebarModel{};
    bottom->chrome->enabled = true;
    bottom->chrome->edge = 0;
    bottom->chrome->extent = 48;
    for (const char* text : {"Home", "Mail", "Files", "Me"})
        bottom->chrome->tab_entries.push_back({text, text, "", std::nullopt, bottom->chrome->tab_entries.size()});
    bottom->chrome->tab_text_color = 0x606060;
    bottom->chrome->tab_selected_color = 0x2060C0;
    bottom->chrome->selected_tab_index = 0;
    auto switched = std::make_shared<chrome::ShellWindowRecord>(*bottom);
    switched->chrome->selected_tab_index = 2;

    const auto palette = chrome::chrome_palette();
    const auto paint = [&](const std::shared_ptr<chrome::ShellWindowRecord>& record) {
        auto image = ws::Image::blank(client.width(), client.height());
        ws::Canvas canvas(image);
        chrome::ChromeFrame frame;
        frame.window = static_cast<ws::Hwnd>(0x4343);
        frame.client = client;
        frame.model = SurfaceStateObject::of(std::make_shared<chrome::ChromeModel>(chrome::chrome_model_of(*record)));
        chrome::paint_chrome_frame(canvas, frame, palette);
        return image;
    };
    const struct {
        const char* change;
        std::shared_ptr<chrome::ShellWindowRecord> from, to;
    } cases[] = {{"a tab of the group selected", home, about},
                 {"a tab of the group shown with its title", home, titled},
                 {"another app's group", home, notes},
                 {"a tab of a right column's group selected", right, right_about},
                 {"another app's group in a right column", right, right_notes},
                 {"a tab of the bottom bar selected", bottom, switched}};
    for (const auto& c : cases) {
        ChromeSnapshot before;
        before.client = client;
        before.record = c.from;
        auto now = before;
        now.record = c.to;
        const auto regions = chrome_repaint_regions(&before, now, {});
        ASSERT_FALSE(regions.empty()) << c.change;
        auto shown = paint(c.from);
        const auto whole = paint(c.to);
        ASSERT_TRUE(shown.pixels != whole.pixels) << c.change << ": the two frames must differ";
        for (const auto& r : regions)
            for (std::int32_t y = std::max(r.top, 0); y < std::min(r.bottom, client.height()); ++y)
                for (std::int32_t x = std::max(r.left, 0); x < std::min(r.right, client.width()); ++x)
                    shown.pixels[std::size_t(y) * std::size_t(shown.width) + std::size_t(x)] = whole.at(x, y);
        std::int32_t stale = 0;
        std::optional<std::pair<std::int32_t, std::int32_t>> first;
        for (std::int32_t y = 0; y < client.height(); ++y)
            for (std::int32_t x = 0; x < client.width(); ++x)
                if (shown.at(x, y) != whole.at(x, y)) {
                    ++stale;
                    if (!first) first = std::pair{x, y};
                }
        EXPECT_EQ(stale, 0) << c.change << ": stale pixels from " << (first ? first->first : -1) << ","
                            << (first ? first->second : -1);
    }
}

// ---------------------------------------------------------------- with web views and host windows

struct VisibilityLog {
    std::mutex mutex;
    std::vector<bool> flags;
};

class WindowLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_ = webview::testing::test_engine();
        static const bool host_installed = [] {
            webview::install_webview_native_view_host(std::make_shared<HostNativeViewHost>());
            return true;
        }();
        (void)host_installed;
        install_chrome_panel_ops(std::make_shared<chrome::PanelOps>());
        start_log();
    }
    void TearDown() override {
        engine_->clear();
        set_aside_panel_present(false);
    }

    // Forgets what the engine recorded and logs every visibility command from now on.
    void start_log() {
        engine_->clear();
        log_ = std::make_shared<VisibilityLog>();
        engine_->set_responder(webview::WebViewCommandKind::SetVisible, [log = log_](webview::WebViewCommand& c) {
            auto& command = std::get<webview::command::SetVisible>(c);
            {
                std::lock_guard lock(log->mutex);
                log->flags.push_back(command.visible);
            }
            command.reply.send(webview::UnitResult{});
        });
    }

    // (webtag, shown) of every visibility command since start_log, in order.
    std::vector<std::pair<std::string, bool>> visibility_log() {
        std::vector<std::pair<std::string, bool>> out;
        std::lock_guard lock(log_->mutex);
        std::size_t i = 0;
        for (const auto& r : engine_->records()) {
            if (r.kind != webview::WebViewCommandKind::SetVisible) continue;
            if (i < log_->flags.size()) out.emplace_back(r.webtag, log_->flags[i++]);
        }
        return out;
    }

    static void expect_hides_before_shows(const std::vector<std::pair<std::string, bool>>& log) {
        bool shown = false;
        for (const auto& [webtag, visible] : log) {
            EXPECT_FALSE(shown && !visible) << webtag << " hidden after a show";
            shown = shown || visible;
        }
    }

    std::shared_ptr<webview::WebViewSession> make_view(const std::string& webtag) {
        log::testing::LogCapture attached;
        auto pending = webview::WebViewBuilder(webtag).create();
        auto created = webview::wait_webview_ready(pending);
        // Callers use the view at once: a failed creation ends the test here
        // (gtest reports the exception) instead of crashing on a null view.
        if (!created) throw std::runtime_error("web view creation failed: " + to_string(created.error()));
        // Its own window takes the web view, shown as the first one or kept hidden.
        EXPECT_TRUE(attached.wait_until([&](const log::LogRecord& r) {
            return r.message() == "host window opened for " + webtag || r.message() == "host window kept hidden for " + webtag;
        })) << webtag;
        return *created;
    }

    // The main web view in its host window, `width` × 800, current, with a 40-pixel header.
    WindowHandle make_main_window(const std::string& webtag, std::int32_t width) {
        auto view = make_view(webtag);
        views_.push_back(view);
        const auto window = view->host_window();
        resize(window, width, 800);
        // Shown as a presentation would: a web view's own window stays hidden until one does.
        EXPECT_TRUE(webview::testing::on_ui([&] {
            ws::show_window(to_hwnd(window), ws::SW_SHOWNOACTIVATE);
            return true;
        }));
        EXPECT_EQ(ws::client_rect(to_hwnd(window)), (Rect{0, 0, width, 800}));
        auto record = std::make_shared<chrome::ShellWindowRecord>();
        record->page_bar = chrome::PageBarRecord{.height = 40, .shown = true};
        register_surface_state_object(webtag, record);
        set_current_group_key(webtag);
        return window;
    }

    // Host windows belong to the web-view UI thread: they change there.
    static void resize(WindowHandle window, std::int32_t width, std::int32_t height) {
        EXPECT_TRUE(webview::testing::on_ui([&] {
            return ws::set_window_pos(to_hwnd(window), ws::Hwnd::Null, 0, 0, width, height,
                                      ws::SWP_NOMOVE | ws::SWP_NOZORDER | ws::SWP_NOACTIVATE)
                .has_value();
        }));
    }

    std::shared_ptr<webview::RecordingEngine> engine_;
    std::shared_ptr<VisibilityLog> log_;
    std::vector<std::shared_ptr<webview::WebViewSession>> views_;
};

TEST_F(WindowLayoutTest, AnOverlayAsideHidesEveryOtherWebViewBeforeAnyShow) {
    const std::string main = "app.main:pages/index#1", side = "app.side:pages/side#1", aside = "app.aside:pages/a#1";
    const auto window = make_main_window(main, 1200);
    views_.push_back(make_view(side));
    views_.push_back(make_view(aside));

    // A surface docked at the left edge (0), 360 wide, a 5-pixel splitter, then
    // the main web view below the 32 caption strip and the 40 navigation bar:
    // its top corners meet the bar, so only the bottom ones are rounded.
    ASSERT_TRUE(present_surface(side, "Side", "side.panel", 0, 360, 0, false));
    const auto main_placed = placement_cache_entry(main);
    ASSERT_TRUE(main_placed);
    EXPECT_EQ(main_placed->window, window);
    EXPECT_EQ((Rect::from_xywh(main_placed->left, main_placed->top, main_placed->width, main_placed->height)),
              (Rect{365, 72, 1200, 800}));
    EXPECT_EQ(main_placed->corner_radii, (CornerRadii{0, 0, 10, 10}));
    const auto side_placed = placement_cache_entry(side);
    ASSERT_TRUE(side_placed);
    EXPECT_EQ(side_placed->corner_radii, (CornerRadii{10, 10, 10, 10}));
    EXPECT_EQ(side_placed->left, 0);
    EXPECT_EQ(side_placed->width, 360);
    EXPECT_EQ(side_placed->background >> 24, 0xFFu);
    EXPECT_TRUE(surface_visibility_recorded(side).value_or(false));

    // Presented again the same way: only laid out again, nothing hidden or shown.
    start_log();
    ASSERT_TRUE(present_surface(side, "Side", "side.panel", 0, 360, 0, false));
    EXPECT_TRUE(visibility_log().empty());

    // The aside panel as an overlay under which content stays visible.
    start_log();
    set_aside_panel_present(true);
    ASSERT_TRUE(present_surface(aside, "Aside", std::string(kAsidePanelSurfaceId), 0, 0, 0, true));
    auto log = visibility_log();
    ASSERT_FALSE(log.empty()) << "no visibility command reached the engine";
    expect_hides_before_shows(log);
    EXPECT_NE(std::ranges::find(log, std::pair{main, false}), log.end());
    EXPECT_NE(std::ranges::find(log, std::pair{side, false}), log.end());
    EXPECT_EQ(log.back(), (std::pair{aside, true}));
    for (const auto& covered : {main, side}) {
        EXPECT_TRUE(is_covered(covered)) << covered;
        EXPECT_TRUE(surface_visibility_recorded(covered).value_or(false)) << covered << " stays recorded visible";
    }
    const auto aside_placed = placement_cache_entry(aside);
    ASSERT_TRUE(aside_placed);
    EXPECT_EQ(aside_placed->corner_radii, (CornerRadii{10, 10, 10, 10}));
    EXPECT_GE(engine_->command_count(aside, webview::WebViewCommandKind::Show), 1u);  // raised

    // Closing it shows them again; the aside goes first.
    start_log();
    detach_surface_key(kAsidePanelSurfaceId);
    set_aside_panel_present(false);
    run_window_layout_pass(window);
    log = visibility_log();
    expect_hides_before_shows(log);
    EXPECT_EQ(log, (std::vector<std::pair<std::string, bool>>{{aside, false}, {main, true}, {side, true}}));
    EXPECT_FALSE(is_covered(main));
    EXPECT_FALSE(is_covered(side));
}

TEST_F(WindowLayoutTest, SurfaceViewsGoWhereTheSurfaceLayoutPutsThem) {
    const std::string main = "app.main6:pages/index#1", left = "app.left:pages/l#1", right = "app.right:pages/r#1",
                      browser = std::string(chrome::kBrowserWebtagPrefix) + "tab-6", over = "app.over6:pages/o#1";
    const auto window = make_main_window(main, 1600);
    for (const auto& tag : {left, right, browser, over}) views_.push_back(make_view(tag));
    const auto placed = [](const std::string& webtag) {
        const auto e = placement_cache_entry(webtag);
        return e ? Rect::from_xywh(e->left, e->top, e->width, e->height) : Rect{};
    };
    // Each view where its slot is (a grip above a browser panel's view); the main one at `content`.
    const auto expect_views_on_slots = [&](const std::vector<std::pair<std::string, std::string>>& views) {
        chrome::WindowDpiScope dpi(to_hwnd(window));
        const auto record = lookup_surface_state_object(main);
        ASSERT_TRUE(record);
        const auto expected = chrome::PanelOps().layout_surfaces(Rect{0, 0, 1600, 800}, *record,
                                                                 window_surface_placements());
        ASSERT_TRUE(expected);
        ASSERT_EQ(expected->slots.size(), views.size());
        for (const auto& [webtag, id] : views) {
            const auto slot = std::ranges::find(expected->slots, id, &chrome::SurfaceSlot::id);
            ASSERT_NE(slot, expected->slots.end()) << id;
            auto view = slot->rect;
            if (slot->grip) view.top = slot->grip->bottom;
            EXPECT_EQ(placed(webtag), view) << id;
        }
        EXPECT_EQ(placed(main), expected->content);
    };

    // Left 300 wide, then at the right the browser panel (its id sorts first:
    // outermost) and the right panel, each 380 by default, 5-pixel splitters.
    ASSERT_TRUE(present_surface(left, "Left", "left.panel", chrome::kSurfaceEdgeLeft, 300, 0, false));
    ASSERT_TRUE(present_surface(right, "Right", "right.panel", chrome::kSurfaceEdgeRight, 0, 0, false));
    ASSERT_TRUE(present_surface(browser, "Browser", "browser.panel", chrome::kSurfaceEdgeRight, 0, 0, false));
    const std::vector<std::pair<std::string, std::string>> docked = {
        {left, "left.panel"}, {right, "right.panel"}, {browser, "browser.panel"}};
    expect_views_on_slots(docked);
    struct Row {
        std::string webtag;
        Rect view;
    };
    for (const auto& row : std::vector<Row>{{left, {0, 32, 300, 800}},
                                            {browser, {1220, 70, 1600, 800}},
                                            {right, {835, 32, 1215, 800}},
                                            {main, {305, 72, 830, 800}}})
        EXPECT_EQ(placed(row.webtag), row.view) << row.webtag;

    // An overlay lies over the whole page area and takes the navigation bar
    // away; the docked strips stay where they were.
    ASSERT_TRUE(present_surface(over, "Over", "over.panel", chrome::kSurfaceEdgeLeft, 0, 0, true));
    auto with_overlay = docked;
    with_overlay.emplace_back(over, "over.panel");
    expect_views_on_slots(with_overlay);
    EXPECT_EQ(placed(over), (Rect{0, 32, 1600, 800}));
    EXPECT_EQ(placed(main), (Rect{305, 32, 830, 800}));

    for (const auto* id : {"left.panel", "right.panel", "browser.panel", "over.panel"}) detach_surface_key(id);
}

TEST_F(WindowLayoutTest, AnOverlayWithoutKeepsBelowHidesTheOthersAsNotVisible) {
    const std::string main = "app.main2:pages/index#1", over = "app.over:pages/o#1";
    const auto window = make_main_window(main, 1200);
    views_.push_back(make_view(over));
    ASSERT_TRUE(present_surface(over, "Over", "over.panel", 0, 0, 0, true));
    EXPECT_FALSE(surface_visibility_recorded(main).value_or(true));
    EXPECT_FALSE(is_covered(main));

    // Minimised: placed, but nothing shown or hidden.
    start_log();
    detach_surface_key("over.panel");
    webview::testing::on_ui([&] { ws::show_window(to_hwnd(window), ws::SW_MINIMIZE); });
    run_window_layout_pass(window);
    EXPECT_TRUE(visibility_log().empty());
    EXPECT_FALSE(surface_visibility_recorded(main).value_or(true));
}

TEST_F(WindowLayoutTest, AFailedShowIsTriedAgainByTheNextPass) {
    const std::string main = "app.main3:pages/index#1", side = "app.side3:pages/s#1";
    const auto window = make_main_window(main, 1200);
    views_.push_back(make_view(side));
    write_presented_surface("side3.panel", {side, "Side", 0, 0, false, false, false, 0});
    attach_surface_key("side3.panel");
    register_group_main_host(side, window);
    set_surface_visibility(side, false);

    engine_->clear();
    engine_->set_rule(webview::WebViewCommandKind::SetVisible, {webview::RecordingEngine::Action::Fail});
    DebugLogCapture logs;
    run_window_layout_pass(window);
    EXPECT_EQ(logs.count_containing("failed to show Windows WebView during visibility reconcile for " + side), 1u);
    EXPECT_FALSE(surface_visibility_recorded(side).value_or(true));

    start_log();
    run_window_layout_pass(window);
    EXPECT_EQ(visibility_log(), (std::vector<std::pair<std::string, bool>>{{side, true}}));
    EXPECT_TRUE(surface_visibility_recorded(side).value_or(false));
}

TEST_F(WindowLayoutTest, CoverModeAtFiveHundredNinetyNineButNotAtSixHundred) {
    const std::string main = "app.cover:pages/index#1", docked = "app.docked:pages/d#1", covering = "app.covering:pages/c#1";
    const auto window = make_main_window(main, 600);
    views_.push_back(make_view(docked));
    views_.push_back(make_view(covering));

    ASSERT_TRUE(present_surface(docked, "Docked", "docked.panel", 2, 0, 0, false));
    EXPECT_FALSE(cover_of(window));
    const auto presented = presented_surface("docked.panel");
    ASSERT_TRUE(presented);
    EXPECT_TRUE(presented->flag_c);

    resize(window, 599, 800);
    ASSERT_TRUE(present_surface(covering, "Covering", "covering.panel", 2, 0, 0, false));
    EXPECT_EQ(cover_of(window), covering);
    EXPECT_FALSE(presented_surface("covering.panel"));
    const auto own = views_.back()->host_window();
    EXPECT_EQ(ws::window_rect(to_hwnd(own)), ws::Rect::from_xywh(ws::window_rect(to_hwnd(window)).left,
                                                                 ws::window_rect(to_hwnd(window)).top, 599, 800));
    EXPECT_TRUE(ws::style(to_hwnd(own)) & ws::WS_POPUP);
    EXPECT_EQ(ws::owner(to_hwnd(own)), to_hwnd(window)) << "the covered window owns the cover";
    EXPECT_EQ(current_group_key(), covering);
    EXPECT_TRUE(eventually([&] {
        for (const auto w : ws::top_level_windows())
            if (ws::class_name(w) == kDrillBackClass && ws::owner(w) == to_hwnd(own)) return true;
        return false;
    }));
    // Hiding the covering surface removes the cover.
    ASSERT_TRUE(hide_surface_window(covering));
    EXPECT_FALSE(cover_of(window));
}

TEST_F(WindowLayoutTest, AFloatIsOwnedByTheHostWindowItFloatsOver) {
    const std::string main = "app.floathost:pages/index#1", floating = "app.float:pages/f#1";
    const auto window = make_main_window(main, 1000);
    views_.push_back(make_view(floating));
    const auto own = views_.back()->host_window();
    ASSERT_TRUE(present_float({floating, std::nullopt, 300, 200, 0, 0, kFloatCentre}));
    EXPECT_EQ(ws::owner(to_hwnd(own)), to_hwnd(window));
    EXPECT_EQ(float_owner(floating), window);
    EXPECT_EQ(ws::window_rect(to_hwnd(own)).width(), 300);
    EXPECT_EQ(ws::window_frame(to_hwnd(own))->corners, ws::CornerPreference::Round);
    EXPECT_EQ(ws::window_frame(to_hwnd(own))->extended, (ws::FrameMargins{0, 0, 0, 1}));
}

TEST_F(WindowLayoutTest, HostWindowFramesFollowTheCustomChrome) {
    // A host window made under the custom chrome: borderless, round corners, no border colour.
    const auto window = make_main_window("app.frame:pages/index#1", 800);
    const auto h = to_hwnd(window);
    EXPECT_EQ(ws::style(h) & ~0x31000000u, 0x800B0000u);
    const auto frame = ws::window_frame(h);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->corners, ws::CornerPreference::Round);
    EXPECT_EQ(frame->border, ws::FrameColor::none());
    const auto composed = ws::compose_window(h);
    ASSERT_TRUE(composed);
    EXPECT_EQ(composed->at(0, 0), 0u) << "the rounded corner is transparent";

    // A framed standalone window takes its caption colours from the chrome palette.
    const std::string lone = "app.framed:pages/index#1";
    views_.push_back(make_view(lone));
    ASSERT_TRUE(present_standalone(lone, "Framed", false, std::nullopt, std::nullopt, false));
    const auto palette = chrome::chrome_palette();
    const auto styled = ws::window_frame(to_hwnd(views_.back()->host_window()));
    ASSERT_TRUE(styled);
    EXPECT_EQ(styled->caption, ws::FrameColor::of(ws::Color::rgb(palette.window_background)));
    EXPECT_EQ(styled->caption_text, ws::FrameColor::of(ws::Color::rgb(palette.icon_foreground)));
    EXPECT_EQ(styled->dark, chrome::chrome_is_dark());
}

TEST_F(WindowLayoutTest, ARecreatedWebViewIsPlacedAgainWhereTheOldOneWas) {
    const std::string main = "app.again:pages/index#1", side = "app.again.side:pages/s#1";
    const auto window = make_main_window(main, 1000);
    auto view = make_view(side);
    const Rect rect{600, 40, 1000, 800};
    auto bounds_sent = [&] { return engine_->command_count(side, webview::WebViewCommandKind::SetBounds); };
    webview::testing::on_ui([&] { apply_webview_placement(window, side, rect); });
    const auto first = bounds_sent();
    EXPECT_GE(first, 1u);
    webview::testing::on_ui([&] { apply_webview_placement(window, side, rect); });
    EXPECT_EQ(bounds_sent(), first) << "unchanged: no bounds command";

    // A new web view under the same webtag gets its bounds although nothing else changed.
    const auto old_identity = view->native_identity();
    webview::destroy_webview(side, view);
    view.reset();
    ASSERT_TRUE(eventually([&] { return webview::find_webview(side) == nullptr; }));
    view = make_view(side);
    ASSERT_TRUE(view);
    ASSERT_NE(view->native_identity(), old_identity);
    webview::testing::on_ui([&] { apply_webview_placement(window, side, rect); });
    EXPECT_GT(bounds_sent(), first);
    const auto placed = placement_cache_entry(side);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->native_identity, view->native_identity());
}

// The web view of a surface the main window lays out, made again, starts at
// its place there, not at the size of its own new window.
TEST_F(WindowLayoutTest, ARecreatedSurfaceWebViewIsMadeAtItsPlaceInTheMainWindow) {
    const std::string main = "app.main11:pages/index#1", left = "app.left11:pages/l#1";
    const auto window = make_main_window(main, 1600);
    ASSERT_EQ(main_window_handle(), window);
    auto view = make_view(left);
    ASSERT_TRUE(present_surface(left, "Left", "left11.panel", chrome::kSurfaceEdgeLeft, 300, 0, false));
    const auto placed = placement_cache_entry(left);
    ASSERT_TRUE(placed);
    ASSERT_EQ(placed->window, window);

    webview::destroy_webview(left, view);
    view.reset();
    ASSERT_TRUE(eventually([&] { return webview::find_webview(left) == nullptr; }));
    engine_->clear();
    view = make_view(left);
    const auto records = engine_->records();
    const auto made = std::ranges::find_if(records, [&](const webview::RecordingEngine::Record& r) {
        return r.what == webview::RecordingEngine::Record::What::Create && r.webtag == left;
    });
    ASSERT_NE(made, records.end());
    EXPECT_EQ(made->initial_bounds.right - made->initial_bounds.left, placed->width);
    EXPECT_EQ(made->initial_bounds.bottom - made->initial_bounds.top, placed->height);
    detach_surface_key("left11.panel");
}

// A chrome record with a 148-pixel sidebar at the left, as the shell's have,
// and a 40-pixel page bar (a mini-app page) or else a browser bar (a tab).
std::shared_ptr<chrome::ShellWindowRecord> record_beside_sidebar(bool page_bar) {
    chrome::SidebarModel sidebar;
    sidebar.enabled = true;
    sidebar.extent = 148;
    sidebar.show_add = true;
    auto record = std::make_shared<chrome::ShellWindowRecord>();
    if (page_bar) record->page_bar = chrome::PageBarRecord{.height = 40, .shown = true};
    else record->browser_bar = chrome::BrowserBarRecord{.address = "http://127.0.0.1/", .title = "Tab"};
    record->chrome = sidebar;
    return record;
}

// Pointer input goes to the page where the window draws it. A layout that
// moves the page moves that place at once, not at the frame timer's next
// round half a second on: a click meanwhile on the sidebar drawn beside the
// page went to the page.
TEST_F(WindowLayoutTest, ALayoutThatMovesThePageMovesWhereItTakesPointerInput) {
    const std::string main = "app.main12:pages/index#1";
    const auto window = make_main_window(main, 1200);
    const auto h = to_hwnd(window);
    const auto page_takes = [&](std::int32_t x, std::int32_t y) {
        return ws::content_at_point(h, ws::client_to_screen(h, {x, y})).has_value();
    };
    ASSERT_TRUE(eventually([&] { return page_takes(24, 300); })) << "the page fills the width";

    register_surface_state_object(main, record_beside_sidebar(true));
    run_window_layout_pass(window);
    ASSERT_GE(surface_rect_in_window(window, main).left, 148);
    EXPECT_FALSE(page_takes(24, 300)) << "the sidebar's place is the chrome's";
    EXPECT_TRUE(page_takes(600, 300));
}

// Records what the shell runtime is asked to do for a slide.
class RecordingSlideHost final : public NavSlideHost {
public:
    std::optional<NavSlideGeometry> prepare(WindowHandle, std::uint8_t) override {
        ++prepared;
        return NavSlideGeometry{0, 0, 1000, 800, true};
    }
    void paint(WindowHandle, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
    void finish(WindowHandle) override { ++finished; }
    std::atomic<int> prepared{0};
    std::atomic<int> finished{0};
};

TEST_F(WindowLayoutTest, ASlideWhosePresentationFailsLeavesNoOverlay) {
    const std::string main = "app.slide:pages/index#1";
    make_main_window(main, 1000);
    set_surface_visibility(main, true);
    auto slides = std::make_shared<RecordingSlideHost>();
    install_nav_slide_host(slides);
    const auto presented = navigate_with_slide("app.slide:pages/gone#1", "Gone", true, 1);
    install_nav_slide_host(nullptr);
    ASSERT_FALSE(presented);
    EXPECT_EQ(to_string(presented.error()), to_string(WebViewError::web_view("WebView handler not found for app.slide:pages/gone#1")));
    EXPECT_EQ(slides->prepared, 1);
    EXPECT_EQ(slides->finished, 1);
}

TEST_F(WindowLayoutTest, TheSlideOverlayLiesOverTheSurfaceAndANewOneReplacesIt) {
    const std::string main = "app.overlay:pages/index#1";
    const auto window = make_main_window(main, 1000);
    const auto surface = surface_rect_in_window(window, main);
    EXPECT_FALSE(start_nav_slide_overlay(window, "app.overlay:pages/none#1", true));  // no such web view
    // From this thread the overlay is made on the window's thread.
    ASSERT_TRUE(start_nav_slide_overlay(window, main, true));
    const auto first = nav_slide_overlay_of(window);
    ASSERT_TRUE(first);
    const auto overlay = to_hwnd(*first);
    EXPECT_EQ(ws::class_name(overlay), kNavSlideOverlayClass);
    EXPECT_EQ(ws::owner(overlay), to_hwnd(window));
    EXPECT_TRUE(ws::ex_style(overlay) & ws::WS_EX_TRANSPARENT);  // clicks go through
    const auto origin = ws::client_to_screen(to_hwnd(window), {0, 0});
    EXPECT_EQ(ws::window_rect(overlay), surface.offset(origin.x, origin.y));
    EXPECT_TRUE(webview::testing::on_ui([&] { return update_slide_frame(window, 300); }));

    ASSERT_TRUE(start_nav_slide_overlay(window, main, false));
    const auto second = nav_slide_overlay_of(window);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    EXPECT_TRUE(eventually([&] { return !ws::is_window(overlay); }));
    end_nav_slide(window);
    EXPECT_TRUE(eventually([&] { return !nav_slide_overlay_of(window) && !ws::is_window(to_hwnd(*second)); }));
}

TEST_F(WindowLayoutTest, GroupMainRestoreWithoutARecordOrTarget) {
    const std::string main = "app.restore:pages/index#1";
    const auto window = make_main_window(main, 1000);
    DebugLogCapture logs;
    auto restored = webview::testing::on_ui([&] { return restore_group_main(window); });
    ASSERT_TRUE(restored);
    EXPECT_FALSE(*restored);
    EXPECT_EQ(logs.count(fmt::format("Windows group-main restore host={} skipped: no covered main",
                                     std::uintptr_t(window))),
              1u);

    record_covered_main(window, {"app.gone:pages/x#1", main});
    restored = webview::testing::on_ui([&] { return restore_group_main(window); });
    ASSERT_TRUE(restored);
    EXPECT_FALSE(*restored);
    EXPECT_FALSE(take_covered_main(window)) << "the record is consumed";
}


// ---------------------------------------------------------------- window groups

// The window host's group-main flows against real host windows: a web view
// becomes the main of the shell's main window, covering what it showed.
class WindowGroupsTest : public WindowLayoutTest {
protected:
    void SetUp() override {
        WindowLayoutTest::SetUp();
        ASSERT_TRUE(install_as_shell_services(std::make_shared<HostShellServices>()));
    }
    void TearDown() override {
        install_presentation_hooks({});
        shell::runtime::testing::install_not_there_shell_services();
        WindowLayoutTest::TearDown();
    }
    // The host window's restore, on its thread.
    std::expected<bool, WebViewError> restore(WindowHandle window) {
        return webview::testing::on_ui([&] { return restore_group_main(window); });
    }
};

// The host's backend, as the host installs it: registering a surface's record
// lays windows out through it.
struct InstalledHostBackend {
    InstalledHostBackend() { install_host_backend(std::make_shared<WindowsHostBackendImpl>()); }
    ~InstalledHostBackend() { install_host_backend(nullptr); }
    InstalledHostBackend(const InstalledHostBackend&) = delete;
    InstalledHostBackend& operator=(const InstalledHostBackend&) = delete;
};

TEST_F(WindowGroupsTest, AMainCoveredByAChainOfBrowserTabsIsRestoredAfterTheLast) {
    const InstalledHostBackend backend;
    const std::string main = "app.home:pages/index#1";
    const std::string tab1 = "app.orvane.browser:/tabs/t1#1", tab2 = "app.orvane.browser:/tabs/t2#1";
    const auto window = make_main_window(main, 1200);
    ASSERT_EQ(main_window_handle(), window);
    set_surface_visibility(main, true);
    auto first = make_view(tab1);
    auto second = make_view(tab2);
    const auto first_home = first->host_window(), second_home = second->host_window();

    start_log();
    ASSERT_TRUE(present_group_main(tab1, GroupMainPolicy::Cover));
    EXPECT_EQ(window_owner_key(window), tab1);
    EXPECT_EQ(window_for_key(tab1), window);
    EXPECT_EQ(current_group_key(), tab1);
    EXPECT_FALSE(surface_visibility_recorded(main).value_or(true)) << "the covered main is retired";
    EXPECT_TRUE(surface_visibility_recorded(tab1).value_or(false));
    EXPECT_FALSE(ws::is_window_visible(to_hwnd(first_home))) << "its own window is hidden";
    auto log = visibility_log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), (std::pair{main, false}));
    EXPECT_NE(std::ranges::find(log, std::pair{tab1, true}), log.end());
    EXPECT_EQ(std::ranges::find(log, std::pair{main, true}), log.end());

    // The second tab retires the first back into its own (hidden) window.
    const auto parented = engine_->command_count(tab1, webview::WebViewCommandKind::SetParent);
    ASSERT_TRUE(present_group_main(tab2, GroupMainPolicy::Cover));
    EXPECT_EQ(window_owner_key(window), tab2);
    // Placed in the window that shows it, though the group's window was
    // still the first tab's own while the second took the shared record.
    const auto placed = second->parent();
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->get(), window) << "the second tab stayed in its own hidden window";
    EXPECT_GT(engine_->command_count(tab1, webview::WebViewCommandKind::SetParent), parented);
    EXPECT_EQ(window_for_key(tab1), first_home);
    EXPECT_FALSE(ws::is_window_visible(to_hwnd(first_home)));
    EXPECT_FALSE(ws::is_window_visible(to_hwnd(second_home)));
    EXPECT_FALSE(surface_visibility_recorded(tab1).value_or(true));

    // The mini-app stays the one to bring back.
    auto restored = restore(window);
    ASSERT_TRUE(restored) << to_string(restored.error());
    EXPECT_TRUE(*restored);
    EXPECT_EQ(window_owner_key(window), main);
    EXPECT_EQ(current_group_key(), main);
    EXPECT_TRUE(surface_visibility_recorded(main).value_or(false));
    EXPECT_FALSE(surface_visibility_recorded(tab2).value_or(true));
    restored = restore(window);
    ASSERT_TRUE(restored);
    EXPECT_FALSE(*restored) << "the record was consumed";
}

// The window is titled as the tab it shows, as the tab's row is, and gets its
// own title back when the main it covered returns, however it got there.
TEST_F(WindowGroupsTest, TheWindowTakesTheTitleOfTheTabItShowsAndGivesItBackWhenTheMainReturns) {
    const std::string main = "app.home9:pages/index#1";
    const std::string red = "app.orvane.browser:/tabs/t9r#1", green = "app.orvane.browser:/tabs/t9g#1";
    const auto window = make_main_window(main, 1200);
    set_surface_visibility(main, true);
    const std::string own_title = ws::window_text(to_hwnd(window));
    for (const auto& [tab, title] : {std::pair{red, "Page red"}, std::pair{green, "Page green"}}) {
        views_.push_back(make_view(tab));
        auto record = std::make_shared<chrome::ShellWindowRecord>();
        record->browser_bar = chrome::BrowserBarRecord{.address = "http://127.0.0.1/", .title = title};
        register_surface_state_object(tab, record);
    }
    auto title = [&] { return webview::testing::on_ui([&] { return ws::window_text(to_hwnd(window)); }); };

    ASSERT_TRUE(present_group_main(red, GroupMainPolicy::Cover));
    EXPECT_EQ(title(), "Page red");
    ASSERT_TRUE(present_group_main(green, GroupMainPolicy::Cover));
    EXPECT_EQ(title(), "Page green");
    auto restored = restore(window);
    ASSERT_TRUE(restored && *restored);
    EXPECT_EQ(window_owner_key(window), main);
    EXPECT_EQ(title(), own_title) << "the tab's title stayed on a window showing the mini-app";
}

TEST_F(WindowGroupsTest, ReplaceForgetsTheCoveredMainAndPresentingTheShownMainOnlyLaysOut) {
    const std::string main = "app.home2:pages/index#1", other = "app.other2:pages/index#1";
    const auto window = make_main_window(main, 1200);
    set_surface_visibility(main, true);
    views_.push_back(make_view(other));
    ASSERT_TRUE(present_group_main(other, GroupMainPolicy::Cover));
    ASSERT_TRUE(present_group_main(main, GroupMainPolicy::Replace));
    EXPECT_EQ(window_owner_key(window), main);
    EXPECT_FALSE(surface_visibility_recorded(other).value_or(true));
    auto restored = restore(window);
    ASSERT_TRUE(restored);
    EXPECT_FALSE(*restored);

    // Already the shown main: nothing is hidden, it is only shown again.
    start_log();
    ASSERT_TRUE(present_group_main(main, GroupMainPolicy::Replace));
    EXPECT_EQ(visibility_log(), (std::vector<std::pair<std::string, bool>>{{main, true}}));

    EXPECT_EQ(to_string(present_group_main("app.none:x#1", GroupMainPolicy::Cover).error()),
              to_string(WebViewError::web_view("WebView handler not found for app.none:x#1")));
}

TEST_F(WindowGroupsTest, WithoutAUsableHostWindowTheWebViewShowsInItsOwnRestyledWindow) {
    const std::string main = "app.home3:pages/index#1", lone = "app.lone:pages/index#1";
    const auto window = make_main_window(main, 1200);
    auto view = make_view(lone);
    const auto own = view->host_window();
    webview::testing::on_ui([&] {
        ws::show_window(to_hwnd(window), ws::SW_MINIMIZE);
        (void)ws::set_window_pos(to_hwnd(own), ws::Hwnd::Null, 0, 0, 0, 0, ws::SWP_HIDEWINDOW | ws::SWP_NOMOVE |
                                 ws::SWP_NOSIZE | ws::SWP_NOZORDER | ws::SWP_NOACTIVATE);
    });
    ASSERT_FALSE(group_host_window());
    ASSERT_TRUE(present_group_main(lone, GroupMainPolicy::Replace));
    EXPECT_TRUE(ws::is_window_visible(to_hwnd(own)));
    EXPECT_EQ(ws::style(to_hwnd(own)) & ~0x31000000u, 0x800B0000u) << "borderless popup style";
    EXPECT_EQ(ws::window_frame(to_hwnd(own))->corners, ws::CornerPreference::Round);
    EXPECT_EQ(ws::window_frame(to_hwnd(own))->border, ws::FrameColor::none());
    EXPECT_EQ(window_owner_key(own), lone);
    EXPECT_EQ(current_group_key(), lone);
    const auto listed = host_windows();
    EXPECT_EQ(std::ranges::find(listed, own), listed.end()) << "no longer one of the shell's host windows";
    EXPECT_NE(std::ranges::find(listed, window), listed.end());
}

TEST_F(WindowGroupsTest, TheShellRuntimeCoversAMainAndBringsItBackWhenTheBrowserLeaves) {
    const std::string main = "app.home6:pages/index#1", tab = "app.orvane.browser:/tabs/t6#1";
    const auto window = make_main_window(main, 1200);
    set_surface_visibility(main, true);
    views_.push_back(make_view(tab));
    install_host_shell_services();

    ASSERT_TRUE(shell::runtime::shell_services()->windows->present_group_main_cover(tab));
    EXPECT_EQ(window_owner_key(window), tab);
    shell::runtime::restore_covered_main(std::nullopt);
    EXPECT_EQ(window_owner_key(window), main);
    EXPECT_EQ(current_group_key(), main);
    EXPECT_TRUE(surface_visibility_recorded(main).value_or(false));
    EXPECT_FALSE(surface_visibility_recorded(tab).value_or(true));
}

TEST_F(WindowGroupsTest, AFreshTabIsPresentedBehindTheWindowsBackgroundThatTheFirstFrameGuardLifts) {
    const std::string main = "app.home8:pages/index#1", tab = "app.orvane.browser:/tabs/t8#1";
    const auto window = make_main_window(main, 1200);
    set_surface_visibility(main, true);
    views_.push_back(make_view(tab));

    const auto cover = lay_first_frame_cover();
    ASSERT_TRUE(cover) << "the window's background covers the change";
    EXPECT_EQ(cover->window, window);
    EXPECT_EQ(nav_slide_overlay_of(window), cover->overlay);
    EXPECT_EQ(ws::class_name(to_hwnd(cover->overlay)), kNavSlideOverlayClass);
    EXPECT_EQ(ws::get_window(to_hwnd(cover->overlay), ws::GW_OWNER), to_hwnd(window));
    EXPECT_EQ(window_owner_key(window), main) << "laid before anything of the tab is shown";
    ASSERT_TRUE(present_group_main_behind_cover(tab, cover));
    EXPECT_EQ(window_owner_key(window), tab);
    EXPECT_TRUE(eventually([&] { return !nav_slide_overlay_of(window) && !ws::is_window(to_hwnd(cover->overlay)); }))
        << "lifted once the new page had its moment to draw";

    // A failed presentation lifts the cover at once.
    ASSERT_TRUE(restore(window));
    ASSERT_EQ(window_owner_key(window), main);
    const auto again = lay_first_frame_cover();
    ASSERT_TRUE(again);
    EXPECT_FALSE(present_group_main_behind_cover("app.orvane.browser:/tabs/none#1", again));
    EXPECT_EQ(window_owner_key(window), main);
    webview::testing::on_ui([] { return true; });  // the posted lift has run
    EXPECT_FALSE(nav_slide_overlay_of(window));

    // A lift leaves a newer slide in place.
    ASSERT_TRUE(start_nav_slide_overlay(window, main, true));
    const auto slide = nav_slide_overlay_of(window);
    ASSERT_TRUE(slide);
    lift_first_frame_cover(*again);
    webview::testing::on_ui([] { return true; });  // the posted lift has run
    EXPECT_EQ(nav_slide_overlay_of(window), slide);
    end_nav_slide(window);

    // The cover is the window's background over the page's place, never the old page's pixels.
    ASSERT_TRUE(start_first_frame_cover(window, main));
    const auto laid = nav_slide_overlay_of(window);
    ASSERT_TRUE(laid);
    const auto picture = ws::compose_window(to_hwnd(*laid));
    ASSERT_TRUE(picture);
    EXPECT_EQ(ws::window_rect(to_hwnd(*laid)).width(), surface_rect_in_window(window, main).width());
    EXPECT_EQ(picture->at(picture->width / 2, picture->height / 2),
              0xFF000000u | (chrome::chrome_palette().window_background & 0xFFFFFFu));
    end_nav_slide(window);
}

TEST_F(WindowGroupsTest, AFirstFrameGuardLeavesANewerSlideInPlace) {
    const std::string main = "app.home9:pages/index#1";
    const auto window = make_main_window(main, 1200);
    set_surface_visibility(main, true);
    ASSERT_TRUE(start_nav_slide_overlay(window, main, true));
    const auto overlay = nav_slide_overlay_of(window);
    ASSERT_TRUE(overlay);
    ASSERT_TRUE(start_first_frame_guard(window, WindowHandle{0x7fff0001}, 0ms));  // an older overlay's guard
    std::this_thread::sleep_for(100ms);
    webview::testing::on_ui([] { return true; });  // the posted check has run
    EXPECT_EQ(nav_slide_overlay_of(window), overlay);
    ASSERT_TRUE(start_first_frame_guard(window, *overlay, 0ms));
    EXPECT_TRUE(eventually([&] { return !nav_slide_overlay_of(window); }));
}

// The window host's answers, with one browser tab listed.
class OneBrowserTab final : public HostShellServices {
public:
    std::vector<shell::runtime::BrowserTabChromeEntry> list_browser_tabs() override {
        shell::runtime::BrowserTabChromeEntry tab;
        tab.tab_id = "t7";
        tab.page_path = "/tabs/t7";
        tab.instance = 1;
        return {tab};
    }
};

TEST_F(WindowGroupsTest, TheTabSwitcherTakesTheWindowShowingATabOnlyWhileItIsShownAndNotMinimised) {
    const std::string main = "app.home7:pages/index#1", tab = "app.orvane.browser:/tabs/t7#1";
    const auto window = make_main_window(main, 1200);
    set_surface_visibility(main, true);
    views_.push_back(make_view(tab));
    ASSERT_TRUE(install_as_shell_services(std::make_shared<OneBrowserTab>()));
    EXPECT_EQ(shell::runtime::browser_tab_host_window("t7"), views_.back()->host_window()) << "its own window";

    ASSERT_TRUE(shell::runtime::shell_services()->windows->present_group_main_cover(tab));
    const auto shown = shell::runtime::browser_tab_host_window("t7");
    EXPECT_EQ(shown, window);
    EXPECT_TRUE(shell::runtime::window_usable_for_tab_switcher(shown));
    webview::testing::on_ui([&] { ws::show_window(to_hwnd(window), ws::SW_MINIMIZE); });
    EXPECT_FALSE(shell::runtime::window_usable_for_tab_switcher(shown));
    EXPECT_EQ(shell::runtime::browser_tab_host_window("t8"), std::nullopt);
}

// The shell runtime's view of the mini-apps: one running app.
class OneRunningApp final : public shell::runtime::testing::NotThereServices {
public:
    std::optional<shell::runtime::RunningOvapp> find_running_ovapp(std::string_view id) override {
        if (id != "app.primed") return std::nullopt;
        shell::runtime::RunningOvapp app;
        app.app_id = "app.primed";
        app.status = "opened";
        app.current_page_path = "pages/index";
        app.initial_page_path = "pages/index";
        return app;
    }
};

TEST_F(WindowGroupsTest, AHostWindowPresentationPrimesTheLayoutRetiresTheOthersAndRunsTheShellSteps) {
    const std::string main = "app.home4:pages/index#1", page = "app.primed:pages/index#1";
    const auto window = make_main_window(main, 1200);
    set_surface_visibility(main, true);
    views_.push_back(make_view(page));
    // Its own window hidden: the shell's fallback, the visible main window, takes it.
    const auto own = views_.back()->host_window();
    webview::testing::on_ui([&] { hide_window(own); });
    ASSERT_TRUE(install_as_shell_services(std::make_shared<OneRunningApp>()));
    std::vector<std::string> steps;
    install_presentation_hooks({[&](WindowHandle w) { steps.push_back(w == window ? "refresh" : "refresh other"); },
                                [&](WindowHandle w) { steps.push_back(w == window ? "end" : "end other"); }});

    start_log();
    ASSERT_TRUE(present_in_host_window(page, "Primed", true, {}));
    EXPECT_EQ(steps, (std::vector<std::string>{"refresh", "end"}));
    EXPECT_EQ(window_owner_key(window), page);
    const auto sink = lookup_surface_state_object(page);
    ASSERT_TRUE(sink) << "the page's shell layout is registered before it shows";
    EXPECT_NE(sink->as<chrome::ShellWindowRecord>(), nullptr);
    // The window's main is retired before the page shows.
    const auto log = visibility_log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), (std::pair{main, false}));
    EXPECT_NE(std::ranges::find(log, std::pair{page, true}), log.end());
    EXPECT_EQ(std::ranges::find(log, std::pair{main, true}), log.end());
    EXPECT_FALSE(surface_visibility_recorded(main).value_or(true));
}

TEST_F(WindowGroupsTest, ARestoreLeavesACoveringAttachedPanelShown) {
    const std::string main = "app.home5:pages/index#1", panel = "app.panel5:pages/p#1";
    const auto window = make_main_window(main, 1200);
    views_.push_back(make_view(panel));
    ASSERT_TRUE(present_surface(panel, "Panel", "panel5.panel", 0, 360, 0, false));
    ASSERT_TRUE(is_attached_panel_key(panel));
    record_covered_main(window, {main, panel});
    register_host_group_key(window, panel);
    start_log();
    auto restored = restore(window);
    ASSERT_TRUE(restored);
    EXPECT_TRUE(*restored);
    const auto log = visibility_log();
    EXPECT_EQ(std::ranges::find(log, std::pair{panel, false}), log.end());
    EXPECT_TRUE(surface_visibility_recorded(panel).value_or(false));
}


// A page made at one size and placed at another lays itself out again after
// it loaded, and a click aimed in between lands beside its target: a tab's web
// view is made in its own window at the size its presentation gives it in the
// main window, whatever that window's size and whether or not the tab has a
// chrome record of its own yet.
TEST_F(WindowGroupsTest, ATabsWebViewIsMadeAtTheSizeItsPresentationGivesIt) {
    const std::string main = "app.home10:pages/index#1";
    const auto window = make_main_window(main, 1200);
    ASSERT_EQ(main_window_handle(), window);
    set_surface_visibility(main, true);
    register_surface_state_object(main, record_beside_sidebar(true));
    struct Case {
        const char* name;
        std::int32_t window_width;
        bool own_record;  // without a page bar, where the main's has one
    };
    const Case cases[] = {
        {"the main's record", 1200, false},
        {"a main window narrower than a new window", 900, false},
        {"its own record", 900, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string tab = fmt::format("app.orvane.browser:/tabs/t10-{}#1", ++n);
        resize(window, c.window_width, 800);
        if (c.own_record) register_surface_state_object(tab, record_beside_sidebar(false));
        views_.push_back(make_view(tab));
        const auto records = engine_->records();
        const auto made = std::ranges::find_if(records, [&](const webview::RecordingEngine::Record& r) {
            return r.what == webview::RecordingEngine::Record::What::Create && r.webtag == tab;
        });
        ASSERT_NE(made, records.end()) << c.name;
        ASSERT_NE(views_.back()->host_window(), window) << c.name << ": made in its own window";

        ASSERT_TRUE(present_group_main(tab, GroupMainPolicy::Cover)) << c.name;
        ASSERT_TRUE(eventually([&] {
            const auto e = placement_cache_entry(tab);
            return e && e->window == window;
        })) << c.name;
        const auto placed = placement_cache_entry(tab);
        ASSERT_TRUE(placed) << c.name;
        EXPECT_LT(placed->width, c.window_width) << c.name << ": beside the sidebar";
        const auto& b = made->initial_bounds;
        EXPECT_EQ(b.right - b.left, placed->width) << c.name;
        EXPECT_EQ(b.bottom - b.top, placed->height) << c.name;
    }
    EXPECT_GT(placement_cache_entry("app.orvane.browser:/tabs/t10-3#1")->height,
              placement_cache_entry("app.orvane.browser:/tabs/t10-2#1")->height)
        << "the tab's own record has no page bar";
}
// ---------------------------------------------------------------- interactions

class SurfaceInteractions : public ::testing::Test {
protected:
    void SetUp() override {
        (void)ws::register_class({"InteractionTestWindow", 0, &ws::def_window_proc, std::nullopt, ws::CursorId::Arrow});
        owner_ = make_window();
    }
    void TearDown() override {
        for (auto w : windows_) (void)ws::destroy_window(w);
    }
    ws::Hwnd make_window() {
        ws::CreateParams p;
        p.class_name = "InteractionTestWindow";
        p.style = ws::WS_POPUP;
        p.width = 100, p.height = 100;
        auto w = ws::create_window(p);
        EXPECT_TRUE(w);
        windows_.push_back(*w);
        return *w;
    }
    // A surface floating over the owner.
    std::string surface(std::string webtag) {
        register_window_for_key(webtag, to_handle(make_window()));
        add_float(to_handle(owner_), FloatEntry{webtag});
        return webtag;
    }
    ws::Hwnd owner_ = ws::Hwnd::Null;
    std::vector<ws::Hwnd> windows_;
};

TEST_F(SurfaceInteractions, ModalSurfacesHoldTheirOwnerDisabledUntilTheLastGoes) {
    const auto a = surface("app.modal:a#1"), b = surface("app.modal:b#1"), c = surface("app.modal:c#1");
    ASSERT_TRUE(configure_surface_interaction(a, false, false, true));
    ASSERT_TRUE(configure_surface_interaction(b, false, false, true));
    EXPECT_FALSE(ws::is_window_enabled(owner_));
    EXPECT_EQ(surface_interaction(a)->owner_window, to_handle(owner_));
    remove_surface_interaction(a);
    EXPECT_FALSE(ws::is_window_enabled(owner_));
    remove_surface_interaction(b);
    EXPECT_TRUE(ws::is_window_enabled(owner_));

    // Dismissed by an outside click: never disables.
    ASSERT_TRUE(configure_surface_interaction(c, false, true, true));
    EXPECT_TRUE(ws::is_window_enabled(owner_));
    EXPECT_FALSE(surface_interaction(c)->owner_disabled);

    // An owner that was disabled already stays disabled.
    ws::enable_window(owner_, false);
    ASSERT_TRUE(configure_surface_interaction(a, false, false, true));
    remove_surface_interaction(a);
    EXPECT_FALSE(ws::is_window_enabled(owner_));

    EXPECT_EQ(to_string(configure_surface_interaction("app.none:x#1", false, false, false).error()),
              to_string(WebViewError::web_view("WebView handler not found for app.none:x#1")));
}

// A press outside a float that an outside tap dismisses runs its close
// handler once; a press in the float, or a float closed only by hand, stays.
TEST_F(SurfaceInteractions, APressOutsideClosesOnlyTheFloatsAnOutsideTapDismisses) {
    const auto tapped = surface("app.tap:a#1"), manual = surface("app.tap:m#1");
    ASSERT_TRUE(configure_surface_interaction(tapped, false, true, false));
    ASSERT_TRUE(configure_surface_interaction(manual, false, false, false));
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> closes;
    for (const auto& webtag : {tapped, manual}) {
        register_surface_close_handler(webtag, [&, webtag] {
            std::lock_guard lock(mutex);
            closes.push_back(webtag);
            changed.notify_all();
        });
    }

    EXPECT_TRUE(dismiss_floats_outside(*window_for_key(tapped)).empty());
    EXPECT_EQ(dismiss_floats_outside(to_handle(owner_)), std::vector<std::string>{tapped});
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, ostrel::testing::kWaitLimit, [&] { return !closes.empty(); }));
    EXPECT_EQ(closes, std::vector<std::string>{tapped});
    lock.unlock();
    for (const auto& webtag : {tapped, manual}) {
        remove_surface_interaction(webtag);
        register_surface_close_handler(webtag, nullptr);
    }
}

}  // namespace
}  // namespace orvane::windows
