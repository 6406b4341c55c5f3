// Cost of preparing script contexts on a runtime.
#include <benchmark/benchmark.h>

#include "vesk/vesk.h"

namespace {

constexpr std::string_view kAvailableModules[] = {"timer", "event", "exception", "abort", "encoding", "console"};

// The runtime is created once outside the loop, so its start-up is not timed.
void BM_NewContext(benchmark::State& state) {
    auto runtime = vesk::Runtime::create();
    if (!runtime) {
        state.SkipWithError(runtime.error().message.c_str());
        return;
    }
    for (auto _ : state) {
        // The context dies at the end of each pass, so its teardown is measured along with its
        // creation.
        auto context = (*runtime)->new_context();
        benchmark::DoNotOptimize(context);
    }
}
BENCHMARK(BM_NewContext);

// Repeats BM_NewContext's loop with one added step, so the difference between the two results is
// the cost of enabling the six modules.
void BM_NewContextWithModules(benchmark::State& state) {
    auto runtime = vesk::Runtime::create();
    if (!runtime) {
        state.SkipWithError(runtime.error().message.c_str());
        return;
    }
    for (auto _ : state) {
        auto context = (*runtime)->new_context();
        if (!context || !context->enable_modules(kAvailableModules)) {
            state.SkipWithError("context set-up failed");
            return;
        }
        benchmark::DoNotOptimize(context);
    }
}
BENCHMARK(BM_NewContextWithModules);

}  // namespace
