// Page bridge frames, each beside its anchor in the same run:
//
//   admitting a 64 KiB version-3 "ch.data" frame    vs  one syntax pass of the
//   (read, binding checked, record made)                 same text by the reader
//   writing a version-3 "ch.data" frame around a     vs  copying the payload text
//   64 KiB payload                                       once
//   sorting a page's message (console line,          vs  the same syntax pass
//   component message or bridge frame) up to the
//   frame's admission, for that frame and a 1 KiB
//   request
#include <benchmark/benchmark.h>

#include <string>

#include <orvane/base/json_reader.h>
#include <orvane/ovapp/bridge/page_messages.h>
#include <orvane/ovapp/bridge/wire.h>

namespace {

using namespace orvane::ovapp::bridge;

std::string payload_of(std::size_t size) {
    std::string p = "[";
    while (p.size() + 24 < size) p += R"({"k":"value","n":12345},)";
    p += "0]";
    return p;
}

std::string bound_frame() {
    const std::string head = R"({"v":3,"kind":"ch.data","sessionId":"sess-1","secret":"s3cret","id":"c1","payload":)";
    return head + payload_of(65536 - head.size() - 1) + "}";
}

void BM_AdmitBoundFrame(benchmark::State& state) {
    const BridgeBinding binding("sess-1", "s3cret");
    const auto frame = bound_frame();
    for (auto _ : state) benchmark::DoNotOptimize(admit_inbound_frame(binding, frame));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_AdmitBoundFrame);

void BM_AnchorOneReaderPass(benchmark::State& state) {
    const auto frame = bound_frame();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            orvane::json::parse_document(frame, [](orvane::json::Reader& r) { return r.read_raw(); }));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_AnchorOneReaderPass);

void BM_WriteBoundData(benchmark::State& state) {
    const auto payload = payload_of(65536);
    const std::optional<std::string> session = "sess-1";
    for (auto _ : state)
        benchmark::DoNotOptimize(write_frame(sequenced_frame(OutboundKind::ChData, "c1", 7, payload), session));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_WriteBoundData);

void BM_AnchorCopyPayload(benchmark::State& state) {
    const auto payload = payload_of(65536);
    for (auto _ : state) {
        std::string copy = payload;
        benchmark::DoNotOptimize(copy);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_AnchorCopyPayload);

std::string request_frame(std::size_t size) {
    const std::string head = R"({"v":2,"kind":"req","id":"r1","method":"echo","params":)";
    return head + payload_of(size - head.size() - 1) + "}";
}

// The page's target has no endpoint, so the frame is dropped (a debug line)
// where it would be admitted: what is measured is the sorting before it.
void BM_SortPageFrame(benchmark::State& state) {
    const auto frame = state.range(0) == 65536 ? bound_frame() : request_frame(static_cast<std::size_t>(state.range(0)));
    const PageMessageTarget target{nullptr, [] { return true; }, nullptr, std::nullopt, {"p1", "app.bench", "pages/home"}};
    const WebMessageSender sender{true, "ov://ovapp/pages/home", std::nullopt};
    for (auto _ : state) on_page_web_message(target, frame, sender);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_SortPageFrame)->Arg(1024)->Arg(65536);

}  // namespace
