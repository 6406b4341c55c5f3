// The cache size walk of ov.host.cache.size over 100,000 files in idle user
// caches (listing the storage folders, the in-use check of each candidate and
// the explicit-stack tree sum), beside the anchor: a bare nftw sum of the
// file sizes of the same tree.
#include <benchmark/benchmark.h>

#include <ftw.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/update/cache_clearing.h"

namespace {

namespace fs = std::filesystem;
namespace ovapp = orvane::ovapp;

// 100 apps x 10 folders x 100 files of 1 to 64 bytes; a tenth of the apps in
// the test run's smoke pass, which only checks that the walk still counts right.
const int kApps = std::getenv("OSTREL_BENCH_SMOKE") ? 10 : 100;
constexpr int kFolders = 10;
constexpr int kFiles = 100;

struct CacheTree {
    fs::path root;
    fs::path usercache;
    std::uint64_t bytes = 0;

    CacheTree() {
        root = fs::temp_directory_path() / fmt::format("cache-size-bench-{}", ::getpid());
        usercache = root / "data" / "orvane" / "usercache";
        const std::string payload(64, 'x');
        for (int a = 0; a < kApps; ++a)
            for (int f = 0; f < kFolders; ++f) {
                const auto folder = usercache / fmt::format("app.{}", a) / fmt::format("d{}", f);
                fs::create_directories(folder);
                for (int i = 0; i < kFiles; ++i) {
                    const std::size_t size = 1 + static_cast<std::size_t>((a + f + i) % 64);
                    std::ofstream(folder / fmt::format("f{}", i), std::ios::binary).write(payload.data(), std::streamsize(size));
                    bytes += size;
                }
            }
        auto handle = std::make_shared<ovapp::PlatformHandle>();
        handle->data_dir = root / "data";
        handle->cache_dir = root / "cache";
        handle->assets_dir = root / "assets";
        ovapp::install_platform_handle(handle);
    }
    ~CacheTree() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

CacheTree& tree() {
    static CacheTree t;
    return t;
}

std::uint64_t g_nftw_total = 0;
int add_file(const char*, const struct stat* st, int type, struct FTW*) {
    if (type == FTW_F) g_nftw_total += static_cast<std::uint64_t>(st->st_size);
    return 0;
}

void BM_CacheSizeWalk(benchmark::State& state) {
    auto& t = tree();
    for (auto _ : state) {
        const auto total = ovapp::measure_ovapp_caches();
        if (total != t.bytes) state.SkipWithError("the walk counted another total");
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kApps * kFolders * kFiles);
}
BENCHMARK(BM_CacheSizeWalk)->Unit(benchmark::kMillisecond);

void BM_BareNftwSum(benchmark::State& state) {
    auto& t = tree();
    for (auto _ : state) {
        g_nftw_total = 0;
        if (::nftw(t.usercache.c_str(), add_file, 64, FTW_PHYS) != 0) state.SkipWithError("nftw failed");
        if (g_nftw_total != t.bytes) state.SkipWithError("nftw counted another total");
        benchmark::DoNotOptimize(g_nftw_total);
    }
    state.SetItemsProcessed(state.iterations() * kApps * kFolders * kFiles);
}
BENCHMARK(BM_BareNftwSum)->Unit(benchmark::kMillisecond);

}  // namespace
