// The coroutine operations of PlatformWebView and the queries behind them.
#include <orvane/webview/queries.h>

#include <orvane/webview/testing/webview_fixture.h>

#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvane::webview {
namespace {

using namespace std::chrono_literals;
using testing::run_awaitable;
using testing::unique_webtag;
using Action = RecordingEngine::Action;
using Kind = WebViewCommandKind;

// Gives each test a fresh view under its own tag. Tests steer the engine per command kind with a
// rule, a canned value or a responder, then run one operation of the view and look at its result.
class PlatformOps : public testing::WebViewTest {
protected:
    void SetUp() override {
        WebViewTest::SetUp();
        tag = unique_webtag();
        view = create_view(WebViewBuilder(tag));
        ASSERT_TRUE(view);
    }
    void TearDown() override {
        // TearDown also runs when the assertion in SetUp failed, and then there is no view to
        // destroy.
        if (view) destroy_webview(tag, view);
        WebViewTest::TearDown();
    }

    // Records the DevTools calls and answers each with `reply`.
    void answer_devtools(std::string reply) {
        // The responder outlives this call, so it holds its own copy of the reply text. Calling
        // again replaces the responder but keeps the calls recorded so far.
        engine->set_responder(Kind::CallDevToolsMethod, [this, reply](WebViewCommand& c) {
            auto& cmd = std::get<command::CallDevToolsMethod>(c);
            devtools_calls.emplace_back(cmd.method, cmd.params);
            cmd.reply.send(reply);
        });
    }

    std::string tag;
    std::shared_ptr<WebViewSession> view;
    std::vector<std::pair<std::string, std::string>> devtools_calls;
};

TEST_F(PlatformOps, AwaitingANeverAnsweredCommandLeavesTheExecutorFree) {
    engine->set_rule(Kind::ReadUrl, {Action::Never});
    asio::io_context io;
    bool timer_fired_first = false;
    // Three layers: the outer optional is empty until the operation ends, the expected holds its
    // error, and the inner optional is a view without a URL.
    std::optional<std::expected<std::optional<std::string>, WebViewError>> url;
    // Both coroutines share one io_context run by one thread. If waiting for the reply blocked
    // that thread, the timer could not fire until url was already set.
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { url = co_await view->current_url(); }, asio::detached);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            asio::steady_timer t(co_await asio::this_coro::executor, 50ms);
            co_await t.async_wait(asio::use_awaitable);
            timer_fired_first = !url.has_value();
        },
        asio::detached);
    // Returns once both coroutines are done, so the URL request has to run into its time limit for
    // the test to go on.
    io.run();
    EXPECT_TRUE(timer_fired_first);
    ASSERT_TRUE(url && !url->has_value());
    EXPECT_EQ(url->error().text, "WebView UI thread did not reply: timed out waiting on channel");
}

TEST_F(PlatformOps, CoroutineSendsNothingUntilAwaited) {
    {
        // The coroutine object is destroyed without having been started. The command is sent from
        // its body, so none reaches the engine.
        auto unawaited = view->cookies();
    }
    EXPECT_EQ(engine->command_count(tag, Kind::ListCookies), 0u);
}

TEST_F(PlatformOps, EvaluationFailuresMapToTheirKinds) {
    engine->set_eval_value(nlohmann::json{{"ok", true}});
    EXPECT_EQ(run_awaitable(view->evaluate_script("1")).value(), (nlohmann::json{{"ok", true}}));
    // Never and Drop must stay distinct for the caller: with no answer the wait ends as Timeout,
    // while a dropped request ends as Destroyed.
    engine->set_rule(Kind::EvaluateScript, {Action::Never});
    EXPECT_EQ(run_awaitable(view->evaluate_script("1")).error().kind, WebViewEvalError::Kind::Timeout);
    engine->set_rule(Kind::EvaluateScript, {Action::Drop});
    EXPECT_EQ(run_awaitable(view->evaluate_script("1")).error().kind, WebViewEvalError::Kind::Destroyed);
    // A blocking evaluation on the UI thread would wait for a reply that this same thread has to
    // produce, so it is refused with an error. in_use is set back before the lambda returns
    // because the view is still needed afterwards.
    auto busy = testing::on_ui([&] {
        find_webview_ui_state(view->ui_key())->in_use = true;
        auto r = evaluate_script_blocking(view->address(), "1");
        find_webview_ui_state(view->ui_key())->in_use = false;
        return r;
    });
    EXPECT_EQ(to_string(busy.error()), "Platform JavaScript evaluation error: Cannot evaluate JavaScript from WebView UI thread");
}

TEST_F(PlatformOps, CurrentUrlIsTrimmedAndBlankIsAbsent) {
    engine->set_current_url("  https://a.test/x \n");
    EXPECT_EQ(run_awaitable(view->current_url()).value(), "https://a.test/x");
    engine->set_current_url("   ");
    // Only spaces trim down to nothing, which is a successful answer without a URL and not an
    // error.
    EXPECT_EQ(run_awaitable(view->current_url()).value(), std::nullopt);
}

TEST_F(PlatformOps, ScreenshotTimeoutHasItsOwnText) {
    engine->set_screenshot({0x89, 'P', 'N', 'G'});
    EXPECT_EQ(run_awaitable(view->screenshot()).value().size(), 4u);
    engine->set_rule(Kind::CaptureScreenshot, {Action::Never});
    const auto start = Clock::now();
    auto r = run_awaitable(view->screenshot());
    // The screenshot waits for the devtools_reply limit, so the error may not arrive earlier than
    // that.
    EXPECT_GE(Clock::now() - start, webview_time_limits().devtools_reply);
    EXPECT_EQ(r.error().text, "WebView screenshot timed out: timed out waiting on channel");
}

TEST_F(PlatformOps, DevToolsScreenshotSendsTheClipAndDecodesTheData) {
    // The data is base64: iVBO gives the bytes 89 50 4e and Rw== gives the single byte 47, four in
    // all.
    answer_devtools(R"({"data":"iVBORw=="})");
    auto png = run_awaitable(view->capture_screenshot({ScreenshotClip::Viewport{800, 600}}));
    ASSERT_TRUE(png.has_value()) << png.error().text;
    EXPECT_EQ(*png, (std::vector<std::uint8_t>{0x89, 0x50, 0x4e, 0x47}));
    ASSERT_EQ(devtools_calls.size(), 1u);
    EXPECT_EQ(devtools_calls[0].first, "Page.captureScreenshot");
    // The parameters are compared as text, so key order and number form count: the sizes are
    // written as 800.0 and 600.0, the scale as 1. A viewport clip starts at 0,0.
    EXPECT_EQ(devtools_calls[0].second,
              R"({"format":"png","captureBeyondViewport":true,"fromSurface":true,)"
              R"("clip":{"x":0.0,"y":0.0,"width":800.0,"height":600.0,"scale":1}})");

    // The three bad replies fail at different stages: JSON without the field, a character outside
    // base64, and text that is no JSON. For the last two only the start of the message is fixed.
    answer_devtools(R"({"other":1})");
    EXPECT_EQ(run_awaitable(view->capture_screenshot({})).error().text, "screenshot reply has no data");
    answer_devtools(R"({"data":"iVBO*w=="})");
    EXPECT_TRUE(run_awaitable(view->capture_screenshot({})).error().text.starts_with("bad screenshot data: "));
    answer_devtools("not json");
    EXPECT_TRUE(run_awaitable(view->capture_screenshot({})).error().text.starts_with("bad screenshot reply: "));
}

TEST_F(PlatformOps, ClearSiteDataChecksTheUrlBeforeSendingAnything) {
    struct Case {
        const char* url;
        const char* error;
    };
    // The mailto address is refused for its missing host and not for its scheme, so the host is
    // checked before the scheme.
    const Case cases[] = {
        {"ftp://a.example.test/", "site data URL must use HTTP or HTTPS"},
        {"not a url", "site data URL is invalid"},
        {"/just/a/path", "site data URL has no host"},
        {"mailto:someone", "site data URL has no host"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_awaitable(view->clear_site_data(c.url, true, true)).error().text, c.error) << c.url;
    // Not even the current URL may have been asked for by now: a bad address is refused before any
    // command goes out.
    for (const auto& r : engine->records()) EXPECT_NE(r.what, RecordingEngine::Record::What::Command);

    engine->set_current_url(std::nullopt);
    EXPECT_EQ(run_awaitable(view->clear_site_data("https://a.example.test/", true, true)).error().text,
              "current WebView has no website URL");
    // Clearing goes ahead only while the view still shows the site that was asked for. Here it
    // shows b.example.test, so nothing of a.example.test is cleared.
    engine->set_current_url("https://b.example.test/");
    EXPECT_EQ(run_awaitable(view->clear_site_data("https://a.example.test/", true, true)).error().text,
              "current website changed before its data could be cleared");
}

TEST_F(PlatformOps, ClearSiteDataDeletesTheSitesCookiesThenClearsStorage) {
    // Differs from the address passed below in case, port and path, and still counts as the same
    // site, since the host decides.
    engine->set_current_url("https://A.Example.Test/other");
    auto cookie = [](std::string name, std::string domain, bool host_only) {
        WebViewCookie c;
        c.name = std::move(name);
        c.domain = std::move(domain);
        c.path = "/";
        c.host_only = host_only;
        return c;
    };
    // For the host a.example.test, a cookie of .example.test applies because it is not host-only,
    // and one of exactly that host applies too. The host-only cookie of the parent and the
    // sibling's cookie do not, so they must survive.
    engine->set_cookies({cookie("parent", ".example.test", false), cookie("own", "a.example.test", true),
                         cookie("host-only-parent", "example.test", true), cookie("sibling", "b.example.test", false)});
    std::vector<std::string> deleted;
    engine->set_responder(Kind::DeleteCookies, [&](WebViewCommand& c) {
        auto& cmd = std::get<command::DeleteCookies>(c);
        deleted.push_back(cmd.name + "@" + cmd.domain);
        // Each deletion has to be answered, or the operation would wait for it until its time
        // limit.
        cmd.reply.send(UnitResult{});
    });
    answer_devtools("{}");

    // The first flag stands for the caches, the second for cookies and stored site data. Only the
    // second is set here, so no cache type may appear in the storage list.
    ASSERT_TRUE(run_awaitable(view->clear_site_data("https://a.example.test:8443/page", false, true)).has_value());
    EXPECT_EQ(deleted, (std::vector<std::string>{"parent@.example.test", "own@a.example.test"}));
    ASSERT_EQ(devtools_calls.size(), 1u);
    // The origin keeps the port 8443 but drops the path, as storage belongs to an origin and not
    // to a page.
    EXPECT_EQ(devtools_calls[0].first, "Storage.clearDataForOrigin");
    EXPECT_EQ(devtools_calls[0].second,
              R"({"origin":"https://a.example.test:8443","storageTypes":"file_systems,indexeddb,local_storage,websql,service_workers"})");

    deleted.clear();
    devtools_calls.clear();
    ASSERT_TRUE(run_awaitable(view->clear_site_data("https://a.example.test/", true, false)).has_value());
    // Clearing the caches alone must not sign the user out, so no cookie is touched.
    EXPECT_TRUE(deleted.empty());
    EXPECT_EQ(devtools_calls.at(0).second, R"({"origin":"https://a.example.test","storageTypes":"appcache,cache_storage"})");

    devtools_calls.clear();
    // With neither flag set there is nothing to clear: the operation succeeds without a DevTools
    // call.
    ASSERT_TRUE(run_awaitable(view->clear_site_data("https://a.example.test/", false, false)).has_value());
    EXPECT_TRUE(devtools_calls.empty());
}

TEST_F(PlatformOps, NetworkCaptureAndCookieOperationsPassRepliesOn) {
    NetworkCaptureSnapshot snapshot;
    NetworkEntry entry;
    entry.request_id = "1";
    entry.resource_type = "Document";
    snapshot.entries.push_back(entry);
    engine->set_network_capture(snapshot);
    EXPECT_TRUE(run_awaitable(view->start_network_capture()).has_value());
    EXPECT_EQ(run_awaitable(view->network_capture()).value(), snapshot);
    EXPECT_TRUE(run_awaitable(view->clear_network_capture()).has_value());
    EXPECT_TRUE(run_awaitable(view->stop_network_capture()).has_value());
    // The engine's error text must reach the caller unchanged, with no prefix added on the way.
    engine->set_rule(Kind::DeleteAllCookies, {Action::Fail, 0ms, WebViewError::web_view("DeleteAllCookies failed: x")});
    EXPECT_EQ(run_awaitable(view->delete_all_cookies()).error().text, "DeleteAllCookies failed: x");
    WebViewCookieSetRequest cookie;
    cookie.name = "a";
    EXPECT_TRUE(run_awaitable(view->set_cookie(cookie)).has_value());
}

}  // namespace
}  // namespace orvane::webview
