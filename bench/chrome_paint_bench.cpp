// Painting a full 1200 × 800 chrome frame: an expanded sidebar with rows, tab
// entries and footer actions, the caption buttons and the browser toolbar.
// The goal is well under one 60 Hz frame (16.7 ms).
#include <benchmark/benchmark.h>

#include <string>

#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/image.h>

#include "orvane/windows/chrome/sidebar_layout.h"
#include "orvane/windows/chrome/sidebar_painting.h"
#include "orvane/windows/chrome/toolbar_painting.h"
#include "orvane/windows/chrome/window_layout.h"

namespace chrome = orvane::windows::chrome;
namespace ws = ostrel::winsys;

namespace {

chrome::SidebarModel sidebar_model() {
    chrome::SidebarModel m;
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

void BM_PaintChromeFrame1200x800(benchmark::State& state) {
    auto image = ws::Image::blank(1200, 800);
    ws::Canvas canvas(image);
    const auto palette = chrome::palette_for(false, false, 0x2060D0, {}, nullptr);
    auto model = sidebar_model();
    chrome::ChromeModel frame;
    frame.footer_actions = {{"sync", "Sync", "", std::string("Up to date"), 0, false, 0}, {"help", "Help", "", std::nullopt, 0, false, 0}};
    const ws::Rect sidebar{0, 0, 240, 800};
    model.footer_height = chrome::footer_band_height(sidebar.width(), frame.footer_actions);
    const auto range = chrome::list_scroll_range(sidebar, model, frame.footer_actions);
    const chrome::FooterArea area{sidebar, 0, 0, 800};
    chrome::BrowserToolbarState toolbar;
    toolbar.url = "https://example.org/a/long/path?query=1";
    toolbar.tab_count = 12;
    toolbar.visible = true;
    const auto toolbar_layout = chrome::browser_toolbar_layout(ws::Rect{240, 0, 1200, 800}, toolbar);
    const ws::Point hover{120, 300};
    for (auto _ : state) {
        canvas.clear(ws::Color::rgb(palette.window_background));
        chrome::paint_sidebar(canvas, sidebar, model, palette, hover, range.scroll, range.visible_bottom);
        chrome::paint_footer_actions(canvas, area, &model, frame, palette, hover);
        chrome::paint_browser_toolbar(canvas, toolbar_layout, toolbar, palette, hover);
        chrome::paint_caption_buttons(canvas, ws::Rect{0, 0, 1200, 800}, palette, 2, 3, false);
        benchmark::DoNotOptimize(image.pixels.data());
    }
}
BENCHMARK(BM_PaintChromeFrame1200x800)->Unit(benchmark::kMillisecond);

}  // namespace
