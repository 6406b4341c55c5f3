// OvFile.bytes() of a 16 MiB userdata file from a logic context (path checks,
// a task on the worker's loop, the read, the Uint8Array), beside the anchor: a
// bare open/read(2)/close of the same file into a buffer of its size.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "orvane/logic/install_ov_api.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "installed_app.h"
#include "orvane/ovapp/core/ovapp.h"
#include "vesk/vesk.h"

namespace {

namespace fs = std::filesystem;
namespace ovapp = orvane::ovapp;

// The two benchmarks read one shared file, which files_app() creates on its first call and removes
// at process exit. bare_read goes straight to the path. ovfile_bytes builds a runtime and context
// once, then in each iteration evaluates a script that starts the read and runs the runtime until
// the promise's handlers store a result in the global n. Both check that all 16777216 bytes
// arrived and report throughput from kSize, so their rows compare directly.
constexpr std::size_t kSize = 16 * 1024 * 1024;

// One app with a 16 MiB file of random bytes in its userdata directory.
struct FilesApp {
    fs::path root;
    std::shared_ptr<ovapp::OvApp> app;
    fs::path file;

    FilesApp() {
        root = fs::temp_directory_path() / fmt::format("ov-file-bench-{}", ::getpid());
        app = ostrel_bench::installed_app(root, "bench.files", "Files");
        file = app->user_data_dir() / "big.bin";
        // The folder must exist first: opening an ofstream creates the file but no missing parent
        // folders.
        fs::create_directories(file.parent_path());
        std::vector<char> bytes(kSize);
        // The fixed seed gives the same bytes in every run.
        std::mt19937 random(7);
        for (auto& b : bytes) b = static_cast<char>(random());
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ~FilesApp() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

FilesApp& files_app() {
    // The library may call a benchmark function several times to settle its iteration count; the
    // static keeps one file for all those calls, made outside the timed loops.
    static FilesApp app;
    return app;
}

void ovfile_bytes(benchmark::State& state) {
    auto& files = files_app();
    auto runtime = vesk::Runtime::create();
    if (!runtime) return state.SkipWithError("no runtime");
    auto context = (*runtime)->new_context();
    if (!context) return state.SkipWithError("no context");
    ovapp::appservice::install_runtime_context(*context, files.app);
    if (!context->set_global("ov", context->new_object()) || !orvane::logic::install_ov_api(*context))
        return state.SkipWithError("ov not installed");
    auto file = context->eval("const f = ov.fs.file('big.bin'); f");
    if (!file) return state.SkipWithError("fs.file failed");
    for (auto _ : state) {
        // Clearing n first matters: the number left by the previous iteration would otherwise end
        // the wait at once. A rejection stores -1, which ends the wait too and then fails the size
        // comparison.
        if (!context->eval("globalThis.n = undefined; f.bytes().then(b => { n = b.length; }, e => { n = -1; })"))
            return state.SkipWithError("call failed");
        const bool settled = (*runtime)->run_until(
            [&] {
                auto n = context->global().get("n");
                return n && !n->is_undefined();
            },
            std::chrono::seconds(30));
        if (!settled || context->global().get("n")->as_number() != static_cast<double>(kSize))
            return state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void bare_read(benchmark::State& state) {
    const auto path = files_app().file;
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return state.SkipWithError("open failed");
        std::vector<std::uint8_t> buffer(kSize);
        std::size_t total = 0;
        while (total < kSize) {
            // One read may return less than was asked for. After 10 MiB, say, the next call asks
            // for the remaining 6 MiB at offset 10 MiB.
            const auto got = ::read(fd, buffer.data() + total, kSize - total);
            if (got <= 0) break;
            total += static_cast<std::size_t>(got);
        }
        ::close(fd);
        if (total != kSize) return state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

}  // namespace

BENCHMARK(bare_read)->Unit(benchmark::kMillisecond);
BENCHMARK(ovfile_bytes)->Unit(benchmark::kMillisecond);
