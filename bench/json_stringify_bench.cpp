// JSON.stringify of nested values by depth: the cost per level stays flat,
// since the cycle check looks each object up instead of scanning every open
// level (which made a value of n levels cost n squared).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "vesk/vesk.h"

namespace {

void BM_StringifyNested(benchmark::State& state) {
    auto runtime = vesk::Runtime::create();
    if (!runtime) {
        state.SkipWithError(runtime.error().message.c_str());
        return;
    }
    auto context = (*runtime)->new_context();
    if (!context) {
        state.SkipWithError(context.error().message.c_str());
        return;
    }
    auto made = context->eval(fmt::format("let v = 0; for (let i = 0; i < {}; i++) v = {{v, n: [i]}}; v", state.range(0)));
    if (!made) {
        state.SkipWithError(made.error().message.c_str());
        return;
    }
    auto stringify = context->eval("JSON.stringify");
    if (!stringify) {
        state.SkipWithError(stringify.error().message.c_str());
        return;
    }
    const vesk::Value args[] = {*made};
    for (auto _ : state) {
        auto text = stringify->call(args);
        if (!text) {
            state.SkipWithError(text.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(text);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_StringifyNested)->RangeMultiplier(2)->Range(1000, 16000)->Complexity();

}  // namespace
