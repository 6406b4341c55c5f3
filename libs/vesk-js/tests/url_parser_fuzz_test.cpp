// The URL parser on arbitrary text, alone and against a base: a URL that
// parses serialises to ASCII without controls (an opaque path keeps its spaces), and its serialisation parses again to
// the same text (the standard's round trip).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/testing/fuzz.h"
#include "url_parser.h"

namespace vesk::detail::url {
namespace {

bool ascii_without_controls(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7f) return false;
    }
    return true;
}

TEST(Fuzz, UrlParser) {
    const std::vector<std::string> seeds = {
        "https://user:pw@EXAMPLE.com:443/a/../b/./c?q=1#f",
        "http://[::ffff:1.2.3.4]:8080/",
        "http://0x7f.1/",
        "file:///C:/x/../y",
        "view-source:file:///etc/passwd",
        "  \t\nJAVASCRIPT:alert(1)",
        "web+demo:/.//not-a-host/",
        "http://xn--nxasmq6b.com/\xc3\xa9",
        "blob:https://a.example/uuid",
        "//host/path",
        "?q",
        "#frag",
        "",
    };
    const auto base = parse("https://base.example/dir/file?x#y", nullptr);
    ASSERT_TRUE(base);
    ostrel::testing::FuzzOptions options;
    options.max_size = 256;
    options.dictionary = {"://", "[", "]", ":", "@", "/", "\\", "..", "%2e", "%", "?", "#", "xn--", "0x",
                          "file:", "http:", "https:", "blob:", "data:", "\t", " "};
    ostrel::testing::fuzz(
        seeds,
        [&](std::string_view text) {
            for (const UrlRecord* against : {static_cast<const UrlRecord*>(nullptr), &*base}) {
                auto url = parse(text, against);
                if (!url) continue;
                const auto serialized = serialize(*url);
                EXPECT_TRUE(ascii_without_controls(serialized)) << serialized;
                auto again = parse(serialized, nullptr);
                ASSERT_TRUE(again) << "\"" << serialized << "\" from \"" << text << "\" does not parse";
                EXPECT_EQ(serialize(*again), serialized) << "from \"" << text << "\"";
                EXPECT_EQ(origin(*again), origin(*url));
            }
        },
        options);
}

}  // namespace
}  // namespace vesk::detail::url
