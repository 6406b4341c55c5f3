// App Links on arbitrary text: a link or one of the two errors, and what a link
// holds is decoded, valid UTF-8.
#include <gtest/gtest.h>

#include "orvane/base/text.h"
#include "orvane/service/app_link.h"
#include "ostrel/testing/fuzz.h"

namespace orvane::service {
namespace {

// The checks are properties that must hold for any input, since a mutated text has no known
// expected result.
TEST(Fuzz, AppLinks) {
    // The seeds reach different outcomes. %E2%82%AC decodes to one valid three-byte character,
    // while %C3%28 is well-formed escaping whose bytes are not UTF-8.
    const std::vector<std::string> seeds = {
        "https://apps.example/ovapp/open?appId=com.a.b&path=%2Fhome%3Fx%3D1&channel=draft&x=1",
        "https://user:pw@apps.example:8443/ovapp/open?appid=a&&path=p#frag",
        "  https://apps.example/ovapp/open/sub?appId=a  ",
        "https://apps.example/ovapp/open?appId=%E2%82%AC&path=%C3%28",
        "https:///ovapp/open", "http://apps.example/ovapp/open?appId=a", "ov://x", "",
    };
    // The to_string call at the end runs for every input, with a default error when the text
    // parsed.
    ostrel::testing::fuzz(seeds, [](std::string_view text) {
        auto link = parse_app_link(text);
        if (link) {
            EXPECT_TRUE(link->url.starts_with("https://"));
            // A link may name no app, so only a present id is checked.
            if (link->app_id) {
                EXPECT_TRUE(base::is_valid_utf8(*link->app_id));
            }
            EXPECT_TRUE(base::is_valid_utf8(link->path));
        } else if (link.error().kind == AppLinkParseError::Kind::Malformed) {
            // Only a Malformed error must explain itself; a NotAppLink one may carry no text.
            EXPECT_FALSE(link.error().message.empty());
        }
        (void)to_string(link ? AppLinkParseError{} : link.error());
    }, {.dictionary = {"https://", "/ovapp/open", "?", "&", "=", "%", "%2", "%ZZ", "appId=", "path=", "channel=",
                       "release", "draft", "@", ":", "#"}});
}

}  // namespace
}  // namespace orvane::service
