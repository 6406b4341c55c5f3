// Web views on a real headless browser: a host message's round trip through the
// page and back as a web message, beside a bare script evaluation's round trip
// (the floor of any call into a page), and the creation of a web view.
#include <benchmark/benchmark.h>

#include <orvane/webview/chromium_engine.h>
#include <orvane/webview/native_view_host.h>
#include <orvane/webview/queries.h>
#include <orvane/webview/session.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

namespace {

using namespace orvane::webview;

// One engine and one browser for the whole program; the browser is killed and
// its profile removed when the program ends.
struct World {
    std::filesystem::path root;
    std::shared_ptr<ChromiumEngine> engine;

    World() {
        char pattern[] = "/tmp/webview-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        root = pattern;
        ChromiumEngineOptions options;
        options.profile_root = root / "profiles";
        engine = std::make_shared<ChromiumEngine>(options);
        install_webview_engine(engine);
        install_webview_native_view_host(std::make_shared<HeadlessNativeViewHost>(800, 600));
        WebViewTimeLimits limits;
        limits.create_deadline = std::chrono::seconds(120);
        set_webview_time_limits(limits);
    }
    ~World() {
        if (engine) engine->shutdown();
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
};

World* world() {
    static World w;
    return w.engine ? &w : nullptr;
}

// Counts the messages the page sends back.
class Echoes final : public PageWebViewDelegate {
public:
    void on_web_message(const WebMessage&) override {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        arrived_.notify_all();
    }
    bool wait_for(std::uint64_t count) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= count; });
    }
    std::uint64_t count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::uint64_t count_ = 0;
};

std::string next_webtag(std::string_view page) {
    static std::atomic<unsigned> n{0};
    return "bench:" + std::string(page) + "#" + std::to_string(++n);
}

std::shared_ptr<WebViewSession> make_view(WebViewBuilder builder) {
    auto pending = builder.create();
    auto result = wait_webview_ready(pending);
    return result ? *result : nullptr;
}

bool skip_without_browser(benchmark::State& state) {
    if (!chromium_available()) {
        state.SkipWithError("Chromium is not installed");
        return true;
    }
    if (!world()) {
        state.SkipWithError("no temporary folder for the browser profile");
        return true;
    }
    return false;
}

// The page echoes every host message straight back.
std::shared_ptr<WebViewSession> echo_page(std::shared_ptr<Echoes> echoes) {
    WebViewBuilder builder(next_webtag("echo"));
    builder.set_delegate(std::move(echoes));
    auto view = make_view(std::move(builder));
    if (!view) return nullptr;
    const char* page = "<!doctype html><script>window.__OrvaneRecvMessage = (m) => window.OrvaneProxy.postMessage(m);"
                       "</script>";
    if (!view->load_html({page, "https://bench.test/", std::nullopt})) return nullptr;
    for (int i = 0; i < 600; ++i) {
        auto ready = evaluate_script_blocking(view->address(), "typeof window.__OrvaneRecvMessage === 'function'");
        if (ready && *ready == true) return view;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
}

void BM_HostPageHostMessageRoundTrip(benchmark::State& state) {
    if (skip_without_browser(state)) return;
    auto echoes = std::make_shared<Echoes>();
    auto view = echo_page(echoes);
    if (!view) {
        state.SkipWithError("the echo page did not load");
        return;
    }
    std::uint64_t sent = echoes->count();
    for (auto _ : state) {
        if (!view->post_message("ping")) {
            state.SkipWithError("post_message failed");
            break;
        }
        if (!echoes->wait_for(++sent)) {
            state.SkipWithError("no echo");
            break;
        }
    }
    destroy_webview(view->webtag(), view);
}
BENCHMARK(BM_HostPageHostMessageRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BareRuntimeEvaluateRoundTrip(benchmark::State& state) {
    if (skip_without_browser(state)) return;
    auto view = make_view(WebViewBuilder(next_webtag("eval")));
    if (!view) {
        state.SkipWithError("no web view");
        return;
    }
    for (auto _ : state) {
        auto value = evaluate_script_blocking(view->address(), "1");
        if (!value) {
            state.SkipWithError("evaluation failed");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    destroy_webview(view->webtag(), view);
}
BENCHMARK(BM_BareRuntimeEvaluateRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_WebViewCreation(benchmark::State& state) {
    if (skip_without_browser(state)) return;
    // The browser itself is started outside the measurement.
    if (auto warm = make_view(WebViewBuilder(next_webtag("warm")))) destroy_webview(warm->webtag(), warm);
    for (auto _ : state) {
        auto view = make_view(WebViewBuilder(next_webtag("created")));
        if (!view) {
            state.SkipWithError("creation failed");
            break;
        }
        state.PauseTiming();
        destroy_webview(view->webtag(), view);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WebViewCreation)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
