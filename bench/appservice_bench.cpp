// Script runtime host: preparing a logic context, and a page's setData going
// through a script worker to the instance and back.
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

void BM_PrepareLogicContext(benchmark::State& state) {
    auto runtime = vesk::Runtime::create();
    if (!runtime) {
        state.SkipWithError("no runtime");
        return;
    }
    auto instance = std::make_shared<CountingInstance>();
    for (auto _ : state) {
        auto context = build_logic_context(**runtime, instance, 0);
        if (!context) {
            state.SkipWithError("preparation failed");
            break;
        }
        context->release();
        (*runtime)->run_pending_jobs();
    }
}
BENCHMARK(BM_PrepareLogicContext);

void BM_SetDataRoundTripThroughWorker(benchmark::State& state) {
    auto worker = vesk::Worker::start({.name = "bench-worker"});
    if (!worker) {
        state.SkipWithError("no worker");
        return;
    }
    auto instance = std::make_shared<CountingInstance>();
    // The context lives on the worker; only the worker touches it.
    auto context = std::make_shared<vesk::Context>();
    std::atomic<int> setup{0};  // 1 ready, 2 failed
    (*worker)->post([&, context](vesk::Runtime& runtime) {
        bool ok = false;
        if (auto prepared = build_logic_context(runtime, instance, 0)) {
            *context = std::move(*prepared);
            ok = context->eval(
                             "__registerPage('pages/bench', { data: { n: 0, list: [] } });"
                             "globalThis.page = __OV_CREATE_PAGE__('pages/bench', '', 'bench-1');")
                     .has_value();
        }
        if (!ok) context->release();
        setup = ok ? 1 : 2;
        setup.notify_all();
    });
    setup.wait(0);
    if (setup != 1) {
        state.SkipWithError("page creation failed");
        (*worker)->stop();
        (*worker)->join();
        return;
    }
    std::uint64_t sent = 0;
    for (auto _ : state) {
        ++sent;
        (*worker)->post([context, sent](vesk::Runtime&) {
            (void)context->eval("page.setData({n: " + std::to_string(sent) + ", 'list[0]': 'x'}); page.flush();");
        });
        instance->wait_for(sent);
    }
    // The context is released on its own thread before the worker stops.
    std::atomic<bool> released{false};
    (*worker)->post([&, context](vesk::Runtime&) {
        context->release();
        released = true;
        released.notify_all();
    });
    released.wait(false);
    (*worker)->stop();
    (*worker)->join();
}
BENCHMARK(BM_SetDataRoundTripThroughWorker)->UseRealTime();

}  // namespace
