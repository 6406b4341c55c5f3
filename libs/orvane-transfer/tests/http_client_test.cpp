// The HTTP client against the loopback server: byte caps, time limits, links
// at the output's name, cancellation, and answers held in memory.
#include "orvane/transfer/http_client.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ostrel/testing/files.h"
#include "ostrel/testing/loopback_http_server.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::transfer {
namespace {

namespace fs = std::filesystem;

// Drives the HTTP client against small local servers that return hand-written responses, so the
// framing and timing of each answer are under the test's control. Downloads are opened first and
// then run, which writes a partial file and leaves the result at the destination; the other calls
// keep the reply in memory. The cases concentrate on limits: a body exactly at its cap passes and
// one byte more is an error. Slow servers answer after 2.5 seconds, well beyond the one-second
// limits set against them, so the timeouts do not depend on close timing.
std::string with_length(std::string_view body) {
    return fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", body.size(), body);
}
// No length: the body ends when the server closes.
std::string until_close(std::string_view body) {
    return fmt::format("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{}", body);
}

// Keeps the destination and the partial file side by side in a temporary directory that belongs to
// one test.
class HttpDownloadTest : public ::testing::Test {
protected:
    // Joins opening and running into one outcome, so a failure in either step reaches the caller
    // as the same kind of error. The default timeout of zero does not end a transfer at once; the
    // size cases run with it.
    HttpDownloadOutcome download(const std::string& url, std::uint64_t max_bytes,
                                 std::chrono::seconds request_timeout = std::chrono::seconds(0)) {
        auto opened = HttpDownload::open({url, destination(), partial(), request_timeout, {}, max_bytes});
        if (!opened) return std::unexpected(opened.error());
        return opened->run();
    }
    fs::path destination() const { return dir_ / "pkg.tar.zst"; }
    fs::path partial() const { return dir_ / "pkg.tar.part"; }

    ostrel::testing::TempDir dir_;
};

TEST_F(HttpDownloadTest, ABodyOverItsExpectedSizeIsRefused) {
    const std::string body(100'000, 'b');
    struct Case {
        const char* what;
        std::string answer;
        std::uint64_t max_bytes;
        bool fits;
    };
    const Case cases[] = {
        {"exact, with a length", with_length(body), body.size(), true},
        {"one byte over, with a length", with_length(body), body.size() - 1, false},
        {"exact, without a length", until_close(body), body.size(), true},
        {"one byte over, without a length", until_close(body), body.size() - 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A case that fits leaves its file here, and the next case would then fail its check that
        // a refused body leaves no destination file.
        fs::remove(destination());
        ostrel::testing::LoopbackHttpServer server([&](const std::string&) { return c.answer; });
        const auto done = download(server.origin() + "/p", c.max_bytes);
        if (c.fits) {
            ASSERT_TRUE(done) << done.error().text;
            EXPECT_EQ(ostrel::testing::read_file(destination()), body);
        } else {
            ASSERT_FALSE(done);
            // The error names the cap and not the size of the body: a cap of 99,999 for a body of
            // 100,000 bytes reports "more than 99999 bytes".
            EXPECT_EQ(done.error(), (HttpError{HttpError::Kind::TooLarge,
                                               fmt::format("download larger than expected: more than {} bytes",
                                                           c.max_bytes)}));
            EXPECT_FALSE(fs::exists(destination()));
            std::error_code ec;
            // The partial file may or may not remain after a refusal, so a missing one counts as
            // zero and only the upper bound is checked.
            const auto kept = fs::exists(partial()) ? fs::file_size(partial(), ec) : 0;
            EXPECT_LE(kept, c.max_bytes) << "the file never grows past its cap";
        }
    }
}

TEST_F(HttpDownloadTest, ALinkAtTheTemporaryNameIsNotFollowed) {
    const auto elsewhere = dir_ / "elsewhere.txt";
    ostrel::testing::write_file(elsewhere, "keep me");
    fs::create_symlink(elsewhere, partial());
    ostrel::testing::LoopbackHttpServer server([](const std::string&) { return with_length("payload"); });
    // The link is refused while opening, before run is called, so the request is not what fails
    // here. The error carries the system's own text for a refused link.
    auto opened = HttpDownload::open({server.origin() + "/p", destination(), partial(), {}, {}, 1024});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(),
              (HttpError{HttpError::Kind::File, fmt::format("{}: Too many levels of symbolic links", partial().string())}));
    // Had the link been followed, the download could have overwritten this file.
    EXPECT_EQ(ostrel::testing::read_file(elsewhere), "keep me");
}

TEST_F(HttpDownloadTest, TheWholeTransferHasATimeLimitAndCanBeCancelled) {
    // An answer slower than the whole-transfer limit.
    ostrel::testing::LoopbackHttpServer slow([](const std::string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        return with_length("late");
    });
    // The limit of one second runs out while the server is still waiting, so not even the head
    // arrives in time.
    const auto done = download(slow.origin() + "/p", 1024, std::chrono::seconds(1));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, HttpError::Kind::Timeout);
    EXPECT_TRUE(done.error().text.starts_with("request timeout: ")) << done.error().text;

    ostrel::testing::LoopbackHttpServer stalled([](const std::string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        return with_length("late");
    });
    // No request timeout is set, so the result shows the cancellation and not a limit.
    auto opened = HttpDownload::open({stalled.origin() + "/p", destination(), partial(), {}, {}, 1024});
    ASSERT_TRUE(opened) << opened.error().text;
    // The callback is asked whether to stop, and true ends the transfer. It says so from the first
    // call, before the server has sent anything.
    const auto cancelled = opened->run([] { return true; });
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), (HttpError{HttpError::Kind::Cancelled, "download cancelled"}));
    EXPECT_FALSE(fs::exists(partial())) << "an empty partial file is removed";
}

TEST(HttpGet, ReadsAnswersOfAnyStatusWithinTheirCap) {
    // Two chunks of 4 and 6 bytes make "gone again", which is 10 bytes and just fits its cap, so
    // the chunk framing is not counted. The 404 status is returned as an ordinary response.
    const std::string chunked =
        "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
        "4\r\ngone\r\n6\r\n again\r\n0\r\n\r\n";
    ostrel::testing::LoopbackHttpServer server([&](const std::string& head) {
        const auto target = ostrel::testing::parse_request_head(head).target;
        // Targets not named here, such as /sized, get the 10-byte answer with a length.
        if (target == "/chunked") return chunked;
        if (target == "/open-ended") return until_close(std::string(11, 'x'));
        return with_length(std::string(10, 'x'));
    });
    struct Case {
        const char* target;
        std::size_t max_bytes;
        // Holds either a response or an error, so a single comparison covers the rows that succeed
        // and those that fail.
        std::expected<HttpResponse, HttpError> answer;
    };
    const HttpError over{HttpError::Kind::TooLarge, "response larger than 9 bytes"};
    const Case cases[] = {
        {"/chunked", 10, HttpResponse{404, "gone again", {}}},
        {"/sized", 10, HttpResponse{200, std::string(10, 'x'), {}}},
        {"/sized", 9, std::unexpected(over)},
        {"/open-ended", 9, std::unexpected(over)},
    };
    for (const auto& c : cases) {
        const auto got = http_get({server.origin() + c.target, c.max_bytes, {}, {}, {}});
        EXPECT_EQ(got, c.answer) << c.target << " " << c.max_bytes;
    }
}

TEST(HttpGet, NamesFailuresItCannotRecoverFrom) {
    std::uint16_t port = 0;
    {
        // The server exists only to obtain a port number. Once the block ends nothing listens
        // there, so the connection is refused.
        ostrel::testing::LoopbackHttpServer closed([](const std::string&) { return std::string(); });
        port = closed.port();
    }
    const auto refused = http_get({fmt::format("http://127.0.0.1:{}/x", port), 10, {}, {}, {}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpError::Kind::Request);
    EXPECT_TRUE(refused.error().text.starts_with("request failed: ")) << refused.error().text;

    // The scheme is refused with a kind of its own, distinct from a request that was tried and
    // failed.
    const auto file = http_get({"file:///etc/hostname", 10, {}, {}, {}});
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind, HttpError::Kind::Refused);
    EXPECT_TRUE(file.error().text.starts_with("unsupported protocol: ")) << file.error().text;

    // No byte for longer than the stall limit.
    ostrel::testing::LoopbackHttpServer stalled([](const std::string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        return with_length("late");
    });
    // The fourth value is the stall limit. One second without a byte passes before the server
    // answers at 2.5 seconds.
    const auto slow = http_get({stalled.origin() + "/x", 10, {}, std::chrono::milliseconds(1000), {}});
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().kind, HttpError::Kind::Timeout);
    EXPECT_TRUE(slow.error().text.starts_with("request timeout: ")) << slow.error().text;
}

TEST(HttpExchange, StreamsABodyAndCapsTheReply) {
    ostrel::testing::LoopbackHttpServer server([](const std::string&) { return with_length("0123456789"); },
                                               ostrel::testing::LoopbackServerOptions{"127.0.0.1", 0, true});
    const std::string sent(200'000, 's');
    std::size_t offset = 0;
    HttpExchangeRequest request;
    request.method = "POST";
    request.url = server.origin() + "/up";
    request.headers = {{"X-Name", "a.apk"}};
    // Called repeatedly until the body is sent. Each call copies what fits into the buffer and
    // advances offset, so 0 is returned once all 200,000 bytes are gone. It refers to local
    // variables, so they must outlive the exchange.
    request.body = [&](std::span<char> out) -> std::expected<std::size_t, HttpFailure> {
        const std::size_t n = std::min(out.size(), sent.size() - offset);
        std::copy_n(sent.data() + offset, n, out.data());
        offset += n;
        return n;
    };
    // Giving the length lets the client announce it, which the content-length check below relies
    // on.
    request.body_length = sent.size();
    // The reply is exactly 10 bytes, so it just fits.
    request.max_bytes = 10;
    request.follow_redirects = false;
    request.use_proxy = false;
    const auto answered = http_exchange(request);
    ASSERT_TRUE(answered) << answered.error().text;
    EXPECT_EQ(answered->body, "0123456789");
    const auto logged = server.requests().at(0);
    EXPECT_EQ(logged.head.method, "POST");
    EXPECT_EQ(logged.head.headers.at("content-length"), "200000");
    EXPECT_EQ(logged.head.headers.at("x-name"), "a.apk");
    // The client must not ask for permission before a large body; some HTTP libraries add an
    // Expect header by themselves.
    EXPECT_EQ(logged.head.headers.count("expect"), 0u);
    // Compared inside EXPECT_TRUE so that a failure does not print 200,000 characters.
    EXPECT_TRUE(logged.body == sent);

    HttpExchangeRequest small;
    small.url = server.origin() + "/";
    // The same 10-byte reply is now one byte over. The error reports 10 body bytes, not the cap of
    // 9.
    small.max_bytes = 9;
    const auto capped = http_exchange(small);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().kind, HttpFailureKind::Body);
    EXPECT_EQ(capped.error().text, "reply too large");
    EXPECT_EQ(capped.error().body_bytes, 10u);

    // A header value that would split the request is refused before sending.
    HttpExchangeRequest split;
    split.url = server.origin() + "/";
    split.headers = {{"FileName", "a\r\nX-Evil: 1"}};
    const auto refused = http_exchange(split);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpFailureKind::Other);
    EXPECT_EQ(refused.error().text, "invalid header value: FileName");
    // The count covers the upload and the capped request, so the refused one did not reach the
    // server.
    EXPECT_EQ(server.requests().size(), 2u);
}

// The head is judged before a body byte is kept: its status and announced
// length (none for a body that runs to the connection's end).
TEST(HttpExchange, TheHeadIsJudgedBeforeTheBody) {
    ostrel::testing::LoopbackHttpServer announced([](const std::string&) { return with_length("0123456789"); });
    // Collects what on_head was given in both exchanges, for one comparison at the end.
    std::vector<std::pair<std::uint16_t, std::optional<std::uint64_t>>> seen;
    HttpExchangeRequest request;
    request.url = announced.origin() + "/";
    request.max_bytes = 100;
    request.on_head = [&](std::uint16_t status, std::optional<std::uint64_t> length) {
        seen.emplace_back(status, length);
        // Returning false ends the exchange after the head. This is not an error: the status is
        // kept and the body is empty.
        return false;
    };
    const auto stopped = http_exchange(request);
    ASSERT_TRUE(stopped) << stopped.error().text;
    EXPECT_EQ(stopped->status, 200);
    EXPECT_EQ(stopped->body, "");

    ostrel::testing::LoopbackHttpServer unannounced(
        [](const std::string&) { return std::string("HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\nmissing"); });
    // The request is reused with a new address and callback, and its cap of 100 still applies.
    request.url = unannounced.origin() + "/";
    request.on_head = [&](std::uint16_t status, std::optional<std::uint64_t> length) {
        seen.emplace_back(status, length);
        // Returning true lets the body be read, here until the server closes the connection.
        return true;
    };
    const auto read = http_exchange(request);
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(read->status, 404);
    EXPECT_EQ(read->body, "missing");
    // The first answer announced 10 bytes. The second gave no length, which must be reported as no
    // value and not as zero.
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint16_t, std::optional<std::uint64_t>>>{{200, 10}, {404, std::nullopt}}));
}

}  // namespace
}  // namespace orvane::transfer
