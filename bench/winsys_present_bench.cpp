// Composing and presenting a 1200 × 800 host window with one web view on an X
// display (an Xvfb of our own): frames per second, and the time from a change
// in the page to the frame that shows it on the display, for both sources of
// the web view's pixels: a screenshot taken on demand and the engine's live
// frames, the change made by a script or by a click (XTest) on the page; each
// timed until the X server shows the change. Anchors, on the same X server
// while the host window is hidden: a bare browser's own window (no headless
// mode, nothing of ours on the path) showing the same change, the same click,
// the same animation and the same page of text. The engine's browser draws on
// a display of its own, as in the host, and live frames are its windows'
// pixels; with OSTREL_BENCH_HEADLESS set it runs headless and they are its
// screencast.
#include <ostrel/pal/scheduling.h>
#include <ostrel/winsys/browser_display.h>
#include <ostrel/winsys/clock.h>
#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/webview_content.h>
#include <ostrel/winsys/window_system.h>
#include <ostrel/winsys/x11/presenter.h>

#include <ostrel/winsys/testing/browser.h>
#include <ostrel/winsys/testing/x_client.h>
#include <ostrel/winsys/testing/xvfb.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <orvane/base/base64url.h>

#include "bare_browser.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace {

namespace ws = ostrel::winsys;
using namespace std::chrono_literals;

constexpr std::int32_t kViewWidth = 800;
constexpr std::int32_t kViewHeight = 600;
// The web view's place in the window, and the window's on the screen.
constexpr std::int32_t kViewLeft = 368, kViewTop = 72, kWindowLeft = 100, kWindowTop = 100;

// The chrome's background; BM_ComposeAndPresentWholeFrame changes it on every frame.
std::atomic<std::uint32_t> chrome_background{0xF3F3F3};

ws::LResult paint_chrome(ws::Hwnd h, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    if (msg != ws::WM_PAINT) return ws::def_window_proc(h, msg, w, l);
    auto p = ws::begin_paint(h);
    auto& c = p->canvas();
    c.clear(ws::Color::rgb(chrome_background.load()));
    c.fill_rect({0, 0, 1200, 48}, ws::Color::rgb(0x202225));
    ws::Font font;
    font.size_px = 15;
    c.draw_text("Ostrel", {16, 0, 300, 48}, font, ws::Color::rgb(0xFFFFFF), ws::TEXT_SINGLE_LINE | ws::TEXT_VCENTER);
    for (int i = 0; i < 12; ++i)
        c.fill_rounded_rect({16, 72.0 + i * 56, 320, 44}, ws::CornerRadii::all(8), ws::Color::rgb(0xE2E5EA));
    return 0;
}

// A pause between two looks at the display. Each look is a round trip to the
// X server; looking without pause kept a core of the timed ones busy and the
// server answering, the very server the host presents to, and so timed the
// looking as much as the frames (a click under load took about 40 ms to show
// with it, 20 without). A fifth of a millisecond is well under a frame.
void between_looks() { std::this_thread::sleep_for(200us); }

// Colours within a few steps a channel.
bool near(std::uint32_t a, std::uint32_t b) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 8) return false;
    return true;
}

// The display, the browser, a host window with its web view: made once.
struct World {
    std::unique_ptr<ws::testing::Xvfb> xvfb = std::make_unique<ws::testing::Xvfb>("1600x1000x24");
    ostrel::testing::TempDir display_folder;
    std::unique_ptr<ws::x11::Presenter> presenter;
    std::shared_ptr<orvane::webview::WebViewSession> view;
    std::shared_ptr<ws::WebViewContent> content;
    std::optional<ws::testing::XClient> screen;
    ws::Hwnd window = ws::Hwnd::Null;
    std::string error;

    World() {
        if (xvfb->display().empty()) {
            error = "Xvfb could not be started";
            return;
        }
        // As the host asks at its start, for the threads and processes started
        // from here on (the browsers, the browser's display): not the X server
        // above, which stands for the user's.
        (void)ostrel::pal::request_short_time_slices();
        auto p = ws::x11::Presenter::start({xvfb->display(), true, [] { std::fputs("the display went away\n", stderr); }});
        if (!p) {
            error = std::string(ws::to_string(p.error()));
            return;
        }
        presenter = std::move(*p);
        // As the host runs it: drawing on a display of its own, unless this
        // run measures the headless browser's screencast.
        std::shared_ptr<orvane::webview::BrowserDisplay> display;
        if (!std::getenv("OSTREL_BENCH_HEADLESS")) {
            display = ws::start_browser_display(display_folder.path());
            if (!display) {
                error = "the browser's display could not be started";
                return;
            }
        }
        if (!ws::testing::browser(kViewWidth, kViewHeight, std::move(display))) {
            error = "Chromium is not installed";
            return;
        }
        view = ws::testing::open_page("app:bench#1", R"html(<!doctype html><body style="margin:0;background:#336699">
<div style="margin:40px;width:300px;height:200px;border-radius:24px;background:#fff"></div></body>)html");
        if (!view) {
            error = "the page did not open";
            return;
        }
        (void)ws::register_class({"BenchHost", 0, &paint_chrome, std::nullopt, ws::CursorId::Arrow});
        ws::CreateParams params;
        params.class_name = "BenchHost";
        params.style = ws::WS_POPUP | ws::WS_VISIBLE;
        params.x = kWindowLeft, params.y = kWindowTop, params.width = 1200, params.height = 800;
        window = *ws::create_window(params);
        content = std::make_shared<ws::WebViewContent>(view->address(), window);
        if (!content->refresh()) {
            error = "no frame from the web view";
            return;
        }
        (void)ws::set_content_layer(window, 1,
                                    ws::ContentLayer{ws::Rect::from_xywh(kViewLeft, kViewTop, kViewWidth, kViewHeight),
                                                     ws::CornerRadii::all(12), true, content});
        ws::pump_pending();
        presenter->flush();
        screen.emplace(xvfb->display());
    }
    // Composes and presents until the X server shows `colour` at that pixel;
    // false when it does not within 10 s.
    // `polled`, when given, is called at each look.
    bool shows_page_colour(std::uint32_t colour, const std::function<void()>& polled = {}) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            ws::pump_pending();
            presenter->flush();
            if (polled) polled();
            if (near(shown_page_pixel(), colour)) return true;
            if (std::chrono::steady_clock::now() > give_up) return false;
            between_looks();
        }
    }
    // Live frames on or off, and the page in its first colour on the display,
    // so that the first change timed is one; false when it never showed.
    bool starts_blue(bool live) {
        content->set_live(live);
        if (!orvane::webview::evaluate_script_blocking(view->address(), "document.body.style.background = '#336699', true"))
            return false;
        return (live || content->refresh()) && shows_page_colour(0x336699);
    }
    // A pixel of the page's top-left corner as the X server shows it.
    std::uint32_t shown_page_pixel() {
        return screen->pixel(screen->root(), kWindowLeft + kViewLeft + 10, kWindowTop + kViewTop + 10);
    }
    ~World() {
        screen.reset();
        presenter.reset();
        content.reset();
        if (view) orvane::webview::destroy_webview("app:bench#1", view);
        ws::testing::stop_browser();
    }
};

World& world() {
    static World w;
    return w;
}

// One full frame: the chrome repaints, the frame is composed with the web
// view's pixels and drawn on the display, and the server has taken it.
void BM_ComposeAndPresent(benchmark::State& state) {
    auto& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    for (auto _ : state) {
        ws::invalidate_rect(w.window, std::nullopt, false);
        ws::pump_pending();
        w.presenter->flush();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ComposeAndPresent)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with a frame that differs everywhere but the web view: the chrome
// repaints in another colour each time, so the presenter sends all of it.
void BM_ComposeAndPresentWholeFrame(benchmark::State& state) {
    auto& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    int n = 0;
    for (auto _ : state) {
        chrome_background = (++n % 2) ? 0xF3F3F3 : 0xECECEC;
        ws::invalidate_rect(w.window, std::nullopt, false);
        ws::pump_pending();
        w.presenter->flush();
    }
    chrome_background = 0xF3F3F3;
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ComposeAndPresentWholeFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// Composing alone, no display: the 1200 × 800 window with its chrome painted
// once and an 800 × 600 page whose frame is new every time. The part of a
// display's frame that is neither painting nor presenting.
class TwoFrames final : public ws::ContentSource {
public:
    TwoFrames() {
        for (std::uint32_t i = 0; i < 2; ++i) {
            auto image = ws::Image::blank(kViewWidth, kViewHeight);
            std::fill(image.pixels.begin(), image.pixels.end(), 0xFF336699u + i * 0x10);
            frames_[i] = std::make_shared<const ws::Image>(std::move(image));
        }
    }
    std::shared_ptr<const ws::Image> frame() override { return frames_[next_ ^= 1]; }

private:
    std::shared_ptr<const ws::Image> frames_[2];
    int next_ = 0;
};

void BM_ComposeWithANewPageFrame(benchmark::State& state) {
    (void)ws::register_class({"BenchComposed", 0, &paint_chrome, std::nullopt, ws::CursorId::Arrow});
    ws::CreateParams params;
    params.class_name = "BenchComposed";
    params.style = ws::WS_POPUP | ws::WS_VISIBLE;
    params.width = 1200, params.height = 800;
    const ws::Hwnd window = *ws::create_window(params);
    (void)ws::set_content_layer(window, 1,
                                ws::ContentLayer{ws::Rect::from_xywh(kViewLeft, kViewTop, kViewWidth, kViewHeight),
                                                 ws::CornerRadii::all(12), true, std::make_shared<TwoFrames>()});
    ws::pump_pending();
    for (auto _ : state) benchmark::DoNotOptimize(ws::compose_window(window, {.owned_windows = false}));
    (void)ws::destroy_window(window);
}
BENCHMARK(BM_ComposeWithANewPageFrame)->Unit(benchmark::kMillisecond);

// A page change until the frame showing it is on the display, with the
// screenshot source (no live frames): the change, a screenshot from the
// engine, composition and presentation, until the X server shows the new colour.
void BM_PageChangeToPresentedFrame(benchmark::State& state) {
    auto& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    if (!w.starts_blue(false)) return state.SkipWithError("the page's colour never reached the display");
    int n = 0;
    for (auto _ : state) {
        const bool red = ++n % 2;
        std::string script = "document.body.style.background = '";
        script += red ? "#993333" : "#336699";
        // One expression: the engine evaluates it as one (a statement list is a syntax error).
        script += "', new Promise(r => requestAnimationFrame(() => r(true)))";
        if (auto changed = orvane::webview::evaluate_script_blocking(w.view->address(), script); !changed)
            return state.SkipWithError(("the page did not change: " + orvane::webview::to_string(changed.error())).c_str());
        if (!w.content->refresh()) return state.SkipWithError("no frame from the web view");
        if (!w.shows_page_colour(red ? 0x993333 : 0x336699)) {
            char shown[96];
            std::snprintf(shown, sizeof shown, "the screenshot never reached the display (the display shows %06x)",
                          w.shown_page_pixel());
            return state.SkipWithError(shown);
        }
    }
}
BENCHMARK(BM_PageChangeToPresentedFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same change with live frames: the engine sends the new frame by itself,
// and the time runs until the X server shows the new colour.
void BM_PageChangeToPresentedLiveFrame(benchmark::State& state) {
    auto& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    if (!w.starts_blue(true)) {
        w.content->set_live(false);
        return state.SkipWithError("the page's colour never reached the display");
    }
    int n = 0;
    for (auto _ : state) {
        const bool red = ++n % 2;
        std::string script = "document.body.style.background = '";
        script += red ? "#993333" : "#336699";
        script += '\'';
        if (auto changed = orvane::webview::evaluate_script_blocking(w.view->address(), script); !changed) {
            w.content->set_live(false);
            return state.SkipWithError(("the page did not change: " + orvane::webview::to_string(changed.error())).c_str());
        }
        const std::uint32_t wanted = red ? 0x993333 : 0x336699;
        if (!w.shows_page_colour(wanted)) {
            w.content->set_live(false);
            return state.SkipWithError("the live frame never reached the display");
        }
    }
    w.content->set_live(false);
}
BENCHMARK(BM_PageChangeToPresentedLiveFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// A page that flips its colour on a press: the script both click benchmarks give it.
// (On the document's root: the page's body may end above the point clicked.)
constexpr std::string_view kFlipOnPress = R"js(document.documentElement.setAttribute('onpointerdown',
    "const b = document.body.style; b.background = b.background === 'rgb(153, 51, 51)' ? '#336699' : '#993333'"), true)js";

// A click (XTest) on the web view until the X server shows the colour the
// page flipped to: the input's way to the page, the page's repaint, its frame
// (live, or without live frames the content's screenshot after the press
// reached the page), composition and presentation. Counters, from the click:
// the engine has taken the click's first pointer event (to_page_ms), and a
// live frame after it has been handed to a drawing (to_drawn_ms).
void click_to_presented_frame(benchmark::State& state, bool live) {
    auto& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    if (!orvane::webview::evaluate_script_blocking(w.view->address(), std::string(kFlipOnPress)))
        return state.SkipWithError("the page took no press handler");
    const bool first_shown = w.starts_blue(live);
    const int x = kWindowLeft + kViewLeft + 400, y = kWindowTop + kViewTop + 400;
    int n = 0;
    double to_page_ms = 0, to_drawn_ms = 0;
    for (auto _ : state) {
        if (!first_shown) {
            state.SkipWithError("the page's colour never reached the display");
            break;
        }
        const std::uint32_t wanted = (++n % 2) ? 0x993333 : 0x336699;
        const auto delivered = w.content->pointer_events_delivered();
        std::uint64_t drawn_before = 0;
        std::optional<std::chrono::steady_clock::time_point> at_page, at_drawn;
        const auto clicked = std::chrono::steady_clock::now();
        w.screen->click(x, y);
        const bool shown = w.shows_page_colour(wanted, [&] {
            if (!at_page && w.content->pointer_events_delivered() > delivered) {
                at_page = std::chrono::steady_clock::now();
                drawn_before = w.content->live_frames_drawn();
            }
            if (at_page && !at_drawn && w.content->live_frames_drawn() > drawn_before)
                at_drawn = std::chrono::steady_clock::now();
        });
        if (!shown) {
            state.SkipWithError("the click's repaint never reached the display");
            break;
        }
        const auto ms = [&](auto at) { return std::chrono::duration<double, std::milli>(at.value_or(clicked) - clicked).count(); };
        to_page_ms += ms(at_page);
        to_drawn_ms += ms(at_drawn);
    }
    state.counters["to_page_ms"] = benchmark::Counter(to_page_ms, benchmark::Counter::kAvgIterations);
    if (live) state.counters["to_drawn_ms"] = benchmark::Counter(to_drawn_ms, benchmark::Counter::kAvgIterations);
    w.content->set_live(false);
}

void BM_ClickToPresentedLiveFrame(benchmark::State& state) { click_to_presented_frame(state, true); }
BENCHMARK(BM_ClickToPresentedLiveFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClickToPresentedScreenshotFrame(benchmark::State& state) { click_to_presented_frame(state, false); }
BENCHMARK(BM_ClickToPresentedScreenshotFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// An animated page with no input: distinct frames a second on the display.
void BM_LiveAnimationOnTheDisplay(benchmark::State& state) {
    auto& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    (void)orvane::webview::evaluate_script_blocking(w.view->address(), R"js(
        const s = document.createElement('style');
        s.textContent = '@keyframes glow { from { background: #000 } to { background: #f00 } } ' +
                        'body { animation: glow 1s steps(60) infinite }';
        document.head.appendChild(s);)js");
    w.content->set_live(true);
    std::uint64_t distinct = 0;
    std::uint32_t last = w.shown_page_pixel();
    for (auto _ : state) {
        ws::pump_pending();
        w.presenter->flush();
        const std::uint32_t now = w.shown_page_pixel();
        if (now != last) ++distinct;
        last = now;
        between_looks();
    }
    w.content->set_live(false);
    state.counters["fps"] = benchmark::Counter(double(distinct), benchmark::Counter::kIsRate);
}
// Two seconds of frames for a rate; the test run's smoke pass only checks that
// frames are shown.
BENCHMARK(BM_LiveAnimationOnTheDisplay)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(std::getenv("OSTREL_BENCH_SMOKE") ? 0.2 : 2.0);

// A page of text as the X display shows it in the host window against the
// same page in a bare browser at the same size, pixel by pixel: the glyphs'
// shapes and colours as the live frames bring them. Counters: the pixels that
// differ at all, the largest channel difference, and the share of pixels that
// differ by more than 16 and by more than 48 in a channel. With
// OSTREL_BENCH_KEEP_PICTURES naming a folder, both pictures are kept there as PNG.
// Without the animation an earlier benchmark left on the page.
constexpr std::string_view kTextStyle = "margin:24px;background:#fff;color:#1f2328;font:16px/1.5 sans-serif;animation:none";
// The small square finds the page's corner on the screen: 16 pixels right and down of it.
constexpr std::uint32_t kMarker = 0x12AB34;
constexpr int kMarkerAt = 16;
constexpr std::string_view kTextBody = R"html(<div style="position:fixed;left:16px;top:16px;width:4px;height:4px;
background:#12ab34"></div><h1 style="font-size:28px">Ostrel</h1><p>The quick brown fox jumps over
the lazy dog. 0123456789 — Sphinx of black quartz, judge my vow.</p><p style="color:#0969da">A link-coloured line of
smaller text, to see the edges of thin strokes in colour.</p><p style="font-size:12px">Twelve-pixel text: il1| O0
rn m, the shapes a blur would merge first.</p>)html";

// One expression that writes the text page into the document: the engine evaluates it as one.
std::string text_page_script() {
    return "document.body.setAttribute('style', " + nlohmann::json(std::string(kTextStyle)).dump() +
           "), document.body.innerHTML = " + nlohmann::json(std::string(kTextBody)).dump() + ", true";
}

// A rectangle of the screen as an image.
std::optional<ws::Image> screen_image(ws::testing::XClient& screen, ws::Rect r) {
    auto shown = screen.pixels(screen.root(), r);
    if (shown.empty()) return std::nullopt;
    ws::Image image;
    image.width = r.width(), image.height = r.height();
    image.pixels = std::move(shown);
    for (auto& p : image.pixels) p |= 0xFF000000u;
    return image;
}

// The host window's web view showing the text page, as the X display shows it
// from live frames: the marker's colour is changed and changed back, and once
// the display shows it changed back the page's frame is the text page's own.
std::optional<ws::Image> host_text_on_screen(World& w, std::string& error) {
    if (auto written = orvane::webview::evaluate_script_blocking(w.view->address(), text_page_script()); !written) {
        error = "the text did not reach the page: " + orvane::webview::to_string(written.error());
        return std::nullopt;
    }
    w.content->set_live(true);
    const int x = kWindowLeft + kViewLeft + kMarkerAt + 1, y = kWindowTop + kViewTop + kMarkerAt + 1;
    const auto marker_shows = [&](std::uint32_t colour) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            ws::pump_pending();
            w.presenter->flush();
            if (w.screen->pixel(w.screen->root(), x, y) == colour) return true;
            if (std::chrono::steady_clock::now() > give_up) return false;
        }
    };
    const auto paint_marker = [&](std::uint32_t colour) {
        char script[96];
        std::snprintf(script, sizeof script, "document.body.firstElementChild.style.background = '#%06x', true", colour);
        return orvane::webview::evaluate_script_blocking(w.view->address(), script).has_value() && marker_shows(colour);
    };
    const auto drawn = w.content->live_frames_drawn();
    const bool shown = paint_marker(kMarker + 1) && paint_marker(kMarker) && w.content->live_frames_drawn() > drawn;
    w.content->set_live(false);
    if (!shown) {
        error = "the live frame of the text page never reached the display";
        return std::nullopt;
    }
    auto image = screen_image(*w.screen, ws::Rect::from_xywh(kWindowLeft + kViewLeft, kWindowTop + kViewTop, kViewWidth, kViewHeight));
    if (!image) error = "the display gave no pixels";
    return image;
}

// The host's `shown` against `reference` of the same size, the rounded corners
// (ours, over the chrome) left out; both pictures kept as they were when asked for.
void count_text_difference(benchmark::State& state, const ws::Image& shown, const ws::Image& reference, std::string_view name) {
    ws::Image ours = shown;
    for (int y = 0; y < kViewHeight; ++y)
        for (int x = 0; x < kViewWidth; ++x)
            if ((x < 12 || x >= kViewWidth - 12) && (y < 12 || y >= kViewHeight - 12))
                ours.pixels[std::size_t(y) * kViewWidth + std::size_t(x)] = reference.at(x, y);
    const auto total = double(ours.pixels.size());
    const auto exact = ws::compare_images(ours, reference, 0);
    state.counters["pixels_differing"] = double(exact.pixels_over_tolerance);
    state.counters["max_delta"] = exact.max_channel_delta;
    state.counters["share_over_16"] = double(ws::compare_images(ours, reference, 16).pixels_over_tolerance) / total;
    state.counters["share_over_48"] = double(ws::compare_images(ours, reference, 48).pixels_over_tolerance) / total;
    const char* folder = std::getenv("OSTREL_BENCH_KEEP_PICTURES");
    if (!folder || !*folder) return;
    const auto keep = [&](const ws::Image& image, const std::string& file) {
        if (auto png = ws::encode_png(image))
            std::ofstream(std::string(folder) + "/" + file, std::ios::binary)
                .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    };
    keep(shown, "text-page-host.png");
    keep(reference, "text-page-" + std::string(name) + ".png");
}

// Against the bare browser's own screenshot (PNG, headless): what the engine
// drew against what the display shows.
void BM_TextPageAgainstBareScreenshot(benchmark::State& state) {
    auto& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    auto* bare = bench::bare_browser();
    if (!bare) return state.SkipWithError("no bare browser");
    (void)bare->call("Emulation.setDeviceMetricsOverride",
                     {{"width", kViewWidth}, {"height", kViewHeight}, {"deviceScaleFactor", 1}, {"mobile", false}});
    (void)bare->call("Runtime.evaluate", {{"expression", text_page_script()}});
    for (auto _ : state) {
        std::string error;
        auto shown = host_text_on_screen(w, error);
        if (!shown) return state.SkipWithError(error.c_str());
        const auto shot = bare->screenshot_png_base64();
        if (!shot) return state.SkipWithError("no bare screenshot");
        auto png = orvane::base::base64_decode(*shot);
        auto reference = png ? ws::decode_image(*png) : std::unexpected(ws::Error::ImageDecode);
        if (!reference) return state.SkipWithError("the bare screenshot did not decode");
        count_text_difference(state, *shown, *reference, "bare-screenshot");
    }
}
BENCHMARK(BM_TextPageAgainstBareScreenshot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The bare window's benchmarks come last: its window stays above the host
// window once shown.
// The bare browser's window on the display, the host window hidden meanwhile
// so that nothing of ours covers it; a point of its page found on the screen.
struct BareWindow {
    std::unique_ptr<bench::BareBrowser> browser;
    std::optional<std::pair<int, int>> spot;
    std::string error;

    BareWindow() {
        auto& w = world();
        if (!w.error.empty()) {
            error = w.error;
            return;
        }
        browser = bench::BareBrowser::start({w.xvfb->display(), kViewWidth, kViewHeight + 100});
        if (!browser) {
            error = "the bare browser did not start on the display";
            return;
        }
        (void)browser->call("Runtime.evaluate", {{"expression", "document.body.style.margin = '0'; "
                                                                "document.documentElement.style.height = '100%'; "
                                                                "document.body.style.background = '#336699'"}});
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!spot && std::chrono::steady_clock::now() < give_up) {
            const auto root = w.screen->geometry(w.screen->root());
            const auto pixels = w.screen->pixels(w.screen->root(), root);
            for (int y = 0; y + 20 < root.height() && !spot && !pixels.empty(); y += 4)
                for (int x = 0; x + 20 < root.width() && !spot; x += 4)
                    if (pixels[std::size_t(y) * std::size_t(root.width()) + std::size_t(x)] == 0x336699 &&
                        pixels[std::size_t(y + 20) * std::size_t(root.width()) + std::size_t(x + 20)] == 0x336699)
                        spot = std::pair{x + 10, y + 10};
        }
        if (!spot) error = "the bare browser's page was not found on the display";
    }
    std::uint32_t pixel() { return world().screen->pixel(world().screen->root(), spot->first, spot->second); }
};

// Hides the host window for the bare window's benchmarks, and shows it again.
class HostWindowHidden {
public:
    HostWindowHidden() { show(false); }
    ~HostWindowHidden() { show(true); }

private:
    static void show(bool shown) {
        auto& w = world();
        if (!w.error.empty()) return;
        ws::show_window(w.window, shown ? ws::SW_SHOWNA : ws::SW_HIDE);
        ws::pump_pending();
        w.presenter->flush();
    }
};

BareWindow& bare_window() {
    static BareWindow b;
    return b;
}

// The bare browser's own window showing the text page with a viewport of the
// web view's size, read from the X server while the host window is hidden.
std::optional<ws::Image> bare_window_text_on_screen(World& w, std::string& error) {
    HostWindowHidden hidden;
    // Its own browser: the shared bare window's page is the colour benchmarks'.
    auto browser = bench::BareBrowser::start({w.xvfb->display(), kViewWidth, kViewHeight + 100});
    if (!browser) {
        error = "the bare browser did not start on the display";
        return std::nullopt;
    }
    const auto inner = [&]() -> std::pair<int, int> {
        auto answer = browser->call("Runtime.evaluate", {{"expression", "[innerWidth, innerHeight]"}, {"returnByValue", true}});
        if (!answer || !answer->contains("result")) return {0, 0};
        const auto& value = (*answer)["result"]["result"]["value"];
        return value.is_array() && value.size() == 2 ? std::pair{value[0].get<int>(), value[1].get<int>()} : std::pair{0, 0};
    };
    // The window's frame is the browser's own: its size is set so that the page gets the web view's.
    auto window = browser->call("Browser.getWindowForTarget", nlohmann::json::object());
    if (!window || !window->contains("result")) {
        error = "the bare browser named no window";
        return std::nullopt;
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (auto size = inner(); size != std::pair{kViewWidth, kViewHeight}; size = inner()) {
        if (std::chrono::steady_clock::now() > give_up) {
            error = "the bare window's page did not take the web view's size";
            return std::nullopt;
        }
        const auto& bounds = (*window)["result"]["bounds"];
        const int width = bounds.value("width", 0) + kViewWidth - size.first;
        const int height = bounds.value("height", 0) + kViewHeight - size.second;
        (void)browser->call("Browser.setWindowBounds", {{"windowId", (*window)["result"]["windowId"]},
                                                       {"bounds", {{"width", width}, {"height", height}}}});
        window = browser->call("Browser.getWindowForTarget", nlohmann::json::object());
        if (!window || !window->contains("result")) break;
        std::this_thread::sleep_for(50ms);
    }
    (void)browser->call("Runtime.evaluate", {{"expression", text_page_script()}});
    (void)browser->call("Runtime.evaluate", {{"expression", "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))"},
                                             {"awaitPromise", true}});
    // The page's corner by its marker; then the same pixels twice in a row: it is painted.
    std::optional<ws::Image> last;
    while (std::chrono::steady_clock::now() < give_up) {
        const auto root = w.screen->geometry(w.screen->root());
        const auto pixels = w.screen->pixels(w.screen->root(), root);
        const auto at = std::find(pixels.begin(), pixels.end(), kMarker);
        if (at != pixels.end()) {
            const auto i = int(at - pixels.begin());
            const int left = i % root.width() - kMarkerAt, top = i / root.width() - kMarkerAt;
            auto shown = screen_image(*w.screen, ws::Rect::from_xywh(left, top, kViewWidth, kViewHeight));
            if (shown && last && shown->pixels == last->pixels) return shown;
            last = std::move(shown);
        }
        std::this_thread::sleep_for(100ms);
    }
    error = "the bare window's text page was not found on the display";
    return std::nullopt;
}

// Against the same page in a bare browser's own window on the same X server:
// both read from the display.
void BM_TextPageAgainstBareWindow(benchmark::State& state) {
    auto& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    for (auto _ : state) {
        std::string error;
        auto shown = host_text_on_screen(w, error);
        auto reference = shown ? bare_window_text_on_screen(w, error) : std::nullopt;
        if (!shown || !reference) return state.SkipWithError(error.c_str());
        count_text_difference(state, *shown, *reference, "bare-window");
    }
}
BENCHMARK(BM_TextPageAgainstBareWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Anchor of BM_PageChangeToPresentedLiveFrame: the same change in the bare
// browser's own window, until the X server shows it.
void BM_BareWindowPageChangeToDisplay(benchmark::State& state) {
    HostWindowHidden hidden;
    auto& b = bare_window();
    if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
    int n = 0;
    for (auto _ : state) {
        const bool red = ++n % 2;
        (void)b.browser->call("Runtime.evaluate", {{"expression", std::string("document.body.style.background = '") +
                                                                      (red ? "#993333" : "#336699") + "'"}});
        const std::uint32_t wanted = red ? 0x993333 : 0x336699;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!near(b.pixel(), wanted)) {
            if (std::chrono::steady_clock::now() > give_up) return state.SkipWithError("the change never showed");
            between_looks();
        }
    }
}
BENCHMARK(BM_BareWindowPageChangeToDisplay)->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor of BM_ClickToPresentedLiveFrame: the same click on the bare browser's own window.
void BM_BareWindowClickToDisplay(benchmark::State& state) {
    HostWindowHidden hidden;
    auto& b = bare_window();
    if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
    (void)b.browser->call("Runtime.evaluate", {{"expression", "document.body.style.background = '#336699'"}});
    (void)b.browser->call("Runtime.evaluate", {{"expression", std::string(kFlipOnPress)}});
    const auto shown_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!near(b.pixel(), 0x336699))
        if (std::chrono::steady_clock::now() > shown_by) return state.SkipWithError("the page's colour never showed");
    int n = 0;
    for (auto _ : state) {
        const std::uint32_t wanted = (++n % 2) ? 0x993333 : 0x336699;
        world().screen->click(b.spot->first, b.spot->second);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!near(b.pixel(), wanted)) {
            if (std::chrono::steady_clock::now() > give_up) return state.SkipWithError("the click's repaint never showed");
            between_looks();
        }
    }
}
BENCHMARK(BM_BareWindowClickToDisplay)->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor of BM_LiveAnimationOnTheDisplay: the same animation in the bare
// browser's own window, distinct frames a second on the display.
void BM_BareWindowAnimationOnTheDisplay(benchmark::State& state) {
    HostWindowHidden hidden;
    auto& b = bare_window();
    if (!b.error.empty()) return state.SkipWithError(b.error.c_str());
    (void)b.browser->call("Runtime.evaluate", {{"expression", R"js(
        const s = document.createElement('style');
        s.textContent = '@keyframes glow { from { background: #000 } to { background: #f00 } } ' +
                        'body { animation: glow 1s steps(60) infinite }';
        document.head.appendChild(s);)js"}});
    std::uint64_t distinct = 0;
    std::uint32_t last = b.pixel();
    for (auto _ : state) {
        const std::uint32_t now = b.pixel();
        if (now != last) ++distinct;
        last = now;
        between_looks();
    }
    state.counters["fps"] = benchmark::Counter(double(distinct), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareWindowAnimationOnTheDisplay)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(std::getenv("OSTREL_BENCH_SMOKE") ? 0.2 : 2.0);


}  // namespace
