// Dropped URI lists from other programs: only local file paths of this host
// come through as files, decoded, and web links as links, within the caps.
#include <ostrel/winsys/drop.h>

#include <gtest/gtest.h>

namespace ostrel::winsys {
namespace {

using Paths = std::vector<std::string>;

TEST(DropUriList, OnlyFileUrisOfThisHostBecomePaths) {
    struct Case {
        std::string list;
        Paths paths;
    };
    const std::vector<Case> cases = {
        {"file:///tmp/a%20b.txt\r\n", {"/tmp/a b.txt"}},
        {"FILE://LocalHost/srv/x\r\nfile://box/y\r\n", {"/srv/x", "/y"}},
        {"# comment\r\nfile:///home/u/%E4%BD%A0%E5%A5%BD.png", {"/home/u/你好.png"}},
        {"http://box/etc/passwd\r\nhttps:///x\r\nsmb://box/share\r\ndata:,x", {}},
        {"file://elsewhere/etc/passwd", {}},        // another host
        {"file:/tmp/x\r\nfile://box", {}},          // no authority, no path
        {"file:///tmp/a%2", {}},                   // a broken escape
        {"file:///tmp/a%zz", {}},
        {"file:///tmp/a%00b", {}},                 // NUL
        {"file:///tmp/%FF", {}},                   // not UTF-8
        {"file:///tmp/x?q=1\r\nfile:///tmp/y#f", {}},
        {"file:///" + std::string(kMaxDropPathBytes, 'a'), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(local_paths_from_uri_list(c.list, "box"), c.paths) << c.list;
    // Without a known host name only empty and localhost hosts pass.
    EXPECT_EQ(local_paths_from_uri_list("file://box/y", ""), Paths{});
}

TEST(DropUriList, OnlyWebLinksComeThroughAsLinks) {
    struct Case {
        std::string list;
        Paths links;
    };
    const std::vector<Case> cases = {
        {"https://example.com/a?b#c\r\n", {"https://example.com/a?b#c"}},
        {"# title\r\nHTTP://x.test/\r\n  http://y.test/ \r\n", {"HTTP://x.test/", "http://y.test/"}},
        {"file:///tmp/x\r\njavascript:alert(1)\r\ndata:,x\r\nftp://x.test/\r\nhttp://", {}},
        {"http://x.test/a\tb\r\nhttp://x.test/\x7f\r\nhttp://x.test/\xff", {}},  // control bytes, not UTF-8
        {"http://x.test/" + std::string(kMaxDropLinkBytes, 'a'), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(web_links_from_uri_list(c.list), c.links) << c.list;
    std::string many;
    for (std::size_t i = 0; i < kMaxDropLinks + 10; ++i) many += "http://x.test/" + std::to_string(i) + "\n";
    ASSERT_LE(many.size(), kMaxDropDataBytes);
    EXPECT_EQ(web_links_from_uri_list(many).size(), kMaxDropLinks);
}

TEST(DropUriList, TheListAndTheNumberOfPathsAreCapped) {
    std::string list;
    for (std::size_t i = 0; i < kMaxDropFiles + 10; ++i) list += "file:///f" + std::to_string(i) + "\r\n";
    ASSERT_LE(list.size(), kMaxDropDataBytes);
    EXPECT_EQ(local_paths_from_uri_list(list, "").size(), kMaxDropFiles);
    list.append(kMaxDropDataBytes, '#');
    EXPECT_TRUE(local_paths_from_uri_list(list, "").empty());
}

}  // namespace
}  // namespace ostrel::winsys
