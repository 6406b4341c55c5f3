/*
 * Drives web view creation, reuse and destruction through the public builder, with a recording
 * engine answering in place of a real browser. A test sets a rule for how the engine answers,
 * creates a view from its own thread, and then compares the published result with the session
 * registry, the navigation normalizer and the engine's records. Those registries are shared by the
 * whole process, so tests take unique webtags or fixed ones of their own and destroy the views
 * they leave registered. Where work is queued on the UI thread, a round trip through on_ui lets it
 * run before the checks.
 */
#include <orvane/webview/session.h>

#include <orvane/webview/navigation_normalizer.h>

#include <orvane/webview/testing/webview_fixture.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <ostrel/testing/eventually.h>

#include <thread>

namespace orvane::webview {
namespace {

using namespace std::chrono_literals;
using testing::on_ui;
using testing::unique_webtag;
using Action = RecordingEngine::Action;
using Kind = WebViewCommandKind;

class Sessions : public testing::WebViewTest {};

// The lists are guarded by a mutex because the callbacks can run on the UI thread while the test
// thread reads the results; a test must hold the same lock to read them.
struct RecordingDelegate : PageWebViewDelegate {
    std::mutex m;
    std::vector<std::pair<std::uint8_t, std::string>> console;
    std::vector<std::uint64_t> terminated;
    void on_console_message(std::uint8_t level, std::string_view text) override {
        std::lock_guard lock(m);
        console.emplace_back(level, std::string(text));
    }
    void on_renderer_terminated(std::uint64_t native_identity) override {
        std::lock_guard lock(m);
        terminated.push_back(native_identity);
    }
};

// Declines every request. The tests need a handler to be registered, not to serve anything.
struct NullScheme : CustomSchemeHandler {
    std::optional<SchemeResponse> handle(const SchemeRequest&) override { return std::nullopt; }
};

// Gives the error of a creation that should fail. An unexpected success becomes the text
// "created", so the caller's comparison fails with a readable message instead of reading an error
// that is not there. The pending view is taken by value, which leaves the caller's own copy usable
// afterwards.
WebViewError created_error(PendingWebView pending) {
    auto r = wait_webview_ready(pending);
    return r ? WebViewError::web_view("created") : r.error();
}

TEST_F(Sessions, CreatesRegistersAndPublishesTheSession) {
    const auto tag = unique_webtag();
    auto delegate = std::make_shared<RecordingDelegate>();
    auto pending = WebViewBuilder(tag).set_delegate(delegate).register_scheme("ov", std::make_shared<NullScheme>()).create();
    auto result = wait_webview_ready(pending);
    ASSERT_TRUE(result.has_value());
    auto session = *result;
    EXPECT_EQ(session->webtag(), tag);
    EXPECT_EQ(find_webview(tag), session);
    EXPECT_EQ(session->delegate(), delegate);
    EXPECT_TRUE(session->scheme_handler("ov"));
    EXPECT_EQ(session->options().registered_schemes, std::vector<std::string>{"ov"});
    EXPECT_TRUE(session->options().has_delegate);
    EXPECT_NE(session->ui_key(), 0u);
    ASSERT_TRUE(find_navigation_normalizer(tag));
    // Events are accepted or dropped by native identity, so the normalizer and the session must
    // agree on it from the start.
    EXPECT_EQ(find_navigation_normalizer(tag)->native_identity(), session->native_identity());
    const auto keys = list_webview_keys();
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    destroy_webview(tag, session);
    EXPECT_FALSE(find_webview(tag));
}

TEST_F(Sessions, InvalidRequestsAreRefusedAndLeaveNoState) {
    struct Case {
        WebViewBuilder builder;
        std::string text;
    };
    // The last two cases show the canonical form: the number loses its leading zeros, so 007
    // becomes 7, while "foo#3" has no colon and is kept whole behind an empty first part, with its
    // number added again as ":foo#3#3".
    Case cases[] = {
        {std::move(WebViewBuilder(unique_webtag()).on_download([](const DownloadRequest&) {})),
         "download callback is only supported in browser profile; use "
         "WebViewBuilder::browser(webtag).on_download(...).create()"},
        {std::move(WebViewBuilder(unique_webtag()).register_scheme("ov-apple", std::make_shared<NullScheme>())),
         "scheme 'ov-apple' is reserved for Orvane Apple bridge transport"},
        {WebViewBuilder("app:p#007"), "webtag 'app:p#007' is not canonical; use 'app:p#7'"},
        {WebViewBuilder("foo#3"), "webtag 'foo#3' is not canonical; use ':foo#3#3'"},
    };
    for (auto& c : cases) {
        auto pending = c.builder.create();
        EXPECT_EQ(created_error(pending), WebViewError::invalid_create_options(c.text));
        // A refusal has to come before anything is set up: no normalizer, no session and no engine
        // call may remain for the webtag.
        EXPECT_FALSE(find_navigation_normalizer(pending.webtag)) << pending.webtag;
        EXPECT_FALSE(find_webview(pending.webtag));
        EXPECT_EQ(records_for(pending.webtag), 0u);
    }
}

TEST_F(Sessions, RepeatCreateReusesOrRefusesWithoutTouchingTheLiveView) {
    const auto tag = unique_webtag();
    bool navigated = false;
    auto first = create_view(WebViewBuilder(tag).on_navigation([&](const NavigationRequest&) {
        return navigated = true;
    }));
    ASSERT_TRUE(first);
    auto normalizer = find_navigation_normalizer(tag);
    ASSERT_TRUE(normalizer);
    // An arbitrary mark in the live state. If a refused create replaced or reset the normalizer,
    // the 4 would be gone.
    normalizer->lock()->document_generation = 4;

    // Any new callback is enough for a refusal, because the live view could not take it over and
    // the caller would wait for calls that never come.
    auto with_handler = WebViewBuilder(tag).on_navigation([](const NavigationRequest&) { return false; }).create();
    EXPECT_EQ(created_error(with_handler).text,
              "webview already exists and callback registrations are immutable: key=" + tag +
                  " options=" + to_string(first->options()));
    // The browser profile differs from the first view's options, which is refused with another
    // text than a repeated callback registration.
    auto different = WebViewBuilder::browser(tag).create();
    EXPECT_TRUE(created_error(different).text.starts_with("webview already exists with different options: key=" + tag));

    // The live view keeps its navigation handler and its navigation state.
    EXPECT_EQ(find_navigation_normalizer(tag), normalizer);
    EXPECT_EQ(normalizer->lock()->document_generation, 4u);
    EXPECT_EQ(find_webview(tag), first);
    ASSERT_TRUE(first->navigation_handler());
    // Calling the stored handler tells the two lambdas apart: only the first one sets the flag.
    first->navigation_handler()(NavigationRequest{"https://a.test/"});
    EXPECT_TRUE(navigated);
    EXPECT_EQ(records_for(tag), 1u);  // one creation, nothing else
    destroy_webview(tag, first);
}

TEST_F(Sessions, RepeatCreateWithEqualOptionsAndNoRegistrationsReuses) {
    const auto tag = unique_webtag();
    auto first = create_view(WebViewBuilder(tag));
    ASSERT_TRUE(first);
    auto normalizer = find_navigation_normalizer(tag);
    auto again = WebViewBuilder(tag).create();
    auto result = wait_webview_ready(again);
    ASSERT_TRUE(result.has_value());
    // Reuse hands back the very same session object, and the single engine record shows that no
    // second view was created behind it.
    EXPECT_EQ(*result, first);
    EXPECT_EQ(find_navigation_normalizer(tag), normalizer);
    EXPECT_EQ(records_for(tag), 1u);
    destroy_webview(tag, first);
}

TEST_F(Sessions, CreationThatNeverAnswersFailsAtTheDeadline) {
    engine->set_create_rule({Action::Never});
    const auto tag = unique_webtag();
    const auto start = Clock::now();
    auto pending = WebViewBuilder(tag).create();
    // The time is taken around create() itself: called off the UI thread, it blocks until the
    // engine answers or the deadline passes. The error is therefore already published when the
    // wait below begins.
    EXPECT_GE(Clock::now() - start, webview_time_limits().create_deadline);
    EXPECT_EQ(created_error(pending).text, "WebView UI thread did not reply: timed out waiting on channel");
    EXPECT_TRUE(pending.state->is_destroyed());

    // A late answer is discarded: nothing is registered and the engine's objects are closed.
    engine->clear();
    // The round trip lets work already queued on the UI thread run first, so the lookup after it
    // would see a late registration.
    EXPECT_TRUE(on_ui([] { return true; }));
    EXPECT_FALSE(find_webview(tag));
}

TEST_F(Sessions, LateSuccessAfterTheDeadlineIsClosedAgain) {
    // The delay must stay longer than the fixture's create deadline, or the creation would simply
    // succeed and the timeout text would not appear.
    engine->set_create_rule({Action::Succeed, 600ms});
    const auto tag = unique_webtag();
    auto pending = WebViewBuilder(tag).create();
    EXPECT_EQ(created_error(pending).text, "WebView UI thread did not reply: timed out waiting on channel");
    // The caller has given up by now, so nobody else would close the finished controller; the UI
    // thread has to do it when the late success arrives.
    ASSERT_TRUE(engine->wait_until([&](const auto&) { return engine->finish_close_count(tag) == 1; }, ostrel::testing::kWaitLimit));
    EXPECT_FALSE(find_webview(tag));
}

TEST_F(Sessions, CreationFailureIsPublished) {
    engine->set_create_rule({Action::Fail, 0ms, WebViewError::web_view("Controller creation failed: no")});
    auto pending = WebViewBuilder(unique_webtag()).create();
    EXPECT_EQ(created_error(pending).text, "Controller creation failed: no");
    EXPECT_EQ(host->live_parent_count(pending.webtag), 0u);  // the parent window was released

    // A dropped reply is noticed as such and has its own text, unlike Never, which ends with the
    // timeout text.
    engine->set_create_rule({Action::Drop});
    EXPECT_EQ(created_error(WebViewBuilder(unique_webtag()).create()).text, "Controller callback channel failed");
}

TEST_F(Sessions, CreateFromTheUiThreadPumpsUntilDone) {
    engine->set_create_rule({Action::Succeed, 30ms});
    const auto tag = unique_webtag();
    // The engine's answer needs the very thread that is waiting here. create() must keep running
    // the UI thread's work meanwhile, or it would block its own reply until the deadline. The
    // result is read without a further wait, which shows that it was final when create() returned.
    auto ok = on_ui([&] {
        auto pending = WebViewBuilder(tag).create();
        auto r = pending.state->terminal_result();
        return r && r->has_value();
    });
    EXPECT_TRUE(ok);
    if (auto s = find_webview(tag)) destroy_webview(tag, s);
}

TEST_F(Sessions, ReplacementWaitsForTheClosingViewOfTheSameWebtag) {
    const auto tag = unique_webtag();
    auto first = create_view(WebViewBuilder(tag));
    ASSERT_TRUE(first);
    // The slow reload keeps the UI thread busy for 100 ms, so the second create is requested while
    // the first view is still closing.
    engine->set_responder(Kind::Reload, [](WebViewCommand& c) {
        std::this_thread::sleep_for(100ms);
        std::get<command::Reload>(c).reply.send(UnitResult{});
    });
    // The address is copied and the reload posted before the destroy, so that the slow command is
    // ahead of the close.
    auto address = first->address();
    post_webview_command(address.queue, address.ui_key, command::Reload{});
    destroy_webview(tag, first);
    first.reset();

    auto second = create_view(WebViewBuilder(tag));
    ASSERT_TRUE(second);
    const auto records = engine->records();
    std::optional<Clock::time_point> closed, created;
    // Later records overwrite earlier ones, so "created" ends up as the second view's creation,
    // while "closed" is the first view's close, as the second is still alive.
    for (const auto& r : records) {
        if (r.webtag != tag) continue;
        if (r.what == RecordingEngine::Record::What::FinishClose) closed = r.time;
        if (r.what == RecordingEngine::Record::What::Create) created = r.time;
    }
    ASSERT_TRUE(closed && created);
    EXPECT_LE(*closed, *created);
    destroy_webview(tag, second);
}

TEST_F(Sessions, SessionStatePublishingRules) {
    WebViewSessionState state;
    auto rx = state.subscribe();
    // Destroying a state without a result publishes an error, so that waiters wake up. The first
    // final result stays: a later result or a second destroy neither replaces it nor wakes the
    // receiver again, which the 20 ms timeout shows.
    state.publish_destroyed();
    EXPECT_TRUE(rx.changed_until(Clock::now() + 1s));
    ASSERT_TRUE(rx.borrow().has_value());
    EXPECT_EQ(rx.borrow()->error().text, "webview destroyed before ready");
    state.publish_result(std::unexpected(WebViewError::web_view("late")));
    EXPECT_EQ(state.terminal_result()->error().text, "webview destroyed before ready");
    state.publish_destroyed();
    EXPECT_EQ(rx.changed_until(Clock::now() + 20ms).error(), messaging::RecvError::Timeout);

    WebViewSessionState second;
    second.publish_result(std::unexpected(WebViewError::web_view("first")));
    second.publish_result(std::unexpected(WebViewError::web_view("second")));
    EXPECT_EQ(second.terminal_result()->error().text, "first");
}

TEST_F(Sessions, DestroyingAStaleSessionChangesNothing) {
    const auto tag = unique_webtag();
    auto live = create_view(WebViewBuilder(tag));
    ASSERT_TRUE(live);
    // This session carries the live view's webtag but is not the registered object. Destroying by
    // webtag alone would take down a replacement that another owner had just created.
    auto stale = std::make_shared<WebViewSession>(WebViewSessionInit{
        tag, std::make_shared<WebViewCommandQueue>(), std::make_shared<WebViewParent>(), 0, WindowHandle::Null,
        false, {}, 999});
    destroy_webview(tag, stale);
    EXPECT_EQ(find_webview(tag), live);
    EXPECT_EQ(engine->command_count(tag, Kind::SetVisible), 0u);
    destroy_webview(tag, live);
    EXPECT_EQ(engine->command_count(tag, Kind::SetVisible), 1u);
}

TEST_F(Sessions, SiteDataProfileIsTheLowestBrowserViewWithDefaultData) {
    // The names are chosen for their sort order: both that begin with 0 come before "a", yet one
    // is ephemeral and the other is not a browser view, so neither qualifies. Of the remaining
    // two, "a" wins although "b" was created first.
    const auto b = "sitedata:b#1", a = "sitedata:a#1", e = "sitedata:0-ephemeral#1", s = "sitedata:00-strict#1";
    auto vb = create_view(WebViewBuilder::browser(b));
    auto va = create_view(WebViewBuilder::browser(a));
    auto ve = create_view(std::move(WebViewBuilder::browser(e).data_mode(WebViewDataMode::Ephemeral)));
    auto vs = create_view(WebViewBuilder(s));
    auto chosen = webview_profile_for_site_data();
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ((*chosen)->webtag(), a);
    for (auto [tag, view] : {std::pair{a, va}, {b, vb}, {e, ve}, {s, vs}}) destroy_webview(tag, view);
    EXPECT_EQ(webview_profile_for_site_data().error().text, "website data requires a live WebView2 profile");
}

TEST_F(Sessions, ConsoleAndCrashRecordsReachTheCurrentViewsDelegate) {
    const auto tag = unique_webtag();
    auto delegate = std::make_shared<RecordingDelegate>();
    auto view = create_view(std::move(WebViewBuilder(tag).set_delegate(delegate)));
    ASSERT_TRUE(view);
    // The record's type "error" turns into level 4, and the string argument supplies the text
    // "bad".
    RecordingEngine::inject(tag, view->native_identity(),
                            EngineConsoleEvent{"Runtime.consoleAPICalled",
                                               R"({"type":"error","args":[{"type":"string","value":"bad"}]})"});
    // The shifted identity does not match the live view, so "stale" must not reach the delegate
    // even though the webtag is right.
    RecordingEngine::inject(tag, view->native_identity() + 1000,  // an older web view of the webtag
                            EngineConsoleEvent{"Runtime.consoleAPICalled", R"({"args":[{"value":"stale"}]})"});
    // The generation is set first so that its loss can be seen: the exit of the render process
    // takes the document with it and clears the value.
    find_navigation_normalizer(tag)->lock()->document_generation = 2;
    RecordingEngine::inject(tag, view->native_identity(), EngineProcessFailed{EngineProcessFailure::RenderProcessExited});
    // Injected events are handled on the UI thread; this empty call returns after them, so the
    // lists are complete when they are read.
    on_ui([] {});
    std::lock_guard lock(delegate->m);
    EXPECT_EQ(delegate->console, (std::vector<std::pair<std::uint8_t, std::string>>{{4, "bad"}}));
    EXPECT_EQ(delegate->terminated, std::vector<std::uint64_t>{view->native_identity()});
    EXPECT_EQ(find_navigation_normalizer(tag)->lock()->document_generation, std::nullopt);
    destroy_webview(tag, view);
}

TEST_F(Sessions, WaitingAsynchronouslyGivesTheResult) {
    auto pending = WebViewBuilder(unique_webtag()).create();
    auto r = testing::run_awaitable(async_wait_webview_ready(pending));
    ASSERT_TRUE(r.has_value());
    destroy_webview(pending.webtag, *r);
}

TEST_F(Sessions, WaitingAsynchronouslyPausesUntilALateResult) {
    auto state = std::make_shared<WebViewSessionState>();
    // The pending view is built by hand around a bare state, with no engine behind it, so the test
    // alone decides when the result comes.
    PendingWebView pending{unique_webtag(), state->subscribe(), state};
    // The thread holds its own shared pointer to the state, which keeps it alive until the result
    // is published.
    std::thread publisher([state] {
        std::this_thread::sleep_for(50ms);  // several of the wait's pauses
        state->publish_result(std::unexpected(WebViewError::web_view("late")));
    });
    auto r = testing::run_awaitable(async_wait_webview_ready(pending));
    publisher.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "late");
}

TEST(SessionsWithoutHost, CreationFailsWhenNoNativeViewHostIsInstalled) {
    // In this style the child process starts the test program afresh and runs just this test, so a
    // host installed by earlier tests is not present there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testing::test_engine();
            auto pending = WebViewBuilder("nohost:page#1").create();
            auto r = wait_webview_ready(pending);
            const bool ok = !r && r.error().text == "Windows WebView native-view host is not installed" &&
                            testing::test_engine()->records().empty();
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvane::webview
