// Navigation events from the engine, through the handlers and the normaliser,
// to the delegate.
#include <orvane/webview/engine.h>
#include <orvane/webview/navigation_normalizer.h>
#include <orvane/webview/session.h>

#include "trace_delegate.h"

#include <gtest/gtest.h>

namespace orvane::webview {
namespace {

using testing::TraceDelegate;
using testing::unique_webtag;
using Lines = std::vector<std::string>;

// The id given to start, load and complete is the engine's own navigation id. The #n in a trace
// line is a separate number, counted per delegate in the order it first hears of navigations, and
// it is also what identity(n) takes.
class NavigationEvents : public testing::TracedViewTest {
protected:
    // Hands back the reply, because a start is where a navigation can be refused; the other two
    // helpers drop theirs.
    EngineEventReply start(std::uint64_t id, std::string url) {
        return send(EngineNavigationStarting{id, std::move(url)});
    }
    void load(std::uint64_t id) { send(EngineContentLoading{id}); }
    void complete(std::uint64_t id, NavigationOutcome outcome) {
        send(EngineNavigationCompleted{id, std::move(outcome)});
    }
    // Asks by native identity instead of reading the trace, so a test can check the committed
    // document even when the delegate was told nothing. It is empty while no document is
    // committed.
    std::optional<std::uint64_t> generation() const { return current_document_generation(view->native_identity()); }
};

TEST_F(NavigationEvents, RedirectStartsOnceAndDuplicateCompletionIsAbsorbed) {
    start(1, "https://a.test/");
    // A repeated start for an open id adds no trace line. The started line keeps the first URL,
    // and the redirected one shows up only when the navigation finishes.
    start(1, "https://a.test/redirected");  // the same navigation again
    load(1);
    complete(1, NavigationSucceeded{"https://a.test/redirected"});
    complete(1, NavigationSucceeded{"https://a.test/redirected"});
    EXPECT_EQ(delegate->take_trace(), (Lines{"started https://a.test/ #1", "commit g1 #1", "url -", "title -",
                                             "finished https://a.test/redirected #1"}));
    EXPECT_EQ(generation(), 1u);
}

TEST_F(NavigationEvents, OrphanCompletionsAreSynthesisedOrDropped) {
    // The delegate must never see an end without a start, so a started line is made from the URL
    // the success carries.
    complete(7, NavigationSucceeded{"https://orphan.test/"});
    // This failure carries no URL, so the made-up start falls back to about:blank.
    complete(8, NavigationFailed{"WebView2 web error status 13", std::nullopt, NavigationFailureClass::HostNotFound});
    // Nothing was announced for id 9, so a cancellation has nothing to end and leaves no line.
    complete(9, NavigationCancelled{});
    EXPECT_EQ(delegate->take_trace(),
              (Lines{"started https://orphan.test/ #1", "finished https://orphan.test/ #1", "started about:blank #2",
                     "failed WebView2 web error status 13 - #2"}));
    EXPECT_LT(delegate->identity(1), delegate->identity(2));
}

TEST_F(NavigationEvents, ResetEndsOpenNavigationsInStartOrderAndGenerationsAreNeverReused) {
    start(1, "https://a.test/");
    load(1);
    complete(1, NavigationSucceeded{"https://a.test/"});
    start(2, "https://b.test/");
    start(3, "https://c.test/");
    delegate->take_trace();
    // Navigation 1 has already finished, so only 2 and 3 are still open. Both are ended before the
    // delegate hears of the termination.
    send(EngineProcessFailed{EngineProcessFailure::RenderProcessExited});
    EXPECT_EQ(delegate->take_trace(), (Lines{"ended reset #2", "ended reset #3", "terminated"}));
    EXPECT_EQ(generation(), std::nullopt);

    send(EngineProcessFailed{EngineProcessFailure::Other});  // ignored
    start(4, "https://d.test/");
    load(4);
    // The reset emptied the current generation but not the counter, so this commit gets 2. Reusing
    // 1 would make the new document look like the one that was lost.
    EXPECT_EQ(generation(), 2u);
    // There are no url and title lines after this commit: both were reported as absent at the
    // first commit and have not changed since.
    EXPECT_EQ(delegate->take_trace(), (Lines{"started https://d.test/ #4", "commit g2 #4"}));
}

TEST_F(NavigationEvents, SuccessBeforeContentLoadingStillCommitsLate) {
    start(1, "https://a.test/");
    complete(1, NavigationSucceeded{"https://a.test/"});
    // Finishing does not commit a document; only the content loading event does.
    EXPECT_EQ(generation(), std::nullopt);
    // The finished navigation is still found by its id, so the late commit carries #1 and not a
    // new number.
    load(1);
    EXPECT_EQ(generation(), 1u);
    EXPECT_EQ(delegate->take_trace(), (Lines{"started https://a.test/ #1", "finished https://a.test/ #1",
                                             "commit g1 #1", "url -", "title -"}));
}

TEST_F(NavigationEvents, CancelledStartIsSuppressedAndItsCompletionSilent) {
    // The policy refuses this host, and reply.cancel carries the refusal back to the engine. The
    // delegate is not told of the start.
    auto reply = start(1, "https://blocked.test/");
    EXPECT_TRUE(reply.cancel);
    // The engine still reports the end of the navigation it was told to cancel. An ended line here
    // would have no started line before it.
    complete(1, NavigationCancelled{});
    EXPECT_TRUE(delegate->take_trace().empty());
    // The start event sets just an id and a URL, so the policy is asked about a main frame
    // navigation that is neither trusted nor user initiated.
    const auto requests = navigation_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].is_main_frame);
    EXPECT_FALSE(requests[0].is_trusted);
    EXPECT_FALSE(requests[0].is_user_initiated);
}

TEST_F(NavigationEvents, PageInformationIsReportedOnlyWhenItChanges) {
    send(EngineSourceChanged{"https://a.test/", false});
    // Each value is compared with the last one reported, so the repeat adds no line.
    send(EngineSourceChanged{"https://a.test/", false});
    send(EngineDocumentTitleChanged{"A"});
    send(EngineDocumentTitleChanged{""});  // an empty title is no signal
    send(EngineHistoryChanged{true, false});
    send(EngineHistoryChanged{true, false});
    send(EngineFaviconChanged{std::vector<std::uint8_t>{}});  // empty counts as none: unchanged
    send(EngineFaviconChanged{std::vector<std::uint8_t>{1, 2, 3}});
    // Favicons are compared by their bytes: a second vector with the same content is no change.
    send(EngineFaviconChanged{std::vector<std::uint8_t>{1, 2, 3}});
    start(1, "https://b.test/");
    load(1);  // a new document forgets the URL and title
    // The same URL as at the beginning is reported again, because the commit set the remembered
    // one to none. History and favicon are not cleared by the commit, so they add no lines there.
    send(EngineSourceChanged{"https://a.test/", false});
    EXPECT_EQ(delegate->take_trace(),
              (Lines{"url https://a.test/", "title A", "history true false", "favicon 3 bytes",
                     "started https://b.test/ #1", "commit g1 #1", "url -", "title -", "url https://a.test/"}));
}

TEST_F(NavigationEvents, NewDocumentOverACommittedOneResetsAndTellsTheDelegate) {
    start(1, "https://a.test/");
    load(1);
    delegate->take_trace();
    // With the flag false the document stays, and only its URL changes.
    send(EngineSourceChanged{"https://a.test/#same", false});
    // With the flag true and a document already committed, the old one is given up first:
    // navigation 1, loaded but never completed, ends as reset, then come the replacement and the
    // new URL.
    send(EngineSourceChanged{"https://b.test/", true});
    EXPECT_EQ(delegate->take_trace(),
              (Lines{"url https://a.test/#same", "ended reset #1", "replaced https://b.test/", "url https://b.test/"}));
    EXPECT_EQ(generation(), std::nullopt);
}

TEST_F(NavigationEvents, CompletionsAreRememberedForEightNavigations) {
    start(1, "https://a.test/");
    complete(1, NavigationCancelled{});
    // Ids 2 to 9 are eight further completions, just enough to push id 1 out of the memory.
    for (std::uint64_t id = 2; id <= 9; ++id) {
        start(id, "https://x.test/");
        complete(id, NavigationFailed{"gone", std::nullopt, NavigationFailureClass::Other});
    }
    delegate->take_trace();
    complete(9, NavigationCancelled{});  // still remembered
    EXPECT_TRUE(delegate->take_trace().empty());
    complete(1, NavigationSucceeded{"https://a.test/"});  // forgotten: an orphan now
    // Nine navigations were numbered before, so the orphan becomes #10 although the engine used id
    // 1 again.
    EXPECT_EQ(delegate->take_trace(), (Lines{"started https://a.test/ #10", "finished https://a.test/ #10"}));
}

TEST_F(NavigationEvents, StaleWebViewSignalsChangeNothing) {
    // The tag is right but the native identity belongs to no current view, so the event must be
    // dropped before it reaches the delegate.
    RecordingEngine::inject_and_wait(tag, view->native_identity() + 1000, EngineNavigationStarting{1, "https://a.test/"});
    RecordingEngine::inject_and_wait(tag, view->native_identity() + 1000, EngineProcessFailed{EngineProcessFailure::BrowserProcessExited});
    EXPECT_TRUE(delegate->take_trace().empty());
}

TEST_F(NavigationEvents, IdentitiesIncreaseAcrossWebViews) {
    const auto other_tag = unique_webtag();
    auto other_delegate = std::make_shared<TraceDelegate>();
    auto other = create_view(std::move(WebViewBuilder(other_tag).set_delegate(other_delegate)));
    ASSERT_TRUE(other);
    // The starts alternate between the views, so the two comparisons below hold only if both draw
    // identities from one increasing sequence. With a counter per view, the first start of each
    // would get the same identity.
    start(1, "https://a.test/");
    RecordingEngine::inject_and_wait(other_tag, other->native_identity(), EngineNavigationStarting{1, "https://b.test/"});
    start(2, "https://c.test/");
    EXPECT_LT(delegate->identity(1), other_delegate->identity(1));
    EXPECT_LT(other_delegate->identity(1), delegate->identity(2));
    // The second view was created by this test, so the test destroys it.
    destroy_webview(other_tag, other);
}

TEST_F(NavigationEvents, FrameNavigationsAskThePolicyAsChildFrames) {
    // A frame event has no navigation id. Its only effects are the policy request and the reply,
    // and the delegate's trace stays empty.
    EXPECT_TRUE(send(EngineFrameNavigationStarting{"https://blocked.test/frame"}).cancel);
    EXPECT_FALSE(send(EngineFrameNavigationStarting{"https://ok.test/frame"}).cancel);
    EXPECT_TRUE(delegate->take_trace().empty());
    const auto requests = navigation_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].is_main_frame);
}

TEST(NavigationOutcomes, WebErrorStatusesMapToClasses) {
    using C = NavigationFailureClass;
    // Statuses 8 and 15 show the fallback to Other. Status 14 is left out because it gives no
    // failure at all; it is checked after the loop.
    const std::pair<std::uint32_t, C> cases[] = {{1, C::Certificate}, {5, C::Certificate},     {6, C::ConnectionFailed},
                                                 {7, C::TimedOut},    {8, C::Other},           {9, C::ConnectionFailed},
                                                 {12, C::ConnectionFailed}, {13, C::HostNotFound}, {15, C::Other}};
    for (const auto& [status, cls] : cases) {
        auto outcome = navigation_outcome_for_web_error_status(status);
        auto* failed = std::get_if<NavigationFailed>(&outcome);
        // Must stop the test here, since the lines below read through the pointer.
        ASSERT_TRUE(failed) << status;
        EXPECT_EQ(failed->failure_class, cls) << status;
        EXPECT_EQ(failed->message, fmt::format("WebView2 web error status {}", status));
        EXPECT_EQ(failed->url, std::nullopt);
    }
    EXPECT_TRUE(std::holds_alternative<NavigationCancelled>(navigation_outcome_for_web_error_status(14)));
}

TEST(TrustedLoadUrls, MatchIgnoresCaseTrailingSlashFragmentAndSpace) {
    EXPECT_TRUE(trusted_load_urls_match("https://App.test/Page/#top", " https://app.test/page "));
    EXPECT_TRUE(trusted_load_urls_match("https://app.test//", "HTTPS://APP.TEST"));
    // The query is part of the comparison, unlike the fragment.
    EXPECT_FALSE(trusted_load_urls_match("https://app.test/page?x=1", "https://app.test/page"));
    EXPECT_FALSE(trusted_load_urls_match("https://app.test/a", "https://app.test/b"));
}

}  // namespace
}  // namespace orvane::webview
