// crypto.subtle.digest SHA-256 over 1 MiB through the script runtime, beside
// OpenSSL's own rate on the same bytes: the gap is the bridge's cost (the
// call, the promise settled from the loop, the ArrayBuffer result).
#include <benchmark/benchmark.h>

#include <vector>

#include <openssl/evp.h>

#include "vesk/vesk.h"

namespace {

constexpr std::size_t kInputSize = 1024 * 1024;

void BM_SubtleDigestSha256(benchmark::State& state) {
    auto runtime = vesk::Runtime::create();
    if (!runtime) {
        state.SkipWithError(runtime.error().message.c_str());
        return;
    }
    auto context = (*runtime)->new_context();
    if (!context || !context->enable_modules({"crypto"})) {
        state.SkipWithError("context set-up failed");
        return;
    }
    // Same size and fill as in BM_OpenSslSha256, so both hash identical bytes.
    std::vector<std::uint8_t> input(kInputSize, 0x5a);
    // The script's `run` raises `pending` before it starts a digest and lowers it once the promise
    // is fulfilled, which is how the loop below learns that the result has arrived.
    if (!context->set_global("input", context->bytes(input)) ||
        !context->eval("globalThis.pending = 0; globalThis.run = () => { pending++;"
                       " crypto.subtle.digest('SHA-256', input).then(() => { pending--; }); };")) {
        state.SkipWithError("script set-up failed");
        return;
    }
    auto run = context->global().get("run");
    // A value that is not a number reads as 1, so it counts as still pending and never as
    // finished.
    auto pending = [&] { return context->global().get("pending")->as_number().value_or(1) != 0; };
    // One digest at a time: each pass starts a digest and runs the loop until `pending` is back to
    // 0, for at most 10 seconds.
    for (auto _ : state) {
        (void)run->call();
        (*runtime)->run_until([&] { return !pending(); }, std::chrono::seconds(10));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInputSize));
    context->release();
}
BENCHMARK(BM_SubtleDigestSha256)->Unit(benchmark::kMicrosecond);

void BM_OpenSslSha256(benchmark::State& state) {
    std::vector<std::uint8_t> input(kInputSize, 0x5a);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        // The one-shot call covers set-up, hashing and finish, with no promise or event loop
        // involved.
        EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInputSize));
}
BENCHMARK(BM_OpenSslSha256)->Unit(benchmark::kMicrosecond);

}  // namespace
