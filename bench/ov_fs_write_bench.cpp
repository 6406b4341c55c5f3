// ov.fs.write of 1 MiB into userdata from a logic context (path checks, the
// storage limits, a temporary sibling written, flushed and renamed over the
// old file, the folder flushed), beside the anchor: a bare write(2), fsync(2)
// and rename(2) of the same bytes, with the folder's fsync.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "installed_app.h"
#include "orvane/logic/install_ov_api.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/core/ovapp.h"
#include "vesk/vesk.h"

namespace {

namespace fs = std::filesystem;
namespace ovapp = orvane::ovapp;

// Both benchmarks replace a file in the same userdata folder, under different names, with 1048576
// bytes of value 7. The API run starts each write from script and runs the runtime until a promise
// handler sets the global n; the bare run makes the system calls itself. The app folder is shared
// and lasts until process exit, so from the second iteration on each write replaces an existing
// file.
constexpr std::size_t kSize = 1024 * 1024;

struct WritesApp {
    fs::path root;
    std::shared_ptr<ovapp::OvApp> app;

    WritesApp() {
        root = fs::temp_directory_path() / fmt::format("ov-fs-write-bench-{}", ::getpid());
        app = ostrel_bench::installed_app(root, "bench.writes", "Writes");
        fs::create_directories(app->user_data_dir());
    }
    ~WritesApp() {
        // With the error code overload, a failed removal does not throw out of the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

WritesApp& writes_app() {
    static WritesApp app;
    return app;
}

void ov_fs_write(benchmark::State& state) {
    auto& writes = writes_app();
    auto runtime = vesk::Runtime::create();
    if (!runtime) return state.SkipWithError("no runtime");
    auto context = (*runtime)->new_context();
    if (!context) return state.SkipWithError("no context");
    ovapp::appservice::install_runtime_context(*context, writes.app);
    if (!context->set_global("ov", context->new_object()) || !orvane::logic::install_ov_api(*context))
        return state.SkipWithError("ov not installed");
    // The array is filled once, before the loop, so building it is not timed; the later scripts in
    // this context refer to it as data.
    if (!context->eval(fmt::format("const data = new Uint8Array({}).fill(7); 0", kSize)))
        return state.SkipWithError("no data");
    for (auto _ : state) {
        if (!context->eval("globalThis.n = undefined; ov.fs.write('w.bin', data, {overwrite: true})"
                           ".then(() => { n = 1; }, e => { n = -1; })"))
            return state.SkipWithError("call failed");
        // The write's outcome arrives through promise handlers, so the runtime has to be run until
        // one of them has set n: 1 when fulfilled, -1 when rejected. After 30 seconds without
        // either, the iteration counts as failed.
        const bool settled = (*runtime)->run_until(
            [&] {
                auto n = context->global().get("n");
                return n && !n->is_undefined();
            },
            std::chrono::seconds(30));
        if (!settled || context->global().get("n")->as_number() != 1.0) return state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void bare_write_fsync_rename(benchmark::State& state) {
    const auto dir = writes_app().app->user_data_dir();
    // The temporary file sits beside its target because rename(2) cannot move a file across file
    // systems.
    const auto temp = dir / ".bare.tmp";
    const auto target = dir / "bare.bin";
    const std::vector<std::uint8_t> data(kSize, 7);
    for (auto _ : state) {
        // O_TRUNC empties a temporary file left by an interrupted iteration, so no old bytes stay
        // behind the new ones.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return state.SkipWithError("open failed");
        std::size_t done = 0;
        while (done < kSize) {
            const auto put = ::write(fd, data.data() + done, kSize - done);
            if (put <= 0) break;
            done += static_cast<std::size_t>(put);
        }
        // The data is flushed before the rename, so that the target name does not come to stand
        // for contents that a crash could still lose.
        const bool flushed = ::fsync(fd) == 0;
        ::close(fd);
        if (done != kSize || !flushed) return state.SkipWithError("write failed");
        if (::rename(temp.c_str(), target.c_str()) != 0) return state.SkipWithError("rename failed");
        // The rename changes the folder's entries, not the file's data; syncing the folder is what
        // makes the new name durable.
        const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd < 0 || ::fsync(dir_fd) != 0) return state.SkipWithError("folder fsync failed");
        ::close(dir_fd);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

}  // namespace

// Benchmarks run in the order they are registered, so the anchor comes first; with a filter,
// whichever runs first creates the shared app.
BENCHMARK(bare_write_fsync_rename)->Unit(benchmark::kMillisecond);
BENCHMARK(ov_fs_write)->Unit(benchmark::kMillisecond);
