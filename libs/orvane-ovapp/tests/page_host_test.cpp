// The page instance host: page requests, eviction of inactive pages, the web
// view's navigation policy, the page service and document of a new page, and
// page target validation.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "ostrel/pal/open_external.h"
#include <asio/io_context.hpp>

#include "orvane/ovapp/appservice/plugin_loader.h"
#include "orvane/ovapp/bridge/bridge_routes.h"
#include "orvane/ovapp/bridge/host_calls.h"
#include "orvane/ovapp/bridge/host_channels.h"
#include "bridge_test_support.h"
#include "orvane/ovapp/core/bundle_files.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/page/page_host.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/update/package_bookkeeping.h"
#include "orvane/base/limits.h"
#include "session_test_support.h"

using namespace orvane::ovapp;
using orvane::ovapp::test::eventually;
using orvane::ovapp::test::LogCapture;
using orvane::ovapp::test::ScriptRecorder;

namespace {

// Adds two things to the session fixture: programs the host would start are recorded instead of
// run, and pages can be put straight into the page table with a chosen last activity, which is
// what the eviction tests need.
class PageHost : public orvane::ovapp::test::SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        // The launcher captures this fixture, so it must be taken out again in TearDown. It
        // reports success, so the calling code carries on as if the system had opened the address.
        ostrel::pal::set_process_launcher([this](const std::vector<std::string>& argv) -> std::expected<void, ostrel::pal::OpenExternalError> {
            std::lock_guard lock(launched_mutex_);
            // Only the last argument is kept. That is the address being opened, so the tests need
            // not know which program the platform puts in front of it.
            launched_.push_back(argv.back());
            return {};
        });
    }
    void TearDown() override {
        // Reset here as well as in the test that changes it: an ASSERT that ends that test early
        // would otherwise leave its wait in force for the tests after it.
        set_isolated_page_service_wait(std::nullopt);
        // Removed before the base fixture is torn down, since the installed function still points
        // at this object.
        ostrel::pal::set_process_launcher(nullptr);
        SessionFixture::TearDown();
    }

    std::vector<std::string> launched() {
        // Returns a copy taken under the lock, so a caller can compare the list while a launch is
        // being recorded.
        std::lock_guard lock(launched_mutex_);
        return launched_;
    }

    // A page in the page table only (not on the stack, not indexed), last
    // active `age` ago (never, when none), with a recording web view.
    std::shared_ptr<PageInstance> add_page(OvApp& app, std::string path, std::optional<std::chrono::seconds> age) {
        auto page = create_page_instance(app.self_reference(), path);
        // With a recorder bound as its view, a page can later show whether that view was closed
        // and under which tag.
        page_bind_webview(*page, std::make_shared<ScriptRecorder>());
        if (age) {
            std::lock_guard lock(page->binding_mutex);
            // Ages are counted back from one fixed instant, so two pages added with 60 seconds
            // have exactly equal activity, however long the test took between adding them.
            page->last_activity = epoch_ - *age;
        }
        // The session stays locked for this statement only. The evicting call that follows can
        // then take the lock itself.
        app.lock_page_session()->page_table.emplace(page->instance_id, page);
        return page;
    }

    std::size_t pages(const OvApp& app) { return app.lock_page_session()->page_table.size(); }

    const std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();
    std::mutex launched_mutex_;
    std::vector<std::string> launched_;
};

TEST_F(PageHost, TheLeastRecentlyActivePageIsEvictedOverTheLimit) {
    auto app = start_app("app.evict");
    std::vector<std::shared_ptr<PageInstance>> added;
    // The ages run from 0 to 9 seconds, so pages/p9, the last one added, is the least recently
    // active.
    for (int i = 0; i < 10; ++i) added.push_back(add_page(*app, fmt::format("pages/p{}", i), std::chrono::seconds(i)));
    add_page(*app, "pages/never", std::nullopt);
    // Ten pages with an activity and one without: the never-active one does not count as a candidate,
    // but it counts against the limit.
    evict_inactive_page(*app);
    // Eleven pages stood against a limit of ten, so exactly one has to go.
    EXPECT_EQ(pages(*app), 10u);
    const auto oldest = added.back();
    EXPECT_FALSE(app->has_page_instance(oldest->instance_id));
    // Leaving the table is not enough: the evicted page is also marked as departed and lets go of
    // its web view, so code that still holds the pointer can tell.
    EXPECT_TRUE(page_is_departed(*oldest));
    EXPECT_FALSE(page_webview_handle(*oldest));
    // The logic side is told of the eviction with a single message, and nothing else is sent.
    EXPECT_EQ(sent(), std::vector<std::string>{"TerminatePage"});

    LogCapture log;
    evict_inactive_page(*app);
    EXPECT_EQ(pages(*app), 10u) << "ten counted pages are within the limit";
    EXPECT_EQ(log.count_containing("Evicted inactive page"), 0u);
}

// A host method and a host channel that the test answers and closes by hand.
class HeldHostMethod final : public HostMethod {
public:
    void call(bridge::HostCall, std::optional<std::string>, bridge::CancelReceiver cancel,
              HostCallDone done) override {
        // Nothing is answered here. Keeping the cancel receiver and the completion callback holds
        // the call open until the test looks at the one and uses the other.
        held.emplace_back(std::move(cancel), std::move(done));
    }
    // One entry per call in order of arrival: the receiver that fires on cancellation, then the
    // callback that delivers the answer.
    std::vector<std::pair<bridge::CancelReceiver, HostCallDone>> held;
};
class HeldHostChannel final : public bridge::HostChannelHandler {
public:
    void open(bridge::HostCall, std::unique_ptr<bridge::HostChannelHandle> handle, std::optional<std::string>) override {
        // The test takes ownership of the handle, so the inbound queue can still be read after the
        // eviction has closed the channel from the other end.
        handles.push_back(std::move(handle));
    }
    std::vector<std::unique_ptr<bridge::HostChannelHandle>> handles;
};

TEST_F(PageHost, EvictionEndsTheEvictedDocumentsBridgeWork) {
    auto method = std::make_shared<HeldHostMethod>();
    auto channel = std::make_shared<HeldHostChannel>();
    register_host_method("evict", "hold", HostRouteMode::Call,
                                             BridgeRouteAudience::AppSessionOnly, method);
    register_host_channel("evict", "feed", BridgeRouteAudience::AppSessionOnly, channel);
    auto app = start_app("app.evict3");
    // Ten pages at one second plus the victim at sixty make eleven, one over the limit, with the
    // victim clearly the oldest.
    for (int i = 0; i < 10; ++i) add_page(*app, fmt::format("pages/p{}", i), std::chrono::seconds(1));
    auto victim = add_page(*app, "pages/old", std::chrono::seconds(60));
    // No thread runs this context. Work posted to it waits for the explicit poll below, which
    // keeps the order of events in the test's hands.
    asio::io_context io;
    auto endpoint = bridge::PageBridgeEndpoint::create({{victim->instance_id, app->app_id(), victim->path}, app,
                                                        std::make_shared<orvane::ovapp::test::TextPoster>(), nullptr,
                                                        io.get_executor(), nullptr, nullptr});
    // The endpoint must be attached to the page before the eviction, because the evicting call is
    // given only the app and has to reach the endpoint through the page.
    page_set_bridge_endpoint(*victim, endpoint);
    // Session work has to be open before the current work context is taken from the endpoint. The
    // eviction must end this same work, which the later check on the session state confirms.
    endpoint->begin_session_work(bridge::host_call_context_for_app(app));
    auto work = bridge::current_work_context(*endpoint);
    work.revocation = std::make_shared<bridge::Signal>();  // lives as long as the document
    ASSERT_TRUE(bridge::handle_host_request(endpoint, work, "r1", "evict.hold", std::nullopt));
    ASSERT_TRUE(bridge::handle_host_notify(endpoint, work, "evict.hold", std::nullopt));
    ASSERT_TRUE(bridge::open_host_channel(endpoint, work, "c1", "evict.feed", std::nullopt));
    // Runs what the three calls queued. Afterwards the method holds two calls, the request and
    // then the notification, and the channel handler holds one handle.
    io.poll();
    ASSERT_EQ(method->held.size(), 2u);
    ASSERT_EQ(channel->handles.size(), 1u);

    evict_inactive_page(*app);
    ASSERT_FALSE(app->has_page_instance(victim->instance_id));
    // Its request and notification are cancelled, its channel closed with the eviction reason, once.
    EXPECT_TRUE(method->held[0].first->fired());
    // A notification has no caller waiting for an answer, yet its handler may still be busy, so it
    // must see the cancellation too.
    EXPECT_TRUE(method->held[1].first->fired());
    EXPECT_EQ(endpoint->pending_requests().size(), 0u);
    EXPECT_EQ(endpoint->host_notifies().size(), 0u);
    EXPECT_EQ(endpoint->host_channels().size(), 0u);
    // The queue is read twice. The first read gives the close message and the second finds
    // nothing, which shows that the channel was closed once and received no other message.
    auto closed = channel->handles[0]->inbound().try_receive();
    ASSERT_TRUE(closed);
    EXPECT_EQ(std::get<bridge::ChannelCloseMsg>(*closed).code, "BRIDGE_CANCELED");
    EXPECT_EQ(std::get<bridge::ChannelCloseMsg>(*closed).reason, "PageInstance evicted while waiting for view response");
    EXPECT_FALSE(channel->handles[0]->inbound().try_receive());
    EXPECT_FALSE(endpoint->session()->state->work);
    // Answers that come late find nothing, and the document's signal keeps no watcher.
    for (auto& [cancel, done] : method->held)
        if (done) done(std::string("1"));
    // The signal outlives single calls, so a call that left its watcher behind would add to it for
    // as long as the document lives. Ended calls must therefore detach themselves.
    EXPECT_EQ(work.revocation->watcher_count(), 0u);
}

TEST_F(PageHost, EvictionCancelsViewCallsAndDestroysTheView) {
    auto app = start_app("app.evict2");
    std::shared_ptr<PageInstance> first;
    std::shared_ptr<PageInstance> second;
    // Nine recent pages and two old ones make eleven, so only one of the two equally old pages may
    // be evicted.
    for (int i = 0; i < 9; ++i) add_page(*app, fmt::format("pages/p{}", i), std::chrono::seconds(1));
    first = add_page(*app, "pages/a", std::chrono::seconds(60));
    second = add_page(*app, "pages/b", std::chrono::seconds(60));
    // Of two candidates with the same instant, the one met first in the table goes.
    const auto expected = std::min(first, second, [](const auto& x, const auto& y) { return x->instance_id < y->instance_id; });
    // The recorder is fetched before the eviction, because afterwards the page no longer hands out
    // its view.
    auto webview = std::dynamic_pointer_cast<ScriptRecorder>(page_webview_handle(*expected));
    // A view call is left waiting on the page, with no answer from the view, so that the eviction
    // has something to cancel.
    auto [call_id, waiting] = register_view_call(expected->instance_id);
    (void)call_id;

    LogCapture log;
    evict_inactive_page(*app);
    EXPECT_FALSE(app->has_page_instance(expected->instance_id));
    EXPECT_EQ(webview->closed_as(), expected->webtag);
    EXPECT_EQ(log.count(fmt::format("Evicted inactive page: {}", expected->path), "app.evict2"), 1u);
    // Read without waiting: the cancelled call must already have its answer when the eviction
    // returns, or its caller could wait for a view that is gone.
    auto answer = waiting.try_receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error(),
              (ViewCallError{"BRIDGE_CANCELED", "PageInstance evicted while waiting for view response"}));
}

// A view finished for a page that is only unloaded (its logic restarting, or
// left behind on the stack) stays for its next document; one finished for a
// page that left its app goes.
TEST_F(PageHost, AFinishedViewStaysWithAnUnloadedPageAndGoesWithALeftOne) {
    auto app = start_app("app.made");
    struct Case {
        const char* name;
        // What happens to the page between asking for its view and the view being finished.
        std::function<void(PageInstance&)> meanwhile;
        // True when the finished view must stay bound and open, false when it must be closed and
        // dropped.
        bool kept;
    };
    const Case cases[] = {
        {"unloaded", [](PageInstance& page) { page_mark_unloaded(page); }, true},
        {"disposed", [](PageInstance& page) { page.disposed.store(true); }, false},
        {"out of the page table",
         [&](PageInstance& page) {
             // The page is marked unloaded here too, as in the first case. Its absence from the
             // page table is then the one difference that decides against keeping the view.
             page_mark_unloaded(page);
             app->lock_page_session()->page_table.erase(page.instance_id);
         },
         false},
    };
    for (const auto& c : cases) {
        auto page = add_page(*app, fmt::format("pages/{}", c.name), std::nullopt);
        auto view = std::dynamic_pointer_cast<ScriptRecorder>(page_webview_handle(*page));
        c.meanwhile(*page);
        // Delivers the finished view by hand after the change, standing in for a creation that
        // completes late.
        on_page_webview_created(*page, view, std::nullopt);
        EXPECT_EQ(page_webview_handle(*page) == view, c.kept) << c.name;
        // An empty tag means the recorder was not closed. Both checks are needed, as a view that
        // was dropped but left open would pass the first one alone.
        EXPECT_EQ(view->closed_as().empty(), c.kept) << c.name;
    }
}

TEST_F(PageHost, ATabBarRaisesTheLimit) {
    auto app = start_app("app.tabbed", R"(, "tabBar": {"items": [{"page": "home", "text": "H"}, {"page": "detail", "text": "D"},
        {"page": "home", "text": "H2"}, {"page": "detail", "text": "D2"}]})");
    // Four tab items raise the limit from 10 to 14. Items are counted, not distinct pages: home
    // and detail appear twice each and still add four.
    ASSERT_EQ(page_limit(*app), 14u);
    for (int i = 0; i < 14; ++i) add_page(*app, fmt::format("pages/p{}", i), std::chrono::seconds(i));
    evict_inactive_page(*app);
    // Fourteen pages are exactly at the limit, so the first call must evict nothing. The fifteenth
    // page added next is what makes the second call remove one.
    EXPECT_EQ(pages(*app), 14u);
    add_page(*app, "pages/p14", std::chrono::seconds(1));
    evict_inactive_page(*app);
    EXPECT_EQ(pages(*app), 14u);
}

TEST_F(PageHost, PageRequestsFallBackToTheLiteralTarget) {
    auto app = start_app("app.req");
    // The fields are the whole target as given, the path, the query without its question mark, and
    // the fragment without its hash.
    EXPECT_EQ(parse_page_request(*app, "pages/home?x=1#top"),
              (ParsedPageRequest{"pages/home?x=1#top", "pages/home", "x=1", "top"}));
    LogCapture log;
    // A target naming an unknown plug-in does not fail the request. It is split as plain text,
    // with the plug-in prefix left in the path, and the reason goes to the log.
    EXPECT_EQ(parse_page_request(*app, "plugin/nope/pages/a?x=1"),
              (ParsedPageRequest{"plugin/nope/pages/a?x=1", "plugin/nope/pages/a", "x=1", std::nullopt}));
    EXPECT_EQ(log.count("Failed to resolve page url 'plugin/nope/pages/a?x=1': Plugin not configured: nope", "app.req"),
              1u);
}

TEST_F(PageHost, NavigationStaysInThePageOrLeavesForTheSystem) {
    LogCapture log;
    // The flag is the policy's answer: true cancels the navigation inside the page. A cancelled
    // address is not necessarily opened elsewhere, as the launch list below shows.
    const std::pair<std::string, bool> cases[] = {
        {"ov://app.nav/pages/home", false}, {"data:text/html,hi", false}, {"blob:ov://x/1", false},
        {"about:blank", true},              {"https://example.com/", true}, {"file:///etc/passwd", true},
        {"no-scheme-here", true},
    };
    for (const auto& [url, cancelled] : cases) EXPECT_EQ(page_navigation_policy("app.nav", url), cancelled) << url;
    EXPECT_TRUE(page_new_window_policy("app.nav", "mailto:a@example.com"));
    // Of the four cancelled navigations only the https one reaches the system, followed by the
    // mailto address from the new-window request. The blank page, the file address and the text
    // without a scheme are stopped with no launch.
    EXPECT_EQ(launched(), (std::vector<std::string>{"https://example.com/", "mailto:a@example.com"}));
    // Three cancelled addresses were not launched, but only one of them leaves this refusal in the
    // log.
    EXPECT_EQ(log.count("Refused to open URL outside the host: Not supported: browser tab", "app.nav"), 1u);
}

TEST_F(PageHost, ANewPageGetsItsViewServiceAndDocument) {
    auto app = start_app("app.docs", R"(, "logic": true)");
    // The app's files live in a folder whose name is derived from its id. The HTML must be there
    // before the page is opened, since opening starts the load.
    write_file(root() / "data" / "orvane" / "ovapps" / derive_fingermark("app.docs", false) / "pages" / "home.html",
               "<p>home</p>");
    auto page = open_page_instance(app, "pages/home");

    ASSERT_EQ(requests_.size(), 1u);
    const auto& request = requests_.front();
    EXPECT_EQ(request.webtag, page->webtag);
    // The request refers to the page weakly, so a view request that is kept around does not keep
    // its page alive.
    EXPECT_EQ(request.delegate.lock(), page);
    ASSERT_TRUE(request.schemes.contains("ov"));
    // The scheme entry is a factory: calling it yields a handler tied to this page, so files are
    // served on behalf of the page that asked.
    EXPECT_EQ(request.schemes.at("ov")()->page, page);
    EXPECT_TRUE(request.navigation_policy("about:blank"));
    EXPECT_FALSE(request.navigation_policy("ov://app.docs/pages/home"));

    // The logic is asked for the page's service; its answer lets the document load.
    ASSERT_TRUE(eventually([&] {
        (void)sent();
        // The result is dropped on purpose. The call is made for its effect of taking in what the
        // host has sent, after which the service requests can be looked at.
        return !page_service_requests_.empty();
    }));
    // Moved out of the list so that its reply channel stays open until the answer is sent below.
    auto create = std::move(page_service_requests_.front());
    EXPECT_EQ(create.page_path, "pages/home");
    EXPECT_EQ(create.page_instance_id, page->instance_id);
    ASSERT_TRUE(create.reply.send(appservice::CreatePageReply()));
    auto webview = std::dynamic_pointer_cast<ScriptRecorder>(page_webview_handle(*page));
    ASSERT_TRUE(webview) << "bound before the service was asked for";
    // The page's HTML arrives as its page document: the host's policy first.
    EXPECT_TRUE(eventually([&] {
        const auto documents = webview->documents();
        // The HTML must come last and unchanged, with a generated head before it. A count of one
        // also rules out a second load.
        return documents.size() == 1 && documents[0].ends_with("</head>\n<p>home</p>") &&
               documents[0].find("Content-Security-Policy") != std::string::npos;
    }));
}

TEST_F(PageHost, PageServiceFailuresReachThePage) {
    auto app = start_app("app.fails", R"(, "logic": true)");
    // Two pages wait for their service at the same time, so that both ways of failing are covered:
    // one gets an error as its answer, the other gets no answer at all.
    auto answered = open_page_instance(app, "pages/home");
    auto dropped = open_page_instance(app, "pages/detail");
    ASSERT_TRUE(eventually([&] {
        (void)sent();
        return page_service_requests_.size() == 2;
    }));
    for (auto& create : page_service_requests_) {
        // The request is chosen by page path, so the test does not depend on which page asked
        // first.
        if (create.page_path == "pages/home")
            (void)create.reply.send(
                std::unexpected(appservice::PageServiceError{appservice::PageServiceError::Kind::Script, "boom"}));
    }
    page_service_requests_.clear();  // the other reply channel closes unanswered
    auto failure = [](const PageInstance& page) {
        // Page state may change on another thread while the test polls it, so every read takes the
        // state lock.
        std::lock_guard lock(page.state_mutex);
        return page.state.webview_failure.value_or("");
    };
    EXPECT_TRUE(eventually([&] { return failure(*answered) == "PageInstance service creation failed: boom"; }));
    EXPECT_TRUE(eventually([&] {
        // Only the beginning is compared, because the text after the colon comes from the channel
        // and is not fixed by this test.
        return failure(*dropped).starts_with("PageInstance service creation channel closed: ");
    }));
    // A page whose first creation failed leaves the app.
    EXPECT_TRUE(page_is_departed(*answered));
    EXPECT_TRUE(page_is_departed(*dropped));
    // Neither page was opened successfully, so the table must be empty again. A leftover entry
    // would be found by path and reused in place of a fresh page.
    EXPECT_EQ(pages(*app), 0u);
    EXPECT_EQ(find_page_instance_by_path(*app, "pages/home"), nullptr);
}

TEST_F(PageHost, IsolatedPagesWaitABoundedTimeForTheirService) {
    // Short enough to run out during the test. The 50 milliseconds reappear in the expected
    // message as 0.05s.
    set_isolated_page_service_wait(std::chrono::milliseconds(50));
    auto app = start_app("app.isolated", R"(, "logic": true)");
    auto isolated = [&](std::string path) {
        // An isolated page is put together by hand: build it, enter it in the table, then create
        // its view. The entry comes first so that the page can already be found when its view and
        // service are set up.
        auto page = build_page(app, path, PageBuildOptions{.isolated = true});
        app->lock_page_session()->page_table.emplace(page->instance_id, page);
        create_page_webview(app, page);
        return page;
    };
    auto failure = [](const PageInstance& page) {
        std::lock_guard lock(page.state_mutex);
        // Returned as an optional, unlike in the test above, so that a page without a failure can
        // be told apart from one with an empty message.
        return page.state.webview_failure;
    };
    auto unanswered = isolated("pages/home");
    EXPECT_TRUE(eventually([&] {
        return failure(*unanswered) ==
               "no opener created this isolated page's Logic service within 0.05s; an isolated instance must be "
               "opened through ov.surface";
    }));
    // Running out of time also removes the page, so a service created later has no page to attach
    // to.
    EXPECT_EQ(find_page_instance(*app, unanswered->instance_id), nullptr);
    EXPECT_TRUE(page_is_departed(*unanswered));

    // Long enough that the answer below always comes first.
    set_isolated_page_service_wait(std::chrono::seconds(60));
    // Both pages have the same path and differ only by instance id, which is why the answer below
    // is matched on the id.
    auto answered = isolated("pages/detail");
    auto dropped = isolated("pages/detail");
    ASSERT_TRUE(eventually([&] {
        (void)sent();
        // Three and not two: the request of the page that timed out is still in the list.
        return page_service_requests_.size() == 3;
    }));
    for (auto& create : page_service_requests_) {
        if (create.page_instance_id == answered->instance_id) (void)create.reply.send(appservice::CreatePageReply());
    }
    // Destroys the remaining reply channels. For the dropped page this ends the wait at once with
    // its own message, long before the sixty seconds are over.
    page_service_requests_.clear();
    EXPECT_TRUE(eventually([&] { return failure(*dropped) == "page svc ready channel closed before the opener created it"; }));
    EXPECT_TRUE(eventually([&] { return answered->webview_ready.state() == PageWebViewReadyChannel::State::Ready; }));
    // The page that was answered must be unaffected by its neighbour's failure, although both
    // share one path.
    EXPECT_EQ(failure(*answered), std::nullopt);
    EXPECT_EQ(find_page_instance(*app, answered->instance_id), answered);
    EXPECT_EQ(find_page_instance(*app, dropped->instance_id), nullptr);

    // No value restores the built-in wait, which the next check fixes at ten seconds.
    set_isolated_page_service_wait(std::nullopt);
    EXPECT_EQ(isolated_page_service_wait(), std::chrono::seconds(10));
}

TEST_F(PageHost, AppsWithoutLogicLoadTheirDocumentAtOnce) {
    auto app = start_app("app.static", R"(, "logic": false)");
    write_file(root() / "data" / "orvane" / "ovapps" / derive_fingermark("app.static", false) / "pages" / "home.html",
               "<p>static</p>");
    auto page = open_page_instance(app, "pages/home");
    // The view may be bound after opening returns, so the test waits for it before using the
    // pointer.
    ASSERT_TRUE(eventually([&] { return page_webview_handle(*page) != nullptr; }));
    auto webview = std::dynamic_pointer_cast<ScriptRecorder>(page_webview_handle(*page));
    // The page's HTML arrives as its page document: the host's policy first.
    EXPECT_TRUE(eventually([&] {
        const auto documents = webview->documents();
        return documents.size() == 1 && documents[0].ends_with("</head>\n<p>static</p>") &&
               documents[0].find("Content-Security-Policy") != std::string::npos;
    }));
    // Checked after the document has arrived, when any message to the logic or request for a
    // service would already have been made.
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(page_service_requests_.empty());
}

TEST_F(PageHost, AFailedWebViewIsLoggedAndRecorded) {
    // Replaces the fixture's factory before the page is opened, so that creating the view fails
    // with an error value.
    install_page_webview_factory([](const OvApp&, const PageInstance&, const PageWebViewRequest&) {
        return std::expected<std::shared_ptr<PageWebView>, OvAppError>(std::unexpected(OvAppError::web_view("gpu gone")));
    });
    auto app = start_app("app.noview");
    LogCapture log;
    auto page = open_page_instance(app, "pages/home");
    EXPECT_TRUE(log.wait_for("Failed to create WebView: WebView error: gpu gone", "app.noview"));
    EXPECT_TRUE(eventually([&] {
        // The failure is polled under the state lock, because opening returns a page even when its
        // view cannot be created and the error may be recorded afterwards.
        std::lock_guard lock(page->state_mutex);
        return page->state.webview_failure == "WebView error: gpu gone";
    }));
}

TEST_F(PageHost, TargetsMustBeDeclaredPages) {
    // p1 and p5 declare their pages in the app's own manifest, where a page has a name and a path.
    // The others declare none there, so what they allow depends on the ovplugin.json in their
    // install, if there is one.
    auto app = start_app("app.targets", R"(, "plugins": {
        "p1": {"ovPluginId": "p1", "version": "1.0.0", "main": "index.js", "pages": {"home": "pages/start"}},
        "p2": {"ovPluginId": "p2", "version": "1.0.0", "main": "index.js"},
        "p3": {"ovPluginId": "p3", "version": "1.0.0", "main": "index.js"},
        "p4": {"ovPluginId": "p4", "version": "1.0.0", "main": "index.js"},
        "p5": {"ovPluginId": "p5", "version": "1.0.0", "main": "index.js", "pages": {"home": "pages/start"}},
        "p6": {"ovPluginId": "p6", "version": "1.0.0", "main": "index.js"}})");
    const auto& context = *app->app_context();
    // p3 declares pages only in its installed manifest. p2 has no declaration in either place, so
    // any page path that stays inside its folder passes.
    write_file(plugin_version_dir(context, "p3", "1.0.0") / "ovplugin.json",
               R"({"pages": [{"name": "x", "path": "pages/x"}]})");
    write_file(root() / "outside" / "ovplugin.json", R"({"pages": [{"name": "x", "path": "pages/x"}]})");
    // The folder must exist before the link can be created in it.
    std::filesystem::create_directories(plugin_version_dir(context, "p4", "1.0.0"));
    std::filesystem::create_symlink(root() / "outside" / "ovplugin.json",
                                    plugin_version_dir(context, "p4", "1.0.0") / "ovplugin.json");
    // These installs carry a marker with their own id. Without it the target would be refused as a
    // missing plug-in before its pages were looked at.
    for (const char* id : {"p1", "p2", "p3", "p4"}) {
        write_file(plugin_version_dir(context, id, "1.0.0") / appservice::kPluginMarkerFile,
                   appservice::plugin_marker_json({id, "00", true}));
    }
    // p5 is not installed; p6's install is marked as another plug-in's.
    write_file(plugin_version_dir(context, "p6", "1.0.0") / appservice::kPluginMarkerFile,
               appservice::plugin_marker_json({"someone.else", "00", true}));
    // A route holds the target as written first and the page path last. For a plug-in page the
    // third field is the plug-in's id, and for an app page it is empty.
    auto app_page = [](std::string path) { return Route{path, std::nullopt, std::nullopt, path}; };
    auto plugin_page = [](std::string id, std::string path) {
        return Route{fmt::format("plugin/{}/{}", id, path), std::nullopt, id, path};
    };
    // The second value is the target named in the expected error, and none means that the page is
    // accepted. For example, pages/home.tsx passes as pages/home, while pages/nowhere must be
    // reported under that name.
    const std::pair<Route, std::optional<std::string>> cases[] = {
        {app_page("pages/home"), std::nullopt},
        {app_page("//pages/home"), std::nullopt},
        {app_page("pages/home.tsx"), std::nullopt},
        {app_page("pages/nowhere"), "pages/nowhere"},
        {app_page("///"), "///"},
        {plugin_page("p1", "pages/start"), std::nullopt},
        {plugin_page("p1", "home"), std::nullopt},
        {plugin_page("p1", "pages/other"), "plugin/p1/pages/other"},
        {plugin_page("p2", "anything/at/all"), std::nullopt},
        {plugin_page("p3", "/pages/x"), std::nullopt},
        {plugin_page("p3", "pages/y"), "plugin/p3/pages/y"},
        {plugin_page("nope", "pages/a"), "plugin/nope/pages/a"},
        // Outside the plug-in's folder, even where any page would pass.
        {plugin_page("p2", "../../x"), "plugin/p2/../../x"},
        {plugin_page("p2", "pages/../../x"), "plugin/p2/pages/../../x"},
        {plugin_page("p2", "a\\b"), "plugin/p2/a\\b"},
        // A manifest reached through a link that leaves the plug-in's folder declares nothing.
        {plugin_page("p4", "pages/x"), "plugin/p4/pages/x"},
    };
    // An install that is missing or foreign is refused whatever the page path.
    for (const auto& [id, path] : {std::pair{"p5", "pages/start"}, std::pair{"p5", "anything"}, std::pair{"p6", "x"}}) {
        auto checked = ensure_page_target(*app, plugin_page(id, path));
        ASSERT_FALSE(checked) << id << "/" << path;
        // The error names the plug-in and not the page, even for p5's pages/start, which the app's
        // manifest does declare. The install is checked before the page.
        EXPECT_EQ(checked.error(), OvAppError::resource_not_found(fmt::format("Plugin directory not found: {}", id)));
    }
    for (const auto& [route, missing] : cases) {
        auto checked = ensure_page_target(*app, route);
        if (!missing) {
            // The text after the check is built only when the check fails, so the error is not
            // read from a successful result.
            EXPECT_TRUE(checked) << route.target << ": " << to_string(checked.error());
        } else {
            ASSERT_FALSE(checked) << route.target;
            // The target is reported exactly as it was written: "///" and "pages/../../x" are not
            // shortened or resolved in the message.
            EXPECT_EQ(checked.error(), OvAppError::resource_not_found(*missing));
        }
    }
}

TEST_F(PageHost, PluginLogicIsReadInsideItsVersionDirectoryOnly) {
    // Names and ids differ on purpose: "inside" has the id "in", while "default" gives neither an
    // id nor a main file and so falls back to its name and to logic.js.
    auto app = start_app("app.plugins", R"(, "plugins": {
        "inside": {"ovPluginId": "in", "version": "1.0.0", "main": "lib/index.js"},
        "default": {"version": "1.0.0"},
        "linked": {"ovPluginId": "out", "version": "1.0.0", "main": "index.js"},
        "missing": {"ovPluginId": "none", "version": "1.0.0"}})");
    const auto& context = *app->app_context();
    // The version folder is looked up by the plug-in's name in the manifest, whereas the marker in
    // it carries the plug-in's id.
    write_file(plugin_version_dir(context, "inside", "1.0.0") / "lib" / "index.js", "registerPlugin('inside', {})");
    write_file(plugin_version_dir(context, "default", "1.0.0") / "logic.js", "registerPlugin('default', {})");
    write_file(root() / "elsewhere" / "index.js", "stolen()");
    std::filesystem::create_directories(plugin_version_dir(context, "linked", "1.0.0"));
    // The linked file exists and can be read, so a refusal must come from where the link leads and
    // not from a missing file.
    std::filesystem::create_symlink(root() / "elsewhere" / "index.js",
                                    plugin_version_dir(context, "linked", "1.0.0") / "index.js");
    // Installs carry the marker of their plug-in id (an empty id stands for the name).
    for (const auto& [name, id] : {std::pair{"inside", "in"}, {"default", "default"}, {"linked", "out"}}) {
        // The linked plug-in gets a valid marker as well, which leaves the link as the only reason
        // to refuse it. The missing one gets neither folder nor marker.
        write_file(plugin_version_dir(context, name, "1.0.0") / appservice::kPluginMarkerFile,
                   appservice::plugin_marker_json({id, "00", true}));
    }

    EXPECT_EQ(app->plugin_logic_script("inside").value(), "registerPlugin('inside', {})");
    EXPECT_EQ(app->plugin_logic_script("default").value(), "registerPlugin('default', {})");
    // Another publisher's plug-in of the same name is not this app's.
    write_file(plugin_version_dir(context, "inside", "1.0.0") / appservice::kPluginMarkerFile,
               appservice::plugin_marker_json({"someone.else", "00", true}));
    // "inside" was read successfully a moment ago and only its marker has changed since, so the
    // marker must be checked on each read and not remembered.
    for (const char* name : {"inside", "linked", "missing"}) {
        auto script = app->plugin_logic_script(name);
        ASSERT_FALSE(script) << name;
        // A foreign marker, a link out of the folder and an absent install all give the same
        // error, which names the plug-in but not the cause.
        EXPECT_EQ(script.error(), OvAppError::plugin_download_failed(
                                      fmt::format("Failed to download/install plugin {}: not installed", name)));
    }
}

TEST_F(PageHost, FilesOneByteOverTheirKindsCapAreRefused) {
    auto app = start_app("app.caps", R"(, "plugins": {"big": {"version": "1.0.0"}})");
    const auto bundle = root() / "data" / "orvane" / "ovapps" / derive_fingermark("app.caps", false);
    const auto manifest_dir = root() / "installed";
    // A valid manifest padded with blanks to `size` bytes.
    auto manifest_of = [](std::size_t size) {
        // JSON allows blanks after the closing brace, so the padding changes the size while the
        // document stays valid.
        std::string text = R"({"appId": "a", "appName": "A", "version": "1.0.0", "pages": [{"name": "p", "path": "p"}]})";
        // Resizing would also cut the text if the size were smaller than the manifest itself, so
        // the cap has to be larger than that.
        text.resize(size, ' ');
        return text;
    };
    struct Case {
        const char* kind;
        std::size_t cap;
        // Writes the file at exactly the given size, replacing the one from the step before.
        std::function<void(std::size_t)> write;
        // Reads the same file through the host's own code and reports only whether that succeeded.
        std::function<bool()> read;
    };
    const Case cases[] = {
        {"manifest", orvane::base::kMaxManifestBytes,
         [&](std::size_t size) { write_file(manifest_dir / "ovapp.json", manifest_of(size)); },
         [&] { return read_installed_manifest(manifest_dir).has_value(); }},
        {"page document", orvane::base::kMaxPageDocumentBytes,
         [&](std::size_t size) { write_file(bundle / "pages" / "doc.html", std::string(size, 'd')); },
         [&] { return resolve_bundle_file(*app, "pages/doc.html").has_value(); }},
        {"logic entry", orvane::base::kMaxLogicEntryBytes,
         [&](std::size_t size) {
             const auto dir = plugin_version_dir(*app->app_context(), "big", "1.0.0");
             // The marker has to be in place, or the read would fail for a missing install and say
             // nothing about the size.
             write_file(dir / appservice::kPluginMarkerFile, appservice::plugin_marker_json({"big", "00", true}));
             write_file(dir / "logic.js", std::string(size, ';'));
         },
         [&] { return app->plugin_logic_script("big").has_value(); }},
    };
    for (const auto& c : cases) {
        // The cap itself is still allowed. Passing at this size also shows that the file is
        // otherwise acceptable, so the refusal after one more byte can only be due to its length.
        c.write(c.cap);
        EXPECT_TRUE(c.read()) << c.kind << " at its cap";
        c.write(c.cap + 1);
        // The file was replaced at the same path, so the size has to be taken afresh. A result
        // kept from the first read would wrongly succeed here.
        EXPECT_FALSE(c.read()) << c.kind << " one byte over";
    }
}

}  // namespace
