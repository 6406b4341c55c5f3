// A 256 MiB download from the loopback server through the download manager
// (progress throttling with a store event per progress and the record's row
// and resume checkpoint written on their schedule, the in-progress file and
// its commit), beside libcurl writing the same answer
// straight to a file in the same run: the gap is the manager's own cost. Peak resident memory is reported over each run
// (peak_growth_mib): a download streams to disk, so it stays flat whatever the
// size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <curl/curl.h>
#include <fmt/format.h>

#include <ostrel/testing/loopback_http_server.h>
#include <ostrel/testing/resident_memory.h>
#include <ostrel/testing/temp_dir.h>

#include "orvane/transfer/download_manager.h"
#include "orvane/transfer/download_store.h"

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

// Seconds per run of the libcurl anchor, for the manager's ratio.
double curl_seconds_per_run = 0;

// Removes a run's file outside the timing: the removal is not part of a
// download, and it costs the disk's block discards for a file that was made
// durable (the tracked download's) but nearly nothing for one still in the
// page cache (the anchor's), which would weigh on the ratio unevenly.
void remove_untimed(benchmark::State& state, const fs::path& file) {
    state.PauseTiming();
    fs::remove(file);
    state.ResumeTiming();
}

double peak_growth_mib(std::size_t base) {
    const auto peak = ostrel::testing::peak_resident_bytes();
    return static_cast<double>(peak > base ? peak - base : 0) / (1024.0 * 1024.0);
}

// The anchor: libcurl's easy interface writing each piece to a file.
void BM_CurlToFile(benchmark::State& state) {
    ostrel::testing::TempDir dir;
    const auto url = file_server().origin() + "/big.bin";
    ostrel::testing::reset_peak_resident_bytes();
    const auto base = ostrel::testing::peak_resident_bytes();
    std::chrono::steady_clock::duration timed{};
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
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
        timed += std::chrono::steady_clock::now() - began;
        remove_untimed(state, dir / "big.bin");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
    state.counters["peak_growth_mib"] = peak_growth_mib(base);
    curl_seconds_per_run = std::chrono::duration<double>(timed).count() / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CurlToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The manager's run: with argument 1 a tracked, persisted download, so every
// progress event is also a store event, and the record's row and the resume
// checkpoint are committed at most once a second; with 0 an anonymous one,
// which writes no store. Reports
// the throughput against the libcurl anchor above (run first) and the progress
// events per second.
void BM_DownloadManager(benchmark::State& state) {
    namespace transfer = orvane::transfer;
    ostrel::testing::TempDir dir;
    auto store = transfer::open_downloads_store(dir / "data");
    if (!store) {
        state.SkipWithError(transfer::to_string(store.error()).c_str());
        return;
    }
    const auto url = file_server().origin() + "/big.bin";
    std::uint64_t progress_events = 0;
    const transfer::TransferEventSink sink = [&](const transfer::TransferEvent& e) {
        if (std::holds_alternative<transfer::TransferProgress>(e)) ++progress_events;
    };
    auto changes = (*store)->subscribe();  // a subscriber that never reads: it lags, the download does not wait
    ostrel::testing::reset_peak_resident_bytes();
    const auto base = ostrel::testing::peak_resident_bytes();
    const bool persisted = state.range(0) == 1;
    int run = 0;
    std::chrono::steady_clock::duration timed{};
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        std::optional<transfer::DownloadTaskContext> task;
        if (persisted) {
            const std::string task_id = fmt::format("bench-{}", run++);
            transfer::DownloadRecord record;
            record.task_id = task_id;
            record.url = url;
            record.target_path = (dir / "big.bin").string();
            (void)transfer::save_download_record(**store, record, transfer::DownloadEventKind::Started);
            task = transfer::DownloadTaskContext{dir / "data", task_id, {}, true};
        }
        auto done = transfer::start_download(url, dir / "big.bin", {}, std::nullopt, std::move(task),
                                             transfer::DownloadBehavior{}, sink);
        if (!done || done->size != kFileSize) {
            state.SkipWithError(done ? "short download" : done.error().message.c_str());
            return;
        }
        timed += std::chrono::steady_clock::now() - began;
        remove_untimed(state, dir / "big.bin");
    }
    const double seconds = std::chrono::duration<double>(timed).count() / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
    state.counters["peak_growth_mib"] = peak_growth_mib(base);
    state.counters["progress_events_per_s"] =
        benchmark::Counter(static_cast<double>(progress_events), benchmark::Counter::kIsRate);
    if (curl_seconds_per_run > 0) state.counters["throughput_vs_curl"] = curl_seconds_per_run / seconds;
}
BENCHMARK(BM_DownloadManager)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
