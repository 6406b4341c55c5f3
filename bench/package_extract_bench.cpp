// Package archive extraction: a 50 MiB package (zstd-compressed tar) unpacked
// by the store, beside `tar --zstd -xf` of the same archive in the same run.
// The archive is generated once, at the first benchmark, in a temporary
// directory that is removed at exit.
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

#include <orvane/ovapp/package_archive.h>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFiles = 400;
constexpr std::size_t kFileBytes = 128 * 1024;  // 400 x 128 KiB = 50 MiB
constexpr std::size_t kTotalBytes = kFiles * kFileBytes;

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
    Workspace() {
        std::string pattern = (fs::temp_directory_path() / "ostrel-extract-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        const auto source = root_ / "source";
        // Half incompressible, half text-like: a package of scripts and images.
        std::uint64_t state = 0x9E3779B97F4A7C15ull;
        std::string bytes(kFileBytes, '\0');
        for (std::size_t i = 0; i < kFiles; ++i) {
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
    }
    ~Workspace() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    const fs::path& root() const { return root_; }
    const fs::path& archive() const { return archive_; }

private:
    fs::path root_;
    fs::path archive_;
};

const Workspace& workspace() {
    static const Workspace w;
    return w;
}

void BM_ExtractPackageArchive(benchmark::State& state) {
    const auto& w = workspace();
    const auto destination = w.root() / "ours";
    for (auto _ : state) {
        auto done = orvane::ovapp::extract_package_archive(w.archive(), destination);
        if (!done) {
            state.SkipWithError(orvane::ovapp::to_string(done.error()).c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotalBytes));
    state.counters["archive_MiB"] = static_cast<double>(fs::file_size(w.archive())) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ExtractPackageArchive)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TarZstdExtract(benchmark::State& state) {
    const auto& w = workspace();
    const auto destination = w.root() / "tar";
    for (auto _ : state) {
        fs::remove_all(destination);
        fs::create_directories(destination);
        if (!run({"tar", "--zstd", "-xf", w.archive().string(), "-C", destination.string()})) {
            state.SkipWithError("tar --zstd -xf failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotalBytes));
}
BENCHMARK(BM_TarZstdExtract)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
