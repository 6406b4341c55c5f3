#pragma once
// Shared by the benchmarks that create logic contexts: a mini-app instance
// that has nothing but its kind, creating and releasing one context per
// iteration, and the anchor every such benchmark is read against.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <orvane/ovapp/appservice/service_message.h>
#include <vesk/runtime.h>

namespace ostrel_bench {

// An instance with logic and no pages, files or grants.
class BareLogicInstance : public orvane::ovapp::appservice::LogicInstance {
public:
    explicit BareLogicInstance(orvane::ovapp::OvAppKind kind = orvane::ovapp::OvAppKind::Regular) : kind_(kind) {}

    const std::string& app_id() const override { return app_id_; }
    std::uint64_t session_id() const override { return 1; }
    orvane::ovapp::OvAppKind kind() const override { return kind_; }
    bool logic_enabled() const override { return true; }
    bool session_terminated() const override { return false; }
    orvane::ovapp::appservice::ServiceSender service_sender() const override { return {}; }

private:
    std::string app_id_ = "bench.app";
    orvane::ovapp::OvAppKind kind_;
};

// What create_and_release times of each iteration.
enum class Timed { Creation, IdleCollection };

// Creates a context with `make` on a runtime of its own and releases it, once
// per iteration. The garbage a released context leaves is collected as the
// worker collects it while it waits for its next message: untimed, unless
// that collection is what is timed (then the creation is not).
template <class Make>
void create_and_release(benchmark::State& state, Make make, Timed timed = Timed::Creation) {
    auto runtime = vesk::Runtime::create();
    if (!runtime) {
        state.SkipWithError("no runtime");
        return;
    }
    const bool creation = timed == Timed::Creation;
    for (auto _ : state) {
        if (!creation) state.PauseTiming();
        auto context = make(**runtime);
        if (!context) {
            state.SkipWithError("context creation failed");
            break;
        }
        context->release();
        (*runtime)->run_pending_jobs();
        if (creation) state.PauseTiming();
        if (!creation) state.ResumeTiming();
        (*runtime)->collect_garbage_when_grown();
        if (creation) state.ResumeTiming();
    }
}

// The anchor: a bare engine context on our runtime, with nothing of ours in
// it, created and freed.
inline void create_bare_engine_contexts(benchmark::State& state) {
    auto runtime = vesk::Runtime::create();
    if (!runtime) {
        state.SkipWithError("no runtime");
        return;
    }
    JSRuntime* rt = (*runtime)->js_runtime();
    for (auto _ : state) {
        JSContext* ctx = JS_NewContext(rt);
        if (!ctx) {
            state.SkipWithError("context creation failed");
            break;
        }
        JS_FreeContext(ctx);
    }
}

}  // namespace ostrel_bench
