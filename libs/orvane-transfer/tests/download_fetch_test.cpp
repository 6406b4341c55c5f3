// One fetch attempt against the loopback server: the headers it sends, how it
// continues bytes on disk, the totals it reads, and what it refuses to commit.
#include <gtest/gtest.h>

#include <future>

#include <fmt/format.h>

#include "orvane/transfer/download_manager.h"
#include "orvane/transfer/download_names.h"
#include "orvane/transfer/download_store.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/loopback_http_server.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::transfer {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::LoopbackHttpServer;

// Each test gets its own temporary folder, which holds a store under base() and one target file. A
// test seeds state with stored(), builds a request with request(), starts it with run() and then
// reads events_. stored() has to come first, because the attempt decides from the row and the part
// file whether it continues or starts at byte 0.
class DownloadFetchTest : public ::testing::Test {
protected:
    // Both the store that stored() opens and the task context in request() use this folder, so the
    // attempt finds the seeded rows under the same task id.
    fs::path base() const { return dir_ / "base"; }
    fs::path target() const { return dir_ / "files" / "data.bin"; }

    // A tracked, persisted request for target() with one attempt only.
    DownloadRequest request(const std::string& url, const std::string& task_id) {
        DownloadRequest q;
        q.description.url = url;
        q.folder = target().parent_path();
        q.target_path = target();
        q.task = DownloadTaskContext{base(), task_id, {DownloadOwnerKind::OvApp, "com.example.app", std::nullopt, std::nullopt},
                                     true};
        // With no retries the first attempt's error is what run() returns, and a request count of
        // one says something about that attempt. Tests about retrying raise this limit themselves.
        q.behavior.max_retries = 0;
        q.untracked = false;
        return q;
    }
    // Seeds an interrupted download: the resume data goes into the request row and the bytes into
    // the part file beside the target. No download record is saved. The folder has to be made
    // before the part file can be written.
    void stored(const std::string& task_id, ResumeMetadata resume, std::string_view partial) {
        auto store = open_downloads_store(base());
        ASSERT_TRUE(store);
        DownloadRequestContext context;
        context.resume = std::move(resume);
        ASSERT_TRUE(write_download_request(**store, task_id, context));
        fs::create_directories(target().parent_path());
        ostrel::testing::write_file(download_part_path(target()), partial);
    }
    // Runs without a control, so nothing can pause it, and returns when the download has ended.
    // Events are appended to events_ across runs; a test that runs several cases clears them in
    // between.
    DownloadOutcome run(DownloadRequest q) {
        return start_registered_download(std::move(q), std::nullopt, [this](const TransferEvent& e) { events_.push_back(e); });
    }
    // Gives a copy of the first start event, or nothing when the run never got that far. Events
    // left from an earlier run would be found first.
    std::optional<TransferStarted> started() const {
        for (const auto& e : events_)
            if (const auto* s = std::get_if<TransferStarted>(&e)) return *s;
        return std::nullopt;
    }
    std::size_t progress_count() const {
        return static_cast<std::size_t>(
            std::ranges::count_if(events_, [](const auto& e) { return std::holds_alternative<TransferProgress>(e); }));
    }

    ostrel::testing::TempDir dir_;
    std::vector<TransferEvent> events_;
};

TEST_F(DownloadFetchTest, HeadersFollowTheirRules) {
    LoopbackHttpServer server([](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"); });
    auto q = request(server.origin() + "/data.bin", "h1");
    // Each entry tests one rule: a referer is dropped, an upper-case cookie name is still
    // recognised, blanks around name and value are trimmed, a line break in a value drops the
    // header, and a caller's accept does not replace the client's own.
    q.headers = {{"Referer", "https://e.test/"}, {"COOKIE", "a=1"}, {" X-Trace ", " 7 "}, {"x-bad", "1\r\nx-injected: yes"},
                 {"Accept", "text/html"}};
    q.description.user_agent = "   ";
    q.description.cookie = "sid=2";
    ASSERT_TRUE(run(std::move(q)));
    const auto requests = server.requests();
    // Asserted rather than expected, since the next line indexes the first request.
    ASSERT_EQ(requests.size(), 1u);
    const auto& h = requests[0].head.headers;
    EXPECT_EQ(h.at("accept"), "*/*");
    EXPECT_EQ(h.at("user-agent"), "VeskJS/0.6.4") << "a blank user agent gives the client's";
    EXPECT_EQ(h.at("cookie"), "sid=2") << "the captured COOKIE header is never forwarded";
    EXPECT_EQ(h.at("x-trace"), "7");
    EXPECT_FALSE(h.contains("referer"));
    EXPECT_FALSE(h.contains("x-bad"));
    EXPECT_FALSE(h.contains("x-injected")) << "a value with CR LF is left out, never split";
    // Leaving this out does not invite the server to compress, which would make lengths and
    // offsets count encoded bytes instead of the file's.
    EXPECT_FALSE(h.contains("accept-encoding"));
    // Nothing was stored for this task and no part file exists, so there is nothing to continue.
    EXPECT_FALSE(h.contains("range"));
}

// Each row of the table seeds a part file and its resume data, runs one attempt and checks both
// sides: the range headers the server received and the resumed and total bytes the start event
// reports. Whatever path was taken, the finished file must equal the whole body.
TEST_F(DownloadFetchTest, ContinuationRulesOverBytesOnDisk) {
    const std::string body(2000, 'b');
    struct Case {
        const char* name;
        ResumeMetadata resume;
        std::size_t on_disk;
        std::string reply;  // "" answers 206 from the requested offset
        // An empty optional means the header must be absent, not that it goes unchecked.
        std::optional<std::string> range, if_range;
        std::uint64_t resumed;
        std::optional<std::uint64_t> total;
    };
    const std::string whole = fmt::format("HTTP/1.1 200 OK\r\nContent-Length: 2000\r\nETag: \"e\"\r\n\r\n{}", body);
    // The first row holds both validators and expects the etag to win; the second has just the
    // date. A 200 answer resets the resumed count to 0. Without a validator the 1000 bytes on disk
    // are not continued. In the last row the total is unknown in both the stored data and the
    // range, so 2000 has to follow from the answer: 400 bytes on disk plus 1600 to come.
    const Case cases[] = {
        {"range with the etag", {"\"e\"", "Tue, 01 Jan 2030 00:00:00 GMT", 1000, 2000}, 1000, "", "bytes=1000-", "\"e\"", 1000, 2000},
        {"range with the date", {std::nullopt, "Tue, 01 Jan 2030 00:00:00 GMT", 1000, std::nullopt}, 1000, "",
         "bytes=1000-", "Tue, 01 Jan 2030 00:00:00 GMT", 1000, 2000},
        {"a whole answer starts over", {"\"e\"", std::nullopt, 1000, 2000}, 1000, whole, "bytes=1000-", "\"e\"", 0, 2000},
        {"no validator: no range", {}, 1000, whole, std::nullopt, std::nullopt, 0, 2000},
        {"an asterisk total", {"\"e\"", std::nullopt, 400, std::nullopt}, 400,
         fmt::format("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 400-1999/*\r\nContent-Length: 1600\r\n\r\n{}",
                     body.substr(400)),
         "bytes=400-", "\"e\"", 400, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // started() returns the first start event it finds, which would otherwise be the previous
        // case's.
        events_.clear();
        // The previous case left its finished file at the target, and an existing file there
        // changes what a start does.
        fs::remove_all(dir_ / "files");
        LoopbackHttpServer server([&](const std::string& text) {
            if (!c.reply.empty()) return c.reply;
            const auto head = ostrel::testing::parse_request_head(text);
            // Skips the six characters of "bytes=". From "bytes=1000-" that leaves "1000-", and
            // the conversion stops at the dash with 1000.
            const std::size_t from = std::stoull(head.headers.at("range").substr(6));
            return fmt::format("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes {}-1999/2000\r\nContent-Length: {}\r\n\r\n{}",
                               from, body.size() - from, body.substr(from));
        });
        // The loop variable is a reference into the array, so the pointer difference is the row's
        // index: c-0, c-1 and so on. A fresh id keeps one case from reading the resume data of
        // another.
        const std::string id = std::string("c-") + std::to_string(&c - cases);
        stored(id, c.resume, body.substr(0, c.on_disk));
        auto done = run(request(server.origin() + "/data.bin", id));
        ASSERT_TRUE(done) << done.error().message;
        // Catches an answer joined at the wrong place: had the 200 answer been appended to the
        // 1000 bytes on disk, the file would hold 3000.
        EXPECT_EQ(ostrel::testing::read_file(target()), body);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto& h = requests[0].head.headers;
        EXPECT_EQ(h.contains("range") ? std::optional(h.at("range")) : std::nullopt, c.range);
        EXPECT_EQ(h.contains("if-range") ? std::optional(h.at("if-range")) : std::nullopt, c.if_range);
        ASSERT_TRUE(started());
        EXPECT_EQ(started()->resumed_bytes, c.resumed);
        EXPECT_EQ(started()->total, c.total);
    }
}

TEST_F(DownloadFetchTest, AnswersThatLeaveTheFileAlone) {
    // 416 to a range: not retried, bytes and stored validator untouched.
    LoopbackHttpServer refuse([](const std::string&) {
        return std::string("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n");
    });
    // Three of nine bytes with an etag are enough for the attempt to ask for a range, which the
    // 416 then refuses.
    const ResumeMetadata resume{"\"e\"", std::nullopt, 3, 9};
    stored("r416", resume, "abc");
    auto q = request(refuse.origin() + "/data.bin", "r416");
    // Raised from the helper's zero so that the single request below shows the status is not
    // retried, rather than that the limit was reached.
    q.behavior.max_retries = 3;
    auto refused = run(std::move(q));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "http status 416");
    EXPECT_EQ(refuse.requests().size(), 1u) << "416 is not retried";
    EXPECT_EQ(ostrel::testing::read_file(download_part_path(target())), "abc");
    EXPECT_EQ(load_resume_metadata(base(), "r416").value(), resume);

    // A tracked download never replaces a file that appeared at its target.
    LoopbackHttpServer fine([](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew"); });
    // The steps from here share one target and one part file, so their order matters: the "abc"
    // left above gives way to "new", and that leftover in turn stops the third download.
    ostrel::testing::write_file(target(), "mine");
    auto q2 = request(fine.origin() + "/data.bin", "exists");
    // Keeps the file at the target from being taken as the result, so the attempt fetches its body
    // and is refused at the commit.
    q2.reuse_existing = false;
    auto kept = run(std::move(q2));
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().message, "target already exists");
    EXPECT_EQ(kept.error().failure_class, TransferFailureClass::Other);
    EXPECT_EQ(ostrel::testing::read_file(target()), "mine");
    EXPECT_EQ(ostrel::testing::read_file(download_part_path(target())), "new") << "the finished bytes stay";

    // Another task does not take over the failed one's bytes.
    auto q3 = request(fine.origin() + "/data.bin", "replace");
    q3.reuse_existing = false;
    // An untracked download may replace the target, but the owner of the part file is checked
    // before that, so this start is still refused.
    q3.untracked = true;
    // Passes a copy, because the same request runs again once the part file is gone.
    auto intruder = run(q3);
    ASSERT_FALSE(intruder);
    EXPECT_TRUE(intruder.error().message.starts_with("in-progress file belongs to another download: "));
    // With those bytes gone, the same answer for an untracked download replaces the file.
    fs::remove(download_part_path(target()));
    auto replaced = run(std::move(q3));
    ASSERT_TRUE(replaced) << replaced.error().message;
    // Until this run the target still held "mine".
    EXPECT_EQ(ostrel::testing::read_file(target()), "new");
}

TEST_F(DownloadFetchTest, AnEmptyBodyCommitsAnEmptyFileWithoutProgress) {
    // A stated length of zero is a complete body, unlike a missing length, so the file is
    // committed although no byte arrives.
    LoopbackHttpServer server([](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); });
    auto done = run(request(server.origin() + "/data.bin", "empty"));
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->size, 0u);
    EXPECT_TRUE(fs::exists(target()));
    EXPECT_EQ(fs::file_size(target()), 0u);
    EXPECT_EQ(progress_count(), 0u);
    ASSERT_FALSE(events_.empty());
    EXPECT_TRUE(std::holds_alternative<TransferCompleted>(events_.back()));
}

TEST_F(DownloadFetchTest, StoppedBeforeSendingTouchesNothing) {
    LoopbackHttpServer server([](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); });
    // The row and the part file agree, so without the pause this start would have something to
    // continue.
    stored("stopped", ResumeMetadata{"\"e\"", std::nullopt, 3, std::nullopt}, "abc");
    DownloadTaskControl control;
    // Sent before the start, so the pause is already waiting when the download first looks at its
    // control.
    control.send(DownloadControl::Paused);
    auto q = request(server.origin() + "/data.bin", "stopped");
    auto paused = start_registered_download(std::move(q), control, {});
    ASSERT_FALSE(paused);
    EXPECT_EQ(paused.error().message, "Download paused");
    // Counts the bytes kept on disk from the earlier run, not those of this call, which received
    // none.
    EXPECT_EQ(paused.error().downloaded, 3u);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(ostrel::testing::read_file(download_part_path(target())), "abc");
}

TEST_F(DownloadFetchTest, ABrokenBodyIsReportedCheckpointedAndContinuedByTheRetry) {
    const std::string body(2000, 'q');
    ostrel::testing::LoopbackServerOptions options;
    options.streamed = [&](const std::string& text, const ostrel::testing::SendBytes& send) {
        const auto head = ostrel::testing::parse_request_head(text);
        // The first attempt has no bytes and sends no range; the retry does, which is how the
        // server tells them apart.
        if (!head.headers.contains("range")) {
            // Promise the whole body, bring half of it, hang up.
            send("HTTP/1.1 200 OK\r\nContent-Length: 2000\r\nETag: \"q\"\r\nConnection: close\r\n\r\n" + body.substr(0, 1000));
            return;
        }
        send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-1999/2000\r\nContent-Length: 1000\r\n"
             "Connection: close\r\n\r\n" +
             body.substr(1000));
    };
    // The replies come from the streamed handler in the options, which can stop partway through a
    // body, so this plain handler has nothing to give.
    LoopbackHttpServer server([](const std::string&) { return std::string(); }, options);
    // Stores a request row and then removes the empty part file, so the first attempt starts at
    // byte 0 with a row present for its checkpoint.
    stored("broken", {}, "");
    fs::remove(download_part_path(target()));
    // Keeps the real time but lets a back-off wait end at once, so the retry follows without
    // delay.
    const DownloadClock no_wait{DownloadClock::real().now,
                                [](std::chrono::nanoseconds, DownloadTaskControl::Watcher*) {
                                    return DownloadClock::WaitEnd::Elapsed;
                                }};
    auto q = request(server.origin() + "/data.bin", "broken");
    q.behavior.max_retries = 1;
    auto done = start_registered_download(std::move(q), std::nullopt,
                                          [this](const TransferEvent& e) { events_.push_back(e); }, no_wait);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(ostrel::testing::read_file(target()), body);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].head.headers.at("range"), "bytes=1000-") << "the retry continues the checkpointed bytes";
    EXPECT_EQ(std::ranges::count_if(events_, [](const auto& e) { return std::holds_alternative<TransferStarted>(e); }), 1)
        << "one Started per run";
    std::vector<std::uint64_t> progress;
    for (const auto& e : events_)
        if (const auto* p = std::get_if<TransferProgress>(&e)) progress.push_back(p->downloaded);
    EXPECT_TRUE(std::ranges::find(progress, 1000u) != progress.end()) << "the broken attempt reported its last bytes";
    EXPECT_EQ(progress.back(), 2000u);
}

TEST_F(DownloadFetchTest, APauseReachesAnAttemptWaitingForTheBody) {
    // Holds the server's handler back until the test lets it go; the future is shared so that the
    // handler can wait on it without consuming it.
    std::promise<void> finish;
    auto finished = finish.get_future().share();
    ostrel::testing::LoopbackServerOptions options;
    options.streamed = [&](const std::string&, const ostrel::testing::SendBytes& send) {
        // A head and a first piece, then nothing until the test is over.
        if (send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nETag: \"s\"\r\n\r\n" + std::string(1000, 's')))
            finished.wait();
    };
    LoopbackHttpServer server([](const std::string&) { return std::string(); }, options);
    stored("stall", {}, "");
    fs::remove(download_part_path(target()));
    // Registers the control under the task id, which is how pause_download() reaches it. The same
    // control has to be passed to the start below.
    auto control = register_active_download("stall");
    auto paused = start_registered_download(request(server.origin() + "/data.bin", "stall"), control,
                                            [&](const TransferEvent& e) {
                                                // The server sends nothing after the first 1000
                                                // bytes, so the pause itself has to end the wait for
                                                // the body; no further data will come to wake it.
                                                if (std::holds_alternative<TransferProgress>(e)) {
                                                    EXPECT_TRUE(pause_download(base(), "stall"));
                                                }
                                            });
    // Comes before the assertions, since a failed one returns at once and would leave the server's
    // handler waiting.
    finish.set_value();
    unregister_active_download("stall");
    ASSERT_FALSE(paused);
    EXPECT_EQ(paused.error().message, "Download paused");
    EXPECT_EQ(paused.error().downloaded, 1000u);
    EXPECT_EQ(ostrel::testing::read_file(download_part_path(target())), std::string(1000, 's'));
    auto resume = load_resume_metadata(base(), "stall");
    // Two levels are checked: that the load succeeded and that it found resume data.
    ASSERT_TRUE(resume && *resume);
    EXPECT_EQ((*resume)->downloaded, 1000u) << "checkpointed at the stop";
    EXPECT_EQ((*resume)->etag, "\"s\"");
}

TEST_F(DownloadFetchTest, NoHeadInTimeAndErrorStatusesWriteNothing) {
    std::promise<void> finish;
    auto finished = finish.get_future().share();
    ostrel::testing::LoopbackServerOptions options;
    options.streamed = [&](const std::string& text, const ostrel::testing::SendBytes& send) {
        if (text.find("GET /missing") == 0) {
            // The five body bytes of the error page must not end up in the part file.
            send("HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\nnope!");
            return;
        }
        finished.wait();  // never answers
    };
    LoopbackHttpServer server([](const std::string&) { return std::string(); }, options);

    auto missing = run(request(server.origin() + "/missing", "404"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "http status 404");
    EXPECT_EQ(missing.error().failure_class, TransferFailureClass::HttpStatus);
    EXPECT_FALSE(fs::exists(download_part_path(target()))) << "no byte written";

    auto q = request(server.origin() + "/silent", "silent");
    // The server never answers this path, so the attempt ends by this limit alone.
    q.behavior.request_timeout = std::chrono::milliseconds(300);
    auto silent = run(std::move(q));
    finish.set_value();
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().message, "request timeout");
    EXPECT_EQ(silent.error().failure_class, TransferFailureClass::Timeout);
    // events_ covers both runs, so neither the 404 nor the timeout may have announced a start.
    EXPECT_TRUE(events_.empty() ||
                std::ranges::none_of(events_, [](const auto& e) { return std::holds_alternative<TransferStarted>(e); }));
}

}  // namespace
}  // namespace orvane::transfer
