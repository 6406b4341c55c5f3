// The download manager against a loopback server that speaks ranges, entity
// tags and scripted failures: pause and resume, a resumed answer at the wrong
// offset, back-off on an injected clock, and refused headers.
#include "orvane/transfer/download_manager.h"

#include <openssl/evp.h>

#include <array>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orvane/transfer/download_store.h"
#include "ostrel/testing/eventually.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/loopback_http_server.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::transfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ostrel::testing::LoopbackHttpServer;
using ostrel::testing::LoopbackServerOptions;
using ostrel::testing::parse_request_head;
using ostrel::testing::SendBytes;

constexpr std::string_view kEtag = "\"v1\"";
constexpr std::size_t kPiece = 16 * 1024;

std::string sha256(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

std::string make_body(std::size_t size) {
    std::string body(size, '\0');
    std::uint32_t x = 12345;
    for (auto& c : body) {
        x = x * 1103515245 + 12345;
        c = static_cast<char>(x >> 24);
    }
    return body;
}

// Sends `body` from `from` in pieces, as 200 or (with `range_start`) 206.
void send_body(const SendBytes& send, std::string_view body, std::size_t from, std::optional<std::size_t> range_start) {
    std::string head = range_start
                           ? fmt::format("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes {}-{}/{}\r\n", *range_start,
                                         body.size() - 1, body.size())
                           : std::string("HTTP/1.1 200 OK\r\n");
    head += fmt::format("Content-Length: {}\r\nETag: {}\r\nConnection: close\r\n\r\n", body.size() - from, kEtag);
    if (!send(head)) return;
    for (std::size_t at = from; at < body.size(); at += kPiece)
        if (!send(body.substr(at, kPiece))) return;
}

struct RecordedWaits {
    std::mutex mutex;
    std::vector<std::chrono::nanoseconds> waits;
};

class DownloadManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        DownloadClock clock{[] { return std::chrono::steady_clock::now(); },
                            [waits = waits_](std::chrono::nanoseconds delay, DownloadControlReceiver*) {
                                std::lock_guard lock(waits->mutex);
                                waits->waits.push_back(delay);
                                return DownloadClock::WaitEnd::Elapsed;
                            }};
        auto opened = DownloadManager::open(data_dir(), std::move(clock));
        ASSERT_TRUE(opened) << to_string(opened.error());
        manager_ = *opened;
        auto store = open_downloads_store(data_dir());
        ASSERT_TRUE(store);
        store_ = *store;
    }
    fs::path data_dir() const { return dir_ / "data"; }
    fs::path target() const { return dir_ / "downloads" / "report.pdf"; }

    // The record and request the browser stores when a download starts.
    void store_task(const std::string& id, const std::string& url, ResumeMetadata resume = {}) {
        DownloadRecord r;
        r.task_id = id;
        r.owner = {DownloadOwnerKind::OvApp, "com.example.app", "/index", std::nullopt};
        r.url = url;
        r.file_name = "report.pdf";
        r.target_path = target().string();
        r.created_at = r.updated_at = unix_millis_now();
        ASSERT_TRUE(put_download_record(*store_, r, DownloadChangeKind::Started));
        DownloadRequestContext q;
        q.owner = r.owner;
        q.resume = std::move(resume);
        ASSERT_TRUE(write_download_request(*store_, id, q));
    }

    DownloadRequest request(const std::string& url, const std::string& task_id) {
        DownloadRequest q;
        q.target_path = target();
        q.url = url;
        q.registration = DownloadTaskRegistration{data_dir(), task_id, {DownloadOwnerKind::OvApp, "com.example.app", "/index", std::nullopt}, true};
        q.sink = [this](const DownloadEvent& e) {
            std::lock_guard lock(events_mutex_);
            events_.push_back(e);
        };
        return q;
    }

    std::vector<std::chrono::nanoseconds> waits() {
        std::lock_guard lock(waits_->mutex);
        return waits_->waits;
    }

    ostrel::testing::TempDir dir_;
    std::shared_ptr<RecordedWaits> waits_ = std::make_shared<RecordedWaits>();
    std::shared_ptr<DownloadManager> manager_;
    std::shared_ptr<DownloadStore> store_;
    std::mutex events_mutex_;
    std::vector<DownloadEvent> events_;
};

TEST_F(DownloadManagerTest, PausedNearHalfThenResumedWithARangeMatchesItsDigest) {
    const std::string body = make_body(1024 * 1024);
    LoopbackServerOptions options;
    options.streamed = [&](const std::string& text, const SendBytes& send) {
        const auto head = parse_request_head(text);
        const auto range = head.headers.find("range");
        if (range == head.headers.end()) return send_body(send, body, 0, std::nullopt);
        const std::size_t from = std::stoull(range->second.substr(6));
        const bool same = head.headers.contains("if-range") && head.headers.at("if-range") == kEtag;
        send_body(send, body, same ? from : 0, same ? std::optional(from) : std::nullopt);
    };
    LoopbackHttpServer server([](const std::string&) { return std::string(); }, options);
    const std::string url = server.origin() + "/files/report.pdf";
    store_task("t1", url);

    // Pause from the sink once half the body is in.
    auto first = request(url, "t1");
    bool pause_sent = false;
    auto record_event = first.sink;
    first.sink = [&](const DownloadEvent& e) {
        record_event(e);
        if (const auto* p = std::get_if<DownloadProgressEvent>(&e); p && !pause_sent && p->downloaded >= body.size() / 2) {
            pause_sent = true;
            EXPECT_TRUE(manager_->pause("t1"));
        }
    };
    auto paused = manager_->start_download(std::move(first));
    ASSERT_FALSE(paused);
    EXPECT_EQ(paused.error().message, "Download paused");
    EXPECT_EQ(paused.error().kind, DownloadFailureKind::Canceled);
    const fs::path partial = in_progress_path(target());
    ASSERT_TRUE(fs::exists(partial));
    const auto kept = fs::file_size(partial);
    EXPECT_GE(kept, body.size() / 2);
    EXPECT_LT(kept, body.size());
    ASSERT_TRUE(store_->record("t1"));
    EXPECT_EQ(store_->record("t1")->status, DownloadStatus::Paused);
    {
        std::lock_guard lock(events_mutex_);
        ASSERT_FALSE(events_.empty());
        EXPECT_TRUE(std::holds_alternative<DownloadPausedEvent>(events_.back()));
        events_.clear();
    }

    auto resumed = manager_->start_download(request(url, "t1"));
    ASSERT_TRUE(resumed) << resumed.error().message;
    EXPECT_EQ(resumed->bytes, body.size());
    EXPECT_EQ(sha256(ostrel::testing::read_file(target())), sha256(body));
    EXPECT_FALSE(fs::exists(partial));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].head.headers.contains("range"));
    EXPECT_EQ(requests[1].head.headers.at("range"), fmt::format("bytes={}-", kept));
    EXPECT_EQ(requests[1].head.headers.at("if-range"), kEtag);
    {
        std::lock_guard lock(events_mutex_);
        ASSERT_FALSE(events_.empty());
        const auto* started = std::get_if<DownloadStartedEvent>(&events_.front());
        ASSERT_NE(started, nullptr);
        EXPECT_EQ(started->resumed_bytes, kept);
        EXPECT_TRUE(std::holds_alternative<DownloadCompletedEvent>(events_.back()));
    }

    auto listed = manager_->list();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].status, DownloadStatus::Completed);
    EXPECT_EQ((*listed)[0].downloaded_bytes, body.size());
    EXPECT_TRUE((*listed)[0].completed_at);
    auto request_left = find_stored_request(*store_, "t1");
    ASSERT_TRUE(request_left);
    EXPECT_TRUE(request_left->resume.empty()) << "resume data is cleared on success";
}

TEST_F(DownloadManagerTest, APartialAnswerAtTheWrongOffsetIsDiscardedAndRetriedFromTheStart) {
    const std::string body = make_body(200'000);
    LoopbackServerOptions options;
    options.streamed = [&](const std::string& text, const SendBytes& send) {
        const auto head = parse_request_head(text);
        // A resumed request gets the whole body labelled as a range from 0.
        send_body(send, body, 0, head.headers.contains("range") ? std::optional<std::size_t>(0) : std::nullopt);
    };
    LoopbackHttpServer server([](const std::string&) { return std::string(); }, options);
    const std::string url = server.origin() + "/report.pdf";
    store_task("t2", url, ResumeMetadata{std::string(kEtag), std::nullopt, 1000, body.size()});
    fs::create_directories(target().parent_path());
    ostrel::testing::write_file(in_progress_path(target()), body.substr(0, 1000));

    auto done = manager_->start_download(request(url, "t2"));
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(ostrel::testing::read_file(target()), body);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].head.headers.at("range"), "bytes=1000-");
    EXPECT_FALSE(requests[1].head.headers.contains("range")) << "the retry starts over";
    EXPECT_EQ(waits(), std::vector<std::chrono::nanoseconds>{750ms});
}

TEST_F(DownloadManagerTest, Repeated503sFollowTheBackoffThenFail) {
    LoopbackHttpServer server([](const std::string&) {
        return std::string("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbusy");
    });
    const std::string url = server.origin() + "/report.pdf";
    store_task("t3", url);
    auto failed = manager_->start_download(request(url, "t3"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "http status 503");
    EXPECT_EQ(failed.error().kind, DownloadFailureKind::HttpStatus);
    EXPECT_EQ(waits(), (std::vector<std::chrono::nanoseconds>{750ms, 1500ms, 3000ms}));
    EXPECT_EQ(server.requests().size(), 4u);
    ASSERT_TRUE(store_->record("t3"));
    EXPECT_EQ(store_->record("t3")->status, DownloadStatus::Failed);
    EXPECT_EQ(store_->record("t3")->error, "http status 503");
    EXPECT_FALSE(is_download_task_active("t3")) << "the task's control is gone once it ended";
}

TEST_F(DownloadManagerTest, RefusalsBeforeAnythingIsSent) {
    LoopbackHttpServer server([](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); });
    const std::string url = server.origin() + "/report.pdf";

    auto split = request(url, "t4");
    split.headers = {{"X-Trace", "1\r\nX-Injected: yes"}};
    auto refused = manager_->start_download(std::move(split));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("build request failed: ")) << refused.error().message;
    EXPECT_FALSE(refused.error().retryable);

    auto blank = request("   ", "t5");
    auto empty = manager_->start_download(std::move(blank));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "download url cannot be empty");
    EXPECT_EQ(empty.error().kind, DownloadFailureKind::InvalidRequest);
    EXPECT_TRUE(server.requests().empty());

    // An existing target without a partial beside it is already done.
    fs::create_directories(target().parent_path());
    ostrel::testing::write_file(target(), "done");
    auto reused = manager_->start_download(request(url, "t6"));
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->bytes, 4u);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadManagerTest, OnePartialPerTargetAndNeverAnotherRecordsPartial) {
    // report.pdf and report.docx each keep their own partial.
    EXPECT_NE(in_progress_path(target()), in_progress_path(target().replace_extension(".docx")));

    // A paused download of another task owns the partial at this target.
    LoopbackHttpServer server([](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); });
    const std::string url = server.origin() + "/report.pdf";
    store_task("owner", url, ResumeMetadata{std::string(kEtag), std::nullopt, 3, std::nullopt});
    auto owner = store_->record("owner");
    ASSERT_TRUE(owner);
    owner->status = DownloadStatus::Paused;
    ASSERT_TRUE(put_download_record(*store_, *owner, DownloadChangeKind::Paused));
    fs::create_directories(target().parent_path());
    ostrel::testing::write_file(in_progress_path(target()), "abc");

    auto other = manager_->start_download(request(url, "intruder"));
    ASSERT_FALSE(other);
    EXPECT_TRUE(other.error().message.starts_with("in-progress file belongs to another download"));
    EXPECT_EQ(ostrel::testing::read_file(in_progress_path(target())), "abc");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadManagerTest, UniqueNamesSkipTakenNamesAndTheirPartials) {
    const fs::path folder = dir_ / "picked";
    fs::create_directories(folder);
    ostrel::testing::write_file(folder / "report.pdf", "x");
    ostrel::testing::write_file(in_progress_path(folder / "report (1).pdf"), "");
    struct Case {
        const char* name;
        const char* reserved;
    };
    const Case cases[] = {{"report.pdf", "report (2).pdf"},
                          {"notes", "notes"},
                          {"notes", "notes (1)"},
                          {".profile", ".profile"},
                          {".profile", ".profile (1)"},
                          {"archive.tar.gz", "archive.tar.gz"},
                          {"archive.tar.gz", "archive.tar (1).gz"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reserved = reserve_unique_download_path(folder, c.name);
        ASSERT_TRUE(reserved) << reserved.error();
        EXPECT_EQ(reserved->filename(), c.reserved);
        EXPECT_TRUE(fs::exists(in_progress_path(*reserved))) << "the partial holds the name";
    }
}

TEST_F(DownloadManagerTest, ProgressIsThrottledByBytesWhileTimeStandsStill) {
    const std::string body = make_body(1024 * 1024);
    LoopbackServerOptions options;
    options.streamed = [&](const std::string&, const SendBytes& send) {
        // No length: only the byte count can make a report due.
        if (!send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
        for (std::size_t at = 0; at < body.size(); at += 4096)
            if (!send(std::string_view(body).substr(at, 4096))) return;
    };
    LoopbackHttpServer server([](const std::string&) { return std::string(); }, options);
    const auto frozen = std::chrono::steady_clock::now();
    DownloadManager manager(data_dir(), DownloadClock{[frozen] { return frozen; }, DownloadClock::real().wait});
    auto q = request(server.origin() + "/report.pdf", "t8");
    q.registration.reset();
    auto done = manager.start_download(std::move(q));
    ASSERT_TRUE(done) << done.error().message;

    std::vector<std::uint64_t> reported;
    {
        std::lock_guard lock(events_mutex_);
        for (const auto& e : events_)
            if (const auto* p = std::get_if<DownloadProgressEvent>(&e)) reported.push_back(p->downloaded);
    }
    ASSERT_GE(reported.size(), 2u);
    EXPECT_EQ(reported.back(), body.size()) << "the last bytes are always reported";
    for (std::size_t i = 1; i + 1 < reported.size(); ++i)
        EXPECT_GT(reported[i] - reported[i - 1], 65535u) << "report " << i;
    EXPECT_LE(reported.size(), body.size() / 65536 + 2);
}

TEST_F(DownloadManagerTest, PauseOrCancelDuringABackoffWaitEndsTheDownloadAtOnce) {
    LoopbackHttpServer server([](const std::string&) {
        return std::string("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    const std::string url = server.origin() + "/report.pdf";
    struct Case {
        const char* id;
        bool pause;
        std::string message;
    };
    const Case cases[] = {{"wait-p", true, "Download paused"}, {"wait-c", false, "Download canceled"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        store_task(c.id, url);
        // A real wait on the control channel, long enough that only the control ends it.
        std::promise<void> waiting;
        auto real = DownloadClock::real();
        DownloadManager manager(data_dir(), DownloadClock{real.now, [&, wait = real.wait](std::chrono::nanoseconds,
                                                                                           DownloadControlReceiver* control) {
                                                              waiting.set_value();
                                                              return wait(std::chrono::hours(1), control);
                                                          }});
        auto q = request(url, c.id);
        auto running = std::async(std::launch::async, [&] { return manager.start_download(std::move(q)); });
        waiting.get_future().wait();
        ASSERT_TRUE(c.pause ? manager.pause(c.id) : manager.cancel(c.id));
        auto ended = running.get();
        ASSERT_FALSE(ended);
        EXPECT_EQ(ended.error().message, c.message);
        EXPECT_EQ(ended.error().kind, DownloadFailureKind::Canceled);
        std::lock_guard lock(events_mutex_);
        ASSERT_FALSE(events_.empty());
        if (c.pause) {
            EXPECT_TRUE(std::holds_alternative<DownloadPausedEvent>(events_.back()));
        } else {
            const auto* failed = std::get_if<DownloadFailedEvent>(&events_.back());
            ASSERT_NE(failed, nullptr);
            EXPECT_EQ(failed->error, "Download canceled");
        }
        events_.clear();
    }
}

TEST_F(DownloadManagerTest, IdenticalRequestsShareOneTransferAndOthersAreRefused) {
    std::promise<void> release;
    auto released = release.get_future().share();
    LoopbackServerOptions options;
    options.streamed = [&](const std::string&, const SendBytes& send) {
        released.wait();
        send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
    };
    LoopbackHttpServer server([](const std::string&) { return std::string(); }, options);
    const std::string url = server.origin() + "/report.pdf";
    auto plain = [&](std::vector<std::pair<std::string, std::string>> headers) {
        DownloadRequest q;
        q.target_path = target();
        q.url = url;
        q.headers = std::move(headers);
        return q;
    };
    auto first = std::async(std::launch::async, [&] { return manager_->start_download(plain({{"X-A", "1"}})); });
    ASSERT_TRUE(ostrel::testing::eventually([&] { return server.requests().size() == 1; }));
    auto second = std::async(std::launch::async, [&] { return manager_->start_download(plain({{"x-a", " 1 "}})); });

    auto other = manager_->start_download(plain({{"x-a", "2"}}));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message, "download target path is already in use: " + target().string());
    EXPECT_EQ(other.error().kind, DownloadFailureKind::Internal);
    auto registered = manager_->start_download(request(url, "t7"));
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().message, "download target path is already in use: " + target().string());

    release.set_value();
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a) << a.error().message;
    ASSERT_TRUE(b) << b.error().message;
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(ostrel::testing::read_file(target()), "hello");
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace orvane::transfer
