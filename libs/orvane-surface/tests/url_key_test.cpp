/*
 * Checks the key derived from a URL through a table of inputs and expected keys, and the
 * default-port test on its own.
 */
#include "orvane/surface/url_key.h"

#include <gtest/gtest.h>

namespace orvane::surface {
namespace {

TEST(UrlArbitrationKey, NormalisesOnlySchemeHostPortAndEmptyPath) {
    struct Case {
        const char* url;
        const char* key;
    };
    // A port is dropped only when it is the default of its own scheme: 443 goes from https, while
    // 80 stays on https and on ws. Path, query, fragment and percent escapes keep their spelling,
    // and text without a scheme is only trimmed. An unclosed bracket or a port such as 12ab leaves
    // the URL as it was.
    const Case cases[] = {
        {"HTTPS://Example.COM/Path?Q=A#Frag", "https://example.com/Path?Q=A#Frag"},
        {"  https://example.com:443/a  ", "https://example.com/a"},
        {"http://example.com:80/a", "http://example.com/a"},
        {"https://example.com:80/a", "https://example.com:80/a"},
        {"ws://example.com:80/a", "ws://example.com:80/a"},
        {"https://example.com", "https://example.com/"},
        {"https://example.com:", "https://example.com:/"},
        {"https://User@Example.com/a/", "https://user@example.com/a/"},
        {"https://[FE80::1]:443/x", "https://[fe80::1]/x"},
        {"https://[FE80::1]:8443/x", "https://[fe80::1]:8443/x"},
        {"https://[::1]junk/x", "https://[::1]/x"},
        {"https://[::1/x", "https://[::1/x"},
        {"https://host:12ab/x", "https://host:12ab/x"},
        {"https://a.com/%7E?x=%20#y?z", "https://a.com/%7E?x=%20#y?z"},
        {"https://a.com?x=1", "https://a.com/?x=1"},
        {" Word?Q#F ", "Word?Q#F"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(url_arbitration_key(c.url), c.key) << c.url;
}

TEST(UrlArbitrationKey, DefaultPortsAreHttpAndHttpsOnly) {
    EXPECT_TRUE(is_default_port("https", "443"));
    EXPECT_TRUE(is_default_port("http", "80"));
    EXPECT_FALSE(is_default_port("https", "80"));
    EXPECT_FALSE(is_default_port("wss", "443"));
    EXPECT_FALSE(is_default_port("http", ""));
}

}  // namespace
}  // namespace orvane::surface
