// Script runtime host, each beside its anchor in the same run:
//
//   preparing a logic context (bootstrap included)   vs  a bare engine context on
//   cold, and bound from a worker's spare context         the same runtime, created
//                                                         and freed
// A page's setData round trip is measured end to end, through a real page, in
// page_roundtrip_bench.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <orvane/ovapp/appservice/bootstrap.h>
#include <orvane/ovapp/appservice/service_message.h>
#include <vesk/runtime.h>

#include "logic_context_bench.h"

namespace {

using namespace orvane::ovapp;
using namespace orvane::ovapp::appservice;

using ostrel_bench::create_and_release;

using ostrel_bench::BareLogicInstance;

void BM_PrepareLogicContext(benchmark::State& state) {
    auto instance = std::make_shared<BareLogicInstance>();
    create_and_release(state, [&](vesk::Runtime& runtime) { return build_logic_context(runtime, instance, 0); });
}
BENCHMARK(BM_PrepareLogicContext);

// What a bootstrap costs when its worker prepared a spare context while idle:
// binding the spare to the instance (the spare's preparation is not timed).
void BM_BindSpareLogicContext(benchmark::State& state) {
    auto runtime = vesk::Runtime::create();
    if (!runtime) {
        state.SkipWithError("no runtime");
        return;
    }
    auto instance = std::make_shared<BareLogicInstance>();
    for (auto _ : state) {
        state.PauseTiming();
        auto spare = prepare_unbound_logic_context(**runtime);
        state.ResumeTiming();
        if (!spare) {
            state.SkipWithError("preparation failed");
            break;
        }
        auto context = bind_logic_context(std::move(*spare), instance, 0);
        benchmark::DoNotOptimize(context);
        state.PauseTiming();
        context.release();
        (*runtime)->run_pending_jobs();
        state.ResumeTiming();
    }
}
// Each iteration also prepares a spare untimed: a fixed count keeps the run short.
BENCHMARK(BM_BindSpareLogicContext)->Iterations(2000);

// Anchor of BM_PrepareLogicContext: a bare engine context on the same
// runtime, with nothing of ours in it, created and freed.
void BM_BareQuickJSContext(benchmark::State& state) { ostrel_bench::create_bare_engine_contexts(state); }
BENCHMARK(BM_BareQuickJSContext);

// Our runtime's plain context (the engine's plus our built-ins), for reference.
void BM_RuntimeContext(benchmark::State& state) {
    create_and_release(state, [](vesk::Runtime& runtime) { return runtime.new_context(); });
}
BENCHMARK(BM_RuntimeContext);

}  // namespace
