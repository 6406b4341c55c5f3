// Script runtime host, each beside its anchor in the same run:
//
//   preparing a logic context (bootstrap included)   vs  a bare engine context on
//   cold, and bound from a worker's spare context         the same runtime, created
//                                                         and freed
//   a 1 KiB setData batch flushed and acked:         vs  a bare script applying the
//   the logic's side of the round trip (page           same patch: the assignment,
//   script, native check and send, the ack) with       JSON.stringify and one native
//   a page that acks each patch at once                promise settled from the loop
// A page's setData round trip is measured end to end, through a real page, in
// page_roundtrip_bench.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include <orvane/ovapp/appservice/bootstrap.h>
#include <orvane/ovapp/appservice/page_port.h>
#include <orvane/ovapp/appservice/runtime_context.h>
#include <orvane/ovapp/appservice/service_message.h>
#include <orvane/ovapp/appservice/state_sync.h>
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

// A page that is bound and ready and acknowledges each patch that asks for it
// as soon as it is sent, from the loop, as the page bridge hands a page's
// "state.ack" to the logic.
class AckingPagePort final : public PagePort {
public:
    AckingPagePort(vesk::Runtime& runtime, PageRef page) : runtime_(runtime), page_(std::move(page)) {}

    const std::string& instance_id() const override { return page_.instance_id; }
    const std::string& app_id() const override { return app_id_; }
    const std::string& path() const override { return page_.path; }
    PatchScope patch_scope() const override { return PatchScope{1, std::nullopt}; }
    bool session_ready() const override { return true; }
    bool departed() const override { return false; }
    std::optional<bool> view_ready() const override { return true; }
    void mark_view_ready() override {}
    std::unique_lock<std::mutex> lock_outbound() override { return std::unique_lock(outbound_); }
    std::expected<void, OvAppError> send_record(std::optional<bridge::SessionWorkId> binding,
                                                const std::optional<bridge::BridgeRoute>&, std::uint8_t kind,
                                                std::vector<std::pair<std::string, std::string>> members) override {
        if (kind != kKindStatePatch || !service) return {};
        std::optional<std::uint64_t> rev;
        bool ack = false;
        for (const auto& [name, text] : members) {
            if (name == "rev") rev = std::stoull(text);
            if (name == "ack") ack = true;
            sent_bytes += text.size();
        }
        if (ack && rev) asio::co_spawn(runtime_.io(), apply_state_ack(*service, binding, *rev), asio::detached);
        return {};
    }
    void push_script(std::string) override {}

    std::optional<PageService> service;  // set once the page exists
    std::size_t sent_bytes = 0;

private:
    vesk::Runtime& runtime_;
    PageRef page_;
    std::string app_id_ = "bench.app";
    std::mutex outbound_;
};

class AckingInstance final : public BareLogicInstance {
public:
    explicit AckingInstance(vesk::Runtime& runtime) : runtime_(runtime) {}
    std::shared_ptr<PagePort> page_port(const PageRef& page) const override {
        if (!port_) port_ = std::make_shared<AckingPagePort>(runtime_, page);
        return port_;
    }
    AckingPagePort* port() const { return port_.get(); }

private:
    vesk::Runtime& runtime_;
    mutable std::shared_ptr<AckingPagePort> port_;
};

asio::awaitable<void> bind_first_session(PageService service) {
    auto guard = co_await service.bridge_state()->mutex.lock();
    if (guard) apply_bind_state(service.bridge_state()->state, 1);
}

// The page `pages/bench` with a 1 KiB text in its data, bound and acking, and
// `step` (a script function of one batch, giving a promise) run once per
// iteration until its promise settled.
constexpr std::string_view kBatchScripts = R"(
__registerPage('pages/bench', { data: { v: '' } });
globalThis.page = __OV_CREATE_PAGE__('pages/bench', '', 'bench-page');
const value = 'x'.repeat(1024);
let round = 0;
// The page script's own route: setData, then flush until the page acked.
globalThis.pageStep = () => {
  page.setData({ v: value + (round++) });
  return page.flush();
};
// A bare apply of the same patch.
const bare = { data: { v: '' } };
globalThis.bareStep = () => {
  bare.data.v = value + (round++);
  return __benchSend(JSON.stringify([{ op: 'replace', path: '/v', value: bare.data.v }]));
};
)";

// One batch until its promise settled; what went wrong, or null. Not inlined:
// an instruction count can be limited to it.
[[gnu::noinline]] const char* one_batch(vesk::Runtime& runtime, const vesk::Value& step, bool& done) {
    constexpr auto kPatience = std::chrono::seconds(30);
    done = false;
    if (!step.call()) return "the batch threw";
    if (!runtime.run_until([&] { return done; }, kPatience)) return "the batch did not settle";
    return nullptr;
}

void run_batches(benchmark::State& state, std::string_view step_name) {
    auto created = vesk::Runtime::create();
    if (!created) {
        state.SkipWithError("no runtime");
        return;
    }
    vesk::Runtime& runtime = **created;
    auto instance = std::make_shared<AckingInstance>(runtime);
    auto context = build_logic_context(runtime, instance, 0);
    if (!context) {
        state.SkipWithError("no logic context");
        return;
    }
    // The anchor's native call: the text taken as _setData takes it, and a
    // promise settled two loop turns later (the send, then the page's answer),
    // as many as the page's own route takes.
    (void)context->set_global_function("__benchSend", 1, [&runtime](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        auto text = call.arg(0).as_string();
        if (!text) return std::unexpected(vesk::type_error("a text"));
        auto promise = call.context.new_promise();
        if (!promise) return std::unexpected(promise.error());
        vesk::Value result = promise->promise;
        auto& io = runtime.io();
        asio::post(io, [&io, capability = std::move(*promise), bytes = text->size()]() mutable {
            asio::post(io, [capability = std::move(capability), bytes]() {
                auto context = vesk::Context::from(capability.promise.js_context());
                if (context) (void)capability.resolve(context.number(static_cast<double>(bytes)));
            });
        });
        return result;
    });
    bool done = false;
    (void)context->set_global_function("__benchDone", 0, [&done](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        done = true;
        return call.context.undefined();
    });
    if (auto loaded = context->eval(kBatchScripts); !loaded) {
        state.SkipWithError("the batch scripts failed");
        context->release();
        return;
    }
    // The script values are let go before the context is released.
    [&] {
        auto found = lookup_page_service(*context, "bench-page");
        auto step = context->eval(std::string("(() => ") + std::string(step_name) +
                                  "().then(__benchDone, (e) => { throw e; }))");
        if (!found || !*found || !instance->port() || !step) {
            state.SkipWithError("no page");
            return;
        }
        instance->port()->service = **found;
        asio::co_spawn(runtime.io(), bind_first_session(**found), asio::detached);
        runtime.poll();
        for (auto _ : state) {
            if (auto failed = one_batch(runtime, *step, done)) {
                state.SkipWithError(failed);
                break;
            }
        }
        if (step_name == "pageStep" && instance->port()->sent_bytes == 0) state.SkipWithError("no patch was sent");
        instance->port()->service.reset();
    }();
    context->release();
    runtime.run_pending_jobs();
}

void BM_SetDataFlushBatch(benchmark::State& state) { run_batches(state, "pageStep"); }
BENCHMARK(BM_SetDataFlushBatch);

void BM_BareApplyBatch(benchmark::State& state) { run_batches(state, "bareStep"); }
BENCHMARK(BM_BareApplyBatch);

}  // namespace
