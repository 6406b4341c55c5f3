#pragma once
// For tests and benchmarks that put real web content into windows: one
// headless browser per process, and web views showing a fixed page.
#include <orvane/webview/callbacks.h>
#include <ostrel/testing/eventually.h>
#include <orvane/webview/chromium_engine.h>
#include <orvane/webview/command_bridge.h>
#include <orvane/webview/limits.h>
#include <orvane/webview/native_view_host.h>
#include <orvane/webview/queries.h>
#include <orvane/webview/session.h>

#include <ostrel/testing/temp_dir.h>

#include <signal.h>
#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace ostrel::winsys::testing {

using namespace std::chrono_literals;

class FixedPage final : public orvane::webview::CustomSchemeHandler {
public:
    explicit FixedPage(std::string html) : html_(std::move(html)) {}
    std::optional<orvane::webview::SchemeResponse> handle(const orvane::webview::SchemeRequest&) override {
        orvane::webview::SchemeResponse r;
        r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        r.body = html_;
        return r;
    }

private:
    std::string html_;
};

struct Browser {
    std::unique_ptr<ostrel::testing::TempDir> profiles = std::make_unique<ostrel::testing::TempDir>();
    std::shared_ptr<orvane::webview::ChromiumEngine> engine;
};

// The binary's browser, with web views `width` × `height` pixels; null when
// Chromium is not installed. The first call decides the size, and whether the
// browser draws on `display` (else it runs headless).
inline Browser* browser(std::int32_t width, std::int32_t height,
                        std::shared_ptr<orvane::webview::BrowserDisplay> display = nullptr) {
    static Browser* b = [&]() -> Browser* {
        if (!orvane::webview::chromium_available()) return nullptr;
        auto* w = new Browser();
        orvane::webview::ChromiumEngineOptions options;
        options.profile_root = w->profiles->path() / "profiles";
        options.display = std::move(display);
        w->engine = std::make_shared<orvane::webview::ChromiumEngine>(options);
        orvane::webview::install_webview_engine(w->engine);
        orvane::webview::install_webview_native_view_host(
            std::make_shared<orvane::webview::HeadlessNativeViewHost>(width, height));
        orvane::webview::WebViewTimeLimits limits;  // a cold browser on a busy machine
        limits.create_deadline = 120s;
        limits.command_reply = 30s;
        limits.devtools_reply = 30s;
        orvane::webview::set_webview_time_limits(limits);
        return w;
    }();
    return b;
}

// Waits until every process of the old browser has gone: a browser started
// while one of them still holds the profile hands its work to that one and
// exits at once, which failed the next web view on busy machines.
inline void stop_browser() {
    if (auto* b = browser(0, 0)) {
        const auto pids = b->engine->browser_pids();
        b->engine->shutdown();
        const auto deadline = std::chrono::steady_clock::now() + ostrel::testing::kWaitLimit;
        for (const pid_t pid : pids) {
            while (std::chrono::steady_clock::now() < deadline && (::kill(-pid, 0) == 0 || ::kill(pid, 0) == 0))
                std::this_thread::sleep_for(20ms);
        }
        b->profiles.reset();
    }
}

// A web view showing `html`, loaded and painted; null on failure.
inline std::shared_ptr<orvane::webview::WebViewSession> open_page(const std::string& webtag, std::string html) {
    orvane::webview::WebViewBuilder builder(webtag);
    builder.register_scheme("ov", std::make_shared<FixedPage>(std::move(html)));
    auto pending = builder.create();
    auto session = orvane::webview::wait_webview_ready(pending);
    if (!session) return nullptr;
    auto view = *session;
    if (!view->load_url("ov://page/index.html")) return nullptr;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto v = orvane::webview::evaluate_script_blocking(
            view->address(), "document.readyState === 'complete' && location.href !== 'about:blank'");
        if (v && *v == true) break;
        std::this_thread::sleep_for(50ms);
    }
    // Two animation frames: the page has painted.
    (void)orvane::webview::evaluate_script_blocking(
        view->address(), "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))");
    return view;
}

// Evaluates `script` until it gives `expected`.
inline bool wait_for_script(const std::shared_ptr<orvane::webview::WebViewSession>& view, const std::string& script,
                            const nlohmann::json& expected, std::chrono::milliseconds timeout = ostrel::testing::kWaitLimit) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto v = orvane::webview::evaluate_script_blocking(view->address(), script);
        if (v && *v == expected) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

}  // namespace ostrel::winsys::testing
