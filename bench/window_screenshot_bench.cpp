// A screenshot of a 1200 × 800 host window with one web view (its painted
// chrome, the web view's latest frame composed at its place with rounded
// corners, encoded as PNG) against a bare copy of the same pixels into a new
// image, encoded the same way. The web view's frame is the one the engine's
// screenshot source last delivered; here it is a fixed page-sized frame, so
// the numbers measure composition and encoding, not the engine.
#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/window_system.h>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

namespace ws = ostrel::winsys;

constexpr std::int32_t kWidth = 1200, kHeight = 800;
constexpr ws::Rect kView{368, 72, 1168, 672};

ws::LResult paint_chrome(ws::Hwnd h, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    if (msg != ws::WM_PAINT) return ws::def_window_proc(h, msg, w, l);
    auto p = ws::begin_paint(h);
    if (!p) return 0;
    auto& c = p->canvas();
    c.clear(ws::Color::rgb(0xF3F3F3));
    c.fill_rect({0, 0, double(kWidth), 48}, ws::Color::rgb(0x202225));
    for (int i = 0; i < 12; ++i)
        c.fill_rounded_rect({16, 72.0 + i * 56, 320, 44}, ws::CornerRadii::all(8), ws::Color::rgb(0xE2E5EA));
    return 0;
}

class FixedFrame final : public ws::ContentSource {
public:
    FixedFrame() {
        auto image = ws::Image::blank(kView.width(), kView.height());
        ws::Canvas c(image);
        c.clear(ws::Color::rgb(0xFFFFFF));
        for (int i = 0; i < 20; ++i)
            c.fill_rect({24, 24.0 + i * 28, 600.0 - i * 12, 16}, ws::Color::rgb(i % 2 ? 0x3A3A3C : 0x0A84FF));
        frame_ = std::make_shared<const ws::Image>(std::move(image));
    }
    std::shared_ptr<const ws::Image> frame() override { return frame_; }

private:
    std::shared_ptr<const ws::Image> frame_;
};

ws::Hwnd host_window() {
    static const ws::Hwnd window = [] {
        (void)ws::register_class({"BenchHost", 0, &paint_chrome, std::nullopt, ws::CursorId::Arrow});
        ws::CreateParams p;
        p.class_name = "BenchHost";
        p.style = ws::WS_POPUP | ws::WS_VISIBLE;
        p.x = p.y = 0;
        p.width = kWidth;
        p.height = kHeight;
        auto h = ws::create_window(p);
        if (!h) return ws::Hwnd::Null;
        ws::update_window(*h);
        ws::ContentLayer layer;
        layer.bounds = kView;
        layer.radii = ws::CornerRadii::all(8);
        layer.source = std::make_shared<FixedFrame>();
        (void)ws::set_content_layer(*h, 1, std::move(layer));
        return *h;
    }();
    return window;
}

void BM_WindowScreenshot(benchmark::State& state) {
    const ws::Hwnd window = host_window();
    if (window == ws::Hwnd::Null) return state.SkipWithError("no window");
    for (auto _ : state) {
        auto png = ws::screenshot_png(window);
        if (!png) return state.SkipWithError("screenshot failed");
        benchmark::DoNotOptimize(png->data());
    }
}
BENCHMARK(BM_WindowScreenshot)->Unit(benchmark::kMillisecond);

void BM_BareCopyOfTheSamePixels(benchmark::State& state) {
    const ws::Hwnd window = host_window();
    if (window == ws::Hwnd::Null) return state.SkipWithError("no window");
    auto composed = ws::compose_window(window);
    if (!composed) return state.SkipWithError("compose failed");
    for (auto _ : state) {
        auto copy = ws::Image::blank(kWidth, kHeight);
        {
            ws::Canvas c(copy);
            c.draw_image(*composed, {0, 0, double(kWidth), double(kHeight)});
        }
        auto png = ws::encode_png(copy);
        if (!png) return state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(png->data());
    }
}
BENCHMARK(BM_BareCopyOfTheSamePixels)->Unit(benchmark::kMillisecond);

}  // namespace
