// The download manager against a loopback server that speaks ranges, entity
// tags and scripted failures: pause and resume, a resumed answer at the wrong
// offset, back-off on an injected clock, and refused headers.
#include "orvane/transfer/download_manager.h"

#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orvane/transfer/download_events.h"
#include "orvane/transfer/download_names.h"
#include "orvane/transfer/download_store.h"
#include "orvane/transfer/transfers.h"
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

// The quotes are part of the tag: the same text goes out in the ETag header and is compared with
// If-Range as it comes back.
constexpr std::string_view kEtag = "\"v1\"";
// Bodies leave the server in pieces of this size, so a pause or a kill can take effect before the
// whole body has been sent.
constexpr std::size_t kPiece = 16 * 1024;

// Comparing digests keeps a mismatch readable: a failure prints two strings of 64 hex digits
// instead of megabytes of binary data.
std::string sha256(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// Gives the same bytes for the same size on each run, and a shorter body is a prefix of a longer
// one. The bytes vary along the body, so a piece written at the wrong offset shows up in the
// comparison, which a constant fill would hide.
std::string make_body(std::size_t size) {
    std::string body(size, '\0');
    std::uint32_t x = 12345;
    for (auto& c : body) {
        // Relies on unsigned 32-bit wrap-around. The top byte is used because the low bits of such
        // a sequence repeat after short periods.
        x = x * 1103515245 + 12345;
        c = static_cast<char>(x >> 24);
    }
    return body;
}

// Sends `body` from `from` in pieces, as 200 or (with `range_start`) 206.
void send_body(const SendBytes& send, std::string_view body, std::size_t from, std::optional<std::size_t> range_start) {
    // The range always runs to the last byte. With a start of 1000 in a body of 200,000 the header
    // reads bytes 1000-199999/200000, and the length below is 199000.
    std::string head = range_start
                           ? fmt::format("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes {}-{}/{}\r\n", *range_start,
                                         body.size() - 1, body.size())
                           : std::string("HTTP/1.1 200 OK\r\n");
    head += fmt::format("Content-Length: {}\r\nETag: {}\r\nConnection: close\r\n\r\n", body.size() - from, kEtag);
    // A failed send means the client has gone, as after a pause, so the handler stops instead of
    // working through the rest of the body.
    if (!send(head)) return;
    for (std::size_t at = from; at < body.size(); at += kPiece)
        if (!send(body.substr(at, kPiece))) return;
}

// Answers a range with its if-range matching the entity tag from there, anything else with the whole body.
LoopbackServerOptions ranged_answers(const std::string& body) {
    LoopbackServerOptions options;
    // The body is captured by reference, so the caller's string has to outlive the server that
    // uses these options.
    options.streamed = [&body](const std::string& text, const SendBytes& send) {
        const auto head = parse_request_head(text);
        const auto range = head.headers.find("range");
        if (range == head.headers.end()) return send_body(send, body, 0, std::nullopt);
        const std::size_t from = std::stoull(range->second.substr(6));
        // Follows the meaning of If-Range: when the tag is missing or differs, the range is
        // ignored and the whole body goes out as a 200, since the client's bytes may belong to
        // another version.
        const bool same = head.headers.contains("if-range") && head.headers.at("if-range") == kEtag;
        send_body(send, body, same ? from : 0, same ? std::optional(from) : std::nullopt);
    };
    return options;
}

// Shared between the fixture and its clock through a shared_ptr. The mutex is needed because some
// tests run a download on another thread.
struct RecordedWaits {
    std::mutex mutex;
    std::vector<std::chrono::nanoseconds> waits;
};

// Gives each test a store, a manager opened on the same folder, and a clock whose waits are noted
// but take no time. store_task() writes the rows a stored download has, task() makes the matching
// context, and start() runs a download to the fixed target while recording its events. Tests that
// need other limits, clocks or no listener call start_download() directly.
class DownloadManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The time is real but waiting is not: the delay is noted and reported as elapsed at once,
        // so back-off tests check the planned delays without sitting through them.
        clock_ = DownloadClock{[] { return std::chrono::steady_clock::now(); },
                               [waits = waits_](std::chrono::nanoseconds delay, DownloadTaskControl::Watcher*) {
                                   std::lock_guard lock(waits->mutex);
                                   waits->waits.push_back(delay);
                                   return DownloadClock::WaitEnd::Elapsed;
                               }};
        auto opened = DownloadManager::open(data_dir());
        ASSERT_TRUE(opened) << to_string(opened.error());
        manager_ = *opened;
        // Opened on the manager's folder, so rows a test writes through this handle are the ones
        // the manager lists, and the outcome of a run can be read back here.
        auto store = open_downloads_store(data_dir());
        ASSERT_TRUE(store);
        store_ = *store;
    }
    fs::path data_dir() const { return dir_ / "data"; }
    // The folder of the target is not made in advance. A test that places a file or a part file
    // there creates it first.
    fs::path target() const { return dir_ / "downloads" / "report.pdf"; }

    // The record and request a mini-app download stores when it starts.
    void store_task(const std::string& id, const std::string& url, ResumeMetadata resume = {}) {
        DownloadRecord r;
        r.task_id = id;
        r.owner = {DownloadOwnerKind::OvApp, "com.example.app", "/index", std::nullopt};
        r.url = url;
        r.file_name = "report.pdf";
        r.target_path = target().string();
        r.created_at = r.updated_at = unix_millis_now();
        // Saves the record before the request; a test that resumes also passes the tag and byte
        // count, and has to write the matching part file itself.
        ASSERT_TRUE(save_download_record(*store_, r, DownloadEventKind::Started));
        DownloadRequestContext q;
        q.owner = r.owner;
        q.resume = std::move(resume);
        ASSERT_TRUE(write_download_request(*store_, id, q));
    }

    // Only describes a task and writes nothing, so tests may name an id with no stored record.
    // Owner and folder match those that store_task() uses.
    std::optional<DownloadTaskContext> task(const std::string& task_id) {
        return DownloadTaskContext{data_dir(), task_id, {DownloadOwnerKind::OvApp, "com.example.app", "/index", std::nullopt},
                                   true};
    }
    void record_event(const TransferEvent& e) {
        // Downloads started through std::async deliver their events from that thread, while the
        // test reads the list from its own.
        std::lock_guard lock(events_mutex_);
        events_.push_back(e);
    }
    TransferEventSink recorder() {
        return [this](const TransferEvent& e) { record_event(e); };
    }
    // A start for target() with the fixture's clock.
    DownloadOutcome start(const std::string& url, std::optional<DownloadTaskContext> context, HeaderList headers = {},
                          TransferEventSink sink = {}, const DownloadClock* clock = nullptr) {
        // An empty sink stands for the recorder here, so a download without a listener has to be
        // started through start_download().
        if (!sink) sink = recorder();
        return start_download(url, target(), headers, std::nullopt, std::move(context), DownloadBehavior{}, sink,
                              clock ? *clock : clock_);
    }

    std::vector<std::chrono::nanoseconds> waits() {
        std::lock_guard lock(waits_->mutex);
        return waits_->waits;
    }
    std::optional<DownloadRecord> record(const std::string& id) { return get_download_record(*store_, id); }

    ostrel::testing::TempDir dir_;
    // This test's stores, slots and running downloads, gone before its folder.
    Transfers transfers_;
    // Initialised with the members, so it exists when SetUp() copies the pointer into the clock.
    // The copy keeps it alive for as long as a clock is in use.
    std::shared_ptr<RecordedWaits> waits_ = std::make_shared<RecordedWaits>();
    DownloadClock clock_;
    // Declared after transfers_, so these handles are released before the owner of the stores
    // goes.
    std::shared_ptr<DownloadManager> manager_;
    std::shared_ptr<DownloadStore> store_;
    std::mutex events_mutex_;
    std::vector<TransferEvent> events_;
};

// Runs the same download twice. The first run is paused from its own event sink and must leave a
// part file and a paused row; the second must ask for exactly the missing bytes and finish with
// the right content. The size kept on disk after the pause links the two: it has to reappear in
// the range header and in the resumed count.
TEST_F(DownloadManagerTest, PausedNearHalfThenResumedWithARangeMatchesItsDigest) {
    const std::string body = make_body(1024 * 1024);
    LoopbackHttpServer server([](const std::string&) { return std::string(); }, ranged_answers(body));
    const std::string url = server.origin() + "/files/report.pdf";
    store_task("t1", url);

    // Pause from the sink once half the body is in.
    bool pause_sent = false;
    auto paused = start(url, task("t1"), {}, [&](const TransferEvent& e) {
        record_event(e);
        // The flag makes sure the pause is sent once, although reports past the half, 524,288
        // bytes, may keep coming until it takes effect.
        if (const auto* p = std::get_if<TransferProgress>(&e); p && !pause_sent && p->downloaded >= body.size() / 2) {
            pause_sent = true;
            EXPECT_TRUE(manager_->pause("t1"));
        }
    });
    ASSERT_FALSE(paused);
    EXPECT_EQ(paused.error().message, "Download paused");
    EXPECT_EQ(paused.error().failure_class, TransferFailureClass::Canceled);
    const fs::path partial = download_part_path(target());
    ASSERT_TRUE(fs::exists(partial));
    const auto kept = fs::file_size(partial);
    // The exact size is not fixed, because bytes already on their way may still be written after
    // the pause. It must lie between the half and one byte short of the whole.
    EXPECT_GE(kept, body.size() / 2);
    EXPECT_LT(kept, body.size());
    ASSERT_TRUE(record("t1"));
    EXPECT_EQ(record("t1")->status, DownloadStatus::Paused);
    {
        // Held for this block alone. The next start reports its events through a sink that takes
        // the same mutex, so keeping it longer would deadlock.
        std::lock_guard lock(events_mutex_);
        ASSERT_FALSE(events_.empty());
        EXPECT_TRUE(std::holds_alternative<TransferPaused>(events_.back()));
        // Empties the list so that its front below is the start event of the second run.
        events_.clear();
    }

    auto resumed = start(url, task("t1"));
    ASSERT_TRUE(resumed) << resumed.error().message;
    EXPECT_EQ(resumed->size, body.size());
    EXPECT_EQ(sha256(ostrel::testing::read_file(target())), sha256(body));
    // The part file becomes the target on success, so nothing may be left under its name.
    EXPECT_FALSE(fs::exists(partial));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].head.headers.contains("range"));
    EXPECT_EQ(requests[1].head.headers.at("range"), fmt::format("bytes={}-", kept));
    // Without this validator the test server would answer with the whole body, and the resumed
    // count below would not match.
    EXPECT_EQ(requests[1].head.headers.at("if-range"), kEtag);
    {
        std::lock_guard lock(events_mutex_);
        ASSERT_FALSE(events_.empty());
        const auto* started = std::get_if<TransferStarted>(&events_.front());
        ASSERT_NE(started, nullptr);
        EXPECT_EQ(started->resumed_bytes, kept);
        EXPECT_TRUE(std::holds_alternative<TransferCompleted>(events_.back()));
    }

    auto listed = manager_->list();
    ASSERT_TRUE(listed);
    // The resumed run updates the row of the paused one instead of adding another.
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].status, DownloadStatus::Completed);
    EXPECT_EQ((*listed)[0].downloaded_bytes, body.size());
    EXPECT_TRUE((*listed)[0].completed_at);
    auto request_left = get_download_request(*store_, "t1");
    ASSERT_TRUE(request_left);
    EXPECT_TRUE(request_left->resume.empty()) << "resume data is cleared on success";
}

// A download's rows are written on a schedule, its progress reaching the
// store's copy and listeners in between. A process killed mid-body leaves
// rows that lag its in-progress file, never lead it; the next start continues
// from the file's size and leaves the completed row on disk.
TEST_F(DownloadManagerTest, AKilledDownloadLeavesRowsBehindItsFileAndTheNextStartFinishes) {
    const std::string body = make_body(2 * 1024 * 1024);
    LoopbackHttpServer server([](const std::string&) { return std::string(); }, ranged_answers(body));
    const std::string url = server.origin() + "/files/big.bin";
    const fs::path base = dir_ / "killed";  // no store of this process has it open: it reads the rows from disk
    const DownloadOwner owner{DownloadOwnerKind::OvApp, "com.example.app", "/index", std::nullopt};
    const DownloadTaskContext context{base, "k1", owner, true};

    // The server keeps running in the parent, and the child reaches it over loopback. The store
    // under this folder is first opened in the child, so the parent holds no copy of its rows.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must end by a signal or _exit(), never by returning, or it would carry on with the
    // remaining tests as a second runner.
    if (child == 0) {
        ::alarm(30);
        // Each look at this clock is 1.5 s on: every report and checkpoint is due a row write.
        auto ticks = std::make_shared<std::atomic<int>>(0);
        const auto from = std::chrono::steady_clock::now();
        // The first look gives the starting time, the second 1.5 s later, the third 3 s, however
        // fast the body arrives. Waits stay real.
        const DownloadClock hasty{[ticks, from] { return from + ticks->fetch_add(1) * 1500ms; }, DownloadClock::real().wait};
        auto store = open_downloads_store(base);
        // Different exit codes tell a store that did not open, a record that was not saved and a
        // download that ended without the kill apart in the parent's message.
        if (!store) ::_exit(2);
        DownloadRecord r;
        r.task_id = "k1";
        r.owner = owner;
        r.url = url;
        r.target_path = target().string();
        // Only the record is saved here, so the request row read back later was written by the
        // start itself.
        if (!save_download_record(**store, r, DownloadEventKind::Started)) ::_exit(3);
        (void)start_download(url, target(), {}, std::nullopt, context, DownloadBehavior{},
                             [&](const TransferEvent& e) {
                                 // The kill comes from inside the sink and cannot be caught, so no
                                 // destructor or final row write runs. What is on disk is what the
                                 // download had written by then.
                                 if (const auto* p = std::get_if<TransferProgress>(&e); p && p->downloaded >= body.size() / 2)
                                     ::raise(SIGKILL);
                             },
                             hasty);
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Has to come first, since the signal number is meaningful only for a child that was ended by
    // a signal. An expired alarm would pass here and fail on the next line.
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exit status " << WEXITSTATUS(status);
    ASSERT_EQ(WTERMSIG(status), SIGKILL);
    const fs::path partial = download_part_path(target());
    ASSERT_TRUE(fs::exists(partial));
    const auto on_disk = fs::file_size(partial);
    // The report of half the body triggered the kill, so at least that many bytes must have been
    // in the file before the report went out.
    ASSERT_GE(on_disk, body.size() / 2);
    ASSERT_LT(on_disk, body.size());

    // The task's record and request as the store of `base` reads them.
    std::optional<DownloadRecord> row;
    std::optional<DownloadRequestContext> stored;
    // An assertion in this lambda ends the lambda but not the test, which is why the callers check
    // HasFatalFailure() after it.
    auto read_rows = [&] {
        auto store = open_downloads_store(base);
        ASSERT_TRUE(store) << to_string(store.error());
        row = get_download_record(**store, "k1");
        stored = get_download_request(**store, "k1");
        ASSERT_TRUE(row && stored);
    };
    {
        // A separate owner for this block: the stores opened under it go when it ends, so the
        // later read has to take the rows from disk.
        const Transfers owner_of_the_run;
        read_rows();
        if (HasFatalFailure()) return;
        EXPECT_EQ(row->status, DownloadStatus::Downloading);
        EXPECT_GT(row->downloaded_bytes, 0u) << "rows are written while the body arrives";
        // A row may lag the file but not exceed it. A count beyond the file's size would claim
        // bytes that a restart cannot find.
        EXPECT_LE(row->downloaded_bytes, on_disk);
        EXPECT_EQ(stored->resume.etag, kEtag);
        EXPECT_GT(stored->resume.downloaded, 0u) << "checkpoints are written while the body arrives";
        EXPECT_LE(stored->resume.downloaded, on_disk);

        // Subscribed before the start, so no change is missed, and counted against the reports the
        // sink receives.
        auto changes = open_downloads_store(base).value()->subscribe();
        std::size_t reports = 0;
        // No clock is passed, so this run uses the default one and, unlike the child's, does not
        // make a row write due at each report.
        auto done = start_download(url, target(), {}, std::nullopt, context, DownloadBehavior{},
                                   [&](const TransferEvent& e) {
                                       if (std::holds_alternative<TransferProgress>(e)) ++reports;
                                   });
        ASSERT_TRUE(done) << done.error().message;
        EXPECT_EQ(sha256(ostrel::testing::read_file(target())), sha256(body));
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        // The range starts at the file's size, not at the smaller count a lagging row may hold, so
        // no byte on disk is fetched again.
        EXPECT_EQ(requests[1].head.headers.at("range"), fmt::format("bytes={}-", on_disk));
        std::size_t published = 0;
        while (auto change = changes.try_recv()) published += change->kind == DownloadEventKind::Progress;
        EXPECT_GT(reports, 0u);
        EXPECT_EQ(published, reports) << "every report reaches the store's listeners, row written or not";
    }
    // The owner above is gone with its stores, so the values below show that the final state was
    // written to disk and not just to a copy in memory.
    const Transfers fresh;
    read_rows();
    if (HasFatalFailure()) return;
    EXPECT_EQ(row->status, DownloadStatus::Completed);
    EXPECT_EQ(row->downloaded_bytes, body.size());
    EXPECT_TRUE(row->completed_at);
    EXPECT_TRUE(stored->resume.empty());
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
    // The stored tag matches the server's, and 1000 bytes of the 200,000 are said to be on disk,
    // so the first attempt asks for the rest.
    store_task("t2", url, ResumeMetadata{std::string(kEtag), std::nullopt, 1000, body.size()});
    fs::create_directories(target().parent_path());
    // The part file is a true prefix of the body, so the answer's offset of 0, where 1000 was
    // asked for, is the sole reason to reject it.
    ostrel::testing::write_file(download_part_path(target()), body.substr(0, 1000));

    auto done = start(url, task("t2"));
    ASSERT_TRUE(done) << done.error().message;
    // Had the answer been appended despite its offset, the file would begin with the first 1000
    // bytes twice.
    EXPECT_EQ(ostrel::testing::read_file(target()), body);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].head.headers.at("range"), "bytes=1000-");
    EXPECT_FALSE(requests[1].head.headers.contains("range")) << "the retry starts over";
    // The mismatch counts as an ordinary failed attempt: the retry waits the first back-off delay
    // before it starts.
    EXPECT_EQ(waits(), std::vector<std::chrono::nanoseconds>{750ms});
}

TEST_F(DownloadManagerTest, Repeated503sFollowTheBackoffThenFail) {
    LoopbackHttpServer server([](const std::string&) {
        return std::string("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbusy");
    });
    const std::string url = server.origin() + "/report.pdf";
    store_task("t3", url);
    auto failed = start(url, task("t3"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "http status 503");
    EXPECT_EQ(failed.error().failure_class, TransferFailureClass::HttpStatus);
    // The default behavior allows three retries and doubles the delay after each: 750 ms, then
    // 1500 ms, then 3000 ms. With the first attempt that makes the four requests below.
    EXPECT_EQ(waits(), (std::vector<std::chrono::nanoseconds>{750ms, 1500ms, 3000ms}));
    EXPECT_EQ(server.requests().size(), 4u);
    ASSERT_TRUE(record("t3"));
    EXPECT_EQ(record("t3")->status, DownloadStatus::Failed);
    // The row keeps the last attempt's error, the same text the caller receives.
    EXPECT_EQ(record("t3")->error, "http status 503");
    EXPECT_FALSE(is_download_task_active("t3")) << "the task's control is gone once it ended";
}

TEST_F(DownloadManagerTest, RefusalsBeforeAnythingIsSent) {
    LoopbackHttpServer server([](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); });
    const std::string url = server.origin() + "/report.pdf";

    // Blanks alone count as an empty URL, so the request is refused before a record, a file or a
    // connection comes into play.
    auto empty = start("   ", task("t5"));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "download url cannot be empty");
    EXPECT_EQ(empty.error().failure_class, TransferFailureClass::InvalidRequest);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(events_.empty()) << "a refusal raises no event";

    // An existing target without a partial beside it is already done.
    fs::create_directories(target().parent_path());
    ostrel::testing::write_file(target(), "done");
    auto reused = start(url, task("t6"));
    ASSERT_TRUE(reused);
    // The size is that of the four bytes already at the target, not the zero length the server
    // would have sent.
    EXPECT_EQ(reused->size, 4u);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadManagerTest, OnePartialPerTargetAndNeverAnotherRecordsPartial) {
    // report.pdf and report.docx each keep their own partial.
    EXPECT_NE(download_part_path(target()), download_part_path(target().replace_extension(".docx")));

    // A paused download of another task owns the partial at this target.
    LoopbackHttpServer server([](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); });
    const std::string url = server.origin() + "/report.pdf";
    store_task("owner", url, ResumeMetadata{std::string(kEtag), std::nullopt, 3, std::nullopt});
    auto owner = record("owner");
    ASSERT_TRUE(owner);
    // store_task() leaves the record as a started one; the paused state is set afterwards to make
    // it a download that still has a claim on its part file.
    owner->status = DownloadStatus::Paused;
    ASSERT_TRUE(save_download_record(*store_, *owner, DownloadEventKind::Paused));
    fs::create_directories(target().parent_path());
    // Three bytes, as the stored resume data says.
    ostrel::testing::write_file(download_part_path(target()), "abc");

    // Nothing is running at this target, so the refusal comes from the stored record of the other
    // task. Taking the part file over would destroy bytes that task can still continue from.
    auto other = start(url, task("intruder"));
    ASSERT_FALSE(other);
    EXPECT_TRUE(other.error().message.starts_with("in-progress file belongs to another download"));
    EXPECT_EQ(ostrel::testing::read_file(download_part_path(target())), "abc");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadManagerTest, ProgressIsThrottledByBytesWhileTimeStandsStill) {
    const std::string body = make_body(1024 * 1024);
    LoopbackServerOptions options;
    options.streamed = [&](const std::string&, const SendBytes& send) {
        // No length: only the byte count can make a report due.
        if (!send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
        // Pieces far smaller than the 65,536 bytes that make a report due, so a download reporting
        // on each read would give many more reports than allowed below.
        for (std::size_t at = 0; at < body.size(); at += 4096)
            if (!send(std::string_view(body).substr(at, 4096))) return;
    };
    LoopbackHttpServer server([](const std::string&) { return std::string(); }, options);
    // Time never advances for this download, so no report can come due by elapsed time.
    const auto frozen = std::chrono::steady_clock::now();
    const DownloadClock frozen_clock{[frozen] { return frozen; }, DownloadClock::real().wait};
    auto done = start(server.origin() + "/report.pdf", std::nullopt, {}, {}, &frozen_clock);
    ASSERT_TRUE(done) << done.error().message;

    std::vector<std::uint64_t> reported;
    {
        std::lock_guard lock(events_mutex_);
        for (const auto& e : events_)
            if (const auto* p = std::get_if<TransferProgress>(&e)) reported.push_back(p->downloaded);
    }
    ASSERT_GE(reported.size(), 2u);
    EXPECT_EQ(reported.back(), body.size()) << "the last bytes are always reported";
    // Leaves out the first report, which has none before it, and the last, which covers the
    // remainder and may follow after fewer bytes.
    for (std::size_t i = 1; i + 1 < reported.size(); ++i)
        EXPECT_GT(reported[i] - reported[i - 1], 65535u) << "report " << i;
    // For this body 1,048,576 / 65,536 is 16, so at most 18 reports: the two extra allow for the
    // first and the closing one.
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
    // A pause and a cancel both end the wait and share a failure class; they differ in the message
    // and in the closing event.
    const Case cases[] = {{"wait-p", true, "Download paused"}, {"wait-c", false, "Download canceled"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        store_task(c.id, url);
        // A real wait on the control channel, long enough that only the control ends it.
        std::promise<void> waiting;
        const auto& real = DownloadClock::real();
        // Announces that the back-off has begun, then waits for an hour on the real control
        // channel. The promise can be set once, which is enough because the control ends the
        // download during its first wait.
        const DownloadClock long_wait{real.now, [&, wait = real.wait](std::chrono::nanoseconds,
                                                                      DownloadTaskControl::Watcher* control) {
                                          waiting.set_value();
                                          return wait(std::chrono::hours(1), control);
                                      }};
        // The start blocks in its back-off, so it runs on another thread while this one sends the
        // control.
        auto running = std::async(std::launch::async, [&] { return start(url, task(c.id), {}, {}, &long_wait); });
        // Sending the control earlier could end the attempt itself and leave the wait untested.
        waiting.get_future().wait();
        ASSERT_TRUE(c.pause ? manager_->pause(c.id) : manager_->cancel(c.id));
        auto ended = running.get();
        ASSERT_FALSE(ended);
        EXPECT_EQ(ended.error().message, c.message);
        EXPECT_EQ(ended.error().failure_class, TransferFailureClass::Canceled);
        // Taken after the download has ended and released at the end of the iteration, before the
        // next start records its events.
        std::lock_guard lock(events_mutex_);
        ASSERT_FALSE(events_.empty());
        if (c.pause) {
            EXPECT_TRUE(std::holds_alternative<TransferPaused>(events_.back()));
        } else {
            // A cancel has no event of its own here: listeners see a failure that carries the
            // cancel message.
            const auto* failed = std::get_if<TransferFailed>(&events_.back());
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
        // Keeps the transfer open until the test releases it, so the later starts meet one that is
        // still running.
        released.wait();
        send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
    };
    LoopbackHttpServer server([](const std::string&) { return std::string(); }, options);
    const std::string url = server.origin() + "/report.pdf";
    auto first = std::async(std::launch::async, [&] { return start(url, std::nullopt, {{"X-A", "1"}}); });
    // Waits until the first start's request has arrived, so that it is certain to be the one the
    // others run into.
    ASSERT_TRUE(ostrel::testing::eventually([&] { return server.requests().size() == 1; }));
    // Equal to the first after normalising: names ignore case, values are trimmed, and a header
    // with a blank value is dropped. It therefore shares the transfer instead of being refused.
    auto second = std::async(std::launch::async, [&] { return start(url, std::nullopt, {{"x-a", " 1 "}, {"x-empty", " "}}); });

    // The same URL and target with another header value is a different request, and two transfers
    // must not write one part file.
    auto other = start(url, std::nullopt, {{"x-a", "2"}});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message, "download target path is already in use: " + target().string());
    EXPECT_EQ(other.error().failure_class, TransferFailureClass::Conflict);
    // A tracked task does not join the running anonymous transfer either; it gets the same
    // conflict.
    auto registered = start(url, task("t7"));
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().message, "download target path is already in use: " + target().string());

    // Released after the refusals were checked, because until then both waiting starts are
    // blocked.
    release.set_value();
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a) << a.error().message;
    ASSERT_TRUE(b) << b.error().message;
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(ostrel::testing::read_file(target()), "hello");
    // Counted after both starts have ended, so the second did not fetch the file again.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(DownloadManagerTest, ATrackedLeaderClosesTheChannelForAnIdenticalAnonymousStart) {
    std::promise<void> release;
    auto released = release.get_future().share();
    LoopbackServerOptions options;
    options.streamed = [&](const std::string&, const SendBytes& send) {
        released.wait();
        send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    };
    LoopbackHttpServer server([](const std::string&) { return std::string(); }, options);
    const std::string url = server.origin() + "/report.pdf";
    store_task("t9", url);
    auto tracked = std::async(std::launch::async, [&] { return start(url, task("t9")); });
    // The tracked start has to be in flight before the anonymous one begins, or the roles could be
    // swapped.
    ASSERT_TRUE(ostrel::testing::eventually([&] { return server.requests().size() == 1; }));
    auto joined = std::async(std::launch::async, [&] { return start(url, std::nullopt); });
    release.set_value();
    ASSERT_TRUE(tracked.get());
    auto anonymous = joined.get();
    // The anonymous start either joined the tracked one (and sees its channel
    // close) or came after it and found the finished file.
    if (!anonymous) {
        EXPECT_EQ(anonymous.error().message, "download channel closed unexpectedly");
        EXPECT_EQ(anonymous.error().failure_class, TransferFailureClass::Conflict);
    }
    // Holds in both cases described above: neither joining nor finding the finished file sends a
    // request.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(DownloadManagerTest, RetryLimitsAndAZeroDelay) {
    LoopbackHttpServer server([](const std::string&) {
        return std::string("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    const std::string url = server.origin() + "/report.pdf";
    DownloadBehavior none;
    none.max_retries = 0;
    auto once = start_download(url, target(), {}, std::nullopt, std::nullopt, none, {}, clock_);
    ASSERT_FALSE(once);
    // Zero retries still leave the first attempt itself.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(waits().empty());

    DownloadBehavior instant;
    instant.max_retries = 2;
    // A zero delay skips the clock's wait altogether, which is why the recorded list stays empty
    // even with two retries.
    instant.retry_delay = std::chrono::nanoseconds(0);
    auto thrice = start_download(url, target(), {}, std::nullopt, std::nullopt, instant, {}, clock_);
    ASSERT_FALSE(thrice);
    // The server's count runs on from the first part: one request there and three here.
    EXPECT_EQ(server.requests().size(), 4u);
    EXPECT_TRUE(waits().empty()) << "no waiting at all";
}

// The request timeout bounds the whole call while no body bytes arrive:
// a retry that would start after it is not made.
TEST_F(DownloadManagerTest, RetriesEndWhenTheRequestTimeoutIsSpent) {
    LoopbackHttpServer server([](const std::string&) {
        return std::string("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    // Waits pass at once but move the clock on by what they waited.
    auto waited = std::make_shared<std::atomic<std::int64_t>>(0);
    // Real time plus the sum of the waits so far, so a wait of 750 ms is seen as 750 ms gone
    // although it took none.
    const DownloadClock clock{[waited] { return std::chrono::steady_clock::now() + std::chrono::nanoseconds(waited->load()); },
                              [this, waited](std::chrono::nanoseconds delay, DownloadTaskControl::Watcher* control) {
                                  *waited += delay.count();
                                  // Passes the delay on to the fixture's clock, which records it
                                  // for the check below.
                                  return clock_.wait(delay, control);
                              }};
    DownloadBehavior behavior;
    behavior.request_timeout = std::chrono::seconds(2);
    behavior.retry_delay = std::chrono::milliseconds(750);  // then 1.5 s, 3 s: past the 2 s
    auto failed = start_download(server.origin() + "/report.pdf", target(), {}, std::nullopt, std::nullopt, behavior, {},
                                 clock);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "http status 503");
    // The first attempt fails at about 0 s, and the retry after 750 ms starts inside the limit.
    // The next delay of 1.5 s would end at 2.25 s, so it is neither waited nor followed by a
    // request.
    EXPECT_EQ(server.requests().size(), 2u) << "one retry fits in the 2 s, the next would not";
    EXPECT_EQ(waits(), (std::vector<std::chrono::nanoseconds>{std::chrono::milliseconds(750)}));

    // Without a request timeout the retries run as configured.
    behavior.request_timeout = std::chrono::nanoseconds(0);
    auto unbounded = start_download(server.origin() + "/other.pdf", dir_ / "downloads" / "other.pdf", {}, std::nullopt,
                                    std::nullopt, behavior, {}, clock);
    ASSERT_FALSE(unbounded);
    // Two requests from the limited run and four from this one: the first attempt and three
    // retries.
    EXPECT_EQ(server.requests().size(), 6u);
}

// A failure of the local file is marked as the file system's, never retried.
TEST_F(DownloadManagerTest, AFolderThatCannotBeMadeIsTheFileSystemsFailure) {
    LoopbackHttpServer server([](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndata"); });
    fs::create_directories(dir_.path());
    // A regular file where the target's folder should be, so the folder cannot be created whatever
    // the user's rights are.
    std::ofstream(dir_ / "file") << "x";
    DownloadBehavior behavior;
    auto failed = start_download(server.origin() + "/report.pdf", dir_ / "file" / "report.pdf", {}, std::nullopt,
                                 std::nullopt, behavior, {}, clock_);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().file_system) << failed.error().message;
    EXPECT_TRUE(failed.error().message.starts_with("create download dir failed: ")) << failed.error().message;
    // The folder is made before the request goes out, so a local problem does not cost the server
    // a transfer.
    EXPECT_TRUE(server.requests().empty());

    // The counterpart: a failed connection must not carry the file system mark.
    auto network = start_download("http://127.0.0.1:9/report.pdf", target(), {}, std::nullopt, std::nullopt, behavior,
                                  {}, clock_);
    ASSERT_FALSE(network);
    EXPECT_FALSE(network.error().file_system) << network.error().message;
}

// A full disk (the in-progress file is a device that answers every write with
// ENOSPC): the failure takes the bytes with it and says why, so the next
// download finds the room again; removing the row leaves nothing behind.
TEST_F(DownloadManagerTest, AFullDiskDropsThePartialFileAndSaysSo) {
    const std::string body = make_body(4 * kPiece);
    LoopbackHttpServer server([](const std::string&) { return std::string(); }, ranged_answers(body));
    const auto partial = download_part_path(target());
    fs::create_directories(target().parent_path());
    // Making a device node needs special rights, so a run without them is skipped instead of
    // failing.
    if (::mknod(partial.c_str(), S_IFCHR | 0644, ::makedev(1, 7)) != 0)
        GTEST_SKIP() << "a full device cannot be made here: " << std::strerror(errno);
    // No row was stored for this task, so the record checked below is one the start made.
    auto failed = start(server.origin() + "/report.pdf", task("full"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "not enough disk space");
    EXPECT_TRUE(failed.error().file_system);
    // The count follows the dropped file. Reporting the bytes received would promise a
    // continuation that has nothing on disk.
    EXPECT_EQ(failed.error().downloaded, 0u);
    // Looks at the directory entry itself, without following a link or opening the device.
    EXPECT_FALSE(fs::exists(fs::symlink_status(partial))) << "the partial file is dropped";
    auto row = record("full");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, DownloadStatus::Failed);
    EXPECT_EQ(row->error, "not enough disk space");
    EXPECT_EQ(row->downloaded_bytes, 0u);
    ASSERT_TRUE(remove_download(*store_, "full"));
    EXPECT_TRUE(fs::is_empty(target().parent_path())) << "nothing of the download is left";
}

TEST_F(DownloadManagerTest, StoredDownloadsAreRetriedFromTheirRecordAndContext) {
    LoopbackHttpServer server([](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndata"); });
    const std::string url = server.origin() + "/report.pdf";
    store_task("t10", url);
    auto record = get_download_record(*store_, "t10");
    auto context = get_download_request(*store_, "t10");
    ASSERT_TRUE(record && context);
    // Changed in this copy and not written back to the store, so the token the server receives
    // shows that the retry uses the context it is given.
    context->headers = {{"x-token", "9"}};
    // Without the app's network policy a stored app download never runs.
    retry_download(data_dir(), "t10", *record, *context, clock_);
    EXPECT_TRUE(server.requests().empty());
    // Accepts both the URL and the connected address, so what decides this test is whether a
    // policy can be found at all.
    struct Allow final : NetworkAccessHook {
        std::expected<void, NetworkAccessRefusal> check_url(std::string_view) const override { return {}; }
        std::expected<void, NetworkAccessRefusal> check_connected(std::string_view, std::string_view) const override {
            return {};
        }
    };
    std::vector<std::string> asked;
    set_ovapp_network_access([&](const std::string& app_id) -> std::shared_ptr<const NetworkAccessHook> {
        asked.push_back(app_id);
        return std::make_shared<Allow>();
    });
    retry_download(data_dir(), "t10", *record, *context, clock_);
    // The policy is looked up once, by the app id of the record's owner.
    EXPECT_EQ(asked, std::vector<std::string>{record->owner.appid});
    EXPECT_EQ(ostrel::testing::read_file(target()), "data");
    EXPECT_EQ(get_download_record(*store_, "t10")->status, DownloadStatus::Completed);
    // This counts both retries: the one without a policy sent nothing, and the allowed one needed
    // a single request.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].head.headers.at("x-token"), "9");
    EXPECT_FALSE(is_download_task_active("t10"));

    // Browser downloads go to the browser shell's handler; until it is set, the designed refusal.
    auto unavailable = dispatch_browser_download_retry("b1");
    ASSERT_FALSE(unavailable);
    EXPECT_EQ(to_string(unavailable.error()), "unsupported operation: browser download retry handler is unavailable");

    // Persisting a pause for a task whose record is gone writes nothing.
    ASSERT_TRUE(mark_download_paused(data_dir(), "deleted", 5, std::nullopt));
    // A late pause must not bring back the row of a download that was deleted in the meantime.
    EXPECT_FALSE(get_download_record(*store_, "deleted"));
}

// Handlers that do nothing but succeed; the test below checks whether a slot accepts and reaches
// them, not what they do.
std::expected<void, TransferError> transfers_owner_test_retry(const std::string&) { return {}; }
std::optional<std::string> transfers_owner_test_page(const std::string& tab_id) { return "/tab/" + tab_id; }

// The slots the browser shell fills once belong to the owner they went into:
// a later owner starts empty, so its first filling wins again.
TEST(TransfersOwner, TheShellsSlotsGoWithTheirOwner) {
    {
        const Transfers first;
        EXPECT_TRUE(set_browser_download_retry_handler(&transfers_owner_test_retry));
        EXPECT_FALSE(set_browser_download_retry_handler(&transfers_owner_test_retry)) << "filled once";
        // Success here shows that the call reaches the handler that was set, since without one the
        // dispatch returns an error.
        EXPECT_TRUE(dispatch_browser_download_retry("b1"));
        EXPECT_TRUE(set_download_page_path_provider(&transfers_owner_test_page));
    }
    // The first owner ended with its block. Its handler must be gone with it, or the dispatch
    // below would still succeed.
    const Transfers second;
    const auto unavailable = dispatch_browser_download_retry("b1");
    ASSERT_FALSE(unavailable);
    EXPECT_EQ(to_string(unavailable.error()), "unsupported operation: browser download retry handler is unavailable");
    EXPECT_TRUE(set_browser_download_retry_handler(&transfers_owner_test_retry));
    EXPECT_TRUE(set_download_page_path_provider(&transfers_owner_test_page));
}

}  // namespace
}  // namespace orvane::transfer
