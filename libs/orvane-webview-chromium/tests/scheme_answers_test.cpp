// Custom-scheme answers: requests without a response fail, partial answers go
// out in bounded chunks, and "Access-Control-Allow-Origin: null" never reaches
// the browser.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "browser_limits.h"
#include "orvane/webview/testing/chromium_fixture.h"
#include "scheme_answer.h"

namespace orvane::webview::testing {
namespace {

using chromium::bound_partial_answer;
using chromium::kSchemeChunkBytes;
using chromium::scheme_answer_headers;
using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(SchemeAnswerText, NullOriginHeaderIsNotPassedOn) {
    const Headers given = {{"Content-Type", "text/plain"},
                           {"Access-Control-Allow-Origin", "null"},
                           {"ACCESS-CONTROL-ALLOW-ORIGIN", " null "},
                           {"Cache-Control", "no-store"}};
    EXPECT_EQ(scheme_answer_headers(given), (Headers{{"content-type", "text/plain"}, {"cache-control", "no-store"}}));
    // Another value is the handler's own choice and stays.
    EXPECT_EQ(scheme_answer_headers({{"Access-Control-Allow-Origin", "*"}}),
              (Headers{{"access-control-allow-origin", "*"}}));
}

// A scheme's own HTML answer writes the scheme's addresses in their virtual
// form, as a loaded document does, with a length to match; other answers pass.
TEST(SchemeAnswerText, HtmlAnswersGetTheVirtualAddresses) {
    const std::string page = R"(<img src="ov://files/p.png">)";
    const std::string virtual_page = R"(<img src="https://files.ov.localhost/p.png">)";
    struct Case {
        const char* name;
        std::uint16_t status;
        std::string type;
        std::vector<std::string> schemes;
        std::string body_after;
    };
    const Case cases[] = {
        {"html", 200, "text/html; charset=utf-8", {"ov"}, virtual_page},
        {"html in capitals", 200, " TEXT/HTML", {"ov"}, virtual_page},
        {"a script", 200, "text/javascript", {"ov"}, page},
        {"a look-alike type", 200, "text/htmlx", {"ov"}, page},
        {"partial", 206, "text/html", {"ov"}, page},
        {"no schemes", 200, "text/html", {}, page},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Headers headers = {{"Content-Type", c.type}, {"content-LENGTH", std::to_string(page.size())}};
        std::string body = page;
        chromium::virtual_addresses_in_answer(c.status, headers, body, c.schemes);
        EXPECT_EQ(body, c.body_after);
        EXPECT_EQ(headers[1].second, std::to_string(c.body_after.size()));
    }
}

TEST(SchemeAnswerText, LongPartialAnswersAreCut) {
    struct Case {
        std::uint16_t status;
        std::string range;
        std::uint64_t length;
        std::uint64_t sent;
        std::string range_after;
    };
    const std::vector<Case> cases = {
        {206, "bytes 0-99/100", 100, 10, "bytes 0-9/100"},
        {206, "bytes 50-99/100", 50, 10, "bytes 50-59/100"},
        {206, "bytes 0-9/100", 10, 10, "bytes 0-9/100"},      // fits
        {200, "bytes 0-99/100", 100, 100, "bytes 0-99/100"},  // not partial
        {206, "bytes 0-98/100", 100, 100, "bytes 0-98/100"},  // the range does not match the body
        {206, "items 0-99/100", 100, 100, "items 0-99/100"},
        {206, "bytes 0-99", 100, 100, "bytes 0-99"},
    };
    for (const auto& c : cases) {
        Headers headers = {{"Content-Length", std::to_string(c.length)}, {"Content-Range", c.range}};
        SCOPED_TRACE(c.range);
        EXPECT_EQ(bound_partial_answer(c.status, headers, c.length, 10), c.sent);
        EXPECT_EQ(headers[0].second, std::to_string(c.sent));
        EXPECT_EQ(headers[1].second, c.range_after);
    }
}

// The body read is the asked length of the stream, or all of a shorter one:
// never more, whatever room the text took to hold it.
TEST(SchemeAnswerText, AnAnswerBodyIsTheAskedPartOfTheStream) {
    char path[] = "/tmp/scheme-body-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string file;
    for (int i = 0; i < 100; ++i) file += static_cast<char>('a' + i % 26);
    ASSERT_EQ(::write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
    ::close(fd);
    const struct {
        std::uint64_t start, stream_length, asked;
        std::size_t read;
    } cases[] = {{0, 100, 0, 0}, {0, 100, 1, 1}, {0, 100, 16, 16}, {5, 95, 20, 20}, {0, 100, 29, 29}, {90, 10, 20, 10},
                 {0, 100, 100, 100}};
    for (const auto& c : cases) {
        auto stream = FileRangeStream::create(::open(path, O_RDONLY | O_CLOEXEC), c.start, c.stream_length);
        ASSERT_TRUE(stream);
        const auto body = chromium::read_answer_body(*stream, c.asked);
        ASSERT_TRUE(body.has_value()) << c.asked;
        EXPECT_EQ(*body, file.substr(static_cast<std::size_t>(c.start), c.read)) << c.start << "+" << c.asked;
    }
    ::unlink(path);
}

// Serves an HTML page, a JSON file with "Access-Control-Allow-Origin: null",
// a large file in ranges, and nothing at all for "/silent".
class RangeSchemeHandler final : public CustomSchemeHandler {
public:
    explicit RangeSchemeHandler(std::string file) : file_(std::move(file)) {}

    std::optional<SchemeResponse> handle(const SchemeRequest& request) override {
        const auto path = request.url.substr(request.url.find('/', request.url.find("://") + 3));
        SchemeResponse response;
        if (path == "/silent") return std::nullopt;
        if (path == "/index.html") {
            response.headers = {{"Content-Type", "text/html; charset=utf-8"}};
            response.body = std::string("<!doctype html><body><p>page</p></body>");
            return response;
        }
        if (path == "/data.json") {
            response.headers = {{"Content-Type", "application/json"}, {"Access-Control-Allow-Origin", "null"}};
            response.body = std::string(R"({"mine":true})");
            return response;
        }
        const auto size = static_cast<std::uint64_t>(std::filesystem::file_size(file_));
        std::uint64_t start = 0;
        for (const auto& [name, value] : request.headers)
            if (name == "Range" && value.starts_with("bytes=")) start = std::stoull(value.substr(6));
        response.status = 206;
        response.headers = {{"Content-Type", "application/octet-stream"},
                            {"Content-Length", std::to_string(size - start)},
                            {"Content-Range", fmt::format("bytes {}-{}/{}", start, size - 1, size)}};
        response.body = FileRangeStream::create(::open(file_.c_str(), O_RDONLY | O_CLOEXEC), start, size - start);
        return response;
    }

private:
    std::string file_;
};

TEST_F(ChromiumTest, SchemeAnswersNotFoundForSilentRequestsCutLargeRangesAndKeepOpaqueOriginsOut) {
    constexpr std::uint64_t kSize = 5u * 1024u * 1024u;
    char name[] = "/tmp/ov-range-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kSize)), 0);
    ::close(fd);
    const std::string file = name;

    WebViewBuilder builder(unique_webtag("ranges"));
    builder.register_scheme("ov", std::make_shared<RangeSchemeHandler>(file));
    auto view = create(std::move(builder));
    ASSERT_TRUE(view);
    load(view, "ov://app/index.html");

    // No response: the request is answered 404 "Not Found" at once instead of hanging.
    EXPECT_EQ(eval(view, "return fetch('/silent').then(async r => [r.status, await r.text()], e => 'failed:' + e.name)"),
              (nlohmann::json{404, "Not Found"}));

    // A 5 MiB range goes out in its first chunk; the rest is asked for next.
    const auto fetch_range = [&](std::uint64_t start) {
        return eval(view, fmt::format("return fetch('/big.bin', {{headers: {{Range: 'bytes={}-'}}}}).then(async r => "
                                      "[r.status, r.headers.get('content-range'), (await r.arrayBuffer()).byteLength])",
                                      start));
    };
    EXPECT_EQ(fetch_range(0), (nlohmann::json{206, fmt::format("bytes 0-{}/{}", kSchemeChunkBytes - 1, kSize),
                                              kSchemeChunkBytes}));
    EXPECT_EQ(fetch_range(4u * 1024u * 1024u),
              (nlohmann::json{206, fmt::format("bytes 4194304-{}/{}", kSize - 1, kSize), 1024u * 1024u}));

    // The page reads its own files; a sandboxed frame (an opaque origin) may not.
    EXPECT_EQ(eval(view, "return fetch('/data.json').then(r => r.json()).then(j => j.mine)"), nlohmann::json(true));
    const std::string sandboxed_read =
        "return new Promise(resolve => {"
        "  window.addEventListener('message', e => resolve(e.data), {once: true});"
        "  const frame = document.createElement('iframe');"
        "  frame.sandbox = 'allow-scripts';"
        "  frame.srcdoc = '<script>fetch(\"' + location.origin + '/data.json\").then(r => r.text())' +"
        "    '.then(t => parent.postMessage(\"read \" + t, \"*\"), () => parent.postMessage(\"refused\", \"*\"))'"
        "    + '</' + 'script>';"
        "  document.body.appendChild(frame);"
        "})";
    EXPECT_EQ(eval(view, sandboxed_read), nlohmann::json("refused"));
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace orvane::webview::testing
