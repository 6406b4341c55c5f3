// A real page of the built `ostrel` driven from outside, on an X server of the
// benchmark's own: a copy of the host whose home mini-app is a small page in
// three stripes of one colour, with logic behind it.
// - BM_ClickToLogicAnswerOnScreen: a pointer click (XTest) on the first stripe
//   sends a request to the page's logic; the stripe changes colour when the
//   answer is back; timed from the click to the new colour on the screen. The
//   page's own figure for its request (performance.now, request to answer) is
//   the counter page_ms.
// - BM_ClickToLocalRepaintOnScreen, its anchor: the same click on the second
//   stripe, which the page repaints at once, with no logic on the way.
// - BM_PageOpenCloseCycle: a click on the third stripe has the logic open a
//   second page and close it again, kCycles times in a row; timed per cycle
//   (open, the new page ready, back, the first page's onShow: the screen is
//   not read), with the host's resident memory at cycles 10, 20 (after the
//   warm-up), 50 and the last, and its growth a cycle between them: flat
//   after the warm-up when a closed page leaves nothing behind.
// - BM_BarePageOpenClose, its anchor: a bare browser opens the same second
//   page in a new target, waits for its load event and closes the target.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bare_browser.h"
#include "ostrel_host.h"
#include "own_screen.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kFirst = 0x1F6FEB;
constexpr std::uint32_t kSecond = 0xE3B341;
const int kCycles = std::getenv("OSTREL_BENCH_SMOKE") ? 3 : 200;
// The cycles after which the host's memory counts as warmed up.
constexpr int kWarmUpCycles = 20;

constexpr std::string_view kManifest = R"({
  "appId": "app.ostrel.home",
  "appName": "Home",
  "version": "0.1.0",
  "logic": "logic.js",
  "pages": [
    { "name": "index", "path": "pages/index/index" },
    { "name": "detail", "path": "pages/detail/index" }
  ]
})";

// The index page: each stripe flips between the two colours on a press.
constexpr std::string_view kIndexPage = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Round trip</title>
<style>
  body { margin: 0; height: 100vh; display: flex; }
  body > div { flex: 1; }
  .a { background: #1f6feb; }
  .b { background: #e3b341; }
</style></head>
<body><div id="logic" class="a"></div><div id="local" class="a"></div><div id="cycle" class="a"></div>
<script>
(function () {
  'use strict';
  var cfg = window.__OV_BRIDGE_CFG || {};
  var pending = {};
  var nextId = 1;
  function send(message) { window.chrome.webview.postMessage(JSON.stringify(message)); }
  function log(text) { send({ __orvane_console__: true, level: 'info', message: text }); }
  function flip(node) { node.className = node.className === 'a' ? 'b' : 'a'; }
  window.chrome.webview.addEventListener('message', function (event) {
    var m;
    try { m = JSON.parse(event.data); } catch (e) { return; }
    if (m.kind !== 'res' || !pending[m.id]) return;
    var settle = pending[m.id];
    delete pending[m.id];
    settle(m);
  });
  function request(method, params, settle) {
    var id = 'r' + nextId++;
    pending[id] = settle;
    send({ v: 2, kind: 'req', id: id, method: method, cap: 'page', params: params });
  }
  var logic = document.getElementById('logic');
  logic.addEventListener('mousedown', function () {
    var t0 = performance.now();
    request('ping', { at: t0 }, function (m) {
      flip(logic);
      log('roundtrip: answered ' + (m.ok ? 'ok' : 'failed') + ' in ' + (performance.now() - t0).toFixed(3) + ' ms');
    });
  });
  document.getElementById('local').addEventListener('mousedown', function (e) { flip(e.currentTarget); });
  document.getElementById('cycle').addEventListener('mousedown', function () {
    request('cycles', { count: Number(document.body.dataset.cycles) }, function () {});
  });
  send({ v: 2, kind: 'hello', nonce: cfg.nonce || 'roundtrip', role: 'view', protocolsSupported: [2] });
})();
</script></body></html>
)";

// The second page: a page of text with the same bridge hello.
constexpr std::string_view kDetailPage = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Detail</title>
<style>body { margin: 0; padding: 32px; font-family: system-ui, sans-serif; }</style></head>
<body><h1>Detail</h1><p>A page opened and closed again.</p>
<script>
  window.chrome.webview.postMessage(JSON.stringify({ v: 2, kind: 'hello',
    nonce: (window.__OV_BRIDGE_CFG || {}).nonce || 'detail', role: 'view', protocolsSupported: [2] }));
</script></body></html>
)";

constexpr std::string_view kLogic = R"(
__registerApp({}, '[]');
let detailReady = null;
let shownAgain = null;
async function cycles(count) {
  for (let i = 1; i <= count; i++) {
    const ready = new Promise((resolve) => { detailReady = resolve; });
    await ov.navigateTo({ page: 'detail' });
    await ready;
    const back = new Promise((resolve) => { shownAgain = resolve; });
    await ov.navigateBack();
    await back;
    console.log('roundtrip: cycle ' + i + ' done');
  }
}
__registerPage('pages/index/index', {
  onReady() { console.log('roundtrip: index ready'); },
  onShow() {
    const settle = shownAgain;
    shownAgain = null;
    if (settle) settle();
  },
  ping(p) { return { at: p && p.at }; },
  // Answered at once: the cycles run on in the logic.
  cycles(p) {
    cycles(p.count).catch((e) => console.log('roundtrip: cycles failed ' + (e && e.code) + ' ' + (e && e.message)));
    return true;
  },
}, JSON.stringify({ handlers: ['onReady', 'onShow', 'ping', 'cycles'] }));
__registerPage('pages/detail/index', {
  onReady() {
    const settle = detailReady;
    detailReady = null;
    if (settle) settle();
  },
}, JSON.stringify({ handlers: ['onReady'] }));
)";

bool write_file(const fs::path& path, std::string_view text) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return !ec && out.good();
}

// The host's resident memory in KiB; none when it cannot be read.
std::optional<double> resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::strtod(line.c_str() + 6, nullptr);
    return std::nullopt;
}

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// The copy of the host with the stripes as its home app, started once and
// kept; the stripes' middles found on the screen.
class StripesHost : public bench::OstrelHost {
public:
    StripesHost() : OstrelHost(bench::OwnScreen::get().display()) {}

    bool prepare() {
        if (root().empty() || !bench::OwnScreen::get().client()) return false;
        const auto copy = bench::copy_of_host(root() / "host");
        if (!copy) return false;
        const auto app = root() / "host/assets/app.ostrel.home";
        std::error_code ec;
        fs::remove_all(app, ec);
        std::string index(kIndexPage);
        index.replace(index.find("<body>"), 6, "<body data-cycles=\"" + std::to_string(kCycles) + "\">");
        const bool written = write_file(app / "ovapp.json", kManifest) && write_file(app / "logic.js", kLogic) &&
                             write_file(app / "pages/index/index.html", index) &&
                             write_file(app / "pages/index/index.json", "{}") &&
                             write_file(app / "pages/detail/index.html", kDetailPage) &&
                             write_file(app / "pages/detail/index.json", "{}");
        if (!written) return false;
        detail_page_ = app / "pages/detail/index.html";
        use_executable(*copy);
        if (!start() || !wait_for("roundtrip: index ready", 1)) return false;
        const auto give_up = Clock::now() + bench::kHostGiveUp;
        std::optional<bench::ScreenBox> box;
        while (!(box = bench::OwnScreen::get().find(kFirst)) && Clock::now() < give_up) std::this_thread::sleep_for(20ms);
        if (!box) return false;
        const int third = (box->right - box->left) / 3;
        const int middle = (box->top + box->bottom) / 2;
        for (int i = 0; i < 3; ++i) stripes_[i] = {box->left + third * i + third / 2, middle};
        return true;
    }

    // Presses the stripe and gives the milliseconds until it shows its other colour; none when it did not.
    std::optional<double> press_until_flipped(int stripe) {
        auto& screen = bench::OwnScreen::get();
        const auto [x, y] = stripes_[stripe];
        const auto before = screen.pixel(x, y);
        if (before != kFirst && before != kSecond) return std::nullopt;
        const auto after = before == kFirst ? kSecond : kFirst;
        const auto pressed = Clock::now();
        screen.client()->click(x, y);
        const auto give_up = pressed + bench::kHostGiveUp;
        while (screen.pixel(x, y) != after) {
            if (Clock::now() > give_up) return std::nullopt;
            std::this_thread::sleep_for(1ms);
        }
        return ms_since(pressed);
    }

    // The page's own figure in its last "answered" line.
    std::optional<double> last_page_ms() {
        const auto text = log();
        const auto at = text.rfind("roundtrip: answered ok in ");
        if (at == std::string::npos) return std::nullopt;
        return std::strtod(text.c_str() + at + std::string_view("roundtrip: answered ok in ").size(), nullptr);
    }

    void press(int stripe) { bench::OwnScreen::get().client()->click(stripes_[stripe].first, stripes_[stripe].second); }

    // Waits until the stripe shows one of its colours: the page is on the screen, where a press reaches it.
    bool stripe_on_screen(int stripe) {
        auto& screen = bench::OwnScreen::get();
        const auto [x, y] = stripes_[stripe];
        const auto give_up = Clock::now() + bench::kHostGiveUp;
        for (auto colour = screen.pixel(x, y); colour != kFirst && colour != kSecond; colour = screen.pixel(x, y)) {
            if (Clock::now() > give_up) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    const fs::path& detail_page() const { return detail_page_; }

private:
    std::pair<int, int> stripes_[3];
    fs::path detail_page_;
};

StripesHost* stripes_host() {
    static auto host = [] {
        auto made = std::make_unique<StripesHost>();
        return made->prepare() ? std::move(made) : nullptr;
    }();
    return host.get();
}

void BM_ClickToLogicAnswerOnScreen(benchmark::State& state) {
    auto* host = stripes_host();
    if (!host) return state.SkipWithError("ostrel did not show the stripes page");
    double page_ms = 0;
    for (auto _ : state) {
        const auto answered = host->count("roundtrip: answered ok");
        const auto ms = host->press_until_flipped(0);
        if (!ms) return state.SkipWithError(("the answer did not reach the screen:\n" + host->log()).c_str());
        state.SetIterationTime(*ms / 1000.0);
        state.PauseTiming();
        const auto page = host->wait_for("roundtrip: answered ok", answered + 1) ? host->last_page_ms() : std::nullopt;
        if (!page) return state.SkipWithError("the page did not log its answer");
        page_ms += *page;
        state.ResumeTiming();
    }
    state.counters["page_ms"] = benchmark::Counter(page_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ClickToLogicAnswerOnScreen)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ClickToLocalRepaintOnScreen(benchmark::State& state) {
    auto* host = stripes_host();
    if (!host) return state.SkipWithError("ostrel did not show the stripes page");
    for (auto _ : state) {
        const auto ms = host->press_until_flipped(1);
        if (!ms) return state.SkipWithError("the repaint did not reach the screen");
        state.SetIterationTime(*ms / 1000.0);
    }
}
BENCHMARK(BM_ClickToLocalRepaintOnScreen)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PageOpenCloseCycle(benchmark::State& state) {
    auto* host = stripes_host();
    if (!host) return state.SkipWithError("ostrel did not show the stripes page");
    for (auto _ : state) {
        // Earlier runs of the cycles logged the same lines.
        const auto runs = host->count("roundtrip: cycle " + std::to_string(kCycles) + " done");
        std::vector<double> cycle_ms, rss_kib;
        // A press reaches whatever window is on top: after the last run's
        // cycles the first page has to be on the screen again, or the press
        // is lost and the wait below says only that no cycle ended.
        if (!host->stripe_on_screen(2))
            return state.SkipWithError("the first page is not on the screen: another window covers it after the cycles");
        host->press(2);
        auto last = Clock::now();
        for (int i = 1; i <= kCycles; ++i) {
            if (!host->wait_for("roundtrip: cycle " + std::to_string(i) + " done", runs + 1))
                return state.SkipWithError(("cycle " + std::to_string(i) + " did not end:\n" + host->log()).c_str());
            cycle_ms.push_back(ms_since(last));
            last = Clock::now();
            const auto rss = resident_kib(host->pid());
            if (!rss) return state.SkipWithError("the host's memory cannot be read");
            rss_kib.push_back(*rss);
        }
        std::vector<double> sorted = cycle_ms;
        std::sort(sorted.begin(), sorted.end());
        state.SetIterationTime(sorted[sorted.size() / 2] / 1000.0);
        const auto at = [&](int cycle) { return rss_kib[std::size_t(std::min(cycle, kCycles) - 1)]; };
        state.counters["rss_mib_at_10"] = at(10) / 1024;
        state.counters["rss_mib_at_50"] = at(50) / 1024;
        state.counters["rss_mib_at_end"] = at(kCycles) / 1024;
        if (kCycles > 50) {
            state.counters["kib_a_cycle_10_to_50"] = (at(50) - at(10)) / 40;
            state.counters["kib_a_cycle_50_to_end"] = (at(kCycles) - at(50)) / (kCycles - 50);
            state.counters["rss_mib_after_warm_up"] = at(kWarmUpCycles) / 1024;
            state.counters["kib_a_cycle_after_warm_up"] = (at(kCycles) - at(kWarmUpCycles)) / (kCycles - kWarmUpCycles);
        }
    }
}
BENCHMARK(BM_PageOpenCloseCycle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BarePageOpenClose(benchmark::State& state) {
    auto* host = stripes_host();
    auto* bare = bench::bare_browser();
    if (!host || !bare) return state.SkipWithError("no stripes host or no bare browser");
    const std::string url = "file://" + host->detail_page().string();
    for (auto _ : state)
        if (!bare->open_and_close(url)) return state.SkipWithError("the bare browser did not open and close the page");
}
BENCHMARK(BM_BarePageOpenClose)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
