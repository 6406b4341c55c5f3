// A mini-app page on a real headless browser talking to its logic on a real
// script worker through the page bridge, beside its anchor in the same run,
// each at 1 KiB, 64 KiB and 1 MiB:
//
//   a page request answered by its logic's handler  vs  a bare DevTools binding
//   (page -> host -> logic -> host -> page; the          round trip of the same
//   payload rides the answer, as a page's own            payload (bare_browser.h)
//   message is capped by the web view)
//   a setData batch acknowledged by the page
//   (logic's setData + flush -> "state.patch" ->
//    "state.ack" -> "acked")
//   a view call from the logic into the page        vs  the page request above, at
//   (ov.showToast of a 1 KiB title -> "ui.showToast"     1 KiB
//    -> the page's answer -> the toast handle)
//   the page's side of a patch alone, in the page   vs  a bare apply of the same
//   (dispatch, the fixture's apply and ack post)         text in the page
//
// Each round trip is timed where it starts (the request in the page with
// performance.now, the batch in the logic with Date.now), as the mean of a
// run of round trips one after another, so that the DevTools calls that start
// a run stay out of the figure.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <ostrel/winsys/testing/browser.h>

#include "bare_browser.h"
#include "chromium/bridge_test_app.h"
#include "host_scheduling.h"
#include "orvane/logic/install_ov_api.h"
#include "orvane/ovapp/appservice/executor.h"
#include "orvane/ovapp/appservice/script_api_installer.h"
#include "orvane/ovapp/bridge/logic_bridge.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/webview/limits.h"
#include "orvane/webview/queries.h"
#include "orvane/webview/session.h"
#include "orvane/windows/page_webviews.h"
#include "ostrel/testing/source_dir.h"
#include "session_test_support.h"
#include "started_host.h"

namespace {

using namespace orvane::ovapp;
using namespace std::chrono_literals;

constexpr auto kPatience = 120s;
constexpr int kRounds = 20;  // round trips per measured run

constexpr std::string_view kLogic = R"(
__registerApp({}, '[]');
__registerPage('pages/home', {
  data: { v: '' },
  // The answer carries the payload: a page's own message is capped by the web view.
  echo(size) { return 'x'.repeat(size); },
  // `rounds` batches one after another, each awaited until the page acked it;
  // the milliseconds they took.
  // `rounds` toasts of a `size`-character title one after another, each
  // awaited until the page answered; the milliseconds they took.
  async toastRounds(arg) {
    const title = 'x'.repeat(arg.size);
    await ov.showToast({ title });
    const t0 = Date.now();
    for (let i = 0; i < arg.rounds; i++) await ov.showToast({ title });
    return Date.now() - t0;
  },
  async patchRounds(arg) {
    const value = 'x'.repeat(arg.size);
    const t0 = Date.now();
    for (let i = 0; i < arg.rounds; i++) {
      this.setData({ v: value + i });
      await this.flush();
    }
    return Date.now() - t0;
  },
});
)";

// The temporary host with the mini-app's page open in the browser; made once.
class Host : public orvane::ovapp::test::SessionFixture {
public:
    void TestBody() override {}

    bool start() {
        if (!ostrel::winsys::testing::browser(400, 300)) return false;
        // A run of round trips is one awaited evaluation, which may take seconds at 1 MiB on a loaded machine.
        auto limits = orvane::webview::webview_time_limits();
        limits.command_reply = std::chrono::duration_cast<std::chrono::milliseconds>(kPatience);
        orvane::webview::set_webview_time_limits(limits);
        SetUp();
        set_script_api_installer(orvane::logic::install_ov_api);
        auto started = appservice::start_script_runtime(1);
        if (!started) return false;
        workers_ = std::make_shared<const WorkerPoolHandle>(std::move(*started));
        orvane::ovapp::install_page_webview_factory(orvane::windows::page_webview_factory());
        bridge::install_page_bridge_endpoints();
        const std::string app_id = "app.bench.roundtrip";
        test::write_bridge_test_app(root() / "data" / "orvane" / "ovapps" / derive_fingermark(app_id, false), app_id,
                                    kLogic, ostrel::testing::source_dir());
        app_ = test::start_registered_app(app_id, platform_, workers_, *manager_);
        if (!app_ || !open_ovapp_session(app_, startup_options_from_path("pages/home"))) return false;
        // The session may still be putting its first page up.
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        auto page = current_page_instance(*app_);
        while ((!page || !*page) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
            page = current_page_instance(*app_);
        }
        if (!page || !*page) return false;
        webtag_ = (*page)->webtag;
        // The page said hello and holds its state.
        if (!wait_for("bridge.state.rev >= 1", "true")) return false;
        // The page draws nothing for the logic's view calls: it answers them at
        // once. Other frames it leaves unread: the bridge fixture reads them, and
        // a second parse of each patch would count in the setData figure.
        return evaluate("chrome.webview.addEventListener('message', (e) => {"
                        " if (!e.data.includes('\"kind\":\"req\"')) return; const m = JSON.parse(e.data);"
                        " if (m.kind === 'req') chrome.webview.postMessage(JSON.stringify("
                        "{ v: 2, kind: 'res', id: m.id, ok: true, result: null })); }), 1") == "1";
    }


    // A script's JSON value in the page ("failed" when it threw).
    std::string evaluate(const std::string& script) const {
        auto view = orvane::webview::find_webview(webtag_);
        if (!view) return "no view";
        auto value = orvane::webview::evaluate_script_blocking(view->address(), script);
        return value ? value->dump() : "failed";
    }

    // The page's JS heap in use, in MiB (negative when the browser did not say).
    double heap_mib() const {
        auto view = orvane::webview::find_webview(webtag_);
        if (!view) return -1;
        auto usage = orvane::webview::run_devtools_method(view->address(), "Runtime.getHeapUsage",
                                                          nlohmann::ordered_json::object());
        if (!usage) return -1;
        return nlohmann::json::parse(*usage, nullptr, false).value("usedSize", -1.0 * 1024 * 1024) / (1024 * 1024);
    }

    bool wait_for(const std::string& script, std::string_view expected) const {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (evaluate(script) == expected) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Runs `call` (an expression giving a promise of a number) in the page;
    // its number, or none when it failed. One evaluation awaits the promise:
    // polling the page for it would put evaluations between the round trips.
    std::optional<double> run(const std::string& call) const {
        const auto text = evaluate(call);
        auto value = nlohmann::json::parse(text, nullptr, false);
        if (value.is_number()) return value.get<double>();
        std::fprintf(stderr, "the run failed: %s\n", text.c_str());
        return std::nullopt;
    }

private:
    std::shared_ptr<const WorkerPoolHandle> workers_;
    std::shared_ptr<OvApp> app_;
    std::string webtag_;
};

bench::StartedHost<Host> g_host;

Host* host() { return g_host.get(); }

bool skip_without_host(benchmark::State& state) {
    if (!orvane::webview::chromium_available()) {
        state.SkipWithError("Chromium is not installed");
        return true;
    }
    if (!host()) {
        state.SkipWithError("the mini-app page did not come up");
        return true;
    }
    return false;
}

void BM_PageRequestRoundTrip(benchmark::State& state) {
    if (skip_without_host(state)) return;
    const auto call = fmt::format(
        "(async () => {{ const n = {}; await bridge.request('echo', n); const t0 = performance.now();"
        " for (let i = 0; i < {}; i++) await bridge.request('echo', n); return (performance.now() - t0) / {}; }})()",
        state.range(0), kRounds, kRounds);
    for (auto _ : state) {
        const auto ms = host()->run(call);
        if (!ms) {
            state.SkipWithError("the request round trips failed");
            break;
        }
        state.SetIterationTime(*ms / 1000.0);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    // What the page holds after the run: each answer is a new text for the
    // browser to compile, and its scripts wait for the page's next collection.
    state.counters["page_heap_MiB"] = host()->heap_mib();
}
BENCHMARK(BM_PageRequestRoundTrip)
    ->Arg(1024)->Arg(64 * 1024)->Arg(1024 * 1024)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ViewCallRoundTrip(benchmark::State& state) {
    if (skip_without_host(state)) return;
    const auto call = fmt::format("bridge.request('toastRounds', {{ rounds: {}, size: {} }}).then((ms) => ms / {})",
                                  kRounds, state.range(0), kRounds);
    for (auto _ : state) {
        const auto ms = host()->run(call);
        if (!ms) {
            state.SkipWithError("the view call round trips failed");
            break;
        }
        state.SetIterationTime(*ms / 1000.0);
    }
}
BENCHMARK(BM_ViewCallRoundTrip)->Arg(1024)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_SetDataAckRoundTrip(benchmark::State& state) {
    if (skip_without_host(state)) return;
    const auto call = fmt::format(
        "bridge.request('patchRounds', {{ rounds: {}, size: {} }}).then((ms) => ms / {})", kRounds,
        state.range(0), kRounds);
    for (auto _ : state) {
        const auto ms = host()->run(call);
        if (!ms) {
            state.SkipWithError("the setData round trips failed");
            break;
        }
        state.SetIterationTime(*ms / 1000.0);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SetDataAckRoundTrip)
    ->Arg(1024)->Arg(64 * 1024)->Arg(1024 * 1024)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The page's side of a batch alone, timed in the page: a patch frame of
// `size` characters handed to the web view's dispatcher as the host's message
// arrives (every listener of host messages, the bridge fixture's parse, apply
// and ack post), beside a bare apply of the same text (parse, assignment, the
// ack's text). A run stays within the page's window of uncredited messages,
// past which its acks would wait in the page instead of going out.
constexpr int kPageApplies = 50;
// An iteration's time is one apply's, so the library's minimum time would
// run a bare apply's evaluation half a million times: a fixed count instead.
constexpr int kPageApplyRuns = 200;

std::string page_apply_script(std::int64_t size, bool bare) {
    return fmt::format(
        "(() => {{ const text = JSON.stringify({{ v: 2, kind: 'state.patch', baseRev: 0, rev: 0,"
        " ops: [{{ op: 'replace', path: '/v', value: 'x'.repeat({}) }}], ack: true }});"
        " const dispatch = window.chrome.webview.__orvaneDispatch; const kept = {{ data: {{ v: '' }} }};"
        " const t0 = performance.now();"
        " for (let i = 0; i < {}; i++) {{ {} }}"
        " return (performance.now() - t0) / {}; }})()",
        size, kPageApplies,
        bare ? "const m = JSON.parse(text); for (const op of m.ops) kept.data.v = op.value;"
               " JSON.stringify({ v: 2, kind: 'state.ack', rev: m.rev });"
             : "dispatch(text);",
        kPageApplies);
}

void page_applies(benchmark::State& state, bool bare) {
    if (skip_without_host(state)) return;
    const auto script = page_apply_script(state.range(0), bare);
    for (auto _ : state) {
        auto ms = nlohmann::json::parse(host()->evaluate(script), nullptr, false);
        if (!ms.is_number()) {
            state.SkipWithError("the applies in the page failed");
            break;
        }
        state.SetIterationTime(ms.get<double>() / 1000.0);
    }
}

void BM_PagePatchApply(benchmark::State& state) { page_applies(state, false); }
BENCHMARK(BM_PagePatchApply)->Arg(1024)->UseManualTime()->Iterations(kPageApplyRuns)->Unit(benchmark::kMicrosecond);

void BM_BarePagePatchApply(benchmark::State& state) { page_applies(state, true); }
BENCHMARK(BM_BarePagePatchApply)->Arg(1024)->UseManualTime()->Iterations(kPageApplyRuns)->Unit(benchmark::kMicrosecond);

// Anchor: a bare DevTools binding round trip of the same payload.
void BM_BareBindingRoundTrip(benchmark::State& state) {
    bench::bare_binding_round_trips(state, state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BareBindingRoundTrip)
    ->Arg(1024)->Arg(64 * 1024)->Arg(1024 * 1024)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same with a new text each time, as each of our answers is: the page
// compiles every call anew, which the anchor above does once.
void BM_BareBindingRoundTripNewText(benchmark::State& state) {
    bench::bare_binding_round_trips(state, state.range(0), true);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BareBindingRoundTripNewText)->Arg(1024)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
