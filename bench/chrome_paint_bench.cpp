// Painting a full 1200 × 800 chrome frame in one call: an expanded sidebar
// with rows, tab entries and footer actions, the browser toolbar and the
// content card.
// The goal is well under one 60 Hz frame (16.7 ms).
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>

#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/image.h>

#include "orvane/windows/chrome/chrome_frame.h"
#include "orvane/windows/chrome/sidebar_layout.h"

namespace chrome = orvane::windows::chrome;
namespace ws = ostrel::winsys;

namespace {

chrome::SidebarModel sidebar_model() {
    chrome::SidebarModel m;
    m.enabled = true;
    m.edge = 1;
    m.extent = 240;
    m.title = "Workspace";
    m.main_tab_id = "ovapp:home";
    m.group_selected = true;
    m.tab_card = true;
    m.selected_tab_index = 1;
    m.tab_background_color = 0xF4F4F4;
    m.tab_selected_color = 0x2060D0;
    m.tab_text_color = 0x404040;
    m.show_add = true;
    for (std::uint64_t i = 0; i < 4; ++i)
        m.tab_entries.push_back({"e", "Page " + std::to_string(i), "", i == 0 ? std::optional<std::string>("3") : std::nullopt, i, i == 2});
    for (int i = 0; i < 24; ++i) {
        chrome::SidebarRow r;
        r.key = "tab-" + std::to_string(i);
        r.title = "Row title number " + std::to_string(i);
        r.pinned = i < 4;
        r.selected = i == 6;
        r.closable = true;
        m.rows.push_back(std::move(r));
    }
    return m;
}

// The frame the rows below paint: `dirty` is the part a repaint is clipped
// to, as the window's paint message clips it (none: all of it).
void paint_chrome_rows(benchmark::State& state, std::optional<ws::Rect> dirty) {
    auto image = ws::Image::blank(1200, 800);
    ws::Canvas canvas(image);
    const auto palette = chrome::palette_for(false, false, 0x2060D0, {}, nullptr);
    auto model = std::make_shared<chrome::ChromeModel>();
    model->footer_actions = {{"sync", "Sync", "", std::string("Up to date"), 0, false, 0},
                             {"help", "Help", "", std::nullopt, 0, false, 0}};
    model->sidebar = sidebar_model();
    model->sidebar->footer_height = chrome::footer_band_height(model->sidebar->extent, model->footer_actions);
    chrome::BrowserToolbarState toolbar;
    toolbar.url = "https://example.org/a/long/path?query=1";
    toolbar.tab_count = 12;
    toolbar.visible = true;
    model->browser_toolbar = toolbar;
    model->browser_mode = 1;
    model->full_chrome = true;
    chrome::ChromeFrame frame;
    frame.client = ws::Rect{0, 0, 1200, 800};
    frame.model = orvane::windows::SurfaceStateObject::of(model);
    frame.hover = ws::Point{120, 300};
    for (auto _ : state) {
        canvas.save();
        if (dirty) canvas.clip(ws::RectF::from(*dirty));
        chrome::paint_chrome_frame(canvas, frame, palette);
        canvas.restore();
        benchmark::DoNotOptimize(image.pixels.data());
    }
}

void BM_PaintChromeFrame1200x800(benchmark::State& state) { paint_chrome_rows(state, std::nullopt); }
BENCHMARK(BM_PaintChromeFrame1200x800)->Unit(benchmark::kMillisecond);

// A hover's repaint: one sidebar row's rectangle. The chrome's layout and
// text are still made whole; only the pixels are cut to the row.
void BM_PaintChromeHoveredRow(benchmark::State& state) { paint_chrome_rows(state, ws::Rect{0, 288, 240, 324}); }
BENCHMARK(BM_PaintChromeHoveredRow)->Unit(benchmark::kMillisecond);

}  // namespace
