// The OTLP log request (our encoder read back by our field reader and by
// protoc --decode_raw when it is installed), the reply classes, the batches,
// and the export task against a loopback receiver with a clock whose waits
// end only when the test lets them.
#include "ostrel/cloud/log_export.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/testing/eventually.h"
#include "ostrel/testing/loopback_http_server.h"
#include "ostrel/testing/temp_dir.h"

namespace ostrel::cloud {
namespace {
// Named apart: unity builds share one anonymous namespace between files.
namespace log_export_tests {

namespace fs = std::filesystem;
using Kind = orvane::update::ProviderError::Kind;
using namespace std::chrono_literals;

// ---- Reading back what was encoded ---------------------------------------------------------

struct DecodedRecord {
    // The numbers start at zero, so a field absent from the message reads as 0 and fails any check
    // for another value.
    std::uint64_t time = 0, observed = 0, severity = 0;
    std::string severity_text, body;
    OtlpAttributes attributes;
};
struct DecodedScope {
    std::string name, version;
    std::vector<DecodedRecord> records;
};
struct DecodedRequest {
    OtlpAttributes resource;
    std::vector<DecodedScope> scopes;
};

// A parse error is recorded as a test failure and gives an empty list, so the nested loops of the
// decoders go on without touching an absent value.
std::vector<ProtoField> fields_of(std::string_view bytes) {
    auto fields = read_proto_fields(bytes);
    EXPECT_TRUE(fields) << fields.error().text;
    return fields ? *fields : std::vector<ProtoField>{};
}

// Reads an OTLP KeyValue: field 1 is the key, and field 2 wraps the value in an AnyValue whose
// field 1 is the string. A value of another type leaves the second half empty.
std::pair<std::string, std::string> key_value_of(std::string_view bytes) {
    std::pair<std::string, std::string> kv;
    for (const auto& f : fields_of(bytes)) {
        if (f.field == 1) kv.first = f.bytes;
        if (f.field == 2)
            for (const auto& v : fields_of(f.bytes))
                if (v.field == 1) kv.second = v.bytes;
    }
    return kv;
}

// Walks the nesting of the OTLP request by field number: resource logs hold the resource (1) and
// the scope logs (2), and scope logs hold the scope (1) and the records (2). Order is kept at
// every level, because the tests compare scopes, records and attributes by position.
DecodedRequest decode_request(std::string_view bytes) {
    DecodedRequest out;
    const auto top = fields_of(bytes);
    EXPECT_EQ(top.size(), 1u) << "one ResourceLogs";
    for (const auto& resource_logs : top) {
        for (const auto& rl : fields_of(resource_logs.bytes)) {
            // Takes each field of the resource as an attribute without looking at its number, so
            // this works for a resource that carries attributes only.
            if (rl.field == 1)
                for (const auto& attribute : fields_of(rl.bytes)) out.resource.push_back(key_value_of(attribute.bytes));
            if (rl.field != 2) continue;
            DecodedScope scope;
            for (const auto& sl : fields_of(rl.bytes)) {
                if (sl.field == 1) {
                    for (const auto& s : fields_of(sl.bytes)) {
                        if (s.field == 1) scope.name = s.bytes;
                        if (s.field == 2) scope.version = s.bytes;
                    }
                }
                if (sl.field != 2) continue;
                DecodedRecord record;
                for (const auto& r : fields_of(sl.bytes)) {
                    // These are the LogRecord field numbers of OTLP. Times and the severity number
                    // arrive in number, texts in bytes, and the body is wrapped in an AnyValue
                    // like an attribute's value.
                    if (r.field == 1) record.time = r.number;
                    if (r.field == 11) record.observed = r.number;
                    if (r.field == 2) record.severity = r.number;
                    if (r.field == 3) record.severity_text = r.bytes;
                    if (r.field == 5)
                        for (const auto& v : fields_of(r.bytes))
                            if (v.field == 1) record.body = v.bytes;
                    if (r.field == 6) record.attributes.push_back(key_value_of(r.bytes));
                }
                scope.records.push_back(std::move(record));
            }
            out.scopes.push_back(std::move(scope));
        }
    }
    return out;
}

// Leaves path, target and ovapp_id as a new entry has them. A test that wants one of them sent
// sets it afterwards.
NetworkLogEntry record(NetworkLogLevel level, std::string tag, std::string message, std::uint64_t ms = 1000) {
    NetworkLogEntry entry;
    entry.timestamp_ms = ms;
    entry.level = level;
    entry.tag = std::move(tag);
    entry.message = std::move(message);
    return entry;
}

// The three records are chosen for their edges: a path that is set but empty, a time too large for
// nanoseconds, and a tag without a scope of its own. The browser record stands second, so the
// sorting of scopes is visible in the result.
OtlpExportRequest sample_request() {
    OtlpExportRequest request;
    auto native = record(NetworkLogLevel::Warn, "Native", "disk low", 1700000000123);
    native.path = "";
    // The encoder turns milliseconds into nanoseconds, a factor of 1,000,000. A tenth of the
    // largest 64-bit value therefore overflows and must saturate.
    auto browser = record(NetworkLogLevel::Error, "Browser", "boom", std::numeric_limits<std::uint64_t>::max() / 10);
    browser.ovapp_id = "app.a";
    browser.target = "t::x";
    request.batch = {native, browser, record(NetworkLogLevel::Verbose, "Other", "v", 2)};
    request.reason = UploadReason::Manual;
    request.collection_id = "c-1";
    return request;
}

// Shared by the encoding tests and the export task's environment, so both can compare the decoded
// resource with the same list.
const OtlpAttributes kResource = {{"service.namespace", "orvane"}, {"service.name", "host.id"}, {"os.type", "linux"}};

TEST(OtlpLogs, RecordsGoUnderSortedScopesWithTheirSeveritiesAndAttributes) {
    // The 77 is the observed time and comes out unconverted, unlike the record times, which go in
    // as milliseconds.
    const auto decoded = decode_request(encode_otlp_logs(kResource, sample_request(), 77));
    EXPECT_EQ(decoded.resource, kResource);
    // Three records give two scopes, because the tag "Other" falls back to orvane.native beside
    // the "Native" record.
    ASSERT_EQ(decoded.scopes.size(), 2u);
    EXPECT_EQ(decoded.scopes[0].name, "orvane.browser.console");
    EXPECT_EQ(decoded.scopes[1].name, "orvane.native");
    EXPECT_EQ(decoded.scopes[0].version, "0.30.0");

    ASSERT_EQ(decoded.scopes[0].records.size(), 1u);
    const auto& boom = decoded.scopes[0].records[0];
    EXPECT_EQ(boom.time, std::numeric_limits<std::uint64_t>::max()) << "saturates";
    EXPECT_EQ(boom.observed, 77u);
    EXPECT_EQ(boom.severity, 17u);
    EXPECT_EQ(boom.severity_text, "ERROR");
    EXPECT_EQ(boom.body, "boom");
    // The vectors compare in order, so this also fixes the sequence: the upload's reason and
    // collection id first, then the fields of the record itself.
    EXPECT_EQ(boom.attributes, (OtlpAttributes{{"orvane.upload.reason", "manual"},
                                               {"orvane.collection.id", "c-1"},
                                               {"orvane.ovapp.id", "app.a"},
                                               {"orvane.target", "t::x"}}));

    // Batch order within a scope; an empty path is still sent.
    ASSERT_EQ(decoded.scopes[1].records.size(), 2u);
    const auto& low = decoded.scopes[1].records[0];
    // 1700000000123 ms times 1,000,000.
    EXPECT_EQ(low.time, 1700000000123000000u);
    EXPECT_EQ(low.severity, 13u);
    EXPECT_EQ(low.severity_text, "WARN");
    EXPECT_EQ(low.attributes, (OtlpAttributes{{"orvane.upload.reason", "manual"},
                                              {"orvane.collection.id", "c-1"},
                                              {"orvane.path", ""}}));
    EXPECT_EQ(decoded.scopes[1].records[1].severity, 1u);
    EXPECT_EQ(decoded.scopes[1].records[1].severity_text, "VERBOSE");

    // Each side encodes the sample anew, so the comparison also needs equal input to give equal
    // bytes.
    auto gz = gzip_fastest(encode_otlp_logs(kResource, sample_request(), 77));
    ASSERT_TRUE(gz) << to_string(gz.error());
    EXPECT_EQ(gunzip(*gz), encode_otlp_logs(kResource, sample_request(), 77));
}

TEST(OtlpLogs, TheEncodingReadsTheSameWithTheProtobufCompiler) {
    if (std::system("command -v protoc >/dev/null 2>&1") != 0) GTEST_SKIP() << "protoc is not installed";
    ostrel::testing::TempDir dir;
    const auto bytes = dir / "request.bin";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before protoc opens it.
    std::ofstream(bytes, std::ios::binary) << encode_otlp_logs(kResource, sample_request(), 77);
    // Error output is merged into the pipe, so a protoc failure shows its message in the assertion
    // on the exit status.
    const std::string command = "protoc --decode_raw < '" + bytes.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    ASSERT_EQ(::pclose(pipe), 0) << text;
    // Without a schema protoc prints field numbers and not names: "2: 17" and "2: 13" are the
    // severities of the error and the warning. Field 11 is a fixed 64-bit value shown in hex, and
    // 0x4d is 4 * 16 + 13 = 77, the observed time. The search ignores nesting, which
    // decode_request covers.
    for (const char* expected : {"1: \"service.namespace\"", "1: \"orvane.browser.console\"", "2: \"0.30.0\"",
                                 "2: 17", "2: 13", "3: \"WARN\"", "1: \"orvane.upload.reason\"",
                                 "1: \"manual\"", "11: 0x000000000000004d"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
}

TEST(OtlpLogs, TagsOsNamesAndTheDeviceFromItsFiles) {
    // Two spellings of a console tag share one scope, while "browser" without the console suffix
    // is no console tag and goes to the native scope.
    const std::pair<const char*, const char*> scopes[] = {
        {"OVView", "orvane.ovview.console"},         {"web_view_console", "orvane.ovview.console"},
        {"OVLogic", "orvane.ovlogic.console"},       {"ov_app_service_console", "orvane.ovlogic.console"},
        {"browser_console", "orvane.browser.console"}, {"browser", "orvane.native"},
    };
    for (const auto& [tag, scope] : scopes) EXPECT_EQ(otlp_scope_name(tag), scope) << tag;
    // Case and surrounding spaces do not matter. Names outside the known set, the empty one
    // included, give "unknown".
    const std::pair<const char*, const char*> systems[] = {
        {"Linux", "linux"}, {" WINDOWS ", "windows"}, {"macOS", "darwin"}, {"iOS", "darwin"},
        {"HarmonyOS", "linux"}, {"Android", "linux"}, {"", "unknown"}, {"Plan9", "unknown"},
    };
    for (const auto& [name, type] : systems) EXPECT_EQ(otlp_os_type(name), type) << name;

    // The temporary folder stands in for the file system root, so the result does not depend on
    // the machine. No file for the model is written, which makes it "Unknown"; the vendor is
    // trimmed and the version loses its quotes.
    ostrel::testing::TempDir root;
    fs::create_directories(root / "sys/class/dmi/id");
    fs::create_directories(root / "etc");
    std::ofstream(root / "sys/class/dmi/id/sys_vendor") << "  ACME Corp \n";
    std::ofstream(root / "etc/os-release") << "NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n";
    const auto device = read_device_description(root.path().string());
    EXPECT_EQ(device.brand, "ACME Corp");
    EXPECT_EQ(device.model, "Unknown");
    EXPECT_EQ(device.os_name, "Linux");
    EXPECT_EQ(device.os_version, "Debian GNU/Linux 12 (bookworm)");
}

// Returns the full expected type, so that replies and transport failures fit the same table below.
std::expected<orvane::transfer::HttpResponse, orvane::transfer::HttpFailure> reply_of(std::uint16_t status,
                                                                                     std::string body) {
    return orvane::transfer::HttpResponse{status, std::move(body), {}};
}

TEST(OtlpLogs, RepliesAreSuccessesRetryableOrPermanentFailures) {
    // partial_success { rejected_log_records: 3, error_message: "bad" }
    const std::string partial = std::string("\x0a\x07\x08\x03\x12\x03" "bad", 9);
    // The bytes of partial are one field of length 7: two for the count 3, two for the header of
    // the message and three for "bad". The literal is split before "bad" because b, a and d are
    // hex digits and would be read as part of the escape. An empty body counts as full success
    // with nothing rejected.
    EXPECT_EQ(otlp_export_outcome(reply_of(200, "")), (OtlpPartialSuccess{0, ""}));
    EXPECT_EQ(otlp_export_outcome(reply_of(204, partial)), (OtlpPartialSuccess{3, "bad"}));
    ::testing::internal::CaptureStderr();
    // Both calls fall into one capture, so the single expected line shows that zero rejected
    // records with no message print nothing.
    report_partial_success(OtlpPartialSuccess{3, "bad"});
    report_partial_success(OtlpPartialSuccess{0, ""});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[orvane-cloud] OTLP receiver rejected 3 log records: bad\n");

    // The last member of a failure says whether a retry is worthwhile, and it does not follow from
    // the kind: 504 and 408 are both timeouts, but only 504 is retried. The message is the trimmed
    // reply body, or the status when the body is empty. In the first row a 200 announces five
    // bytes that never come, so an unreadable reply is a permanent failure even with a success
    // status.
    const struct {
        std::expected<orvane::transfer::HttpResponse, orvane::transfer::HttpFailure> reply;
        OtlpExportFailure failure;
    } failures[] = {
        {reply_of(200, "\x0a\x05"), {"encode OTLP logs failed: truncated length-delimited field at byte 0",
                                     Kind::Internal, false}},
        {reply_of(503, ""), {"OTLP log export returned HTTP 503", Kind::Server, true}},
        {reply_of(429, " slow down \n"), {"slow down", Kind::InvalidRequest, true}},
        {reply_of(502, "x"), {"x", Kind::Server, true}},
        {reply_of(504, "x"), {"x", Kind::Timeout, true}},
        {reply_of(408, "x"), {"x", Kind::Timeout, false}},
        {reply_of(400, "bad batch"), {"bad batch", Kind::InvalidRequest, false}},
        {reply_of(401, ""), {"OTLP log export returned HTTP 401", Kind::PermissionDenied, false}},
        {reply_of(302, "moved"), {"moved", Kind::Internal, false}},
        {std::unexpected(orvane::transfer::HttpFailure{orvane::transfer::HttpFailureKind::Timeout, "Operation Timed Out", 0}),
         {"OTLP log request failed: Operation Timed Out", Kind::Timeout, true}},
        {std::unexpected(orvane::transfer::HttpFailure{orvane::transfer::HttpFailureKind::Connect, "refused", 0}),
         {"OTLP log request failed: refused", Kind::Network, true}},
    };
    for (const auto& c : failures) {
        const auto outcome = otlp_export_outcome(c.reply);
        ASSERT_FALSE(outcome) << c.failure.message;
        EXPECT_EQ(outcome.error(), c.failure);
    }
}

// ---- Batches ---------------------------------------------------------------------------------

LogJournal journal_of(std::vector<std::pair<NetworkLogLevel, std::uint64_t>> levels_and_ms,
                      std::uint64_t acknowledged = 0) {
    LogJournal journal;
    std::uint64_t id = 0;
    // Braced initialisers are evaluated from left to right, so ++id takes effect before the
    // message is built: the first entry has id 1 and message "r1". The batch checks rely on that
    // match between messages and ids.
    for (const auto& [level, ms] : levels_and_ms)
        journal.entries.push_back(StoredLogEntry{++id, record(level, "Native", "r" + std::to_string(id), ms)});
    // With the default 0 no entry counts as acknowledged, since ids start at 1.
    journal.acknowledged = acknowledged;
    journal.next_id = id + 1;
    return journal;
}

std::vector<std::string> messages_of(const std::vector<NetworkLogEntry>& batch) {
    std::vector<std::string> out;
    for (const auto& entry : batch) out.push_back(entry.message);
    return out;
}

TEST(LogBatches, AnErrorTakesTheNonInfoRecordsOfItsFiveMinutesAndWarningsGoInOrder) {
    using L = NetworkLogLevel;
    // r1 is older than five minutes before the error r5; r3 is info; r6 comes after.
    auto journal = journal_of({{L::Warn, 1000}, {L::Debug, 400000}, {L::Info, 500000}, {L::Warn, 600000},
                               {L::Error, 700000}, {L::Warn, 700001}});
    // The error at 700000 ms opens a window from 400000 ms, five minutes or 300000 ms earlier. r2
    // lies exactly on the edge and is included.
    auto batch = automatic_log_batch(journal);
    EXPECT_EQ(messages_of(batch.records), (std::vector<std::string>{"r2", "r4", "r5"}));
    // The cursor moves to the error itself, so the skipped r1 and r3 are passed over too and will
    // not come up in a later automatic batch.
    EXPECT_EQ(batch.acknowledge_to, 5u);
    EXPECT_TRUE(batch.has_error);

    // Acknowledged through the error: only the later warning is left.
    journal.acknowledged = 5;
    batch = automatic_log_batch(journal);
    EXPECT_EQ(messages_of(batch.records), (std::vector<std::string>{"r6"}));
    EXPECT_EQ(batch.acknowledge_to, 6u);
    EXPECT_FALSE(batch.has_error);
    journal.acknowledged = 6;
    batch = automatic_log_batch(journal);
    EXPECT_TRUE(batch.records.empty());
    // With nothing to send the batch repeats the current cursor instead of falling back to 0.
    EXPECT_EQ(batch.acknowledge_to, 6u);

    // Info never leaves, not even by hand; manual batches ignore the cursor.
    EXPECT_EQ(messages_of(manual_log_batch(journal)), (std::vector<std::string>{"r1", "r2", "r4", "r5", "r6"}));

    // 100 warnings before an error: the newest 63 and the error.
    std::vector<std::pair<L, std::uint64_t>> many(100, {L::Warn, 1000});
    // The error becomes r101. The limit is 64 records, so the batch runs from r38 to r101, and the
    // older warnings are left out rather than the error.
    many.emplace_back(L::Error, 1000);
    batch = automatic_log_batch(journal_of(many));
    ASSERT_EQ(batch.records.size(), kAutomaticBatchRecords);
    EXPECT_EQ(batch.records.front().message, "r38");
    EXPECT_EQ(batch.records.back().message, "r101");

    // One record over the byte limit still goes alone.
    auto big = journal_of({{L::Warn, 1}, {L::Warn, 2}});
    // An empty batch here would leave the cursor in front of r1, and r2 could never get past it.
    // r2 does not join the oversized record and waits for the next batch.
    big.entries[0].log.message.assign(70000, 'x');
    batch = automatic_log_batch(big);
    ASSERT_EQ(batch.records.size(), 1u);
    EXPECT_EQ(batch.acknowledge_to, 1u);

    // The argument counts failures in a row. None and one give the same delay, and from the fourth
    // on it stays at 30 seconds.
    EXPECT_EQ(log_export_delay(0), 2s);
    EXPECT_EQ(log_export_delay(1), 2s);
    EXPECT_EQ(log_export_delay(2), 5s);
    EXPECT_EQ(log_export_delay(3), 15s);
    EXPECT_EQ(log_export_delay(4), 30s);
    EXPECT_EQ(log_export_delay(99), 30s);
}

// ---- The export task -------------------------------------------------------------------------

// Waits end only when the test releases them (or their owner stops them).
class GateClock final : public CloudClock {
public:
    // Only the waits are under the test's control; the time itself is real.
    std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }

    // Parks the caller on a timer that does not expire by itself. Both release() and the abort
    // hook end the wait by cancelling the timer, and the released flag tells them apart: true for
    // a released wait, false for an aborted one.
    asio::awaitable<bool> sleep(std::chrono::nanoseconds delay, std::shared_ptr<AbortSignal> abort) override {
        auto executor = co_await asio::this_coro::executor;
        auto timer = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
        auto waiting = std::make_shared<Waiting>(Waiting{delay, timer, executor});
        {
            // From here the test thread can see and release the wait, although the timer is not
            // awaited yet. That is no race: both cancels are posted to the executor, which runs on
            // one thread here, and the coroutine does not suspend before async_wait.
            std::lock_guard lock(mutex_);
            pending_.push_back(waiting);
        }
        // The hook takes the wait out of the queue first, so a later release() cannot pick one
        // that has already ended. The posted handler holds its own reference to the timer, and the
        // cancel runs on the executor because a timer must not be used from two threads at once.
        const auto hook = abort->add_hook([this, waiting] {
            std::lock_guard lock(mutex_);
            std::erase(pending_, waiting);
            asio::post(waiting->executor, [timer = waiting->timer] { timer->cancel(); });
        });
        // Cancelling completes the wait with an error, which is the normal end here. It is caught
        // in ec so that it does not throw out of the coroutine.
        std::error_code ec;
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // Unhooked once the wait is over, so a later abort does not act on it again.
        abort->remove_hook(hook);
        co_return waiting->released;
    }

    // The delay of the one wait in progress, if any.
    std::optional<std::chrono::seconds> pending() const {
        std::lock_guard lock(mutex_);
        // No wait and several waits both give nullopt, so a caller that polls goes on until
        // exactly one is left.
        if (pending_.size() != 1) return std::nullopt;
        return std::chrono::duration_cast<std::chrono::seconds>(pending_.front()->delay);
    }
    // Ends the oldest wait. With none in progress the call has no effect and is not remembered, so
    // a test first sees the wait through wait_pending().
    void release() {
        std::lock_guard lock(mutex_);
        if (pending_.empty()) return;
        auto waiting = pending_.front();
        pending_.pop_front();
        waiting->released = true;
        asio::post(waiting->executor, [timer = waiting->timer] { timer->cancel(); });
    }

private:
    // Shared by the queue, the abort hook and the sleeping coroutine, any of which may let go
    // first. The flag is left out when a wait is built and so starts as false.
    struct Waiting {
        std::chrono::nanoseconds delay;
        std::shared_ptr<asio::steady_timer> timer;
        asio::any_io_executor executor;
        bool released = false;
    };
    mutable std::mutex mutex_;
    std::deque<std::shared_ptr<Waiting>> pending_;
};

// The length is taken from the body, so the client knows where the reply ends, and each reply
// closes its connection.
std::string http_reply(int status, std::string_view body = "") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + std::string(body);
}

// A file that does not exist reads as an empty string, which lets cursor() be polled before the
// first write.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the real export task on its own thread against the loopback server. A test pushes records
// through sink_, sets the replies with script() and moves time on through clock_. What it can
// observe is the requests, the pending delay, the cursor file and, after stop(), the text on
// stderr.
class LogExportTask : public ::testing::Test {
protected:
    void SetUp() override {
        ::testing::internal::CaptureStderr();
        // The wall clock is fixed, so observed times are known and a repeated batch can be
        // compared byte for byte. The origin ends in extra slashes, which must not show up in the
        // request path.
        LogExportEnvironment environment{clock_, [] { return std::uint64_t{1700000000000}; },
                                         [this] { return std::optional<std::string>(server_.origin() + "//"); },
                                         [] { return kResource; }};
        auto pipeline = make_log_pipeline();
        sink_ = pipeline.sink;
        // The task is queued before the runner starts, so io_.run() finds work and does not return
        // at once. The future passes on any exception that leaves the task.
        done_ = asio::co_spawn(io_,
                               run_log_export_task(open_log_journal(dir_.path()), std::move(pipeline.receiver),
                                                   pipeline.dropped, std::move(environment)),
                               asio::use_future);
        runner_ = std::thread([this] { io_.run(); });
    }
    void TearDown() override { stop(); }
    // Safe to call twice: a test calls it early to read said_, and TearDown then finds the thread
    // already joined. Dropping the sink is the only sign to finish that the task gets here, so it
    // comes before the wait on done_. The capture is read after the join, when the task can print
    // no more.
    void stop() {
        if (!runner_.joinable()) return;
        sink_.reset();
        done_.get();
        runner_.join();
        said_ = ::testing::internal::GetCapturedStderr();
    }
    // Replies are used up in order, one for each request. When none is left the server answers 200
    // with an empty body, so a test scripts only the unusual ones.
    void script(std::vector<std::string> replies) {
        std::lock_guard lock(mutex_);
        for (auto& r : replies) replies_.push_back(std::move(r));
    }
    std::size_t requests() const { return server_.requests().size(); }
    // Waits for at least n requests; tests that need an exact number check it separately.
    bool wait_requests(std::size_t n) const {
        return ostrel::testing::eventually([&] { return requests() >= n; }, 60s);
    }
    // Gives nullopt after 60 seconds, so a missing wait fails the comparison in the test instead
    // of hanging it.
    std::optional<std::chrono::seconds> wait_pending() const {
        std::optional<std::chrono::seconds> delay;
        ostrel::testing::eventually([&] { return (delay = clock_->pending()).has_value(); }, 60s);
        return delay;
    }
    std::string cursor() const { return read_all(dir_ / "orvane-cloud/logs/cursor"); }

    ostrel::testing::TempDir dir_;
    // Guards replies_, which the test fills while the server's handler takes from it. Both are
    // declared before server_ so that they outlive it.
    std::mutex mutex_;
    std::deque<std::string> replies_;
    ostrel::testing::LoopbackHttpServer server_{
        [this](const std::string&) {
            std::lock_guard lock(mutex_);
            if (replies_.empty()) return http_reply(200);
            auto next = replies_.front();
            replies_.pop_front();
            return next;
        },
        ostrel::testing::LoopbackServerOptions{.read_body = true}};
    std::shared_ptr<GateClock> clock_ = std::make_shared<GateClock>();
    asio::io_context io_;
    std::shared_ptr<CloudLogSink> sink_;
    std::future<void> done_;
    std::thread runner_;
    std::string said_;
};

TEST_F(LogExportTask, AnErrorIsSentAtOnceWithItsContextAndMovesTheCursor) {
    // Seeing the first wait means the start-up cycle is over, so the records pushed next cannot be
    // caught by it.
    ASSERT_EQ(wait_pending(), 2s) << "the start-up cycle found nothing to send";
    ASSERT_TRUE(sink_->push(record(NetworkLogLevel::Warn, "Native", "warned", 1700000000000)));
    ASSERT_TRUE(sink_->push(record(NetworkLogLevel::Info, "Native", "noted", 1700000000001)));
    ASSERT_TRUE(sink_->push(record(NetworkLogLevel::Error, "OVLogic", "failed", 1700000000002)));
    // The clock is never released in this test, so the request shows that an error cuts the wait
    // short.
    ASSERT_TRUE(wait_requests(1));
    // The cursor is written after the reply, so it is polled apart from the request. It is the id
    // of the error, the third record, and so also covers the info record that was not sent.
    ASSERT_TRUE(ostrel::testing::eventually([&] { return cursor() == "3"; }, 60s)) << cursor();

    const auto sent = server_.requests().front();
    EXPECT_EQ(sent.head.method, "POST");
    EXPECT_EQ(sent.head.target, "/v1/logs");
    EXPECT_EQ(sent.head.headers.at("content-type"), "application/x-protobuf");
    EXPECT_EQ(sent.head.headers.at("content-encoding"), "gzip");
    EXPECT_EQ(sent.head.headers.at("accept"), "application/x-protobuf");
    EXPECT_FALSE(sent.head.headers.contains("authorization"));
    EXPECT_FALSE(sent.head.headers.contains("x-ov-device-id"));
    auto body = gunzip(sent.body);
    ASSERT_TRUE(body) << to_string(body.error());
    const auto decoded = decode_request(*body);
    EXPECT_EQ(decoded.resource, kResource);
    ASSERT_EQ(decoded.scopes.size(), 2u);
    EXPECT_EQ(decoded.scopes[0].name, "orvane.native");
    // Only "warned" is here, because "noted" is an info record.
    ASSERT_EQ(decoded.scopes[0].records.size(), 1u);
    EXPECT_EQ(decoded.scopes[0].records[0].body, "warned");
    EXPECT_EQ(decoded.scopes[1].name, "orvane.ovlogic.console");
    ASSERT_EQ(decoded.scopes[1].records.size(), 1u);
    EXPECT_EQ(decoded.scopes[1].records[0].severity_text, "ERROR");
    // The fixed clock of SetUp, 1700000000000 ms, in nanoseconds.
    EXPECT_EQ(decoded.scopes[1].records[0].observed, 1700000000000000000u);
    // The collection id is absent, since this upload was not asked for by hand.
    EXPECT_EQ(decoded.scopes[1].records[0].attributes, (OtlpAttributes{{"orvane.upload.reason", "error_trigger"}}));
    stop();
    EXPECT_EQ(requests(), 1u) << "nothing is left to send at shutdown";
    EXPECT_EQ(said_, "");
}

TEST_F(LogExportTask, UnavailableServiceBacksOffAndARefusedBatchIsDropped) {
    ASSERT_EQ(wait_pending(), 2s);
    // Scripted after the start-up cycle, so the four failures meet the record pushed next. The
    // fifth request gets the default 200.
    script({http_reply(503), http_reply(503), http_reply(503), http_reply(503)});
    ASSERT_TRUE(sink_->push(record(NetworkLogLevel::Error, "Native", "first", 1700000000000)));
    const std::chrono::seconds expected[] = {2s, 5s, 15s, 30s};
    // Each round waits for the request, then for the delay that follows it, and only then releases
    // the clock. The order matters, as a release with no wait in progress would be lost and the
    // next request would not come.
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(wait_requests(i + 1));
        ASSERT_EQ(wait_pending(), expected[i]) << "after failure " << i + 1;
        EXPECT_FALSE(fs::exists(dir_ / "orvane-cloud/logs/cursor")) << "kept for the next cycle";
        clock_->release();
    }
    ASSERT_TRUE(wait_requests(5));
    ASSERT_TRUE(ostrel::testing::eventually([&] { return cursor() == "1"; }, 60s));
    EXPECT_EQ(wait_pending(), 2s) << "a success resets the delay";
    // Equal bytes need the same records and the same observed time, which the fixed clock
    // provides.
    EXPECT_EQ(server_.requests()[4].body, server_.requests()[0].body) << "the same batch again";

    script({http_reply(400, "bad batch")});
    ASSERT_TRUE(sink_->push(record(NetworkLogLevel::Error, "Native", "second", 1700000000001)));
    ASSERT_TRUE(wait_requests(6));
    // The refused batch moves the cursor just as a delivered one does; otherwise it would be sent
    // again and hold up the records behind it.
    ASSERT_TRUE(ostrel::testing::eventually([&] { return cursor() == "2"; }, 60s));
    stop();
    // One line for each failed attempt and one for the dropped batch. The success in between
    // prints nothing.
    EXPECT_EQ(said_,
              "[orvane-cloud] OTLP log export failed: OTLP log export returned HTTP 503\n"
              "[orvane-cloud] OTLP log export failed: OTLP log export returned HTTP 503\n"
              "[orvane-cloud] OTLP log export failed: OTLP log export returned HTTP 503\n"
              "[orvane-cloud] OTLP log export failed: OTLP log export returned HTTP 503\n"
              "[orvane-cloud] dropping permanently rejected OTLP log batch: bad batch\n");
}

TEST_F(LogExportTask, AManualUploadSendsNonInfoRecordsWithoutMovingTheCursor) {
    ASSERT_EQ(wait_pending(), 2s);
    // Neither an info nor a debug record is an error that would cut the wait short, and the clock
    // stays closed, so the one request must come from the manual upload.
    ASSERT_TRUE(sink_->push(record(NetworkLogLevel::Info, "Native", "noted")));
    ASSERT_TRUE(sink_->push(record(NetworkLogLevel::Debug, "Browser", "detail")));
    std::promise<std::expected<void, orvane::update::ProviderError>> answered;
    // The callback hands its result to the test through the promise. Waiting on the future keeps
    // the promise alive until the answer is in, and the request can then be counted without
    // polling.
    ASSERT_TRUE(sink_->request_upload([&answered](auto result) { answered.set_value(std::move(result)); }));
    EXPECT_TRUE(answered.get_future().get());
    ASSERT_EQ(requests(), 1u);
    auto body = gunzip(server_.requests()[0].body);
    ASSERT_TRUE(body);
    const auto decoded = decode_request(*body);
    // The info record would have added a second scope, orvane.native, had it been sent.
    ASSERT_EQ(decoded.scopes.size(), 1u);
    ASSERT_EQ(decoded.scopes[0].records.size(), 1u);
    const auto& attributes = decoded.scopes[0].records[0].attributes;
    ASSERT_EQ(attributes.size(), 2u);
    EXPECT_EQ(attributes[0], (std::pair<std::string, std::string>{"orvane.upload.reason", "manual"}));
    EXPECT_EQ(attributes[1].first, "orvane.collection.id");
    // The test does not supply the collection id, so only its length can be checked.
    EXPECT_EQ(attributes[1].second.size(), 36u);
    // The debug record was sent but not acknowledged, so it stays in the range that automatic
    // batches look at.
    EXPECT_FALSE(fs::exists(dir_ / "orvane-cloud/logs/cursor"));
}

}  // namespace log_export_tests
}  // namespace
}  // namespace ostrel::cloud
