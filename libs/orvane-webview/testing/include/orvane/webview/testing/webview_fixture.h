#pragma once
// Shared set-up for tests that create web views: one RecordingEngine and one
// headless native-view host for the process, short time limits, unique webtags.
#include <orvane/webview/command_bridge.h>
#include <orvane/webview/native_view_host.h>
#include <orvane/webview/testing/recording_engine.h>
#include <orvane/webview/session.h>
#include <orvane/webview/ui_thread.h>

#include <gtest/gtest.h>

#include <ostrel/testing/run_awaitable.h>

#include <atomic>
#include <future>
#include <string>

namespace orvane::webview::testing {

inline std::shared_ptr<RecordingEngine> test_engine() {
    static auto engine = [] {
        auto e = std::make_shared<RecordingEngine>();
        install_webview_engine(e);
        return e;
    }();
    return engine;
}

inline std::shared_ptr<HeadlessNativeViewHost> test_host() {
    static auto host = [] {
        auto h = std::make_shared<HeadlessNativeViewHost>();
        install_webview_native_view_host(h);
        return h;
    }();
    return host;
}

// Limits short enough for tests, long enough for a loaded machine to answer.
inline WebViewTimeLimits short_limits() {
    WebViewTimeLimits l;
    l.command_reply = std::chrono::milliseconds(300);
    l.devtools_reply = std::chrono::milliseconds(200);
    l.create_deadline = std::chrono::milliseconds(400);
    l.close_deadline = std::chrono::milliseconds(300);
    l.closing_replacement_wait = std::chrono::milliseconds(300);
    return l;
}

// A canonical webtag no other test uses.
inline std::string unique_webtag(std::string_view page = "page") {
    static std::atomic<unsigned> n{0};
    return std::string("app:") + std::string(page) + "#" + std::to_string(++n);
}

// Runs `f` on the UI thread and returns its result.
template <class F>
auto on_ui(F f) -> decltype(f()) {
    std::promise<decltype(f())> done;
    auto result = done.get_future();
    run_on_ui_thread([&] {
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            done.set_value();
        } else {
            done.set_value(f());
        }
    });
    return result.get();
}

// Runs a coroutine to completion on a private executor.
using ostrel::testing::run_awaitable;

class WebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = test_engine();
        host = test_host();
        engine->clear();
        set_webview_time_limits(short_limits());
    }
    void TearDown() override {
        engine->clear();
        // A responder taken just before clear() may still run on the UI thread
        // and use the test's members: it ends before the test object goes.
        on_ui([] {});
        set_webview_time_limits(WebViewTimeLimits{});
    }

    // Creates a web view and waits for it; fails the test on error.
    std::shared_ptr<WebViewSession> create_view(WebViewBuilder builder) {
        auto pending = builder.create();
        auto result = wait_webview_ready(pending);
        EXPECT_TRUE(result.has_value()) << (result ? "" : to_string(result.error()));
        return result ? *result : nullptr;
    }

    // Everything the engine recorded for this webtag (earlier tests' closes may
    // still arrive).
    std::size_t records_for(std::string_view webtag) const {
        std::size_t n = 0;
        for (const auto& r : engine->records()) n += r.webtag == webtag;
        return n;
    }

    std::shared_ptr<RecordingEngine> engine;
    std::shared_ptr<HeadlessNativeViewHost> host;
};

}  // namespace orvane::webview::testing
