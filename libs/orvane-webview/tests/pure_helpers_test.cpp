// Error page, URL callbacks, navigation tracking, colour schemes, request outcomes.
#include <orvane/webview/app_color_schemes.h>
#include <orvane/webview/engine.h>
#include <orvane/webview/error_page.h>
#include <orvane/webview/navigation.h>
#include <orvane/webview/url_callbacks.h>

#include <gtest/gtest.h>

namespace orvane::webview {
namespace {

// The ampersand has to be replaced before the angle brackets. In the other order the "&lt;" made
// from "<i>" would have its own ampersand escaped and come out as "&amp;lt;i". Text that already
// holds an entity is treated as plain text, so "&lt;" becomes "&amp;lt;" and the reader sees what
// was passed in.
TEST(ErrorPage, EscapesInOrderSoEntitiesAreEscapedAgain) {
    EXPECT_EQ(escape_html_text("a &lt; b <i> & c"), "a &amp;lt; b &lt;i&gt; &amp; c");
}

TEST(ErrorPage, FillsTheTextsAndEscapesQuotesOnlyInTheRetryUrl) {
    const auto html = render_error_page_html("It's \"down\"", "<b>msg</b>", "Retry", "https://x.test/?a=\"1\"&b='2'");
    EXPECT_NE(html.find("<h1>It's \"down\"</h1>"), std::string::npos);
    EXPECT_NE(html.find("<p>&lt;b&gt;msg&lt;/b&gt;</p>"), std::string::npos);
    // The URL sits in a double-quoted attribute, where a bare quote would end the value early. The
    // browser decodes the entities again when it parses the page, so dataset.url gives the script
    // the original URL.
    EXPECT_NE(html.find("data-url=\"https://x.test/?a=&quot;1&quot;&amp;b=&#39;2&#39;\">Retry</button>"),
              std::string::npos);
    EXPECT_TRUE(html.starts_with("<!doctype html><html><head><meta charset=\"utf-8\">"));
    EXPECT_TRUE(html.ends_with("location.replace(retry.dataset.url));</script></body></html>"));
}

TEST(ErrorPage, OffersRetryOnlyForHttpHttpsAndOv) {
    struct Case {
        const char* url;
        bool retry;
    };
    const Case cases[] = {
        {"http://a.test/", true},   {"HTTPS://a.test/", true},          {"ov://ovapp/app/index", true},
        {" https://a.test ", true}, {"javascript:alert(1)", false},     {"JavaScript:alert(1)", false},
        {"data:text/html,x", false}, {"file:///etc/passwd", false},     {"about:blank", false},
        {"", false},                {"no-scheme", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_page_can_retry(c.url), c.retry) << c.url;
        // The rendered page must agree with the predicate: a refused URL leaves out the script as
        // well as the button, since the script has nothing to act on without it.
        const auto html = render_error_page_html("t", "m", "Retry", c.url);
        EXPECT_EQ(html.find("<button") != std::string::npos, c.retry) << c.url;
        EXPECT_EQ(html.find("<script>") != std::string::npos, c.retry) << c.url;
    }
}

TEST(UrlCallbacks, KeyNormalisesSchemeHostSlashQueryAndFragment) {
    // Scheme and host are lower-cased but the path keeps its case, so "/Cb/" becomes "/Cb" once
    // the final slash, the query and the fragment are cut. A callback can thus arrive with any
    // query and still match.
    EXPECT_EQ(url_callback_key("  HTTPS://Example.COM/Cb/?code=1#frag "), "https://example.com/Cb");
    EXPECT_EQ(url_callback_key("https://example.com/Cb"), url_callback_key("HTTPS://EXAMPLE.com/Cb/"));
    EXPECT_NE(url_callback_key("https://example.com/cb"), url_callback_key("https://example.com/CB"));
    EXPECT_EQ(url_callback_key("about:blank"), "about:blank");
    // A scheme may begin with a digit here, which RFC 3986 does not allow. A blank inside the
    // scheme, or nothing before the colon, gives no key at all.
    EXPECT_EQ(url_callback_key("1a+b.c-d:rest"), "1a+b.c-d:rest");
    EXPECT_EQ(url_callback_key("my scheme:x"), std::nullopt);
    EXPECT_EQ(url_callback_key("no colon"), std::nullopt);
    EXPECT_EQ(url_callback_key(":x"), std::nullopt);
}

TEST(UrlCallbacks, NewestLiveWatcherTakesTheUrl) {
    EXPECT_FALSE(intercept_url_callback("https://cb.test/done"));
    auto older = register_url_callback("https://cb.test/done");
    // Both spellings reduce to the same key, so the two watchers compete for one URL.
    auto newer = register_url_callback("https://CB.test/done/");
    ASSERT_TRUE(older && newer);

    EXPECT_TRUE(intercept_url_callback(" https://cb.test/done?code=7 "));
    auto got = newer->urls.try_receive();
    ASSERT_TRUE(got.has_value());
    // The watcher receives the trimmed URL with its query, not the key, because the query carries
    // the answer the caller waits for.
    EXPECT_EQ(*got, "https://cb.test/done?code=7");
    EXPECT_EQ(older->urls.try_receive().error(), messaging::RecvError::Empty);

    // The newer receiver is gone: the older watcher receives it.
    newer->urls = messaging::ChannelReceiver<std::string>();
    EXPECT_TRUE(intercept_url_callback("https://cb.test/done#x"));
    EXPECT_EQ(older->urls.try_receive().value(), "https://cb.test/done#x");

    EXPECT_FALSE(intercept_url_callback("https://cb.test/other"));
    // The registry outlives the test, so both entries are removed by id; the key could not tell
    // them apart.
    unregister_url_callback(older->id);
    unregister_url_callback(newer->id);
    EXPECT_FALSE(intercept_url_callback("https://cb.test/done"));
}

TEST(NavigationTracker, FollowsTheNewestStartedNavigation) {
    NavigationTracker t;
    // With no navigation started, a finish has nothing to match and leaves the tracker untouched.
    track_navigation_event(t, {NavigationEvent::Finished{"u", 1}});
    EXPECT_FALSE(t.tracking);
    track_navigation_event(t, {NavigationEvent::Started{"a", 1}});
    track_navigation_event(t, {NavigationEvent::Started{"b", 2}});
    track_navigation_event(t, {NavigationEvent::Finished{"a", 1}});  // the older one
    EXPECT_TRUE(t.tracking);
    EXPECT_EQ(t.identity, 2u);
    EXPECT_FALSE(t.done);
    // Events are matched by identity and not by URL: "x" differs from the started "b", yet
    // identity 2 is the tracked one. A failure counts as done just like a finish, and the later
    // end event does not undo that.
    track_navigation_event(t, {NavigationEvent::Failed{"x", std::nullopt, NavigationFailureClass::TimedOut, 2}});
    EXPECT_TRUE(t.done);
    track_navigation_event(t, {NavigationEvent::Ended{2, NavigationEndReason::Reset}});
    EXPECT_TRUE(t.done);
}

TEST(AppColorSchemes, StoresReplacesAndRemoves) {
    EXPECT_EQ(app_color_scheme("scheme.app"), std::nullopt);
    apply_app_color_scheme("scheme.app", kColorSchemeDark);
    // A second apply for the same app overwrites the first, so no removal is needed between them.
    apply_app_color_scheme("scheme.app", kColorSchemeLight);
    EXPECT_EQ(app_color_scheme("scheme.app"), kColorSchemeLight);
    remove_app_color_scheme("scheme.app");
    EXPECT_EQ(app_color_scheme("scheme.app"), std::nullopt);
}

TEST(EngineOutcome, MapsMissingRuntimeAndOtherFailures) {
    EXPECT_TRUE(map_webview2_outcome(EngineOutcome::success()).has_value());
    // A missing runtime is the one failure here that gets installation advice, with the engine's
    // own text kept at the end. Other failures, cancellation included, get the general prefix.
    EXPECT_EQ(map_webview2_outcome(EngineOutcome::failed(kEngineRuntimeMissing, "not found")).error().text,
              "Microsoft Edge WebView2 Runtime is required to run Orvane Windows apps. Install the Evergreen "
              "WebView2 Runtime and try again. Original error: not found");
    EXPECT_EQ(map_webview2_outcome(EngineOutcome::failed(5, "denied")).error().text,
              "WebView2 operation failed: denied");
    EXPECT_EQ(map_webview2_outcome(EngineOutcome::cancelled("cancelled")).error().text,
              "WebView2 operation failed: cancelled");
}

}  // namespace
}  // namespace orvane::webview
