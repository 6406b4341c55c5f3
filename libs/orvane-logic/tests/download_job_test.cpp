// Script download jobs against the loopback server, on a one-thread worker:
// the step sequence and result of each destination, the failure codes, a
// stream nobody reads, pause, resume and cancel, and a stale Downloads job.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "english_app_fixture.h"
#include "fs/download/download_job.h"
#include "fs/network_security/app_network_policy.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/loopback_http_server.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::logic::fs::download_job_tests {
namespace {

namespace stdfs = std::filesystem;
using ostrel::testing::LoopbackHttpServer;

// Passes the check of the URL and the check of the connected address, so tests that are not about
// the policy can use the loopback server.
class AllowAll final : public transfer::NetworkAccessHook {
public:
    std::expected<void, transfer::NetworkAccessRefusal> check_url(std::string_view) const override { return {}; }
    std::expected<void, transfer::NetworkAccessRefusal> check_connected(std::string_view,
                                                                        std::string_view) const override {
        return {};
    }
};

// The content type is a parameter because it shows up in the results: the mime type, and the
// extension of a temporary file.
std::string answer(std::string_view body, std::string_view content_type = "application/octet-stream") {
    return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: {}\r\nContent-Length: {}\r\n\r\n{}", content_type, body.size(), body);
}

// A job of `app_id` in the folders under `dir`, one attempt only.
DownloadJobPlan base_plan(const stdfs::path& dir, const std::string& app_id, const std::string& url, int n) {
    DownloadJobPlan s;
    s.app_id = app_id;
    // The process id and `n` keep ids apart between test processes and between jobs of one test,
    // for example "download_com.example.app_1_4242_1" for process 4242.
    s.task_id = fmt::format("download_{}_1_{}_{}", app_id, ::getpid(), n);
    s.state_dir = dir / "state";
    s.userdata_dir = dir / "userdata";
    s.usercache_dir = dir / "usercache";
    s.temp_dir = dir / "temp";
    s.url = url;
    // Without retries an error status settles the job at once.
    s.behavior.max_retries = 0;
    // Derived from task_id, which must be set by then; distinct ids give distinct staging files.
    s.staging_path = dir / "temp" / ".download-staging" / (s.task_id + ".bin");
    return s;
}

// A body sent slowly, in pieces, with a validator; a ranged request gets the rest at once.
struct SlowServer {
    explicit SlowServer(std::string body)
        : body_(std::move(body)),
          server_([](const std::string&) { return std::string(); },
                  ostrel::testing::LoopbackServerOptions{.streamed = [this](const std::string& text, const auto& send) {
                      // A range header marks the request of a resumed download. Without one, the
                      // body is sent from the start, piece by piece.
                      const auto head = ostrel::testing::parse_request_head(text);
                      if (auto range = head.headers.find("range"); range != head.headers.end()) {
                          // Drops "bytes=" and reads up to the dash, so "bytes=16384-" gives
                          // 16384.
                          const std::size_t from = std::stoull(range->second.substr(6));
                          send(fmt::format("HTTP/1.1 206 Partial Content\r\nETag: \"v1\"\r\nContent-Range: bytes {}-{}/{}\r\n"
                                           "Content-Length: {}\r\n\r\n{}",
                                           from, body_.size() - 1, body_.size(), body_.size() - from, body_.substr(from)));
                          return;
                      }
                      if (!send(fmt::format("HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: {}\r\n\r\n", body_.size())))
                          return;
                      // The sleep keeps a 2 MiB body on its way for at least 2.5 seconds (128
                      // pieces of 16 KiB, 20 ms each), long enough to pause or cancel in the
                      // middle. A failed send ends the loop.
                      for (std::size_t at = 0; at < body_.size(); at += kPiece) {
                          if (!send(std::string_view(body_).substr(at, kPiece))) return;
                          std::this_thread::sleep_for(std::chrono::milliseconds(20));
                      }
                  }}) {}
    static constexpr std::size_t kPiece = 16 * 1024;
    // Declared before server_, whose handler reads it through `this`: it is filled before the
    // server starts and destroyed after the server has gone.
    std::string body_;
    LoopbackHttpServer server_;
};

// One worker thread runs the jobs while the test thread starts them and waits. Helpers that touch
// a job go through on_worker, and the result is received directly on the test thread.
class DownloadJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        // run() does not return while work_ exists, even with no job pending, so the worker is
        // ready for whatever is posted later.
        worker_ = std::thread([this] { io_.run(); });
    }
    void TearDown() override {
        // Dropping the guard is not enough when a coroutine still waits, so stop() makes run()
        // return anyway. The join must come before io_ is destroyed.
        work_.reset();
        io_.stop();  // a task still waiting for a reader ends with the worker
        worker_.join();
    }

    DownloadJobPlan plan(const std::string& url, std::optional<DownloadOutput> output = std::nullopt) {
        // The counter gives each plan of a test its own task id and staging file.
        DownloadJobPlan s = base_plan(dir_.path(), "com.example.app", url, ++jobs_);
        s.output = std::move(output);
        // A temporary download has no output path yet, so its staging path is reserved instead.
        s.reserved = s.output ? std::optional(s.output->path) : std::optional(s.staging_path);
        // The reservation is made here, before the job starts, and the job has to release it at
        // its end. The tests check that by reserving the same path again.
        EXPECT_TRUE(reserve_download_output(*s.reserved));
        s.network_access = std::make_shared<AllowAll>();
        // Accepts the destination; the test of a stale session replaces it before starting the
        // job.
        s.check_destination = [] { return std::expected<void, DownloadBusinessFailure>(); };
        return s;
    }
    template <class T>
    T on_worker(asio::awaitable<T> work) {
        // Blocks the test thread until the coroutine has finished on the worker. It must not be
        // called from the worker itself: that is the one thread running io_, so the wait would not
        // end.
        return asio::co_spawn(io_, std::move(work), asio::use_future).get();
    }
    using Next = std::expected<std::optional<DownloadStep>, DownloadTaskError>;
    // Three outcomes: a step, an empty optional at the end of the stream, or the error that ended
    // it.
    Next next(DownloadJob& job) { return on_worker(job.next()); }
    // Steps up to the end of the stream, or the failure that ended it.
    std::vector<DownloadStep> drain(DownloadJob& job, std::optional<DownloadTaskError>* failure = nullptr) {
        // The steps read before a failure are still returned. A caller that passes no `failure`
        // cannot tell a failed stream from a finished one.
        std::vector<DownloadStep> steps;
        for (;;) {
            auto got = next(job);
            if (!got) {
                if (failure) *failure = got.error();
                return steps;
            }
            if (!*got) return steps;
            steps.push_back(**got);
        }
    }
    // Steps until one of `kind` (included).
    std::vector<DownloadStep> until(DownloadJob& job, DownloadStep::Kind kind) {
        std::vector<DownloadStep> steps;
        for (;;) {
            auto got = next(job);
            // A stream that ends or fails early returns what it gave so far, without a step of
            // `kind`. Callers that depend on the kind check the last step.
            if (!got || !*got) return steps;
            steps.push_back(**got);
            if ((*got)->kind == kind) return steps;
        }
    }

    ostrel::testing::TempDir dir_;
    asio::io_context io_;
    // Built from io_, so it has to stay declared after it.
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    std::thread worker_;
    int jobs_ = 0;
};

bool only_progress_then_completed(const std::vector<DownloadStep>& steps) {
    // The empty check comes first because back() needs an element. A lone Completed step passes,
    // since a small or fast download may report no progress.
    if (steps.empty() || steps.back().kind != DownloadStep::Kind::Completed) return false;
    // Writing the bound as i + 1 leaves out the last step, which was checked above.
    for (std::size_t i = 0; i + 1 < steps.size(); ++i)
        if (steps[i].kind != DownloadStep::Kind::Progress) return false;
    return true;
}

TEST_F(DownloadJobTest, EachDestinationGivesItsStepsAndResult) {
    const std::string body(300 * 1024, 'd');
    LoopbackHttpServer server([&](const std::string&) { return answer(body, "image/png"); });
    struct Case {
        const char* name;
        std::optional<DownloadOutput> output;
        DownloadStorage storage;
    };
    // No output means a temporary file whose name the job chooses; the other two fix the path in
    // advance.
    const Case cases[] = {
        {"temp", std::nullopt, DownloadStorage::Temp},
        {"userdata", DownloadOutput{dir_ / "userdata" / "sub" / "a.bin", DownloadStorage::Userdata}, DownloadStorage::Userdata},
        {"downloads", DownloadOutput{dir_ / "Downloads" / "a.png", DownloadStorage::Downloads}, DownloadStorage::Downloads},
    };
    // Neither "sub" nor "Downloads" is created here, so the code under test has to create the
    // missing parents of an output.
    stdfs::create_directories(dir_ / "userdata");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = plan(server.origin() + "/pic", c.output);
        // Copied now because the plan is moved into the job below, while both paths are needed
        // after the end.
        const auto reserved = *s.reserved;
        const auto staging = s.staging_path;
        auto started = DownloadJob::start(io_.get_executor(), std::move(s));
        const auto steps = drain(*started.job);
        ASSERT_TRUE(only_progress_then_completed(steps)) << steps.size();
        const auto& result = *steps.back().result;
        EXPECT_EQ(result.storage, c.storage);
        EXPECT_EQ(result.size, body.size());
        EXPECT_EQ(result.mime_type, "image/png");
        EXPECT_EQ(steps.back().downloaded, body.size());
        // The temporary file has no path to compare with, so its extension is checked: ".png"
        // follows from the image/png content type, as the URL ends in "/pic".
        if (c.output) EXPECT_EQ(result.path, c.output->path);
        else EXPECT_EQ(result.path.extension(), ".png");
        EXPECT_EQ(ostrel::testing::read_file(result.path), body);
        // Content-Length makes the total known from the first step on.
        EXPECT_EQ(steps.front().total, body.size());
        // The result travels apart from the steps. It is still there after the stream has been
        // read to its end, and names the same file.
        auto settled = started.result.receive();
        ASSERT_TRUE(settled);
        ASSERT_TRUE(std::holds_alternative<DownloadResult>(*settled));
        EXPECT_EQ(std::get<DownloadResult>(*settled).path, result.path);
        // The staging file must not be left behind once the output is in place.
        EXPECT_FALSE(stdfs::exists(staging));
        EXPECT_TRUE(reserve_download_output(reserved)) << "the output's reservation was released";
        // Undoes the reservation that the check itself has just made.
        release_output_reservation(reserved);
    }
}

TEST_F(DownloadJobTest, FailuresSettleTheResultWithTheirCodes) {
    LoopbackHttpServer server([](const std::string&) {
        return std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    });
    struct Case {
        const char* name;
        bool app_policy;  // the real policy of an app without grants
        BizCode code;
        std::string detail;
    };
    // The first row fails on the server's answer, the second is refused by the policy. Both arrive
    // as the same kind of failure with a code and a detail.
    const Case cases[] = {
        {"http status", false, 5003, "http status 404"},
        {"access denied", true, 3000,
         "Network access denied: domain '127.0.0.1' is not allowed by ovapp security policy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = plan(server.origin() + "/missing.bin");
        // Without an app there are no grants to consult, so the policy refuses the address.
        if (c.app_policy) s.network_access = std::make_shared<AppNetworkPolicy>(nullptr);
        const auto reserved = *s.reserved;
        auto started = DownloadJob::start(io_.get_executor(), std::move(s));
        auto settled = started.result.receive();
        ASSERT_TRUE(settled);
        ASSERT_TRUE(std::holds_alternative<DownloadTaskError>(*settled));
        // Two variants are nested: the outer one tells result, cancellation and error apart, the
        // inner one tells the kind of error.
        const auto* business = std::get_if<DownloadBusinessFailure>(&std::get<DownloadTaskError>(*settled));
        ASSERT_NE(business, nullptr);
        EXPECT_EQ(business->code, c.code);
        EXPECT_EQ(business->detail, c.detail);
        std::optional<DownloadTaskError> failure;
        // The failure is reported twice, once by the result and once by the stream. The stream
        // gives no step before it, and reading the result first does not use it up.
        EXPECT_TRUE(drain(*started.job, &failure).empty());
        ASSERT_TRUE(failure) << "next rejects with the failure";
        EXPECT_TRUE(reserve_download_output(reserved));
        release_output_reservation(reserved);
    }
}

TEST_F(DownloadJobTest, AStreamNobodyReadsNeverHoldsTheResult) {
    const std::string body(16 * 1024 * 1024, 'u');  // far more progress steps than the stream holds
    LoopbackHttpServer server([&](const std::string&) { return answer(body); });
    auto s = plan(server.origin() + "/big.bin", DownloadOutput{dir_ / "userdata" / "big.bin", DownloadStorage::Userdata});
    stdfs::create_directories(dir_ / "userdata");
    const auto reserved = *s.reserved;
    auto started = DownloadJob::start(io_.get_executor(), std::move(s));
    // Nothing has called next() yet. A job that waited for room in a full stream would hang here.
    auto settled = started.result.receive();
    ASSERT_TRUE(settled);
    ASSERT_TRUE(std::holds_alternative<DownloadResult>(*settled));
    EXPECT_EQ(stdfs::file_size(dir_ / "userdata" / "big.bin"), body.size());
    // The reservation is already free when the result arrives, before anyone has read the stream.
    EXPECT_TRUE(reserve_download_output(reserved));
    release_output_reservation(reserved);
    const auto steps = drain(*started.job);
    ASSERT_FALSE(steps.empty());
    // Progress that finds the stream full is not queued without limit, yet the final Completed
    // step still gets its place.
    EXPECT_LE(steps.size(), 65u);
    EXPECT_EQ(steps.back().kind, DownloadStep::Kind::Completed);
}

TEST_F(DownloadJobTest, PauseResumeAndCancelWorkThroughTheJob) {
    // 2 MiB is 128 pieces, so the job is still transferring when the pause or cancel arrives.
    SlowServer slow(std::string(2 * 1024 * 1024, 's'));
    const auto url = slow.server_.origin() + "/slow.bin";
    {
        SCOPED_TRACE("pause then resume");
        auto s = plan(url, DownloadOutput{dir_ / "userdata" / "slow.bin", DownloadStorage::Userdata});
        stdfs::create_directories(dir_ / "userdata");
        auto started = DownloadJob::start(io_.get_executor(), std::move(s));
        // Waiting for a progress step makes sure the transfer has begun before it is paused.
        ASSERT_FALSE(until(*started.job, DownloadStep::Kind::Progress).empty());
        ASSERT_TRUE(on_worker(started.job->pause()));
        // Progress steps queued before the pause took effect may come first; until reads past
        // them.
        auto paused = until(*started.job, DownloadStep::Kind::Paused);
        ASSERT_FALSE(paused.empty());
        // Needed besides the empty check, because until also returns when the stream ends without
        // the wanted step.
        ASSERT_EQ(paused.back().kind, DownloadStep::Kind::Paused);
        EXPECT_TRUE(on_worker(started.job->pause())) << "pausing a paused job does nothing";
        ASSERT_TRUE(on_worker(started.job->resume()));
        const auto rest = drain(*started.job);
        ASSERT_FALSE(rest.empty());
        // No progress step may slip in between Paused and Resumed.
        EXPECT_EQ(rest.front().kind, DownloadStep::Kind::Resumed);
        ASSERT_EQ(rest.back().kind, DownloadStep::Kind::Completed);
        EXPECT_EQ(ostrel::testing::read_file(dir_ / "userdata" / "slow.bin"), slow.body_);
        auto settled = started.result.receive();
        ASSERT_TRUE(settled);
        EXPECT_TRUE(std::holds_alternative<DownloadResult>(*settled));
        // The result was received above, so the job is over, and a late cancel must still report
        // success.
        EXPECT_TRUE(on_worker(started.job->cancel())) << "canceling a finished job does nothing";
    }
    {
        SCOPED_TRACE("cancel while running");
        // No output is given, so this job would end in a temporary file.
        auto s = plan(url);
        auto started = DownloadJob::start(io_.get_executor(), std::move(s));
        ASSERT_FALSE(until(*started.job, DownloadStep::Kind::Progress).empty());
        ASSERT_TRUE(on_worker(started.job->cancel()));
        auto settled = started.result.receive();
        ASSERT_TRUE(settled);
        // Cancellation is an alternative of its own in the result, not an error.
        EXPECT_TRUE(std::holds_alternative<DownloadCanceled>(*settled));
        const auto rest = drain(*started.job);
        ASSERT_FALSE(rest.empty());
        EXPECT_EQ(rest.back().kind, DownloadStep::Kind::Canceled);
        // Queued progress may come before it, but Canceled appears exactly once and is the last
        // step.
        EXPECT_EQ(std::ranges::count_if(rest, [](const auto& st) { return st.kind == DownloadStep::Kind::Canceled; }), 1);
    }
}

TEST_F(DownloadJobTest, AStaleDownloadsJobFailsItsControlsAndItsTask) {
    LoopbackHttpServer server([](const std::string&) { return answer("x"); });
    auto s = plan(server.origin() + "/a.bin", DownloadOutput{dir_ / "Downloads" / "a.bin", DownloadStorage::Downloads});
    const std::string stale = "downloadFile destination 'downloads' belongs to a stale ovapp session";
    // Must be set before start, which takes the plan over. From then on every check of the
    // destination answers as if the session had been replaced.
    s.check_destination = [stale] { return std::expected<void, DownloadBusinessFailure>(std::unexpected(DownloadBusinessFailure{stale, 3005})); };
    auto started = DownloadJob::start(io_.get_executor(), std::move(s));
    auto settled = started.result.receive();
    ASSERT_TRUE(settled);
    ASSERT_TRUE(std::holds_alternative<DownloadTaskError>(*settled));
    // The same refusal takes two forms. The result carries a message failure with only the text,
    // while the controls and next() below report a business failure with code 3005.
    const auto* message = std::get_if<DownloadMessageFailure>(&std::get<DownloadTaskError>(*settled));
    ASSERT_NE(message, nullptr) << "the task's own check becomes 1005";
    EXPECT_EQ(message->text, stale);
    // pause and resume have the same signature, so one loop covers both through member pointers.
    // cancel is not part of this check.
    for (auto control : {&DownloadJob::pause, &DownloadJob::resume}) {
        auto done = on_worker(((*started.job).*control)());
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().code, 3005);
        EXPECT_EQ(done.error().detail, stale);
    }
    auto got = next(*started.job);
    ASSERT_FALSE(got);
    const auto* business = std::get_if<DownloadBusinessFailure>(&got.error());
    ASSERT_NE(business, nullptr);
    EXPECT_EQ(business->code, 3005);
    // The destination is checked before the first request goes out.
    EXPECT_TRUE(server.requests().empty()) << "nothing was fetched";
}

// The policy of a running app whose grants allow every host ("*"): a
// development run reaches the loopback server by its address; any other run
// is refused before connecting.
class DownloadJobAppPolicy : public logic::testing::EnglishAppTest {
protected:
    DownloadJobAppPolicy() : EnglishAppTest("app.downloads") {}
    // The worker is stopped before the base class tears the app down, because a job on it may
    // still use the app through its policy.
    void TearDown() override {
        ::unsetenv("ORVANE_DEV_WS_URL");
        work_.reset();
        io_.stop();
        worker_.join();
        EnglishAppTest::TearDown();
    }
    // Unlike plan() above, this reserves no path and sets no destination check; the policy of the
    // running app is what is being tested.
    DownloadJob::Started start(const std::string& url, int n) {
        DownloadJobPlan s = base_plan(dir_.path(), app_id_, url, n);
        s.network_access = std::make_shared<AppNetworkPolicy>(app_);
        return DownloadJob::start(io_.get_executor(), std::move(s));
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    // Declared last because the thread starts in this initializer and uses io_ at once. The guard
    // must exist by then, or run() could find no work and return immediately.
    std::thread worker_{[this] { io_.run(); }};
};

TEST_F(DownloadJobAppPolicy, DevelopmentRunsReachLoopbackAddressesAndOthersAreRefused) {
    LoopbackHttpServer server([](const std::string&) { return answer("hello", "text/plain"); });
    const auto url = server.origin() + "/hello.txt";

    // The value only has to be present for these jobs; they fetch from the test server's own
    // address.
    ASSERT_EQ(::setenv("ORVANE_DEV_WS_URL", "ws://127.0.0.1:9", 1), 0);
    auto dev = start(url, 1);
    // The first job has settled before the variable is removed below, so the change cannot reach
    // it halfway.
    auto reached = dev.result.receive();
    ASSERT_TRUE(reached);
    ASSERT_TRUE(std::holds_alternative<DownloadResult>(*reached));
    EXPECT_EQ(ostrel::testing::read_file(std::get<DownloadResult>(*reached).path), "hello");

    ASSERT_EQ(::unsetenv("ORVANE_DEV_WS_URL"), 0);
    // The same app, grants and URL as before; only the variable and the job number differ, so the
    // refusal comes from the missing development run.
    auto other = start(url, 2);
    auto refused = other.result.receive();
    ASSERT_TRUE(refused);
    ASSERT_TRUE(std::holds_alternative<DownloadTaskError>(*refused));
    const auto* business = std::get_if<DownloadBusinessFailure>(&std::get<DownloadTaskError>(*refused));
    ASSERT_NE(business, nullptr);
    EXPECT_EQ(business->code, 3000);
    EXPECT_EQ(business->detail, "Network access denied: domain '127.0.0.1' is not allowed by ovapp security policy");
    // The one request belongs to the first job.
    EXPECT_EQ(server.requests().size(), 1u) << "the refused download sent nothing";
}

}  // namespace
}  // namespace orvane::logic::fs::download_job_tests
