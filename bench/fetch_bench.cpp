// fetch throughput from the loopback test server, beside the curl command
// line downloading the same 64 MiB answer in the same run: the gap is the
// script runtime's cost (the loop driving curl, one Uint8Array per chunk,
// the body stream's promises).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include <ostrel/testing/loopback_http_server.h>

#include "vesk/network_policy.h"
#include "vesk/vesk.h"

extern char** environ;

namespace {

constexpr std::size_t kFileSize = 64u * 1024 * 1024;

ostrel::testing::LoopbackHttpServer& file_server() {
    static auto* server = [] {
        ostrel::testing::LoopbackServerOptions options;
        options.streamed = [](const std::string&, const ostrel::testing::SendBytes& send) {
            static const std::string piece(1024 * 1024, 'f');
            if (!send(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", kFileSize)))
                return;
            for (std::size_t sent = 0; sent < kFileSize; sent += piece.size())
                if (!send(piece)) return;
        };
        return new ostrel::testing::LoopbackHttpServer([](const std::string&) { return std::string(); }, options);
    }();
    return *server;
}

// Reads the body through its stream (as an app that processes a download
// does) or whole with arrayBuffer().
void fetch_with(benchmark::State& state, const char* reading) {
    const auto url = file_server().origin() + "/file";
    auto runtime = vesk::Runtime::create();
    if (!runtime) {
        state.SkipWithError(runtime.error().message.c_str());
        return;
    }
    vesk::set_network_policy(**runtime, [](std::string_view) -> vesk::Result<void> { return {}; });
    vesk::set_private_addresses_allowed(**runtime, true);
    auto context = (*runtime)->new_context();
    if (!context || !context->enable_modules({"http"})) {
        state.SkipWithError("context set-up failed");
        return;
    }
    const auto script = fmt::format(
        "globalThis.received = -1; globalThis.run = async () => {{ received = -1;"
        " const response = await fetch('{}'); {} }};",
        url, reading);
    if (!context->eval(script)) {
        state.SkipWithError("script set-up failed");
        return;
    }
    auto run = context->global().get("run");
    auto received = [&] { return context->global().get("received")->as_number().value_or(-1); };
    for (auto _ : state) {
        (void)run->call();
        (*runtime)->run_until([&] { return received() >= 0; }, std::chrono::seconds(60));
        if (received() != static_cast<double>(kFileSize)) {
            state.SkipWithError("short download");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
    context->release();
}

void BM_FetchBodyStream(benchmark::State& state) {
    fetch_with(state,
               "const reader = response.body.getReader(); let total = 0;"
               " for (;;) { const { value, done } = await reader.read(); if (done) break; total += value.length; }"
               " received = total;");
}
BENCHMARK(BM_FetchBodyStream)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FetchArrayBuffer(benchmark::State& state) {
    fetch_with(state, "received = (await response.arrayBuffer()).byteLength;");
}
BENCHMARK(BM_FetchArrayBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The curl command line fetching the same answer to /dev/null.
void BM_CurlCommandLine(benchmark::State& state) {
    const auto url = file_server().origin() + "/file";
    const char* argv[] = {"curl", "--silent", "--fail", "--noproxy", "*", "--output", "/dev/null", url.c_str(), nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            state.SkipWithError("curl cannot start");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_CurlCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
