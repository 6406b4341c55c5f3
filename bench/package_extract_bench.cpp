// Package archive extraction: 5 MiB and 50 MiB packages (zstd-compressed tar)
// unpacked by the store, beside `tar --zstd -xf` of the same archive in the
// same run. Each archive is generated once, at its first benchmark, in a
// temporary directory that is removed at exit.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <orvane/ovapp/archive/package_archive.h>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileBytes = 128 * 1024;  // 40 or 400 files of 128 KiB: 5 or 50 MiB

// Runs `argv` and waits; true when it exited with 0.
bool run(const std::vector<std::string>& argv) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A temporary directory with the package, removed at exit.
class Workspace {
public:
    explicit Workspace(std::size_t files) : files_(files) {
        std::string pattern = (fs::temp_directory_path() / "ostrel-extract-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        const auto source = root_ / "source";
        // Half incompressible, half text-like: a package of scripts and images.
        std::uint64_t state = 0x9E3779B97F4A7C15ull;
        std::string bytes(kFileBytes, '\0');
        for (std::size_t i = 0; i < files; ++i) {
            const auto dir = source / fmt::format("pages/p{:02}", i / 20);
            fs::create_directories(dir);
            for (std::size_t j = 0; j < bytes.size(); ++j) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                bytes[j] = (i % 2 == 0) ? static_cast<char>(state) : static_cast<char>('a' + (state % 16));
            }
            std::ofstream(dir / fmt::format("f{:03}.bin", i), std::ios::binary).write(bytes.data(), bytes.size());
        }
        std::ofstream(source / "ovapp.json") << R"({"appId":"bench","version":"1.0.0"})";
        archive_ = root_ / "package.tar.zst";
        if (!run({"tar", "--zstd", "-cf", archive_.string(), "-C", source.string(), "."}))
            throw std::runtime_error("tar --zstd -cf failed (is zstd installed?)");
        fs::remove_all(source);
        // The generated files are written back now, not during whichever
        // benchmark runs first.
        ::sync();
    }
    ~Workspace() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    const fs::path& root() const { return root_; }
    const fs::path& archive() const { return archive_; }
    std::int64_t total_bytes() const { return static_cast<std::int64_t>(files_ * kFileBytes); }

private:
    std::size_t files_;
    fs::path root_;
    fs::path archive_;
};

// The workspace of a package of `mib` MiB.
const Workspace& workspace(std::int64_t mib) {
    // Each built on first use only: a run of the small size skips the large one.
    if (mib <= 5) {
        static const Workspace small(40);
        return small;
    }
    static const Workspace large(400);
    return large;
}

void BM_ExtractPackageArchive(benchmark::State& state) {
    const auto& w = workspace(state.range(0));
    const auto destination = w.root() / "ours";
    for (auto _ : state) {
        auto done = orvane::ovapp::extract_package_archive(w.archive(), destination);
        if (!done) {
            state.SkipWithError(orvane::ovapp::to_string(done.error()).c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * w.total_bytes());
    state.counters["archive_MiB"] = static_cast<double>(fs::file_size(w.archive())) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ExtractPackageArchive)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TarZstdExtract(benchmark::State& state) {
    const auto& w = workspace(state.range(0));
    const auto destination = w.root() / "tar";
    for (auto _ : state) {
        fs::remove_all(destination);
        fs::create_directories(destination);
        if (!run({"tar", "--zstd", "-xf", w.archive().string(), "-C", destination.string()})) {
            state.SkipWithError("tar --zstd -xf failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * w.total_bytes());
}
BENCHMARK(BM_TarZstdExtract)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
