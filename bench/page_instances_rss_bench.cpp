// Resident memory of the host and of the headless browser with 1, 10 and 50
// page instances of a mini-app open, each with its own page web view and
// loaded document, and of the host over 200 page open/close cycles (below). Pages off the tab bar are used, so the web-view budget
// discards none of them. Reported per run (one iteration each):
//   host_rss_mib      this process's VmRSS
//   browser_rss_mib   the sum of VmRSS over the browser's processes
//   browser_pss_mib   the same as proportional set size (shared pages split)
//   *_per_page_mib    the growth over the run's start, per page instance
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <ostrel/winsys/testing/browser.h>

#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/page/instance_records.h"
#include "orvane/ovapp/page/page_disposal.h"
#include "orvane/ovapp/page/page_host.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/webview/queries.h"
#include "orvane/webview/session.h"
#include "orvane/windows/page_webviews.h"
#include "session_test_support.h"
#include "started_host.h"

namespace {

using namespace orvane::ovapp;
using namespace std::chrono_literals;

// A field of /proc/<pid>/status or smaps_rollup in KiB; 0 when missing.
double proc_kib(const std::filesystem::path& file, std::string_view field) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with(field) || line.size() <= field.size() || line[field.size()] != ':') continue;
        std::istringstream rest(line.substr(field.size() + 1));
        double kib = 0;
        rest >> kib;
        return kib;
    }
    return 0;
}

// The processes below this one (the browser and its helpers).
std::vector<int> descendants() {
    std::map<int, std::vector<int>> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        int parent = 0;
        rest >> state >> parent;
        children[parent].push_back(std::stoi(name));
    }
    std::vector<int> out;
    std::vector<int> todo{static_cast<int>(::getpid())};
    while (!todo.empty()) {
        const int pid = todo.back();
        todo.pop_back();
        for (int child : children[pid]) {
            out.push_back(child);
            todo.push_back(child);
        }
    }
    return out;
}

struct Memory {
    double host_kib = 0;
    double browser_rss_kib = 0;
    double browser_pss_kib = 0;
};

Memory measure() {
    Memory m;
    m.host_kib = proc_kib("/proc/self/status", "VmRSS");
    for (int pid : descendants()) {
        const std::filesystem::path dir = fmt::format("/proc/{}", pid);
        m.browser_rss_kib += proc_kib(dir / "status", "VmRSS");
        m.browser_pss_kib += proc_kib(dir / "smaps_rollup", "Pss");
    }
    return m;
}

// The temporary host with a running mini-app whose pages get real web views.
class Host : public orvane::ovapp::test::SessionFixture {
public:
    void TestBody() override {}

    bool start() {
        if (!ostrel::winsys::testing::browser(400, 300)) return false;
        SetUp();
        orvane::ovapp::install_page_webview_factory(orvane::windows::page_webview_factory());
        const std::string app_id = "app.bench.pages";
        const auto bundle = root() / "data" / "orvane" / "ovapps" / derive_fingermark(app_id, false);
        write_file(bundle / "ovapp.json", fmt::format(R"({{"appId": "{}", "appName": "Pages", "version": "1.0.0",
            "logic": false, "pages": [{{"name": "home", "path": "pages/home"}}, {{"name": "item", "path": "pages/item"}}]}})",
                                                      app_id));
        const std::string html =
            "<!doctype html><html><head><title>Item</title><style>li{padding:4px}</style></head><body><h1>Item</h1><ul>";
        std::string items;
        for (int i = 0; i < 50; ++i) items += fmt::format("<li>Row {}</li>", i);
        write_file(bundle / "pages" / "home.html", html + items + "</ul></body></html>");
        write_file(bundle / "pages" / "item.html", html + items + "</ul></body></html>");
        app_ = orvane::ovapp::test::start_registered_app(app_id, platform_, pool_, *manager_);
        if (!app_ || !open_ovapp_session(app_, startup_options_from_path("pages/home"))) return false;
        auto home = current_page_instance(*app_);
        return home && *home && loaded(**home);
    }

    // Opens `count` page instances with web views; false when one did not load.
    bool open_pages(int count) {
        for (int i = 0; i < count; ++i) {
            auto page = create_page_instance(app_, "pages/item");
            app_->lock_page_session()->page_table.emplace(page->instance_id, page);
            register_session_page(*app_, *page, {});
            create_page_webview(app_, page);
            opened_.push_back(page);
        }
        for (const auto& page : opened_)
            if (!loaded(*page)) return false;
        return true;
    }

    void close_pages() {
        for (const auto& page : opened_)
            (void)dispose_page_instance(app_, page->instance_id, LifecycleReason::Programmatic, true);
        opened_.clear();
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline && orvane::webview::list_webview_keys().size() > 1)
            std::this_thread::sleep_for(50ms);
        // Nothing routes the fixture's logic channel, as a running host's
        // router does: what the pages sent to logic is read off here, or it
        // stays queued and shows as the host's growth.
        while (receiver_.try_receive()) {
        }
    }

private:
    static bool loaded(const PageInstance& page) {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto view = orvane::webview::find_webview(page.webtag)) {
                auto ready = orvane::webview::evaluate_script_blocking(
                    view->address(), "document.readyState === 'complete' && !!document.querySelector('li')");
                if (ready && *ready == true) return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    std::shared_ptr<OvApp> app_;
    std::vector<std::shared_ptr<PageInstance>> opened_;
};

bench::StartedHost<Host> g_host;

// The started host, or null once the run is marked skipped.
Host* host(benchmark::State& state) {
    if (!orvane::webview::chromium_available()) {
        state.SkipWithError("Chromium is not installed");
        return nullptr;
    }
    auto* h = g_host.get();
    if (!h) state.SkipWithError("the mini-app did not come up");
    return h;
}

void BM_PageInstancesResidentMemory(benchmark::State& state) {
    auto* h = host(state);
    if (!h) return;
    const int count = static_cast<int>(state.range(0));
    Memory before;
    Memory after;
    for (auto _ : state) {
        before = measure();
        if (!h->open_pages(count)) {
            state.SkipWithError("a page did not load");
            h->close_pages();
            return;
        }
        std::this_thread::sleep_for(500ms);  // let the renderers settle
        after = measure();
        state.PauseTiming();
        h->close_pages();
        state.ResumeTiming();
    }
    constexpr double kMib = 1024;
    state.counters["host_rss_mib"] = after.host_kib / kMib;
    state.counters["browser_rss_mib"] = after.browser_rss_kib / kMib;
    state.counters["browser_pss_mib"] = after.browser_pss_kib / kMib;
    state.counters["host_per_page_mib"] = (after.host_kib - before.host_kib) / kMib / count;
    state.counters["browser_pss_per_page_mib"] = (after.browser_pss_kib - before.browser_pss_kib) / kMib / count;
}
BENCHMARK(BM_PageInstancesResidentMemory)->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);

// Page instances opened and closed one at a time, range(0) cycles after a
// warm-up of 20: the host's VmRSS after the warm-up and at the end, and the
// growth per cycle between them (flat when a closed page gives back all that
// opening it took). The allocator's free pages are returned before each read,
// so what is left is memory still held; the heap in use says the same without
// the allocator's page rounding.
//   host_rss_warm_mib      after the warm-up
//   host_rss_end_mib       after the last cycle
//   host_kib_per_cycle     (end - warm) / cycles
//   host_heap_b_per_cycle  the same of the bytes allocated and not freed
void BM_PageOpenCloseCycles(benchmark::State& state) {
    auto* h = host(state);
    if (!h) return;
    constexpr int kWarmUp = 20;
    const int cycles = static_cast<int>(state.range(0));
    auto cycle = [&] {
        const bool opened = h->open_pages(1);
        h->close_pages();
        return opened;
    };
    double warm_kib = 0;
    double end_kib = 0;
    double warm_heap = 0;
    double end_heap = 0;
    for (auto _ : state) {
        for (int i = 0; i < kWarmUp; ++i)
            if (!cycle()) return state.SkipWithError("a page did not load");
        ::malloc_trim(0);
        warm_kib = measure().host_kib;
        warm_heap = static_cast<double>(::mallinfo2().uordblks);
        for (int i = 0; i < cycles; ++i)
            if (!cycle()) return state.SkipWithError("a page did not load");
        ::malloc_trim(0);
        end_kib = measure().host_kib;
        end_heap = static_cast<double>(::mallinfo2().uordblks);
    }
    constexpr double kMib = 1024;
    state.counters["host_rss_warm_mib"] = warm_kib / kMib;
    state.counters["host_rss_end_mib"] = end_kib / kMib;
    state.counters["host_kib_per_cycle"] = (end_kib - warm_kib) / cycles;
    state.counters["host_heap_b_per_cycle"] = (end_heap - warm_heap) / cycles;
}
BENCHMARK(BM_PageOpenCloseCycles)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
