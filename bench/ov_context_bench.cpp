// Creating a logic context with the `ov` API installed, as every mini-app
// start does, beside its anchors in the same run:
//
//   the host's context setup, then the ov installer   vs  the host's setup alone,
//   (ordinary app, and the Control app with its           and a bare engine context
//   conditional groups)                                   on the same runtime
// Each context is created and freed once per iteration; what a freed context
// leaves is collected as on the worker's idle time, and timed in a row of its
// own.
#include <benchmark/benchmark.h>

#include <orvane/logic/install_ov_api.h>
#include <orvane/ovapp/appservice/bootstrap.h>

#include "logic_context_bench.h"

namespace {

using orvane::ovapp::OvAppKind;
using orvane::ovapp::appservice::build_logic_context;

// Arg 0: an ordinary app; 1: the Control app.
OvAppKind kind_of(const benchmark::State& state) {
    return state.range(0) == 1 ? OvAppKind::Home : OvAppKind::Regular;
}

// The installer runs after the host's setup, where the host runs its
// extensions; it is called here rather than registered, so that the setup
// alone stays measurable in the same process.
vesk::Result<vesk::Context> context_with_ov(vesk::Runtime& runtime,
                                            const std::shared_ptr<ostrel_bench::BareLogicInstance>& instance) {
    auto context = build_logic_context(runtime, instance, 0);
    if (!context) return context;
    if (auto installed = orvane::logic::install_ov_api(*context); !installed) {
        context->release();
        return std::unexpected(std::move(installed.error()));
    }
    return context;
}

void BM_LogicContextWithOv(benchmark::State& state) {
    auto instance = std::make_shared<ostrel_bench::BareLogicInstance>(kind_of(state));
    ostrel_bench::create_and_release(state, [&](vesk::Runtime& runtime) { return context_with_ov(runtime, instance); });
}
BENCHMARK(BM_LogicContextWithOv)->ArgName("control")->Arg(0)->Arg(1);

void BM_LogicContextWithoutOv(benchmark::State& state) {
    auto instance = std::make_shared<ostrel_bench::BareLogicInstance>(kind_of(state));
    ostrel_bench::create_and_release(state, [&](vesk::Runtime& runtime) {
        return build_logic_context(runtime, instance, 0);
    });
}
BENCHMARK(BM_LogicContextWithoutOv)->ArgName("control")->Arg(0)->Arg(1);

// The worker's idle step after a context with `ov` went: collecting what it
// left (its creation is not timed).
void BM_IdleCollectionAfterRelease(benchmark::State& state) {
    auto instance = std::make_shared<ostrel_bench::BareLogicInstance>();
    ostrel_bench::create_and_release(
        state, [&](vesk::Runtime& runtime) { return context_with_ov(runtime, instance); },
        ostrel_bench::Timed::IdleCollection);
}
BENCHMARK(BM_IdleCollectionAfterRelease);

void BM_BareQuickJSContext(benchmark::State& state) { ostrel_bench::create_bare_engine_contexts(state); }
BENCHMARK(BM_BareQuickJSContext);

}  // namespace
