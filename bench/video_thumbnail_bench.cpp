// A thumbnail at 10 s of a 12 s 1920×1080 clip through the platform's frame
// step (probe, seek, decode, encode as JPEG) against ffmpeg run bare to decode
// the same frame into raw RGBA.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "orvane/platform/video_thumbnail.h"

namespace {

namespace fs = std::filesystem;
namespace pf = orvane::platform;

// The benchmark's folder, removed when the program ends.
struct BenchDir {
    fs::path path = fs::temp_directory_path() / fmt::format("thumbnail-bench-{}", ::getpid());
    ~BenchDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Shared by clip() and both benchmarks; built on first use and destroyed at program exit, which
// removes the files.
BenchDir& bench_dir() {
    static BenchDir dir;
    return dir;
}

// Encodes on the first call and keeps the result, with an empty path standing for failure.
const fs::path& clip() {
    static const fs::path path = [] {
        const fs::path& dir = bench_dir().path;
        fs::create_directories(dir);
        const fs::path p = dir / "clip.mp4";
        // At 30 frames per second, -g 60 puts keyframes at most 2 s apart, which bounds how much a
        // seek must decode before its target. The 12 s length leaves room past the 10 s mark.
        const std::string make = fmt::format(
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=12 "
            "-c:v libx264 -preset ultrafast -g 60 '{}'",
            p.string());
        if (std::system(make.c_str()) != 0) return fs::path();
        return p;
    }();
    return path;
}

void BM_ThumbnailAt10sThroughThePlatform(benchmark::State& state) {
    if (clip().empty()) return state.SkipWithError("ffmpeg could not make the clip");
    int n = 0;
    for (auto _ : state) {
        pf::VideoThumbnailRequest r;
        r.source = clip().string();
        // The counter gives each pass its own output file, starting with thumb-0.jpg.
        r.output = bench_dir().path / fmt::format("thumb-{}.jpg", n++);
        // The same moment as -ss 10.000 in the bare command; change both together.
        r.time_ms = 10'000;
        if (auto frame = pf::extract_video_thumbnail(r); !frame) state.SkipWithError(to_string(frame.error()).c_str());
    }
}
BENCHMARK(BM_ThumbnailAt10sThroughThePlatform)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_BareFfmpegFrameAt10s(benchmark::State& state) {
    if (clip().empty()) return state.SkipWithError("ffmpeg could not make the clip");
    // With -ss before -i, ffmpeg seeks in the input rather than decoding and discarding the first
    // 10 s. One RGBA frame at this size is 1920 × 1080 × 4 = 8,294,400 bytes.
    const std::string command = fmt::format(
        "ffmpeg -nostdin -hide_banner -loglevel error -y -noautorotate -ss 10.000 -i '{}' -map 0:v:0 -frames:v 1 "
        "-f rawvideo -pix_fmt rgba '{}'",
        clip().string(), (bench_dir().path / "bare.rgba").string());
    // std::system returns after the shell command ends, so process start and file writing are
    // timed too.
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
}
BENCHMARK(BM_BareFfmpegFrameAt10s)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
