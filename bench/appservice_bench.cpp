// Script runtime host, each beside its anchor in the same run:
//
//   preparing a logic context (bootstrap included)   vs  a bare engine context on
//   cold, and bound from a worker's spare context         the same runtime, created
//                                                         and freed
//   a page's setData of 1 KiB, 64 KiB, 1 MiB through  vs  the same value serialised
//   a script worker to the instance, until the            once by JSON.stringify on
//   acknowledgement reaches the script                    the same worker and handed
//                                                         to the host
// The instance here answers every batch at once: what is measured is the
// script runtime's share of the round trip.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <orvane/ovapp/appservice/bootstrap.h>
#include <orvane/ovapp/appservice/service_message.h>
#include <vesk/runtime.h>
#include <vesk/worker.h>

namespace {

using namespace orvane::ovapp;
using namespace orvane::ovapp::appservice;

// Answers every batch at once and counts them.
class CountingInstance : public LogicInstance {
public:
    const std::string& app_id() const override { return app_id_; }
    std::uint64_t session_id() const override { return 1; }
    OvAppKind kind() const override { return OvAppKind::Regular; }
    bool logic_enabled() const override { return true; }
    bool session_terminated() const override { return false; }
    ServiceSender service_sender() const override { return {}; }
    void submit_page_patch(const PageRef&, std::string, SetDataDone done) override {
        done(SetDataStatus::Acked);
        {
            std::lock_guard lock(mutex_);
            ++batches_;
        }
        arrived_.notify_all();
    }

    // Waits until `count` batches have arrived.
    void wait_for(std::uint64_t count) {
        std::unique_lock lock(mutex_);
        arrived_.wait(lock, [&] { return batches_ >= count; });
    }

private:
    std::string app_id_ = "bench.app";
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::uint64_t batches_ = 0;
};

// Creates a context with `make` and releases it, once per iteration.
template <class Make>
void create_and_release(benchmark::State& state, Make make) {
    auto runtime = vesk::Runtime::create();
    if (!runtime) {
        state.SkipWithError("no runtime");
        return;
    }
    for (auto _ : state) {
        auto context = make(**runtime);
        if (!context) {
            state.SkipWithError("context creation failed");
            break;
        }
        context->release();
        (*runtime)->run_pending_jobs();
    }
}

void BM_PrepareLogicContext(benchmark::State& state) {
    auto instance = std::make_shared<CountingInstance>();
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
    auto instance = std::make_shared<CountingInstance>();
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
void BM_BareQuickJSContext(benchmark::State& state) {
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
BENCHMARK(BM_BareQuickJSContext);

// Our runtime's plain context (the engine's plus our built-ins), for reference.
void BM_RuntimeContext(benchmark::State& state) {
    create_and_release(state, [](vesk::Runtime& runtime) { return runtime.new_context(); });
}
BENCHMARK(BM_RuntimeContext);

// Signals from the worker to the benchmark thread.
struct Arrivals {
    std::atomic<std::uint64_t> count{0};
    void arrive() {
        count.fetch_add(1);
        count.notify_all();
    }
    void wait_for(std::uint64_t n) {
        for (auto seen = count.load(); seen < n; seen = count.load()) count.wait(seen);
    }
};

// Script that defines two lists of about `bytes` of JSON each that differ in
// every element, so that alternating them makes every setData a change.
std::string lists_script(std::int64_t bytes) {
    return "globalThis.__lists = [0, 1].map((variant) => {"
           "  const items = [];"
           "  for (let size = 2; size < " + std::to_string(bytes) + ";) {"
           "    const item = {id: items.length, variant, text: 'item text of moderate length ' + items.length};"
           "    size += JSON.stringify(item).length + 1;"
           "    items.push(item);"
           "  }"
           "  return items;"
           "});";
}

// A worker with one logic context and its page, and a host function
// `__benchArrived(text?)` that reads the text, if any, and signals.
class WorkerPage {
public:
    explicit WorkerPage(std::int64_t bytes) {
        auto started = vesk::Worker::start({.name = "bench-worker"});
        if (!started) return;
        worker_ = std::move(*started);
        std::atomic<int> setup{0};  // 1 ready, 2 failed
        worker_->post([&, context = context_](vesk::Runtime& runtime) {
            bool ok = false;
            if (auto prepared = build_logic_context(runtime, instance_, 0)) {
                *context = std::move(*prepared);
                auto* arrivals = &arrivals_;
                ok = context->set_global_function("__benchArrived", 1,
                                                  [arrivals](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
                                                      // A text handed over is read, as the host reads a batch.
                                                      if (call.arg(0).is_string())
                                                          benchmark::DoNotOptimize(call.arg(0).as_string());
                                                      arrivals->arrive();
                                                      return call.context.undefined();
                                                  })
                         .has_value() &&
                     context->eval(lists_script(bytes)).has_value() &&
                     context->eval("__registerPage('pages/bench', { data: { list: [] } });"
                                   "globalThis.page = __OV_CREATE_PAGE__('pages/bench', '', 'bench-1');")
                         .has_value();
            }
            if (!ok) context->release();
            setup = ok ? 1 : 2;
            setup.notify_all();
        });
        setup.wait(0);
        ready_ = setup == 1;
    }
    ~WorkerPage() {
        if (!worker_) return;
        // The context is released on its own thread before the worker stops.
        std::atomic<bool> released{false};
        worker_->post([&, context = context_](vesk::Runtime&) {
            context->release();
            released = true;
            released.notify_all();
        });
        released.wait(false);
        worker_->stop();
        worker_->join();
    }

    bool ready() const { return ready_; }

    // Runs `script` on the worker and waits until it has called __benchArrived.
    void run_until_arrived(std::string script) {
        const auto expected = ++sent_;
        worker_->post([context = context_, script = std::move(script)](vesk::Runtime&) {
            (void)context->eval(script);
        });
        arrivals_.wait_for(expected);
    }

private:
    std::shared_ptr<CountingInstance> instance_ = std::make_shared<CountingInstance>();
    std::shared_ptr<vesk::Worker> worker_;
    // The context lives on the worker; only the worker touches it.
    std::shared_ptr<vesk::Context> context_ = std::make_shared<vesk::Context>();
    Arrivals arrivals_;
    std::uint64_t sent_ = 0;
    bool ready_ = false;
};

// Runs the script `make(n)` for the n-th iteration on a page of the
// benchmark's size, until it has signalled.
template <class Make>
void run_on_page(benchmark::State& state, Make make) {
    WorkerPage page(state.range(0));
    if (!page.ready()) {
        state.SkipWithError("page creation failed");
        return;
    }
    std::uint64_t n = 0;
    for (auto _ : state) page.run_until_arrived(make(++n));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_SetDataRoundTripThroughWorker(benchmark::State& state) {
    run_on_page(state, [](std::uint64_t n) {
        return "page.setData({list: __lists[" + std::to_string(n % 2) +
               "]}); page.flush().then(() => __benchArrived());";
    });
}
BENCHMARK(BM_SetDataRoundTripThroughWorker)->Arg(1024)->Arg(64 * 1024)->Arg(1024 * 1024)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Anchor: the same value serialised once on the same worker and handed over.
void BM_SerialiseOnceThroughWorker(benchmark::State& state) {
    run_on_page(state, [](std::uint64_t n) {
        return "__benchArrived(JSON.stringify(__lists[" + std::to_string(n % 2) + "]));";
    });
}
BENCHMARK(BM_SerialiseOnceThroughWorker)->Arg(1024)->Arg(64 * 1024)->Arg(1024 * 1024)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
