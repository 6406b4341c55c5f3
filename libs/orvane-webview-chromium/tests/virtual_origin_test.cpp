// URL translation between custom schemes and their virtual origins.
#include "virtual_origin.h"

#include <gtest/gtest.h>

namespace orvane::webview::chromium {
namespace {

const std::vector<std::string> kSchemes = {"orvane", "ov"};

TEST(VirtualOrigin, SchemeUrlsMapToTheirOriginAndBack) {
    struct Case {
        std::string scheme_url;
        std::string browser_url;
        std::string back;  // what callers see again
    };
    const Case cases[] = {
        {"ov://app/index.html", "https://app.ov.localhost/index.html", "ov://app/index.html"},
        {"OV://App/a/b?x=1#frag", "https://app.ov.localhost/a/b?x=1#frag", "ov://app/a/b?x=1#frag"},
        {"orvane://my-app.v2/", "https://my-app.v2.orvane.localhost/", "orvane://my-app.v2/"},
        {"ov://app", "https://app.ov.localhost/", "ov://app/"},
        {"ov://app?q", "https://app.ov.localhost/?q", "ov://app/?q"},
    };
    for (const auto& c : cases) {
        auto to = to_virtual_url(c.scheme_url, kSchemes);
        ASSERT_TRUE(to && *to) << c.scheme_url;
        EXPECT_EQ(**to, c.browser_url);
        EXPECT_EQ(caller_url(**to, kSchemes), c.back);
    }
}

TEST(VirtualOrigin, OtherUrlsAreLeftAlone) {
    for (std::string_view url : {"https://example.com/", "about:blank", "data:text/html,x", "ovx://app/"})
        EXPECT_FALSE(to_virtual_url(url, kSchemes)) << url;
    // An origin of a scheme the web view did not register is not its own.
    EXPECT_EQ(caller_url("https://app.other.localhost/x", kSchemes), "https://app.other.localhost/x");
    EXPECT_EQ(caller_url("https://ov.localhost/x", kSchemes), "https://ov.localhost/x");
    EXPECT_EQ(caller_url("https://app.ov.localhost:8443/x", kSchemes), "https://app.ov.localhost:8443/x");
    EXPECT_EQ(caller_url("http://app.ov.localhost/x", kSchemes), "http://app.ov.localhost/x");
}

TEST(VirtualOrigin, AuthoritiesThatAreNoPlainHostAreRefused) {
    for (std::string_view url : {"ov:index.html", "ov:///index.html", "ov://user@app/", "ov://app:80/",
                                 "ov://-app/", "ov://a..b/", "ov://app_1/"}) {
        auto to = to_virtual_url(url, kSchemes);
        ASSERT_TRUE(to.has_value()) << url;
        EXPECT_FALSE(to->has_value()) << url;
    }
}

TEST(VirtualOrigin, TextsNameTheSchemesOwnUrls) {
    EXPECT_EQ(caller_text("Error: x\n    at https://app.ov.localhost/index.html:4:34 and https://b.ov.localhost",
                          kSchemes),
              "Error: x\n    at ov://app/index.html:4:34 and ov://b");
    EXPECT_EQ(caller_text("https://app.ov.localhost:99/ https://a.other.localhost/ https://x.test/", kSchemes),
              "https://app.ov.localhost:99/ https://a.other.localhost/ https://x.test/");
}

TEST(VirtualOrigin, AddressesWrittenInADocumentTakeTheirVirtualForm) {
    const std::vector<std::string> ov = {"ov"};
    struct Case {
        std::string html;
        std::string served;
    };
    const Case cases[] = {
        {R"x(<img src="ov://userdata/a.png"><script src='OV://Assets/r.js'></script>)x",
         R"x(<img src="https://userdata.ov.localhost/a.png"><script src='https://assets.ov.localhost/r.js'></script>)x"},
        {R"x(<script>fetch("ov://ovapp/x/d.json?q=1#f")</script><div style="background:url(ov://temp/t)">)x",
         R"x(<script>fetch("https://ovapp.ov.localhost/x/d.json?q=1#f")</script><div style="background:url(https://temp.ov.localhost/t)">)x"},
        // Other schemes, ports, user information and no host stay as written.
        {R"x(<a href="https://ov.example/">ovx://a/ ov://user@a/ ov://a:1/ ov:///x "ov://"</a>)x",
         R"x(<a href="https://ov.example/">ovx://a/ ov://user@a/ ov://a:1/ ov:///x "ov://"</a>)x"},
        // The policy's "ov:" source admits the virtual origins; other sources and metas are untouched.
        {R"x(<META http-equiv="Content-Security-Policy" content="img-src 'self' ov: data:; script-src ov:"><meta name="ov:">)x",
         R"x(<META http-equiv="Content-Security-Policy" content="img-src 'self' ov: https://*.ov.localhost data:; script-src ov: https://*.ov.localhost"><meta name="ov:">)x"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(virtual_addresses_in_html(c.html, ov), c.served) << c.html;
    EXPECT_EQ(virtual_addresses_in_html("<img src=\"ov://a/b\">", {}), "<img src=\"ov://a/b\">");
    EXPECT_EQ(virtual_address_script({}), "");
    EXPECT_NE(virtual_address_script(ov).find("var schemes = [\"ov\"];"), std::string::npos);
}

// A policy sent as a header admits the virtual origins as its meta form does,
// a source at the very end of the text included.
TEST(VirtualOrigin, PolicyHeaderTextIsWidenedLikeTheMeta) {
    const std::vector<std::string> ov{"ov"};
    EXPECT_EQ(widened_policy("default-src 'self' ov:; img-src ovx: ov:", ov),
              "default-src 'self' ov: https://*.ov.localhost; img-src ovx: ov: https://*.ov.localhost");
    EXPECT_EQ(widened_policy("connect-src 'none'", ov), "connect-src 'none'");
    EXPECT_EQ(widened_policy("default-src ov:", {}), "default-src ov:");
}

TEST(VirtualOrigin, RequestsToThisMachineOrAPrivateNetworkAreNotPublic) {
    const std::pair<const char*, bool> cases[] = {
        {"https://127.0.0.1:8443/x", false},
        {"https://user@127.9.9.9/x", false},
        {"http://10.1.2.3/", false},
        {"https://192.168.0.10:1/a?b", false},
        {"https://169.254.169.254/latest", false},
        {"https://[::1]:9/x", false},
        {"https://[::ffff:7f00:1]/x", false},
        {"https://[fd00::1]/x", false},
        {"wss://localhost:1/x", false},
        {"https://probe.localhost./x", false},
        {"https://PROBE.LOCALHOST/x", false},
        {"https://example.com/x", true},
        {"https://8.8.8.8/x", true},
        {"https://[2606:4700::1111]/x", true},
        {"https://localhost.example.com/x", true},
        {"data:image/png;base64,AA", true},
        {"blob:https://app.ov.localhost/1", true},
    };
    for (const auto& [url, is_public] : cases) EXPECT_EQ(url_host_is_public(url), is_public) << url;
}

TEST(VirtualOrigin, AnUntitledDocumentIsTitledByItsAddress) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"https://example.com/", "example.com"},
        {"http://example.com:8080/a/b?c=1#top", "example.com:8080/a/b?c=1"},
        {"https://user:secret@example.com/x", "example.com/x"},
        {"https://example.com/?q=a@b", "example.com/?q=a@b"},
        {"https://example.com/dir/", "example.com/dir/"},
        {"orvane://settings/index.html#x", "orvane://settings/index.html"},
        {"about:blank", "about:blank"},
    };
    for (const auto& [url, title] : cases) EXPECT_EQ(address_title(url), title) << url;
    // A long address is cut before the character the limit would split.
    EXPECT_EQ(address_title("data:text/plain,ab\xc3\xa9", 19), "data:text/plain,ab");
    EXPECT_EQ(address_title("data:text/plain,ab\xc3\xa9", 20), "data:text/plain,ab\xc3\xa9");
}

TEST(VirtualOrigin, OnlySchemesThatAreOneLabelHaveOrigins) {
    EXPECT_TRUE(is_translatable_scheme("ov"));
    EXPECT_FALSE(is_translatable_scheme("a.b"));
    EXPECT_FALSE(is_translatable_scheme("x+y"));
    EXPECT_EQ(virtual_origin_pattern("OV"), "https://*.ov.localhost/*");
}

}  // namespace
}  // namespace orvane::webview::chromium
