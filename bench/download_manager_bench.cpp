// A 256 MiB download from the loopback server through the download manager
// (ranges, progress throttling, the in-progress file and its commit), beside
// libcurl writing the same answer straight to a file in the same run: the gap
// is the manager's own cost. Peak resident memory is reported over each run
// (peak_growth_mib): a download streams to disk, so it stays flat whatever the
// size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <curl/curl.h>
#include <fmt/format.h>

#include <ostrel/testing/loopback_http_server.h>
#include <ostrel/testing/resident_memory.h>
#include <ostrel/testing/temp_dir.h>

#include "orvane/transfer/download_manager.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileSize = 256u * 1024 * 1024;

ostrel::testing::LoopbackHttpServer& file_server() {
    static auto* server = [] {
        ostrel::testing::LoopbackServerOptions options;
        options.streamed = [](const std::string&, const ostrel::testing::SendBytes& send) {
            static const std::string piece(1024 * 1024, 'f');
            if (!send(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nETag: \"b\"\r\nConnection: close\r\n\r\n",
                                  kFileSize)))
                return;
            for (std::size_t sent = 0; sent < kFileSize; sent += piece.size())
                if (!send(piece)) return;
        };
        return new ostrel::testing::LoopbackHttpServer([](const std::string&) { return std::string(); }, options);
    }();
    return *server;
}

double peak_growth_mib(std::size_t base) {
    const auto peak = ostrel::testing::peak_resident_bytes();
    return static_cast<double>(peak > base ? peak - base : 0) / (1024.0 * 1024.0);
}

void BM_DownloadManager(benchmark::State& state) {
    ostrel::testing::TempDir dir;
    auto manager = orvane::transfer::DownloadManager::open(dir / "data");
    if (!manager) {
        state.SkipWithError(orvane::transfer::to_string(manager.error()).c_str());
        return;
    }
    const auto url = file_server().origin() + "/big.bin";
    ostrel::testing::reset_peak_resident_bytes();
    const auto base = ostrel::testing::peak_resident_bytes();
    for (auto _ : state) {
        orvane::transfer::DownloadRequest request;
        request.target_path = dir / "big.bin";
        request.url = url;
        request.sink = [](const orvane::transfer::DownloadEvent&) {};
        auto done = (*manager)->start_download(std::move(request));
        if (!done || done->bytes != kFileSize) {
            state.SkipWithError(done ? "short download" : done.error().message.c_str());
            return;
        }
        fs::remove(dir / "big.bin");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
    state.counters["peak_growth_mib"] = peak_growth_mib(base);
}
BENCHMARK(BM_DownloadManager)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: libcurl's easy interface writing each piece to a file.
void BM_CurlToFile(benchmark::State& state) {
    ostrel::testing::TempDir dir;
    const auto url = file_server().origin() + "/big.bin";
    ostrel::testing::reset_peak_resident_bytes();
    const auto base = ostrel::testing::peak_resident_bytes();
    for (auto _ : state) {
        std::FILE* out = std::fopen((dir / "big.bin").c_str(), "wb");
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, out);
        const CURLcode code = curl_easy_perform(easy);
        curl_easy_cleanup(easy);
        std::fclose(out);
        if (code != CURLE_OK) {
            state.SkipWithError(curl_easy_strerror(code));
            return;
        }
        fs::remove(dir / "big.bin");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
    state.counters["peak_growth_mib"] = peak_growth_mib(base);
}
BENCHMARK(BM_CurlToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
