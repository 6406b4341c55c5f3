// A 10 s 1280×720 clip compressed through the compression job (progress and
// completion published) against the same ffmpeg command run bare.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "orvane/messaging/messaging_registry.h"
#include "orvane/platform/video_compression.h"

namespace {

namespace fs = std::filesystem;
namespace pf = orvane::platform;

// The benchmark's folder, removed when the program ends.
struct BenchDir {
    // The process id in the name keeps two runs at the same time out of each other's folder.
    fs::path path = fs::temp_directory_path() / fmt::format("video-bench-{}", ::getpid());
    ~BenchDir() {
        // The error_code overload reports a failed removal here instead of throwing out of a
        // destructor at program exit.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// The test run's smoke pass, which only checks that the job still compresses,
// takes a 1 s clip.
const int kSeconds = std::getenv("OSTREL_BENCH_SMOKE") ? 1 : 10;

// The first call encodes the clip and later calls return the stored path. A failure is stored too,
// as an empty path, so callers test for that and the encode is not tried again.
const fs::path& clip() {
    static BenchDir bench_dir;
    static const fs::path path = [] {
        const fs::path& dir = bench_dir.path;
        fs::create_directories(dir);
        const fs::path p = dir / "clip.mp4";
        // Argument {0} is used twice so that picture and tone get the same length, 1 or 10
        // seconds.
        const std::string make = fmt::format(
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration={0} "
            "-f lavfi -i sine=frequency=440:duration={0} -c:v libx264 -b:v 12M -c:a aac -shortest '{1}'",
            kSeconds, p.string());
        if (std::system(make.c_str()) != 0) return fs::path();
        return p;
    }();
    return path;
}

// Builds the settings both benchmarks start from. The job benchmark adds its message ids, while
// the bare one passes an empty output because it needs the request just for planning.
pf::CompressVideoRequest request(const fs::path& output) {
    pf::CompressVideoRequest r;
    r.source = clip();
    r.output = output;
    r.preset = pf::VideoPreset::Medium;
    r.cancel = std::make_shared<std::atomic<bool>>(false);
    return r;
}

void BM_CompressThroughTheJob(benchmark::State& state) {
    // This call may encode the clip, so it stays ahead of the timed loop.
    if (clip().empty()) return state.SkipWithError("ffmpeg could not make the clip");
    auto r = request(clip().parent_path() / "job.mp4");
    // The handlers do nothing; they give the job's messages a subscriber, and are removed after
    // the loop.
    r.progress_id = orvane::messaging::messaging_subscribe_callback([](orvane::messaging::MessagePayload) {});
    r.completion_id = orvane::messaging::messaging_subscribe_callback([](orvane::messaging::MessagePayload) {});
    for (auto _ : state) pf::compress_video(r);
    orvane::messaging::messaging_unsubscribe(r.progress_id);
    orvane::messaging::messaging_unsubscribe(r.completion_id);
}
BENCHMARK(BM_CompressThroughTheJob)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_BareFfmpegCommand(benchmark::State& state) {
    if (clip().empty()) return state.SkipWithError("ffmpeg could not make the clip");
    // The plan comes from the same request, so the bare command gets the planner's size and
    // bitrate. The clip's size and frame rate are written out here and must match what clip()
    // generates.
    const auto plan = pf::plan_video_encode(request({}), {{1280, 720}, 30, std::nullopt});
    const fs::path out = clip().parent_path() / "bare.mp4";
    // The buffer is twice the bitrate, so 4,000,000 would give 8,000,000; 2ull makes that product
    // unsigned 64-bit at least. The quotes around 0:a:0? keep the shell from treating the question
    // mark as a wildcard.
    const std::string command = fmt::format(
        "ffmpeg -nostdin -hide_banner -loglevel error -y -i '{}' -map 0:v:0 -map '0:a:0?' -vf scale={}:{} "
        "-c:v libx264 -profile:v main -pix_fmt yuv420p -b:v {} -maxrate {} -bufsize {} -c:a aac -b:a 128k "
        "-movflags +faststart -f mp4 '{}'",
        clip().string(), plan.size.width, plan.size.height, plan.bitrate, plan.bitrate, 2ull * plan.bitrate,
        out.string());
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
}
// Wall-clock time is needed because the encoding happens in a child process, whose CPU time is not
// this thread's.
BENCHMARK(BM_BareFfmpegCommand)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
