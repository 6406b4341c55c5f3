// The page script's snapshot of a generated page of 5,000 elements, beside
// its anchor in the same run: a bare evaluation that only counts the page's
// elements (the cost of one evaluation round trip plus a trivial walk).
// Both run in one browser-profile web view on a real headless browser; the
// snapshot is taken with limits above the page's size, so it covers all of it.
#include <benchmark/benchmark.h>

#include <orvane/browser/page_script.h>
#include <orvane/webview/chromium_engine.h>
#include <orvane/webview/native_view_host.h>
#include <orvane/webview/queries.h>
#include <orvane/webview/session.h>

#include <nlohmann/json.hpp>

#include "generated_page.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace {

using namespace orvane::webview;
namespace browser = orvane::browser;

constexpr int kElements = 5000;

// The browser, its web view and the loaded page, kept for the whole program.
struct Page {
    char folder[32] = "/tmp/page-bench-XXXXXX";
    std::shared_ptr<ChromiumEngine> engine;
    std::shared_ptr<WebViewSession> view;

    Page() {
        if (!chromium_available() || ::mkdtemp(folder) == nullptr) return;
        ChromiumEngineOptions options;
        options.profile_root = std::filesystem::path(folder) / "profiles";
        engine = std::make_shared<ChromiumEngine>(options);
        install_webview_engine(engine);
        install_webview_native_view_host(std::make_shared<HeadlessNativeViewHost>(800, 600));
        WebViewTimeLimits limits;
        limits.create_deadline = std::chrono::seconds(120);
        limits.command_reply = std::chrono::seconds(60);
        set_webview_time_limits(limits);
        auto pending = WebViewBuilder::browser("bench:page#1").create();
        auto created = wait_webview_ready(pending);
        if (!created) return;
        view = *created;
        if (!view->load_html({bench::generated_page(kElements), "https://bench.test/", std::nullopt})) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            auto ready = evaluate_script_blocking(view->address(), "document.readyState === 'complete' && !!document.querySelector('main')");
            if (ready && *ready == true) break;
        }
        // Installs the script, so that the measured calls take the short form.
        call("metrics", "{}");
    }
    ~Page() {
        if (engine) engine->shutdown();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    // The answer text of one call (the install form when the page has no script yet).
    std::string call(const std::string& op, const std::string& args) {
        auto text = answer(browser::page_call_expression(op, args).value());
        if (browser::read_page_answer(text).missing) text = answer(browser::page_install_expression(1, op, args).value());
        return text;
    }

private:
    std::string answer(const std::string& expression) {
        auto value = evaluate_script_blocking(view->address(), browser::page_answer_expression(expression));
        return value && value->is_string() ? value->get<std::string>() : std::string();
    }
};

Page* page() {
    static Page p;
    return p.view ? &p : nullptr;
}

void BM_SnapshotOf5000Elements(benchmark::State& state) {
    auto* p = page();
    if (!p) {
        state.SkipWithError("no browser");
        return;
    }
    const std::string args = R"({"max_nodes":100000,"max_chars":100000000})";
    double nodes = 0;
    for (auto _ : state) {
        auto answer = browser::read_page_answer(p->call("snapshot", args));
        if (!answer.ok) {
            state.SkipWithError("snapshot failed");
            return;
        }
        nodes = nlohmann::json::parse(answer.json)["node_count"].get<double>();
    }
    state.counters["nodes"] = nodes;
}
BENCHMARK(BM_SnapshotOf5000Elements)->Unit(benchmark::kMillisecond);

void BM_CountElementsAnchor(benchmark::State& state) {
    auto* p = page();
    if (!p) {
        state.SkipWithError("no browser");
        return;
    }
    double elements = 0;
    for (auto _ : state) {
        auto count = evaluate_script_blocking(p->view->address(), "document.getElementsByTagName('*').length");
        if (!count) {
            state.SkipWithError("evaluation failed");
            return;
        }
        elements = count->get<double>();
    }
    state.counters["elements"] = elements;
}
BENCHMARK(BM_CountElementsAnchor)->Unit(benchmark::kMillisecond);

}  // namespace
