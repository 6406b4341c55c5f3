// The airkan capture against a fake TV: the reply's checks in order, URLs
// kept on the TV, the re-signed download, and the download's size limits.
#include "ostrel/tv/bridge/screenshot.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fake_tv.h"
#include "ostrel/testing/loopback_http_server.h"
#include "ostrel/tv/crypto.h"

namespace ostrel::tv::bridge {
namespace {

using ostrel::testing::LoopbackHttpServer;
using ostrel::testing::LoopbackServerOptions;

using fake_tv::fake_tv_link;
using fake_tv::http_reply;

bool is_capture(const std::string& head) {
    return ostrel::testing::parse_request_head(head).target.starts_with("/controller?action=capturescreen");
}

TEST(TvUrlTest, UrlsStayOnTheTv) {
    const std::string base = "http://192.168.1.20:6095";
    EXPECT_EQ(resolve_tv_url(base, "/shot/1.jpg", "capturescreen"), base + "/shot/1.jpg");
    EXPECT_EQ(resolve_tv_url(base, base + "/shot/1.jpg", "capturescreen"), base + "/shot/1.jpg");
    for (std::string url : {"http://192.168.1.21:6095/shot/1.jpg", "http://192.168.1.20:8080/shot/1.jpg",
                            "https://192.168.1.20:6095/shot/1.jpg", "http://192.168.1.20:6095", "",
                            "http://192.168.1.20:60951/shot", "shot/1.jpg"}) {
        SCOPED_TRACE(url);
        auto resolved = resolve_tv_url(base, url, "capturescreen");
        ASSERT_FALSE(resolved);
        EXPECT_EQ(resolved.error().kind, TvErrorKind::Protocol);
        EXPECT_EQ(resolved.error().message, "capturescreen: URL is not on the TV: " + url);
    }
}

TEST(TvCaptureTest, ReplyChecksInOrder) {
    struct Case {
        const char* name;
        std::string capture;   // the capture reply
        std::string download;  // the image reply
        TvErrorKind kind;
        std::string message;  // "{base}" stands for the control base URL
        std::size_t requests;
    };
    const std::string image_404 = http_reply(404, "Not Found", "gone");
    const Case cases[] = {
        {"status wins over data", http_reply(200, "OK", R"({"status":3,"msg":"busy","data":{"code":0,"url":"/s"}})"),
         "", TvErrorKind::Rejected, "capturescreen: status 3: busy", 1},
        {"null data", http_reply(200, "OK", R"({"status":0,"data":null})"), "", TvErrorKind::Protocol,
         "capturescreen: no data", 1},
        {"code", http_reply(200, "OK", R"({"data":{"code":2,"url":"/s"}})"), "", TvErrorKind::Rejected,
         "capturescreen: code 2", 1},
        {"empty url", http_reply(200, "OK", R"({"data":{"url":""}})"), "", TvErrorKind::Protocol,
         "capturescreen: URL is not on the TV: ", 1},
        {"unreadable reply", http_reply(200, "OK", R"({"data":{"code":"0"}})"), "", TvErrorKind::Protocol,
         R"(capturescreen: unexpected response (invalid type: string "0", expected i32 at line 1 column 19): {"data":{"code":"0"}})",
         1},
        {"capture refused", http_reply(500, "Internal Server Error", "no"), "", TvErrorKind::Rejected,
         "capturescreen: HTTP 500 Internal Server Error: no", 1},
        {"download refused", http_reply(200, "OK", R"({"data":{"url":"/s"}})"), image_404, TvErrorKind::Rejected,
         "download screenshot: HTTP 404 Not Found", 2},
        {"announced too large", http_reply(200, "OK", R"({"data":{"url":"/s"}})"),
         "HTTP/1.1 200 OK\r\nContent-Length: 33554433\r\nConnection: close\r\n\r\nabc", TvErrorKind::Protocol,
         "download screenshot: too large", 2},
        {"empty image", http_reply(200, "OK", R"({"data":{"url":"/s"}})"), http_reply(200, "OK", ""),
         TvErrorKind::Protocol, "download screenshot: unexpected size 0", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer tv([&](const std::string& head) { return is_capture(head) ? c.capture : c.download; },
                              LoopbackServerOptions{"127.0.0.5"});
        auto image = airkan_capture_screen(*fake_tv_link(tv.port()));
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().kind, c.kind);
        EXPECT_EQ(image.error().message, c.message);
        EXPECT_EQ(tv.requests().size(), c.requests);
    }
}

TEST(TvCaptureTest, DownloadsAreSignedWithTheReplyToken) {
    struct Case {
        const char* url;
        const char* token;  // null: none in the reply
        const char* download_start;
        bool signed_again;
    };
    const Case cases[] = {
        {"/img?id=7", "tok", "/img?id=7&timestamp=", true},
        {"/img", "tok", "/img?timestamp=", true},
        {"/img?id=7", "", "/img?id=7", false},
        {"/img", nullptr, "/img", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string capture = c.token ? fmt::format(R"({{"data":{{"url":"{}","token":"{}"}}}})", c.url, c.token)
                                            : fmt::format(R"({{"data":{{"url":"{}"}}}})", c.url);
        LoopbackHttpServer tv(
            [&](const std::string& head) {
                return is_capture(head) ? http_reply(200, "OK", capture) : http_reply(200, "OK", "IMG");
            },
            LoopbackServerOptions{"127.0.0.5"});
        auto image = airkan_capture_screen(*fake_tv_link(tv.port()));
        ASSERT_TRUE(image) << image.error().message;
        EXPECT_EQ(*image, "IMG");
        const auto requests = tv.requests();
        ASSERT_EQ(requests.size(), 2u);
        const auto& target = requests[1].head.target;
        EXPECT_TRUE(target.starts_with(c.download_start)) << target;
        if (!c.signed_again) {
            EXPECT_EQ(target, c.download_start);
            continue;
        }
        // The signature is the one the reply's token gives for that time.
        const auto timestamp_at = target.find("timestamp=") + 10;
        const auto timestamp = std::stoull(target.substr(timestamp_at, target.find('&', timestamp_at) - timestamp_at));
        const std::string query = std::string(c.url).find('?') == std::string::npos ? "" : "id=7";
        EXPECT_EQ(target, std::string(c.url).substr(0, 4) + "?" + sign_query(query, c.token, timestamp));
    }
}

// Image sizes at and past the limit: an exact 32 MiB is taken; a body that
// runs on without announcing its length is cut off once it passes the limit.
TEST(TvCaptureTest, DownloadLimit) {
    // Up to 48 MiB pass through a Debug client here: the limit is under test,
    // not the control client's time-out.
    constexpr std::chrono::minutes kRoomToMoveIt{2};
    const std::string exact(kScreenshotDownloadLimit, 'x');
    LoopbackHttpServer at_limit(
        [&](const std::string& head) {
            return is_capture(head) ? http_reply(200, "OK", R"({"data":{"url":"/s"}})") : http_reply(200, "OK", exact);
        },
        LoopbackServerOptions{"127.0.0.5"});
    auto image = airkan_capture_screen(*fake_tv_link(at_limit.port(), 1, kRoomToMoveIt));
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->size(), kScreenshotDownloadLimit);

    constexpr std::size_t kServed = 48u * 1024 * 1024;
    LoopbackServerOptions options{"127.0.0.5"};
    options.streamed = [&](const std::string& head, const ostrel::testing::SendBytes& send) {
        if (is_capture(head)) {
            send(http_reply(200, "OK", R"({"data":{"url":"/s"}})"));
            return;
        }
        if (!send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
        const std::string chunk(64 * 1024, 'y');
        for (std::size_t total = 0; total < kServed; total += chunk.size()) {
            if (!send(chunk)) return;
        }
    };
    LoopbackHttpServer endless([](const std::string&) { return std::string(); }, options);
    auto cut = airkan_capture_screen(*fake_tv_link(endless.port(), 1, kRoomToMoveIt));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, TvErrorKind::Protocol);
    ASSERT_TRUE(cut.error().message.starts_with("download screenshot: unexpected size ")) << cut.error().message;
    const auto read = std::stoull(cut.error().message.substr(37));
    EXPECT_GT(read, kScreenshotDownloadLimit);
    EXPECT_LT(read, kServed);
}

}  // namespace
}  // namespace ostrel::tv::bridge
