#pragma once
// Shared set-up for tests with a real browser: one ChromiumEngine and one
// headless native-view host for the whole test binary (so one browser serves
// every test), profiles in a temporary folder, generous time limits for a loaded
// machine, and helpers to serve pages and watch what they send.
#include <orvane/webview/chromium_engine.h>
#include <orvane/webview/command_bridge.h>
#include <orvane/webview/native_view_host.h>
#include <orvane/webview/queries.h>
#include <orvane/webview/session.h>
#include <orvane/webview/ui_thread.h>

#include <ostrel/testing/run_awaitable.h>
#include <ostrel/testing/temp_dir.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::webview::testing {

using namespace std::chrono_literals;

// Long enough for a cold browser on a busy two-core machine.
inline constexpr auto kPatience = 60s;

struct BrowserWorld {
    std::unique_ptr<ostrel::testing::TempDir> profiles = std::make_unique<ostrel::testing::TempDir>();
    std::shared_ptr<ChromiumEngine> engine;
    std::shared_ptr<HeadlessNativeViewHost> host;
};

// The process's engine, installed on first use; null when no browser is installed.
inline BrowserWorld* browser_world() {
    static BrowserWorld* world = [] () -> BrowserWorld* {
        if (!chromium_available()) return nullptr;
        auto* w = new BrowserWorld();
        ChromiumEngineOptions options;
        // A kill trial's host names a folder that outlives it.
        const char* root = std::getenv("OSTREL_CHROMIUM_PROFILE_ROOT");
        options.profile_root = root && *root ? std::filesystem::path(root) : w->profiles->path() / "profiles";
        if (root && *root) w->profiles.reset();  // a killed host would leave it behind
        w->engine = std::make_shared<ChromiumEngine>(options);
        install_webview_engine(w->engine);
        w->host = std::make_shared<HeadlessNativeViewHost>(800, 600);
        install_webview_native_view_host(w->host);
        WebViewTimeLimits limits;
        limits.create_deadline = 120s;
        limits.command_reply = 30s;
        limits.devtools_reply = 30s;
        set_webview_time_limits(limits);
        return w;
    }();
    return world;
}

// Kills the browsers before the profile folder goes, at the end of the binary.
class BrowserWorldCleanup : public ::testing::Environment {
public:
    void TearDown() override {
        if (auto* w = browser_world()) {
            w->engine->shutdown();
            std::this_thread::sleep_for(200ms);
            w->profiles.reset();
        }
    }
};

// Serves fixed responses by path for one custom scheme.
class StaticSchemeHandler final : public CustomSchemeHandler {
public:
    void add(std::string path, std::string body, std::string content_type = "text/html; charset=utf-8") {
        std::lock_guard lock(mutex_);
        files_[std::move(path)] = {std::move(content_type), std::move(body)};
    }
    std::vector<std::string> requested() const {
        std::lock_guard lock(mutex_);
        return requested_;
    }
    std::optional<SchemeResponse> handle(const SchemeRequest& request) override {
        std::lock_guard lock(mutex_);
        requested_.push_back(request.url);
        auto rest = request.url.substr(request.url.find("://") + 3);
        auto path = rest.substr(rest.find('/') == std::string::npos ? rest.size() : rest.find('/'));
        path = path.substr(0, path.find_first_of("?#"));
        SchemeResponse response;
        auto it = files_.find(path);
        if (it == files_.end()) {
            response.status = 404;
            response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
            response.body = std::string("Not Found");
            return response;
        }
        response.headers = {{"Content-Type", it->second.first}};
        response.body = it->second.second;
        return response;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::pair<std::string, std::string>> files_;
    std::vector<std::string> requested_;
};

// Records what the host hands to a page's delegate.
class RecordingDelegate final : public PageWebViewDelegate {
public:
    void on_web_message(const WebMessage& message) override {
        push([&] { messages_.push_back(message); });
    }
    void on_console_message(std::uint8_t level, std::string_view text) override {
        push([&] { console_.emplace_back(level, std::string(text)); });
    }
    void on_renderer_terminated(std::uint64_t) override {
        push([&] { ++terminated_; });
    }
    void on_navigation_event(const NavigationEvent& event) override {
        push([&] { navigation_.push_back(event); });
    }
    void on_page_info_changed(const PageInfoChanged& change) override {
        if (const auto* title = std::get_if<PageInfoChanged::Title>(&change.change); title && title->title)
            push([&] { titles_.push_back(*title->title); });
    }

    std::vector<WebMessage> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<std::pair<std::uint8_t, std::string>> console() const {
        std::lock_guard lock(mutex_);
        return console_;
    }
    int terminated() const {
        std::lock_guard lock(mutex_);
        return terminated_;
    }
    std::vector<NavigationEvent> navigation() const {
        std::lock_guard lock(mutex_);
        return navigation_;
    }
    // The titles the page reported, in order.
    std::vector<std::string> titles() const {
        std::lock_guard lock(mutex_);
        return titles_;
    }

    // Waits until `pred` holds or the patience runs out. `pred` may use the
    // accessors above: it runs without the lock.
    bool wait(const std::function<bool()>& pred, std::chrono::milliseconds timeout = kPatience) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            std::uint64_t seen;
            {
                std::lock_guard lock(mutex_);
                seen = changes_;
            }
            if (pred()) return true;
            std::unique_lock lock(mutex_);
            if (!changed_.wait_until(lock, deadline, [&] { return changes_ != seen; })) {
                lock.unlock();
                return pred();
            }
        }
    }
    bool wait_message(std::string_view text) const {
        return wait([&] {
            for (const auto& m : messages())
                if (m.message == text) return true;
            return false;
        });
    }

private:
    template <class F>
    void push(F f) {
        {
            std::lock_guard lock(mutex_);
            f();
            ++changes_;
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<WebMessage> messages_;
    std::vector<std::pair<std::uint8_t, std::string>> console_;
    std::vector<NavigationEvent> navigation_;
    std::vector<std::string> titles_;
    int terminated_ = 0;
    std::uint64_t changes_ = 0;
};

using ostrel::testing::run_awaitable;

inline std::string unique_webtag(std::string_view page = "page") {
    static std::atomic<unsigned> n{0};
    return std::string("app:") + std::string(page) + "#" + std::to_string(++n);
}

class ChromiumTest : public ::testing::Test {
protected:
    void SetUp() override {
        world = browser_world();
        if (!world) GTEST_SKIP() << "Chromium is not installed at " << default_chromium_executable().string();
    }
    void TearDown() override {
        for (auto& [webtag, session] : created_) destroy_webview(webtag, session);
        created_.clear();
    }

    // Creates a web view and waits for it.
    std::shared_ptr<WebViewSession> create(WebViewBuilder builder) {
        auto pending = builder.create();
        auto result = wait_webview_ready(pending);
        EXPECT_TRUE(result.has_value()) << (result ? "" : to_string(result.error()));
        if (!result) return nullptr;
        created_.emplace_back(pending.webtag, *result);
        return *result;
    }

    // A default-profile web view serving `handler` under the scheme "ov".
    std::shared_ptr<WebViewSession> create_page(std::shared_ptr<StaticSchemeHandler> handler,
                                                std::shared_ptr<RecordingDelegate> delegate = nullptr) {
        WebViewBuilder builder(unique_webtag());
        builder.register_scheme("ov", std::move(handler));
        if (delegate) builder.set_delegate(std::move(delegate));
        return create(std::move(builder));
    }

    static EvalResult eval(const std::shared_ptr<WebViewSession>& view, std::string script) {
        return evaluate_script_blocking(view->address(), std::move(script));
    }

    // Evaluates `script` until it gives `expected` (navigations may be under way).
    static bool wait_for_value(const std::shared_ptr<WebViewSession>& view, const std::string& script,
                               const nlohmann::json& expected, std::chrono::milliseconds timeout = kPatience) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto v = eval(view, script);
            if (v && *v == expected) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Loads `url` and waits until its document has loaded.
    static void load(const std::shared_ptr<WebViewSession>& view, const std::string& url) {
        ASSERT_TRUE(view->load_url(url).has_value());
        ASSERT_TRUE(wait_for_value(view, "document.readyState === 'complete' && location.href !== 'about:blank'", true));
    }

    BrowserWorld* world = nullptr;

private:
    std::vector<std::pair<std::string, std::shared_ptr<WebViewSession>>> created_;
};

// The width and height of a PNG image.
inline std::pair<std::uint32_t, std::uint32_t> png_size(const std::vector<std::uint8_t>& png) {
    if (png.size() < 24) return {0, 0};
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t(png[at]) << 24) | (std::uint32_t(png[at + 1]) << 16) | (std::uint32_t(png[at + 2]) << 8) |
               std::uint32_t(png[at + 3]);
    };
    return {be32(16), be32(20)};
}

}  // namespace orvane::webview::testing
