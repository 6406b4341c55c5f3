/*
 * Checks where an address may go, from the text helpers up to the handlers for navigations and new
 * windows. The fixture fills a context with callbacks that record each hand-off, so tests look at
 * the recorded lists, the log and the returned boolean, where true means the engine must not carry
 * on by itself. User activation is remembered in a session object between navigations, and time
 * moves only when a test changes the clock, so the order of calls within a test matters. Addresses
 * from outside the browser take a separate function that returns either the address to open or an
 * error.
 */
#include "orvane/browser/navigation_policy.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "orvane/browser/browser_control.h"
#include "orvane/browser/control_authority.h"
#include "orvane/browser/testing/test_browser.h"
#include "orvane/log/testing/log_capture.h"

namespace orvane::browser {
namespace {

using Clock = std::chrono::steady_clock;

// Compared as a whole, so the right address sent to the wrong target still fails.
struct Opened {
    std::string url;
    OpenUrlTarget target;
    friend bool operator==(const Opened&, const Opened&) = default;
};

// The handlers' world: a clock the test moves and the hand-offs it records.
class NavigationPolicy : public ::testing::Test {
protected:
    // Before the other members: they may reach it until they are gone.
    testing::TestBrowser browser_;
    void SetUp() override {
        context.app_id = "app.orvane.browser";
        context.browser_session_id = 7;
        context.tab_id = "tab-x";
        context.url_callback = std::make_shared<UrlCallbackRecord>();
        // A fresh session for each test, so an activation window opened in one cannot carry over
        // into the next.
        context.session = std::make_shared<NavigationPolicySession>();
        // Reads the member at each call, so moving the clock takes effect at once.
        context.env.now = [this] { return now; };
        // The app and session are checked here on every hand-off, which is why the recorded entry
        // needs only the address and the target.
        context.env.open_url = [this](std::string_view app, std::string_view url, std::uint64_t session,
                                      OpenUrlTarget target) {
            EXPECT_EQ(app, "app.orvane.browser");
            EXPECT_EQ(session, 7u);
            opened.push_back({std::string(url), target});
        };
        context.env.open_owner_surface = [this](std::string owner, std::string id, std::string url) {
            surfaces.push_back(owner + " " + id + " " + url);
        };
        context.env.replace_tab_document = [this](std::string url, std::string_view reason) {
            // Copies the reason, since a view need not stay valid after the call.
            replaced.push_back(url + " " + std::string(reason));
        };
        context.env.development_mode = [] { return false; };
    }

    // Returns true when the navigation is cancelled. The request takes activation before the frame
    // flag, the reverse of this helper's parameters, and its last field, false here, marks a
    // navigation that a trusted load expects.
    bool navigate(std::string url, bool main_frame = true, bool activation = false) {
        return decide_navigation(context, NavigationRequest{std::move(url), activation, main_frame, false});
    }
    // Matches the whole log line, so the address must be given exactly as the navigation had it,
    // blanks included.
    std::size_t denied(std::string_view url, std::string_view reason) {
        return logs.count(fmt::format("[InternalBrowser] Denied navigation url={} reason={}", url, reason));
    }

    log::testing::LogCapture logs;
    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
    NavigationPolicyContext context;
    std::vector<Opened> opened;
    std::vector<std::string> surfaces;
    std::vector<std::string> replaced;
};

TEST_F(NavigationPolicy, EachRequestIsAllowedDeniedWithItsReasonOrHandedToTheSystem) {
    struct Case {
        std::string url;
        bool main_frame;
        bool activation;
        std::string_view reason;  // empty: allowed, "system": handed over
    };
    // The rows also fix which check wins. Whitespace is refused before the frame is considered,
    // and it includes the UTF-8 no-break space. "localhost:8080" counts as an external address,
    // because the text before its colon reads as a scheme. The frame check comes before the
    // gesture check, so an activated mailto in a subframe is still refused for its frame.
    const Case cases[] = {
        {"   ", true, false, "empty"},
        {"https://a.example/x y", true, false, "whitespace_url"},
        {"https://a.example/x\vy", true, false, "whitespace_url"},
        {"https://a.example/x\xC2\xA0y", false, false, "whitespace_url"},
        {"no-scheme-here", true, false, "missing_scheme"},
        {"about:blank", true, false, ""},
        {"about:srcdoc", false, false, ""},
        {"about:config", true, false, "non_external_scheme"},
        {"data:text/html,hi", true, false, "non_external_scheme"},
        {"blob:https://a.example/1", true, true, "non_external_scheme"},
        {"javascript:alert(1)", false, false, "non_external_scheme"},
        {"https://a.example/", false, false, ""},
        {"file:///tmp/x.html", false, false, ""},
        {"orvane://settings", false, false, "non_main_frame_internal"},
        {"ov://ovapp/x/index.html", false, false, "non_main_frame_internal"},
        {"localhost:8080", true, false, "gesture_required"},
        {"localhost:8080", false, false, "non_main_frame_external"},
        {"mailto:a@b.example", false, true, "non_main_frame_external"},
        {"mailto:a@b.example", true, false, "gesture_required"},
        {"tel:123", true, true, "system"},
        {"9p://host/x", true, false, "gesture_required"},
    };
    for (const auto& c : cases) {
        // Hand-offs pile up across rows, so the list is emptied before each one.
        opened.clear();
        const bool cancelled = navigate(c.url, c.main_frame, c.activation);
        SCOPED_TRACE(c.url);
        if (c.reason.empty()) {
            EXPECT_FALSE(cancelled);
        } else if (c.reason == "system") {
            EXPECT_TRUE(cancelled);
            EXPECT_EQ(opened, (std::vector<Opened>{{c.url, OpenUrlTarget::External}}));
        } else {
            EXPECT_TRUE(cancelled);
            EXPECT_TRUE(opened.empty());
            // The log is not cleared between rows. Addresses that occur twice, such as
            // "localhost:8080", are denied for different reasons, so each line still appears once.
            EXPECT_EQ(denied(c.url, c.reason), 1u) << c.reason;
        }
    }
}

TEST_F(NavigationPolicy, ActivationIsInheritedForTenSecondsByOneExternalNavigation) {
    // An allowed web navigation with activation opens the window and does not use it up itself.
    EXPECT_FALSE(navigate("https://a.example/", true, true));
    now += std::chrono::seconds(9);
    EXPECT_TRUE(navigate("mailto:a@b.example"));
    EXPECT_EQ(opened, (std::vector<Opened>{{"mailto:a@b.example", OpenUrlTarget::External}}));
    EXPECT_EQ(logs.count("[InternalBrowser] Inherited transient user activation url=mailto:a@b.example"), 1u);
    // The window is used up.
    EXPECT_TRUE(navigate("tel:1"));
    EXPECT_EQ(denied("tel:1", "gesture_required"), 1u);

    // Once ten seconds have passed it is closed.
    opened.clear();
    EXPECT_FALSE(navigate("https://a.example/", true, true));
    // The limit is exclusive: nine seconds after the activation was still in time, exactly ten is
    // too late.
    now += std::chrono::seconds(10);
    EXPECT_TRUE(navigate("tel:2"));
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(denied("tel:2", "gesture_required"), 1u);

    // Frames never open or consume it; an activated non-web navigation closes it.
    EXPECT_FALSE(navigate("https://a.example/", true, true));
    // The frame's request is refused without touching the window. The next one brings its own
    // activation, so it goes out at once and also closes the window, which leaves nothing for
    // "tel:5" to inherit.
    EXPECT_TRUE(navigate("tel:3", false));
    EXPECT_TRUE(navigate("tel:4", true, true));
    EXPECT_EQ(opened.size(), 1u) << "an activated external navigation goes at once";
    EXPECT_TRUE(navigate("tel:5"));
    EXPECT_EQ(denied("tel:5", "gesture_required"), 1u);
}

TEST_F(NavigationPolicy, InternalRoutesAtTopLevelBecomeTrustedLoadsAndFileIsBlockedForUrlCallbackTabs) {
    auto platform = std::make_shared<const ovapp::PlatformHandle>();
    ASSERT_TRUE(install_browser_native_control_authority(
        std::make_shared<const NativeBrowserControlAuthority>(NativeBrowserControlAuthority{platform})));
    ASSERT_TRUE(register_internal_browser_route("settings", "pages/settings/index.html"));
    // The navigation is cancelled and the tab's document replaced instead. That load navigates to
    // the same address again, so the request's last flag has to let it through; otherwise it would
    // be cancelled and replaced over and over.
    EXPECT_TRUE(navigate("orvane://settings/general"));
    EXPECT_EQ(replaced, (std::vector<std::string>{"orvane://settings/general in-document control page"}));
    // The expected navigation of that load goes through.
    EXPECT_FALSE(decide_navigation(context, NavigationRequest{"orvane://settings/general", false, true, true}));
    // The context shares this record, so the change applies to the next decision. File addresses
    // are now cancelled, without the log line other denials leave, while web addresses still pass.
    context.url_callback->url_callback = true;
    EXPECT_TRUE(navigate("file:///etc/passwd"));
    EXPECT_EQ(logs.count_containing("Denied navigation url=file:"), 0u) << "blocked silently";
    EXPECT_FALSE(navigate("https://a.example/"));
}

TEST_F(NavigationPolicy, NewWindowsGoToATabTheSidePanelTheOwnerOrTheSystem) {
    // Dropped: in-document schemes, external schemes outside the allow-list,
    // file pages from a web page, malformed addresses, and the browser's own
    // and mini-app pages in any spelling.
    for (const auto* url : {"javascript:alert(1)", "data:text/html,x", "blob:https://a.example/1", "about:config",
                            "ms-settings:privacy", "intent://x", "file:///etc/passwd", "no scheme", "",
                            "orvane://settings", " ORVANE://history/ ", "Orvane:settings", "ov://app.x/pages/a.html"}) {
        // The result is true for dropped and for handed-over addresses alike, so what happened to
        // one shows only in the recorded lists and the log.
        EXPECT_TRUE(handle_new_window(context, url));
        EXPECT_TRUE(opened.empty()) << url;
        EXPECT_TRUE(surfaces.empty()) << url;
    }
    // Three spellings of orvane addresses and the one ov address make four. Case, outer blanks and
    // missing slashes do not hide an internal page.
    EXPECT_EQ(logs.count_containing("reason=internal_page"), 4u);
    // Allowed external schemes reach only the system's handler.
    EXPECT_TRUE(handle_new_window(context, "mailto:a@b.example"));
    // The address is raised from http to https before the hand-off, so the new tab never gets the
    // plain form.
    EXPECT_TRUE(handle_new_window(context, "http://example.com/x"));
    EXPECT_EQ(opened, (std::vector<Opened>{{"mailto:a@b.example", OpenUrlTarget::External},
                                           {"https://example.com/x", OpenUrlTarget::NewBrowserTab}}));

    opened.clear();
    // With this flag a web address goes to the system's handler instead of a new tab, and a file
    // address is still dropped.
    context.url_callback->url_callback = true;
    EXPECT_TRUE(handle_new_window(context, "https://example.com/y"));
    EXPECT_TRUE(handle_new_window(context, "file:///tmp/a"));
    EXPECT_EQ(opened, (std::vector<Opened>{{"https://example.com/y", OpenUrlTarget::External}}));
}

// What a caller outside the browser asks to open is decided on the URL the
// engine will load, and opened in that form.
TEST(OutsideOpenAddress, RefusesLocalFilesScriptAndWhatThePolicyDenies) {
    // Starts with the colon, so that a scheme and this text join into "file: addresses are not
    // opened for callers outside the browser".
    const std::string outside = ": addresses are not opened for callers outside the browser";
    // The scheme is judged after the clean-up a URL parser does: leading blanks and control
    // characters go, and so do tabs and newlines inside, so "fi", a tab and "le:" count as file.
    // Wrappers such as view-source are refused by their own name, whatever they wrap. Other
    // refusals carry the navigation policy's reason in brackets; mailto fails there because a
    // caller outside the browser brings no user gesture.
    const std::pair<std::string, std::string> refused[] = {
        {"file:///etc/passwd", "file" + outside},
        {" FILE:/etc/passwd", "file" + outside},
        {"\x01\x1f file:///etc/passwd", "file" + outside},
        {"fi\tle:///etc/passwd", "file" + outside},
        {"fi\nle:///etc/passwd", "file" + outside},
        {"view-source:file:///etc/passwd", "view-source" + outside},
        {"VIEW-SOURCE:https://example.com/", "view-source" + outside},
        {"filesystem:https://example.com/temporary/a", "filesystem" + outside},
        {"javascript:alert(1)", "javascript" + outside},
        {"JavaScript://%0aalert(1)", "javascript" + outside},
        {"blob:https://other.example/0a1b", "the browser does not open blob:https://other.example/0a1b (non_external_scheme)"},
        {"data:text/html,x", "the browser does not open data:text/html,x (non_external_scheme)"},
        {"about:config", "the browser does not open about:config (non_external_scheme)"},
        {"mailto:a@b.c", "the browser does not open mailto:a@b.c (gesture_required)"},
        {"https://javascript:alert(1)", "not a valid URL"},
        {std::string("https://\x01" "file:///etc/passwd"), "not a valid URL"},
        {"example.com", "not a valid URL"},
    };
    for (const auto& [url, reason] : refused) {
        const auto answer = outside_open_address(url);
        ASSERT_FALSE(answer) << url;
        // Asserted rather than expected, because the next lines read through this value.
        ASSERT_TRUE(answer.error().app) << url;
        EXPECT_EQ(answer.error().app->kind, ovapp::OvAppError::Kind::InvalidParameter) << url;
        EXPECT_EQ(answer.error().app->message, reason) << url;
    }
    // Success returns the parsed form, not the input: the host in lower case, a slash for an empty
    // path and a space as %20. Plain http stays for localhost. Blank input is no error and gives
    // an empty address.
    const std::pair<std::string, std::string> opened[] = {
        {"  HTTPS://Example.COM ", "https://example.com/"},
        {"http://localhost:8080/a b", "http://localhost:8080/a%20b"},
        {"about:blank", "about:blank"},
        {"orvane://settings", "orvane://settings"},
        {"   ", ""},
    };
    for (const auto& [url, address] : opened) {
        const auto answer = outside_open_address(url);
        ASSERT_TRUE(answer) << url << ": " << answer.error().message;
        EXPECT_EQ(*answer, address) << url;
    }
}

TEST_F(NavigationPolicy, AddressFormsFollowTheirRules) {
    // The text is taken as it stands, so a leading space means no scheme. A digit may come first,
    // an underscore is not accepted, and the result is in lower case.
    const std::pair<std::string_view, std::optional<std::string>> schemes[] = {
        {"HTTPS://x", "https"}, {" https://x", std::nullopt}, {"9p://x", "9p"},
        {"a+b.c-d:x", "a+b.c-d"}, {":x", std::nullopt}, {"no", std::nullopt}, {"a_b:x", std::nullopt}};
    for (const auto& [text, scheme] : schemes) EXPECT_EQ(url_scheme(text), scheme) << text;

    const std::tuple<std::string_view, bool, std::string_view> normalized[] = {
        {" http://localhost:3000/a ", false, "http://localhost:3000/a"},
        {"http://App.LOCALHOST./x", false, "http://App.LOCALHOST./x"},
        {"http://127.0.0.1/", false, "http://127.0.0.1/"},
        {"http://[::1]:8080/", false, "http://[::1]:8080/"},
        {"http://[::1]/", false, "http://[::1]/"},
        {"http://10.1.2.3/", false, "https://10.1.2.3/"},
        {"http://10.1.2.3/", true, "http://10.1.2.3/"},
        {"http://192.168.0.4/", true, "http://192.168.0.4/"},
        {"http://[fe80::1]/", true, "http://[fe80::1]/"},
        {"http://8.8.8.8/", true, "https://8.8.8.8/"},
        {"HTTP://Example.com/Path", false, "https://Example.com/Path"},
        {"http://bad host/", false, "https://bad host/"},
        {"ov://ovapp/a", false, "ov://ovapp/a"},
        {"orvane://newtab", false, "orvane://newtab"},
        {"  plain text ", false, "plain text"},
    };
    for (const auto& [text, dev, out] : normalized) EXPECT_EQ(normalize_browser_url(text, dev), out) << text;

    // Gives a form for comparing addresses: user details and the fragment go and the host is put
    // in lower case, while the path, the query and an explicit port stay. Because http becomes
    // https, both spellings of a site compare equal, as checked below.
    const std::pair<std::string_view, std::string_view> canonical[] = {
        {"HTTP://User:pw@Example.COM", "https://example.com/"},
        {"https://Example.com:443/a?b=C#frag", "https://example.com:443/a?b=C"},
        {"http://example.com/x", "https://example.com/x"},
        {"https://[::1]:9/", "https://[::1]:9/"},
        {"mailto:a@b", "mailto:a@b"},
    };
    for (const auto& [text, out] : canonical) EXPECT_EQ(canonical_browser_url(text), out) << text;
    EXPECT_EQ(canonical_browser_url("http://example.com/"), canonical_browser_url("https://example.com"));

    // Outer blanks and the brackets of an IPv6 host are removed, and blank input gives an empty
    // key, not an error.
    EXPECT_EQ(cookie_host_key("  [::1] "), "::1");
    EXPECT_EQ(cookie_host_key("Example.COM"), "example.com");
    EXPECT_EQ(cookie_host_key("   "), "");
}

}  // namespace
}  // namespace orvane::browser
