/*
 * Covers App Links from text to verdict: parsing, delivery to the installed handler, the integer
 * codes given to the host, the host rules and the app id check. Parsing on its own needs no setup,
 * while the tests that install a handler first build a HostServices, which holds the handler slot.
 * Tests that need a host configuration run each case in a child process, so the rest of the binary
 * stays unconfigured. Most tests walk a table of cases and name the failing input.
 */
#include "orvane/service/app_link.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "orvane/app_context/app_context.h"

#include "orvane/service/host_services.h"

namespace orvane::service {
namespace {

using update::ReleaseType;

// No host configuration is installed in this test binary, so every host is an
// App Link host; the host list rules need a configuration.
TEST(ParseAppLink, ReadsBothForms) {
    struct Case {
        std::string input;
        AppLink expected;
    };
    // The expected values run in order: the url without outer spaces, the app id, the decoded
    // path, the rest of the query still encoded, the channel, and a flag given as false for plain
    // links. In the first case appid=a then appId=b gives "b", p%2Fq becomes "p/q", and y=2 is
    // left over. In the third, the empty piece between the two & is dropped and x=%41 stays
    // encoded, while the fragment remains only in the url.
    const std::vector<Case> cases = {
        {"  https://links.example/ovapp/open?appid=a&appId=b&path=p%2Fq&y=2  ",
         {"https://links.example/ovapp/open?appid=a&appId=b&path=p%2Fq&y=2", "b", "p/q", "y=2", std::nullopt}},
        {"https://links.example/ovapp/open", {"https://links.example/ovapp/open", std::nullopt, "", "", std::nullopt}},
        {"https://user:pw@links.example:8443/ovapp/open?channel=%20draft&&x=%41&channel=release#frag",
         {"https://user:pw@links.example:8443/ovapp/open?channel=%20draft&&x=%41&channel=release#frag", std::nullopt,
          "", "x=%41", ReleaseType::Release}},
        {"https://links.example/ovapp/open?appId=%41pp&path=pages/a%3Fk%3Dv&flag",
         {"https://links.example/ovapp/open?appId=%41pp&path=pages/a%3Fk%3Dv&flag", "App", "pages/a?k=v", "flag",
          std::nullopt}},
        // The path form: the id and page come from the path; only `channel` is read from the query.
        {"https://links.example/ovapp/app1/pages/detail?channel=draft&x=1&appId=z",
         {"https://links.example/ovapp/app1/pages/detail?channel=draft&x=1&appId=z", "app1", "pages/detail",
          "x=1&appId=z", ReleaseType::Draft}},
        {"https://links.example/ovapp/app%31/", {"https://links.example/ovapp/app%31/", "app1", "", "", std::nullopt}},
        {"https://links.example/ovapp/a%2Fb", {"https://links.example/ovapp/a%2Fb", "a/b", "", "", std::nullopt}},
        // Another path on an App Link host: a plain link with its raw query.
        {"https://links.example/somewhere?appId=a&channel=beta#x",
         {"https://links.example/somewhere?appId=a&channel=beta#x", std::nullopt, "", "appId=a&channel=beta",
          std::nullopt, false}},
        {"https://links.example", {"https://links.example", std::nullopt, "", "", std::nullopt, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto parsed = parse_app_link(c.input);
        ASSERT_TRUE(parsed) << to_string(parsed.error());
        EXPECT_EQ(*parsed, c.expected);
    }
}

TEST(ParseAppLink, RefusesWhatIsNotAnOpenLink) {
    using Kind = AppLinkParseError::Kind;
    struct Case {
        std::string input;
        AppLinkParseError expected;
    };
    const std::vector<Case> cases = {
        {"HTTPS://links.example/ovapp/open?appId=a", {Kind::NotAppLink, ""}},
        {"http://links.example/ovapp/open?appId=a", {Kind::NotAppLink, ""}},
        {"https://user@:443/ovapp/open", {Kind::Malformed, "missing host"}},
        {"https://links.example/ovapp/open/app1", {Kind::Malformed, "unsupported /ovapp/open subpath"}},
        {"https://links.example/ovapp/open?channel=beta", {Kind::Malformed, "invalid channel: beta"}},
        {"https://links.example/ovapp/", {Kind::Malformed, "missing ovapp appId"}},
        {"https://links.example/ovapp//pages/a", {Kind::Malformed, "missing ovapp appId"}},
        {"https://links.example/ovapp/%zz/a", {Kind::Malformed, "invalid percent encoding in \"%zz\""}},
        {"https://links.example/ovapp/app1?channel=beta", {Kind::Malformed, "invalid channel: beta"}},
        {"https://links.example/ovapp/open?appId=%zz", {Kind::Malformed, "invalid percent encoding in \"%zz\""}},
        {"https://links.example/ovapp/open?path=a%4", {Kind::Malformed, "invalid percent encoding in \"a%4\""}},
        {"https://links.example/ovapp/open?appId=%ff", {Kind::Malformed, "invalid percent encoding in \"%ff\""}},
        // The component as a debugging representation shows it.
        {"https://links.example/ovapp/open?path=\x01\"%",
         {Kind::Malformed, "invalid percent encoding in \"\\u{1}\\\"%\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto parsed = parse_app_link(c.input);
        // Must stop the test here on success: reading error() from a result that holds a link is
        // undefined.
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), c.expected);
    }
}

TEST(OpenAppLink, GoesToTheFirstInstalledHandler) {
    // Declared before any install, since the handler is kept in the state this object holds.
    HostServices services;
    const AppLink link{"https://h/ovapp/open?appId=a", "a", "", "", std::nullopt};
    auto missing = open_app_link(link);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), NavigationError::unavailable("no App Link handler is installed"));

    std::vector<AppLink> seen;
    EXPECT_TRUE(install_app_link_handler([&](const AppLink& l) {
        seen.push_back(l);
        return AppLinkOutcome::Handled;
    }));
    // The second install reports false and changes nothing. Its handler would answer NotHandled,
    // so the Handled below shows that the first one stayed.
    EXPECT_FALSE(install_app_link_handler([](const AppLink&) { return AppLinkOutcome::NotHandled; }));
    EXPECT_EQ(open_app_link(link), AppLinkOutcome::Handled);
    // One entry shows that the handler ran once, with the link unchanged, and that the earlier
    // call without a handler was not kept for later delivery.
    EXPECT_EQ(seen, std::vector<AppLink>{link});
}

TEST(HandleAppLink, GivesTheVerdictAsACode) {
    HostServices services;
    EXPECT_EQ(open_app_link_url("https://h/ovapp/open?appId=a"), -1) << "no handler";
    std::vector<AppLink> seen;
    ASSERT_TRUE(install_app_link_handler([&](const AppLink& l) {
        seen.push_back(l);
        // Takes app "a" and every plain link and turns down the rest, so the codes below show
        // whether the handler's answer came through.
        return l.app_id == "a" || !l.is_ovapp_link ? AppLinkOutcome::Handled : AppLinkOutcome::NotHandled;
    }));
    struct Case {
        const char* url;
        bool scanned;
        int code;
    };
    // The codes are 1 for handled, 0 for not handled and -1 for an error. An http link is 0, as it
    // is no App Link at all, but a malformed one is -1. The scanned plain link gives 0 although
    // this handler would accept it, so the scan rule decides there.
    const Case cases[] = {
        {"https://h/ovapp/open?appId=a", false, 1},
        {"https://h/ovapp/open?appId=a", true, 1},
        {"https://h/ovapp/open?appId=b", false, 0},
        {"http://h/ovapp/open?appId=a", false, 0},
        // No app named: the handler decides (the host falls back to its home app).
        {"https://h/ovapp/open", false, 0},
        {"https://h/ovapp/open/x?appId=a", false, -1},
        {"https://h/ovapp/a?channel=beta", true, -1},
        // A scanned code opens only mini-app links; an activation hands a plain link on.
        {"https://h/elsewhere", true, 0},
        {"https://h/elsewhere", false, 1},
    };
    for (const auto& c : cases) {
        seen.clear();
        EXPECT_EQ(handle_app_link(c.url, c.scanned), c.code) << c.url << " scanned=" << c.scanned;
    }
}

// The host rules need a host configuration, which stays for the rest of the
// process: each case runs in a child.
TEST(ParseAppLink, ConfiguredHostsAndTheScannedCodesOrigin) {
    struct Case {
        const char* name;
        std::vector<std::string> hosts;
        const char* runner;  // ORVANE_RUNNER, or none
        const char* link;
        std::optional<std::string> origin;
        bool accepted;
    };
    // With a list, case and port do not matter: LINKS.example:8443 matches links.example. With no
    // list, a runner that is not blank lets any host through. The origin rows have neither, so
    // only the origin can admit the link: it must be https with the same host and port, where :443
    // equals no port, without user information, and on the open path.
    const Case cases[] = {
        {"a listed host in capitals", {"links.example"}, nullptr, "https://LINKS.example:8443/ovapp/a", {}, true},
        {"an unlisted host", {"links.example"}, nullptr, "https://other.example/ovapp/a", {}, false},
        {"no list, a runner", {}, "runner", "https://any.example/ovapp/a", {}, true},
        {"no list, a blank runner", {}, "   ", "https://any.example/ovapp/a", {}, false},
        {"the origin's open link", {}, nullptr, "https://Cloud.example:443/ovapp/open?appId=a",
         "https://cloud.example", true},
        {"the origin, another path", {}, nullptr, "https://cloud.example/ovapp/a", "https://cloud.example", false},
        {"the origin, another port", {}, nullptr, "https://cloud.example:8443/ovapp/open", "https://cloud.example",
         false},
        {"the origin, user information", {}, nullptr, "https://u@cloud.example/ovapp/open", "https://cloud.example",
         false},
        {"an http origin", {}, nullptr, "https://cloud.example/ovapp/open", "http://cloud.example", false},
    };
    for (const auto& c : cases) {
        // Only defined here; EXPECT_EXIT below calls it inside the child, so the environment and
        // the configuration it sets do not reach the next case.
        auto child = [&c] {
            // Without a runner the variable is removed, because one inherited from the shell would
            // change the cases that have no host list.
            if (c.runner) setenv("ORVANE_RUNNER", c.runner, 1);
            else unsetenv("ORVANE_RUNNER");
            app_context::AppConfig config;
            config.product_name = "Orvane";
            config.product_version = "1.0.0";
            config.app_links = app_context::AppLinksConfig{c.hosts, {}};
            // Exit code 2 tells a failed setup from a wrong verdict, which exits with 1. Both fail
            // the case.
            if (!app_context::install_app_config(config)) std::_Exit(2);
            // The view points into the case table, which outlives the parse.
            const auto origin = c.origin ? std::optional<std::string_view>(*c.origin) : std::nullopt;
            const auto parsed = parse_app_link(c.link, origin);
            // Ends the child at once, without running destructors or exit handlers.
            std::_Exit(parsed.has_value() == c.accepted ? 0 : 1);
        };
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "") << c.name;
    }
}

}  // namespace
}  // namespace orvane::service

namespace orvane::service {
namespace {

// An app id that hides a separator or a parent step behind percent escapes is
// refused once decoded, before anything joins it to a path.
TEST(AppLinkAppId, OnlyOneOrdinaryPathComponentPasses) {
    struct Case {
        const char* link;
        bool accepted;
    };
    // The forms are judged after decoding: %2E%2E becomes "..", %5C a backslash, %3A a colon and
    // %00 a NUL byte. An escape alone is no reason to refuse, as %41pp passes as "App".
    const Case cases[] = {
        {"https://h/ovapp/open?appId=app.good", true},
        {"https://h/ovapp/open?appId=%41pp", true},
        {"https://h/ovapp/open?appId=a%2Fb", false},
        {"https://h/ovapp/open?appId=%2E%2E", false},
        {"https://h/ovapp/open?appId=..", false},
        {"https://h/ovapp/open?appId=.", false},
        {"https://h/ovapp/open?appId=a%5Cb", false},
        {"https://h/ovapp/open?appId=c%3A", false},
        {"https://h/ovapp/open?appId=a%00b", false},
        {"https://h/ovapp/open?appId=", false},
    };
    for (const auto& c : cases) {
        auto link = parse_app_link(c.link);
        // Parsing succeeds for every row, the refused ids included. Code that builds a path from
        // an app id must therefore call check_app_link_app_id itself.
        ASSERT_TRUE(link) << c.link;
        // A link without an id is checked as the empty string, which is refused like any other bad
        // component.
        const auto checked = check_app_link_app_id(link->app_id.value_or(""));
        EXPECT_EQ(checked.has_value(), c.accepted) << c.link;
        if (!checked) {
            EXPECT_EQ(checked.error().kind, ovapp::OvAppError::Kind::InvalidParameter) << c.link;
        }
    }
    // Fixes the whole text, in which the refused id appears decoded and in quotes.
    EXPECT_EQ(ovapp::to_string(check_app_link_app_id("a/..").error()),
              "Invalid parameter: App Link appId is not a single path component: \"a/..\"");
}

}  // namespace
}  // namespace orvane::service
