// ov.compressVideo against a fake compression job: the option checks, the
// progress a script sees, the result, cancel and abort, and that an existing
// output file survives every job that does not succeed.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include "app_script_fixture.h"
#include "media/compress_video.h"
#include "orvane/logic/script_api.h"
#include "orvane/messaging/messaging_registry.h"

namespace orvane::logic::media {
namespace compress_video_cases {

namespace msg = messaging;
namespace stdfs = std::filesystem;
// The job's own thread gets there; the worker has nothing to run meanwhile.
using ostrel::testing::eventually;

// Runs ov.compressVideo from script against a fake job that stands in for the encoder. The job
// records the settings it received, publishes progress, writes a partial file to its output path
// and then ends in the way the current mode asks for. Tests see the effect through the handle's
// progress, result and cancel, and through the files in the user data folder. The fake's state is
// shared with the job's own thread, so the mode and the recorded job are read and written under a
// mutex.
void publish(std::uint64_t id, std::string text) { msg::messaging_publish(id, msg::MessagePayload::from_json(std::move(text))); }

// A missing file reads as an empty string, so comparing with the old content also catches a
// deleted output.
std::string read_all(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
// Opening the stream truncates the file, so "compressed" fully replaces "partial".
void write_all(const stdfs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// WrongPath reports success but names a file other than the job's output. WaitForCancel publishes
// no result at all, so the script's outcome has to come from the cancel.
enum class Fake { Succeed, Fail, WrongPath, WaitForCancel };

// The job callback holds this through a shared pointer of its own, so a job thread that is still
// running keeps it alive.
struct FakeJob {
    std::mutex mutex;
    Fake mode = Fake::Succeed;
    // Stays empty until a job starts, which is how a test shows that refused options started none.
    std::optional<VideoCompressJob> seen;
    std::atomic<bool> saw_cancel{false};
};

class CompressVideo : public testing::AppScriptTest {
protected:
    // Its slots start empty and go with the test.
    ScriptApi script_api_;

    CompressVideo() : AppScriptTest("app.compressvideo") {}
    void SetUp() override {
        AppScriptTest::SetUp();
        if (HasFatalFailure()) return;
        start_script();
        // start_script may fail fatally too, and the context is used right after it.
        if (HasFatalFailure()) return;
        // AbortController comes from this module. The rows that cancel through a signal need it.
        ASSERT_TRUE(context_.enable_modules({"abort"}));
        data_ = app_->user_data_dir();
        stdfs::create_directories(data_);
        write_all(data_ / "in.mp4", "source video");
        // This is the content that a failed or cancelled job must leave in place.
        write_all(data_ / "out.mp4", "the old file");
        set_video_compression_job([fake = fake_](const VideoCompressJob& job) {
            Fake mode;
            {
                // The lock covers only this block. If it were held through the wait for a cancel,
                // a test that takes the mutex would block until the job ended.
                std::lock_guard lock(fake->mutex);
                mode = fake->mode;
                fake->seen = job;
            }
            // A script should see just 10 and 100 of these: the repeat and the unreadable text are
            // dropped, and 250 is cut to 100.
            for (const char* p : {R"({"progress":10})", R"({"progress":10})", "bad", R"({"progress":250})"})
                publish(job.progress_id, p);
            // In every mode something is on disk before the job ends, so a failure or a cancel
            // always leaves a partial file to clean up.
            write_all(job.output, "partial");
            switch (mode) {
            case Fake::Succeed:
                write_all(job.output, "compressed");
                // The size of 10 matches the length of "compressed".
                publish(job.result_id, R"({"success":true,"path":")" + job.output.string() +
                                           R"(","width":640,"height":360,"durationMs":1500,"size":10})");
                break;
            case Fake::Fail: publish(job.result_id, R"({"success":false,"error":"encoder gave up"})"); break;
            case Fake::WrongPath:
                // The path names the source, a file that does exist, so the result can be refused
                // only for differing from the job's output path.
                publish(job.result_id, R"({"success":true,"path":")" + (job.output.parent_path() / "in.mp4").string() + R"("})");
                break;
            case Fake::WaitForCancel:
                while (!job.cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                fake->saw_cancel = true;
                break;
            }
        });
    }
    void mode(Fake m) {
        std::lock_guard lock(fake_->mutex);
        fake_->mode = m;
    }
    // Failures become text as well, so a script that throws shows its message in the failed
    // comparison.
    std::string eval_text(const std::string& source) {
        auto value = context_.eval(source);
        if (!value) return "threw: " + value.error().message;
        return value->to_string().value_or("?");
    }
    // This catches only what is thrown by the call itself, not a rejected result. Errors with data
    // print as bizCode and detail, such as "1002 compressVideo ...", the others as name, code and
    // message. "returned" means nothing was thrown.
    std::string thrown_by(const std::string& arg) {
        return eval_text("(() => { try { ov.compressVideo(" + arg +
                         "); return 'returned'; } catch (e) { return e.data ? e.data.bizCode + ' ' + e.data.detail "
                         ": e.name + ' ' + e.code + ' ' + e.message; } })()");
    }
    // No temporary sibling is left beside the output.
    bool no_sibling_left() {
        for (const auto& entry : stdfs::directory_iterator(data_))
            if (entry.path().filename().string().find(".orvane-tmp-") != std::string::npos) return false;
        return true;
    }

    stdfs::path data_;
    std::shared_ptr<FakeJob> fake_ = std::make_shared<FakeJob>();
};

TEST_F(CompressVideo, OptionsAreCheckedBeforeAnyJobStarts) {
    struct Row {
        const char* arg;
        const char* thrown;
    };
    // 'IN.mp4' and 'in.mp4' count as the same file. A bitrate of 0 still conflicts with a quality,
    // because it was given. Resolution leaves out 0 and includes 1, with 1.0000001 just outside.
    // NaN makes every range comparison false, so it needs its own row.
    const Row rows[] = {
        {"5", "TypeError E_TYPE Not JS Object"},
        {"{}", "TypeError E_MISSING_PROPERTY Required field 'path' is missing"},
        {"{path: 'ov://userdata/in.mp4', signal: 5}",
         "TypeError E_INVALID_ARG Failed to convert field 'signal': E_TYPE: Not JS Object"},
        {"{path: 'ov://userdata/in.mp4', signal: {}}", "Error E_INVALID_ARG signal must be an AbortSignal"},
        {"{path: 'ov://userdata/in.mp4', outputPath: 'ov://userdata/IN.mp4'}",
         "1002 compressVideo outputPath must be different from source path"},
        {"{path: 'ov://userdata/in.mp4', quality: 'low', bitrate: 0}",
         "1002 compressVideo quality cannot be combined with bitrate, fps, or resolution"},
        {"{path: 'ov://userdata/in.mp4', quality: 'ultra'}", "1002 compressVideo quality must be one of: low, medium, high"},
        {"{path: 'ov://userdata/in.mp4', resolution: 0}", "1002 compressVideo resolution must be in range (0, 1]"},
        {"{path: 'ov://userdata/in.mp4', resolution: 1.0000001}", "1002 compressVideo resolution must be in range (0, 1]"},
        {"{path: 'ov://userdata/in.mp4', resolution: NaN}", "1002 compressVideo resolution must be in range (0, 1]"},
    };
    for (const auto& row : rows) EXPECT_EQ(thrown_by(row.arg), row.thrown) << row.arg;
    // The job runs on another thread, so the record is read under the lock.
    std::lock_guard lock(fake_->mutex);
    EXPECT_FALSE(fake_->seen.has_value());
}

TEST_F(CompressVideo, SettingsReachTheJob) {
    struct Row {
        const char* arg;
        std::optional<VideoQuality> quality;
        std::optional<std::uint32_t> fps;
        std::optional<float> resolution;
    };
    // Quality ignores case. An empty quality counts as not given, so it may stand beside fps, and
    // an fps of 0 reaches the job as no value. The resolution of 1 is the upper end of the range.
    const Row rows[] = {
        {"{path: 'ov://userdata/in.mp4', quality: 'HIGH'}", VideoQuality::High, std::nullopt, std::nullopt},
        {"{path: 'ov://userdata/in.mp4', quality: '', fps: 30}", std::nullopt, 30u, std::nullopt},
        {"{path: 'ov://userdata/in.mp4', fps: 0, resolution: 1}", std::nullopt, std::nullopt, 1.0f},
    };
    for (const auto& row : rows) {
        // The handle and the flag are globals so that later evals can reach them. The closing 0
        // gives the eval a plain value to compare.
        ASSERT_EQ(eval_text("globalThis.h = ov.compressVideo(" + std::string(row.arg) + "); h.result.catch(() => {});"
                            "globalThis.done = false; h.result.finally(() => { done = true; }); 0"),
                  "0")
            << row.arg;
        // Waiting for the result to settle makes sure that the recorded job belongs to this row
        // and not to the one before.
        ASSERT_TRUE(runtime_->run_until([&] { return eval_text("done") == "true"; }, ostrel::testing::kWaitLimit));
        std::lock_guard lock(fake_->mutex);
        ASSERT_TRUE(fake_->seen);
        EXPECT_EQ(fake_->seen->quality, row.quality) << row.arg;
        EXPECT_EQ(fake_->seen->fps, row.fps) << row.arg;
        EXPECT_EQ(fake_->seen->resolution, row.resolution) << row.arg;
        // Default outputs go to the temp folder, each under a new name.
        EXPECT_EQ(fake_->seen->output.parent_path(), app_->session_temp_dir() / "video-compress");
    }
}

TEST_F(CompressVideo, ProgressAndTheResultReplaceTheOutput) {
    // The for-await loop finishes only if the progress stream ends by itself. The result is read
    // next, and the cancel comes last, when it must no longer touch the finished file.
    EXPECT_EQ(settle(R"((async () => {
        const h = ov.compressVideo({path: 'ov://userdata/in.mp4', outputPath: 'ov://userdata/out.mp4'});
        const seen = [];
        for await (const p of h.progress) seen.push(p.progress);
        const r = await h.result;
        await h.cancel();
        return seen.join() + ' ' + JSON.stringify(r);
    })())"),
              R"(ok:10,100 {"uri":"ov://userdata/out.mp4","width":640,"height":360,"durationMs":1500,"size":10,)"
              R"("type":"video/mp4"})");
    EXPECT_EQ(read_all(data_ / "out.mp4"), "compressed") << "a cancel after the result keeps the file";
    EXPECT_TRUE(no_sibling_left());
    std::lock_guard lock(fake_->mutex);
    ASSERT_TRUE(fake_->seen);
    EXPECT_EQ(fake_->seen->output.parent_path(), data_) << "the job writes a sibling of the output";
    // Together with the folder check above, this shows that out.mp4 is not written directly while
    // the job runs.
    EXPECT_NE(fake_->seen->output, data_ / "out.mp4");
}

TEST_F(CompressVideo, AnExistingOutputSurvivesEveryJobThatDoesNotSucceed) {
    struct Row {
        Fake mode;
        const char* script;
        const char* outcome;
    };
    // The comma expressions cancel first and then give the result promise to settle. One row calls
    // cancel twice, the other aborts through the signal, and both must end in the same AbortError.
    const Row rows[] = {
        {Fake::Fail, "h.result", "err:Error:1005:encoder gave up"},
        {Fake::WrongPath, "h.result", "err:Error:1005:video runtime returned unexpected output path"},
        {Fake::WaitForCancel, "(h.cancel(), h.cancel(), h.result)", "err:AbortError:E_ABORT:compressVideo canceled"},
        {Fake::WaitForCancel, "(ac.abort(), h.result)", "err:AbortError:E_ABORT:compressVideo canceled"},
    };
    for (const auto& row : rows) {
        mode(row.mode);
        // One fake serves all rows, so without this reset the last row would pass on the flag left
        // by the row before it.
        fake_->saw_cancel = false;
        ASSERT_EQ(eval_text("globalThis.ac = new AbortController(); globalThis.h = ov.compressVideo({path: "
                            "'ov://userdata/in.mp4', outputPath: 'ov://userdata/out.mp4', signal: ac.signal}); 0"),
                  "0");
        auto outcome = settle(row.script);
        // Only the start is compared, so text after the expected message does not matter. The full
        // outcome is printed on a failure.
        EXPECT_EQ(outcome.substr(0, std::string(row.outcome).size()), row.outcome) << outcome;
        if (row.mode == Fake::WaitForCancel) {
            // The script's promise may reject before the job's thread, which sleeps 5 ms between
            // looks at the flag, has noticed the cancel.
            EXPECT_TRUE(eventually([&] { return fake_->saw_cancel.load(); }));
        }
        // The job's thread deletes what a cancelled job left once it has ended.
        EXPECT_TRUE(eventually([&] { return no_sibling_left(); }));
        EXPECT_EQ(read_all(data_ / "out.mp4"), "the old file");
    }
}

}  // namespace compress_video_cases
}  // namespace orvane::logic::media
