// The match key and the address-bar classifier as tables.
#include <gtest/gtest.h>

#include "orvane/browser_shell/browser_shell.h"

namespace orvane::browser_shell {
namespace {

TEST(UrlMatchKey, LowersSchemeAndHostOnlyAndDropsFragmentAndOneSlash) {
    const std::pair<const char*, const char*> cases[] = {
        {"  HTTPS://Example.COM/Path?Q=A#Frag ", "https://example.com/Path?Q=A"},
        {"https://example.com//", "https://example.com/"},
        {"https://example.com/?q=1/", "https://example.com/?q=1"},
        {"http://User:PW@Host.Example:8080/X", "http://user:pw@host.example:8080/X"},
        {"Example.com/Path/#x", "Example.com/Path"},
        {"HTTPS://Example.com?Q", "https://example.com?Q"},
        {"", ""},
        {" \t\u3000", ""},
    };
    for (const auto& [url, key] : cases) EXPECT_EQ(url_match_key(url), key) << url;
}

TEST(ClassifyUrlInput, AcceptsWebAddressesAndCompletesBareHosts) {
    struct Case {
        const char* text;
        const char* url;  // null: not a web address
        bool added;
    };
    const Case cases[] = {
        {"example.com", "https://example.com", true},
        {"  Example.COM/Path  ", "https://Example.COM/Path", true},
        {"HTTP://Example.com", "http://Example.com", false},
        {"localhost", "https://localhost", true},
        {"LocalHost:3000/x", "https://LocalHost:3000/x", true},
        {"intranet", nullptr, false},
        {"http://intranet", "http://intranet", false},
        {"192.168.0.1:8080/a", "https://192.168.0.1:8080/a", true},
        {"[::1]", "https://[::1]", true},
        {"[::1]:8443", "https://[::1]:8443", true},
        {"[::1]:", nullptr, false},
        {"[::1]x", nullptr, false},
        {"[::1", nullptr, false},
        {"[]", nullptr, false},
        {"https://user:pw@example.com:99999999/p", "https://user:pw@example.com:99999999/p", false},
        {"https://example.com:", nullptr, false},
        {"https://example.com:8a", nullptr, false},
        {"https://user@", nullptr, false},
        {"exa mple.com", nullptr, false},
        {"ftp://example.com", nullptr, false},
        {"https://", nullptr, false},
        {"https:///path", nullptr, false},
        {"https://?q", nullptr, false},
        {"a/b://example.com", nullptr, false},
        {"", nullptr, false},
        {"   ", nullptr, false},
    };
    for (const auto& c : cases) {
        const auto got = classify_url_input(c.text, "https");
        if (!c.url) {
            EXPECT_EQ(got, std::nullopt) << c.text;
            continue;
        }
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_EQ(got->url, c.url) << c.text;
        EXPECT_EQ(got->added_scheme, c.added ? std::optional<std::string>("https") : std::nullopt) << c.text;
    }
}

}  // namespace
}  // namespace orvane::browser_shell
