// Uploads against the loopback server: the multipart body against its golden
// copy, the raw body, progress, refusals before anything is sent, answer
// statuses (an early one included), redirects asked of the hook hop by hop,
// and a stop.
#include "orvane/transfer/upload.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <regex>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ostrel/testing/files.h"
#include "ostrel/testing/loopback_http_server.h"
#include "ostrel/testing/loopback_listener.h"
#include "ostrel/testing/source_dir.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::transfer {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::LoopbackHttpServer;
using ostrel::testing::LoopbackServerOptions;

// extra holds whole header lines, each with its own CRLF, because the blank line that ends the
// head follows it directly. Content-Length is taken from body, so callers can pass any text.
std::string answer(int status, std::string_view body, std::string_view extra = "") {
    return fmt::format("HTTP/1.1 {} X\r\nContent-Length: {}\r\nConnection: close\r\n{}\r\n{}", status, body.size(),
                       extra, body);
}

// The body after the head, as the server read it.
std::string body_of(const ostrel::testing::LoggedRequest& request) { return request.body; }

class RecordingHook final : public NetworkAccessHook {
public:
    // Matched as a prefix, so a server's origin refuses every path on it. Empty means nothing is
    // refused; the check for that is needed because every URL starts with the empty string.
    std::string refused_prefix;
    std::expected<void, NetworkAccessRefusal> check_url(std::string_view url) const override {
        std::lock_guard lock(mutex_);
        // Recorded before the decision, so the list also holds a hop that is then refused.
        urls.emplace_back(url);
        if (!refused_prefix.empty() && url.starts_with(refused_prefix))
            return std::unexpected(NetworkAccessRefusal{
                NetworkAccessRefusal::Kind::NotAllowed,
                "Network access denied: domain 'x' is not allowed by ovapp security policy"});
        return {};
    }
    // Lets every address through; these tests decide by URL only.
    std::expected<void, NetworkAccessRefusal> check_connected(std::string_view, std::string_view) const override {
        return {};
    }
    // Public and read without the lock, so look at it only after run_upload has returned.
    mutable std::vector<std::string> urls;

private:
    mutable std::mutex mutex_;
};

class RunUploadTest : public ::testing::Test {
protected:
    fs::path write_file(const std::string& name, const std::string& content) {
        const auto path = dir_.path() / name;
        // Binary mode keeps the bytes exactly as given. The temporary stream closes at the end of
        // the statement, so the content is on disk before the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    ostrel::testing::TempDir dir_;
};

TEST_F(RunUploadTest, AMultipartBodyMatchesItsGoldenCopyWithFieldsInOrderAndTheFilePartLast) {
    // read_body makes the server take in the body and log it, which the comparisons below rely on.
    LoopbackHttpServer server([](const std::string&) { return answer(201, "stored"); },
                              LoopbackServerOptions{.read_body = true});
    UploadRequest request;
    request.url = server.origin() + "/up";
    request.file_path = write_file("photo.txt", "line one\nline two\n");
    request.file_name = " photo one.txt";
    request.field_name = "attachment";
    request.content_type = "text/plain";
    request.form_fields = {{"title", "Holiday"}, {"album", "2026"}};
    std::vector<UploadProgress> events;
    // The callback appends to a local vector without a lock; the events are looked at only after
    // the upload has returned.
    auto done = run_upload(request, [&](const UploadProgress& p) { events.push_back(p); });
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->status_code, 201);
    EXPECT_EQ(done->body, "stored");
    const auto logged = server.requests();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].head.method, "POST");
    const auto type = logged[0].head.headers.at("content-type");
    const auto at = type.find("boundary=");
    ASSERT_NE(at, std::string::npos) << type;
    std::string body = body_of(logged[0]);
    // Kept as it was sent, because the boundary is replaced in body below, which changes its
    // length. Sizes and offsets have to be checked against this copy.
    const auto sent = body;
    // 9 is the length of "boundary=", and the rest of the header value is taken as the boundary.
    const std::string boundary = type.substr(at + 9);
    // The fixed part has 7 characters and the hex part 64, 71 in all; the progress test below
    // counts on that length.
    EXPECT_TRUE(std::regex_match(boundary, std::regex("orvane-[0-9a-f]{64}"))) << boundary;
    EXPECT_EQ(logged[0].head.headers.at("content-length"), std::to_string(sent.size()));
    // The length is known before sending, so the body goes out with Content-Length and not in
    // chunked encoding.
    EXPECT_EQ(logged[0].head.headers.count("transfer-encoding"), 0u);
    // The boundary differs from run to run, so a fixed word takes its place before the comparison
    // with the golden copy. The search resumes at the replacement, which can't contain the
    // boundary, so the loop ends.
    for (auto found = body.find(boundary); found != std::string::npos; found = body.find(boundary, found))
        body.replace(found, boundary.size(), "BOUNDARY");
    const auto golden = ostrel::testing::read_file(ostrel::testing::source_dir() /
                                                   "libs/orvane-transfer/tests/data/multipart_upload.golden");
    EXPECT_EQ(body, golden);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().form, UploadProgress::Form::Started);
    EXPECT_EQ(events.front().total, sent.size());
    EXPECT_EQ(events[1].uploaded, sent.find("line one"));  // the head, reported once it is out
    EXPECT_EQ(events.back().form, UploadProgress::Form::Progress);
    EXPECT_EQ(events.back().uploaded, events.back().total);

    // Every upload draws a boundary of its own.
    ASSERT_TRUE(run_upload(request, {}));
    // The log keeps the first request too, so the second upload is entry 1.
    const auto again = server.requests();
    ASSERT_EQ(again.size(), 2u);
    // The content type carries the boundary, so two different headers here mean two different
    // boundaries.
    EXPECT_NE(again[1].head.headers.at("content-type"), type);
}

TEST_F(RunUploadTest, ProgressComesAtTheHeadEveryFullChunkAndTheEnd) {
    LoopbackHttpServer server([](const std::string&) { return answer(200, "ok"); }, LoopbackServerOptions{.read_body = true});
    struct Case {
        const char* what;
        UploadBodyMode mode;
        std::size_t size;
    };
    for (const auto& c : {Case{"raw, empty", UploadBodyMode::Raw, 0}, Case{"multipart, empty", UploadBodyMode::Multipart, 0},
                          Case{"raw, 16 chunks of 64 KiB", UploadBodyMode::Raw, 16 * 65536}}) {
        UploadRequest request;
        request.url = server.origin() + "/p";
        // The same file name serves all the cases; opening it for writing cuts off what the case
        // before left in it.
        request.file_path = write_file("p.bin", std::string(c.size, 'p'));
        request.body_mode = c.mode;
        // Equal to the chunk size in the last case, so 1 MiB is read in exactly 16 full pieces.
        request.buffer_size = 65536;
        std::vector<UploadProgress> events;
        auto done = run_upload(request, [&](const UploadProgress& p) { events.push_back(p); });
        ASSERT_TRUE(done) << c.what << ": " << done.error().message;
        // The server logs all three uploads, and the last entry is this case's.
        const auto sent = server.requests().back().body.size();
        ASSERT_FALSE(events.empty()) << c.what;
        EXPECT_EQ(events[0].form, UploadProgress::Form::Started) << c.what;
        EXPECT_EQ(events[0].uploaded, 0u) << c.what;
        EXPECT_EQ(events[0].total, sent) << c.what;
        // Leaves out the Started event, which was checked above, so only reports of bytes sent
        // remain.
        std::vector<std::uint64_t> reported;
        for (std::size_t i = 1; i < events.size(); ++i) reported.push_back(events[i].uploaded);
        if (c.mode == UploadBodyMode::Raw && c.size == 0) {
            EXPECT_TRUE(reported.empty()) << c.what;  // nothing is ever sent, so nothing is reported
        } else if (c.mode == UploadBodyMode::Multipart) {
            ASSERT_EQ(reported.size(), 2u) << c.what;  // the head, then the closing boundary
            // After the head of an empty file only the closing boundary follows: 4 bytes, the 71
            // of the boundary and 4 more. The first report is therefore the total less 79.
            EXPECT_EQ(reported[0], sent - std::string_view("\r\n--").size() - 71 - std::string_view("--\r\n").size());
            EXPECT_EQ(reported[1], sent);
        } else {
            std::vector<std::uint64_t> every_chunk;
            // Runs from 65536 to 1048576, the whole body. The last chunk is also the end, and it
            // must be reported once, not twice.
            for (std::uint64_t k = 1; k <= 16; ++k) every_chunk.push_back(k * 65536);
            EXPECT_EQ(reported, every_chunk) << c.what;  // each passes 32 KiB, and the last is the end
        }
    }
}

TEST_F(RunUploadTest, AFileThatShrankAfterItWasMeasuredFailsAtItsNewEnd) {
    LoopbackHttpServer server([](const std::string&) { return answer(200, "ok"); }, LoopbackServerOptions{.read_body = true});
    UploadRequest request;
    request.url = server.origin() + "/t";
    request.file_path = write_file("t.bin", std::string(100'000, 't'));
    request.body_mode = UploadBodyMode::Raw;
    // Measured before Started goes out; cut by 100 bytes right after.
    auto done = run_upload(request, [&](const UploadProgress& p) {
        // The length of 100000 is already fixed at this point, but the body has not been read, so
        // the upload meets the shorter file while it is sending.
        if (p.form == UploadProgress::Form::Started) fs::resize_file(request.file_path, 99'900);
    });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "upload file was truncated during transfer with 100 bytes remaining");
    EXPECT_EQ(done.error().failure_class, TransferFailureClass::LocalFile);
    // Counts what was really sent: 99900 of the 100000 announced, which leaves the 100 bytes named
    // in the message.
    EXPECT_EQ(done.error().uploaded_bytes, 99'900u);
    EXPECT_EQ(done.error().total_bytes, 100'000u);
}

// Answers 413 as soon as the head is in and then reads nothing more, so the
// body can never be sent whole; keeps the connection until the test ends (the
// client's close never gets through a full window).
class EarlyAnswerServer {
public:
    EarlyAnswerServer() {
        const auto made = ostrel::testing::listen_on_loopback();
        listener_ = made.fd;
        port_ = made.port;
        // Started only once the listener and port are stored, as the thread uses the listener at
        // once. Port 0 means that listening failed; then no thread runs and the test stops at its
        // port check.
        if (port_ != 0) thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    // The thread may be waiting in either of two places: the stop request ends the wait in
    // serve(), the shutdown ends a pending accept. The listener is closed only after the join, so
    // the thread can't be left using a closed descriptor.
    ~EarlyAnswerServer() {
        thread_.request_stop();
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    void serve(std::stop_token stop) {
        // Serves a single connection; a second attempt by the client would get no answer.
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // Reached when the destructor shuts the listener down before a client has come.
        if (connection < 0) return;
        std::string head;
        // Read one byte at a time so that reading ends exactly at the blank line and the whole
        // body stays unread in the socket.
        char byte;
        while (!head.ends_with("\r\n\r\n") && ::recv(connection, &byte, 1, 0) == 1) head += byte;
        // The blanks around the text are there to be trimmed: the test expects "too large" without
        // them.
        const std::string reply = answer(413, "  too large  ");
        (void)::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        std::mutex idle;
        std::condition_variable_any until_stopped;
        std::unique_lock lock(idle);
        // The condition is constantly false, so only a stop request ends the wait, even one made
        // before the wait began. The mutex guards no data; the wait just needs one.
        until_stopped.wait(lock, stop, [] { return false; });
        ::close(connection);
    }
    int listener_ = -1;
    int port_ = 0;
    std::jthread thread_;
};

TEST_F(RunUploadTest, AnEarlyAnswerOutsideTwoHundredsIsReportedOverTheCutOffBody) {
    EarlyAnswerServer server;
    ASSERT_NE(server.port(), 0);
    UploadRequest request;
    request.url = fmt::format("http://127.0.0.1:{}/big", server.port());
    request.file_path = write_file("big.bin", std::string(64u << 20, 'b'));  // far more than the socket buffers hold
    // The server stops reading, so sending stalls once the buffers are full. The upload can only
    // end because the client takes in the answer while it still has body left to send.
    auto done = run_upload(request, {});
    ASSERT_FALSE(done);
    // The server's own reason is reported, not the fact that the body was cut off, which would
    // tell the caller nothing about the cause.
    EXPECT_EQ(done.error().message, "http status 413: too large");
    EXPECT_EQ(done.error().failure_class, TransferFailureClass::HttpStatus);
    EXPECT_LT(done.error().uploaded_bytes, done.error().total_bytes);
}

TEST_F(RunUploadTest, ARawBodyIsTheFileAloneWithItsTypeAndTheChosenMethod) {
    LoopbackHttpServer server([](const std::string&) { return answer(200, "ok"); }, LoopbackServerOptions{.read_body = true});
    // Long enough to need several reads at the 64 KiB buffer used above, so the comparison also
    // shows that the pieces arrive in order.
    const std::string content(200'000, 'r');
    UploadRequest request;
    request.url = server.origin() + "/raw";
    request.file_path = write_file("blob.bin", content);
    request.body_mode = UploadBodyMode::Raw;
    // Replaces the POST that the multipart test gets without naming a method.
    request.method = "PUT";
    request.content_type = "application/x-test";
    auto done = run_upload(request, {});
    ASSERT_TRUE(done) << done.error().message;
    const auto logged = server.requests();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].head.method, "PUT");
    EXPECT_EQ(logged[0].head.headers.at("content-type"), "application/x-test");
    EXPECT_EQ(logged[0].body, content);
}

TEST_F(RunUploadTest, ReservedHeaderNamesNeverReachTheRequest) {
    LoopbackHttpServer server([](const std::string&) { return answer(200, "ok"); }, LoopbackServerOptions{.read_body = true});
    for (const auto mode : {UploadBodyMode::Multipart, UploadBodyMode::Raw}) {
        UploadRequest request;
        request.url = server.origin() + "/h";
        request.file_path = write_file("h.bin", "0123456789");
        request.body_mode = mode;
        // The odd capitals show that reserved names are matched without regard to case. They are
        // dropped quietly: the upload still succeeds, and X-Kept arrives.
        request.headers = {{"HOST", "evil.example"}, {"Referer", "https://r.example/"}, {"Content-Length", "1"},
                           {"transfer-Encoding", "chunked"}, {"User-Agent", "mine"}, {"Content-Type", "text/x-mine"},
                           {"X-Kept", "yes"}};
        auto done = run_upload(request, {});
        ASSERT_TRUE(done) << done.error().message;
    }
    const auto logged = server.requests();
    ASSERT_EQ(logged.size(), 2u);
    for (const auto& r : logged) {
        EXPECT_NE(r.head.headers.at("host"), "evil.example");
        EXPECT_EQ(r.head.headers.count("referer"), 0u);
        EXPECT_EQ(r.head.headers.count("transfer-encoding"), 0u);
        // The caller's length of 1 would cut the body short, so the real size has to win in both
        // modes.
        EXPECT_EQ(r.head.headers.at("content-length"), std::to_string(r.body.size()));
        // The client may send no user agent at all, and at() would throw then; a missing header
        // also counts as not being the caller's.
        EXPECT_NE(r.head.headers.count("user-agent") ? r.head.headers.at("user-agent") : "", "mine");
        EXPECT_EQ(r.head.headers.at("x-kept"), "yes");
    }
    // The loop ran multipart first, so this is entry 0. The caller's type can't be used there, as
    // it would lack the boundary the receiver needs to split the parts.
    EXPECT_TRUE(logged[0].head.headers.at("content-type").starts_with("multipart/form-data"));
    // A raw body's type is the caller's to choose.
    EXPECT_EQ(logged[1].head.headers.at("content-type"), "text/x-mine");
}

TEST_F(RunUploadTest, RefusedRequestsSendNothing) {
    LoopbackHttpServer server([](const std::string&) { return answer(200, "ok"); });
    const auto file = write_file("a.txt", "a");
    struct Case {
        const char* what;
        // Spoils one thing in a request that is otherwise valid, so the expected text can only
        // come from that one change.
        std::function<void(UploadRequest&)> change;
        const char* text;
    };
    // The value with a NUL is built with its length, because a plain literal would end before the
    // NUL and pass as "a". The folder row uses the test's own directory, which exists but is not a
    // regular file.
    const std::vector<Case> cases = {
        {"blank url", [](UploadRequest& r) { r.url = "  "; }, "upload url cannot be empty"},
        {"a folder", [&](UploadRequest& r) { r.file_path = dir_.path(); }, "upload filePath must point to a regular file"},
        {"raw with fields", [](UploadRequest& r) { r.body_mode = UploadBodyMode::Raw; r.form_fields = {{"a", "b"}}; },
         "raw upload does not support form fields"},
        {"CR in a header value", [](UploadRequest& r) { r.headers = {{"X-A", "a\r\nX-B: b"}}; },
         "upload header names and values cannot contain control characters"},
        {"LF in a header name", [](UploadRequest& r) { r.headers = {{"X-A\nB", "a"}}; },
         "upload header names and values cannot contain control characters"},
        {"NUL in a header value", [](UploadRequest& r) { r.headers = {{"X-A", std::string("a\0b", 3)}}; },
         "upload header names and values cannot contain control characters"},
        {"LF in the file name", [](UploadRequest& r) { r.file_name = "a\nb"; }, "upload fileName cannot contain control characters"},
        {"CR in a field value", [](UploadRequest& r) { r.form_fields = {{"a", "b\r"}}; },
         "upload form field values cannot contain control characters"},
    };
    for (const auto& c : cases) {
        UploadRequest request;
        request.url = server.origin() + "/x";
        request.file_path = file;
        c.change(request);
        auto done = run_upload(request, {});
        ASSERT_FALSE(done) << c.what;
        EXPECT_EQ(done.error().message, c.text) << c.what;
        EXPECT_EQ(done.error().failure_class, TransferFailureClass::InvalidRequest) << c.what;
    }
    // Checked once after the loop: the log covers every case, so one request from any of them
    // would show.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(RunUploadTest, AFailingStatusIsAnHttpStatusFailure) {
    LoopbackHttpServer server([](const std::string&) { return answer(503, "busy"); });
    UploadRequest request;
    request.url = server.origin() + "/x";
    request.file_path = write_file("a.txt", "a");
    auto done = run_upload(request, {});
    ASSERT_FALSE(done);
    // The same form as for the early 413, so callers see one kind of text whether the answer comes
    // before or after the whole body.
    EXPECT_EQ(done.error().message, "http status 503: busy");
    EXPECT_EQ(done.error().failure_class, TransferFailureClass::HttpStatus);
}

TEST_F(RunUploadTest, EveryRedirectHopIsAskedAndARefusedHopIsNeverSent) {
    LoopbackHttpServer target([](const std::string&) { return answer(200, "landed"); },
                              LoopbackServerOptions{.read_body = true});
    // Held in a variable declared before the first server, whose handler reads it by reference for
    // as long as that server runs.
    const std::string target_url = target.origin() + "/final";
    // 307 keeps the method and the body, so the client has to be able to read the file from its
    // start again for the second hop.
    LoopbackHttpServer first([&](const std::string&) { return answer(307, "", "Location: " + target_url + "\r\n"); },
                             LoopbackServerOptions{.read_body = true});
    UploadRequest request;
    request.url = first.origin() + "/start";
    request.file_path = write_file("a.txt", "payload");
    request.body_mode = UploadBodyMode::Raw;
    auto hook = std::make_shared<RecordingHook>();
    request.network_access = hook;
    auto done = run_upload(request, {});
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->body, "landed");
    // The starting URL is asked as well, not just the redirect's target.
    EXPECT_EQ(hook->urls, (std::vector<std::string>{request.url, target_url}));
    ASSERT_EQ(target.requests().size(), 1u);
    EXPECT_EQ(target.requests()[0].body, "payload");  // 307 sends the body again

    auto refusing = std::make_shared<RecordingHook>();
    // The first server stays allowed, so the upload gets its redirect and only the next hop is
    // refused.
    refusing->refused_prefix = target.origin();
    request.network_access = refusing;
    auto refused = run_upload(request, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().failure_class, TransferFailureClass::PermissionDenied);
    // Still the one request from the allowed run above, so the refused run added none.
    EXPECT_EQ(target.requests().size(), 1u);
}

TEST_F(RunUploadTest, AStopEndsTheUploadAsCanceled) {
    // Set by the server's thread and polled by the stopper, hence atomic. It makes the stop arrive
    // when the request is already being answered, not before the upload has begun.
    std::atomic<bool> answering{false};
    LoopbackHttpServer server([](const std::string&) { return answer(200, "late"); },
                              LoopbackServerOptions{.streamed = [&](const std::string&, const auto& send) {
                                  answering = true;
                                  (void)send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
                                  // At one byte every 50 ms the promised 100 bytes take about 5
                                  // seconds, long enough for the stop to come first. The loop
                                  // gives up as soon as a send fails and after 600 bytes at the
                                  // latest.
                                  for (int i = 0; i < 600 && send("x"); ++i)
                                      std::this_thread::sleep_for(std::chrono::milliseconds(50));
                              }});
    UploadRequest request;
    request.url = server.origin() + "/slow";
    request.file_path = write_file("a.txt", "a");
    // Declared before the stopper thread, which uses it and is joined first when the test ends.
    std::stop_source stop;
    // run_upload blocks the test's own thread, so the stop has to come from another one.
    std::jthread stopper([&] {
        while (!answering) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop.request_stop();
    });
    auto done = run_upload(request, {}, stop.get_token());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "Upload canceled");
    EXPECT_EQ(done.error().failure_class, TransferFailureClass::Canceled);
}

}  // namespace
}  // namespace orvane::transfer
