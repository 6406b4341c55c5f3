// Script transfers against the loopback server, beside the curl command line
// doing the same, in one run: a download the way ov.downloadFile's job runs
// it (a tracked task under a network-access hook, streamed to disk with its
// in-progress file and commit), and an upload the way ov.uploadFile's job runs
// it (multipart, under the hook), each with its bytes per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "orvane/transfer/download_manager.h"
#include "orvane/transfer/network_access.h"
#include "orvane/transfer/upload.h"
#include "ostrel/testing/loopback_http_server.h"
#include "ostrel/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ostrel::testing::LoopbackHttpServer;
using ostrel::testing::LoopbackServerOptions;

// 16u << 20 is 16 * 1,048,576 = 16,777,216 bytes. The body served, the file uploaded and the rates
// reported all use this one size, so changing it here keeps them in step.
constexpr std::size_t kBytes = 16u << 20;

// What the app's policy costs besides the resolver: a decision per hop and per connect.
class AllowHook final : public orvane::transfer::NetworkAccessHook {
public:
    // An empty std::expected<void, ...> holds success, so every URL is let through.
    std::expected<void, orvane::transfer::NetworkAccessRefusal> check_url(std::string_view) const override { return {}; }
    std::expected<void, orvane::transfer::NetworkAccessRefusal> check_connected(std::string_view,
                                                                                std::string_view) const override {
        return {};
    }
};

// Built on the first call and then shared by reference, so the download server's body and the
// upload file hold the same bytes.
const std::string& payload() {
    static const std::string body(kBytes, 'b');
    return body;
}

// The handler formats the head and a new copy of the whole body for each request, a cost that
// falls on both download benchmarks alike.
LoopbackHttpServer& download_server() {
    static LoopbackHttpServer server([](const std::string&) {
        return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: {}\r\n"
                           "Connection: close\r\n\r\n{}",
                           payload().size(), payload());
    });
    return server;
}

LoopbackHttpServer& upload_server() {
    static LoopbackHttpServer server(
        [](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"); },
        LoopbackServerOptions{.read_body = true});
    return server;
}

ostrel::testing::TempDir& scratch() {
    static ostrel::testing::TempDir dir;
    return dir;
}

void ScriptDownload(benchmark::State& state) {
    const auto url = download_server().origin() + "/file.bin";
    const auto hook = std::make_shared<AllowHook>();
    int n = 0;
    for (auto _ : state) {
        // The name takes n before the increment and the task id takes it after: the first pass
        // writes script-0.bin under download_bench_1. Both differ on each pass, but n starts at 0
        // again whenever the library calls this function anew.
        const auto target = scratch().path() / fmt::format("script-{}.bin", n++);
        orvane::transfer::DownloadTaskContext task{scratch().path() / "state", fmt::format("download_bench_{}", n),
                                                   {orvane::transfer::DownloadOwnerKind::OvApp, "bench.app", std::nullopt,
                                                    std::nullopt},
                                                   false, hook};
        orvane::transfer::DownloadBehavior behavior;
        // With no retries, a failed transfer ends the run as an error instead of being timed as
        // one slow pass.
        behavior.max_retries = 0;
        auto done = orvane::transfer::start_download(url, target, {}, std::nullopt, task, behavior, {});
        if (!done) {
            state.SkipWithError(done.error().message.c_str());
            break;
        }
        // Inside the timed loop, so the removal counts towards the result. It keeps the 16 MiB
        // files from piling up and frees the name for a later call.
        fs::remove(target);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(ScriptDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

void CurlCommandLineDownload(benchmark::State& state) {
    const auto target = scratch().path() / "curl.bin";
    // -f turns an HTTP error status into a non-zero exit, which the loop checks, and --noproxy '*'
    // keeps proxy settings from the environment off the loopback path.
    const auto command = fmt::format("curl -s -f --noproxy '*' -o '{}' '{}/file.bin'", target.string(),
                                     download_server().origin());
    // Each pass also pays for a shell and a new curl process, and overwrites the same target file.
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
// Wall-clock time is needed because curl works in a child process, whose CPU time is not counted
// in this thread's.
BENCHMARK(CurlCommandLineDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

fs::path upload_file() {
    const auto path = scratch().path() / "upload.bin";
    // The temporary stream closes at the end of this statement, so the file is flushed before its
    // path is returned. Later calls find it and skip the write.
    if (!fs::exists(path)) std::ofstream(path, std::ios::binary) << payload();
    return path;
}

void ScriptUpload(benchmark::State& state) {
    // Built once before the loop, so creating the payload file is not timed.
    orvane::transfer::UploadRequest request;
    request.url = upload_server().origin() + "/up";
    request.file_path = upload_file();
    request.network_access = std::make_shared<AllowHook>();
    for (auto _ : state) {
        auto done = orvane::transfer::run_upload(request, [](const orvane::transfer::UploadProgress&) {});
        if (!done) {
            state.SkipWithError(done.error().message.c_str());
            break;
        }
    }
    // Only the file's bytes count; the multipart framing sent around them is left out of the rate.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(ScriptUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

void CurlCommandLineUpload(benchmark::State& state) {
    // The empty 'Expect:' header stops curl from asking for a 100-continue reply and waiting on it
    // before it sends the body.
    const auto command = fmt::format("curl -s -f --noproxy '*' -o /dev/null -H 'Expect:' -F 'file=@{}' '{}/up'",
                                     upload_file().string(), upload_server().origin());
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(CurlCommandLineUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
