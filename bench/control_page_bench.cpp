// "ovapp.page.current" through the control router and the page family's frame
// (params, the app and page lookups, the page record) on a fake running app,
// beside a bare anchor in the same run that only serialises the same ordered
// record; the counter `ratio` is frame time over anchor time. A second
// benchmark prices the per-step runtime on a step that is ready at once
// against calling the step's body directly.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "orvane/control_runtime/async_step.h"
#include "orvane/control_runtime/control_server.h"
#include "orvane/control_runtime/result_records.h"
#include "orvane/control_runtime/router.h"
#include "orvane/host/runner_services_host.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/ovapp/testing/running_app_fixture.h"

namespace {

namespace cr = orvane::control_runtime;
using clock_type = std::chrono::steady_clock;

// The temporary host with one running app on its entry page; made once.
class Host : public orvane::ovapp::test::RunningAppFixture {
public:
    void TestBody() override {}

    bool start() {
        SetUp();
        app_ = start_app("app.bench.pages");
        if (!app_ || !orvane::ovapp::open_ovapp_session(app_, orvane::ovapp::startup_options_from_path("pages/home")))
            return false;
        return orvane::host::install_host_runner_services().has_value();
    }

    // What the runner services and handlers are installed into.
    cr::ControlServer control_;
    std::shared_ptr<orvane::ovapp::OvApp> app_;
};

Host& host() {
    static auto* made = [] {
        auto* h = new Host;
        if (!h->start()) h->app_.reset();
        return h;
    }();
    return *made;
}

void BM_PageCurrentThroughTheFrame(benchmark::State& state) {
    if (!host().app_) {
        state.SkipWithError("the fake app did not start");
        return;
    }
    const orvane::control::ControlRequest request{"1", "ovapp.page.current", std::nullopt};
    auto first = cr::control_router(request);
    if (!first.result) {
        state.SkipWithError(first.error ? first.error->message.c_str() : "no answer");
        return;
    }
    // The anchor: the same record, already known, serialised in its key order.
    cr::OvAppDevPageInfo record;
    const auto& answer = first.result->get();
    record.appid = answer["appid"].get<std::string>();
    record.declared = answer["declared"].get<bool>();
    record.opened = true;
    record.instance_id = answer["instance_id"].get<std::string>();
    record.name = answer["name"].get<std::string>();
    record.path = answer["path"].get<std::string>();
    record.query = orvane::control::JsonValue(answer["query"]);
    record.current = true;
    record.in_stack = true;
    record.stack_index = 0;
    record.owner = orvane::control::JsonValue(answer["owner"]);
    record.presentation = "window";
    record.lifecycle = "visible";
    record.render_state = answer["render_state"].get<std::string>();
    record.input_supported = true;

    clock_type::duration frame_time{}, bare_time{};
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        auto out = cr::control_router(request);
        const auto t1 = clock_type::now();
        auto text = cr::to_json(record).get().dump();
        const auto t2 = clock_type::now();
        benchmark::DoNotOptimize(out);
        bytes += text.size();
        frame_time += t1 - t0;
        bare_time += t2 - t1;
    }
    benchmark::DoNotOptimize(bytes);
    const auto us = [&](clock_type::duration d) {
        return std::chrono::duration<double, std::micro>(d).count() / double(std::max<std::int64_t>(state.iterations(), 1));
    };
    state.counters["frame_us"] = us(frame_time);
    state.counters["bare_us"] = us(bare_time);
    state.counters["ratio"] = bare_time.count() > 0 ? double(frame_time.count()) / double(bare_time.count()) : 0.0;
}
BENCHMARK(BM_PageCurrentThroughTheFrame)->Unit(benchmark::kMicrosecond);

std::expected<int, cr::MethodError> ready_body(int n) { return n + 1; }

void BM_PerStepRuntimeOnAReadyStep(benchmark::State& state) {
    clock_type::duration step_time{}, direct_time{};
    int sum = 0;
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        auto stepped = cr::block_on_current_thread<int>(
            [&]() -> asio::awaitable<std::expected<int, cr::MethodError>> { co_return ready_body(sum); });
        const auto t1 = clock_type::now();
        auto direct = ready_body(sum);
        const auto t2 = clock_type::now();
        // Kept small: the sum doubles at each step and would overflow an int.
        sum = (stepped.value_or(0) + direct.value_or(0)) % 1024;
        benchmark::DoNotOptimize(sum);
        step_time += t1 - t0;
        direct_time += t2 - t1;
    }
    const auto ns = [&](clock_type::duration d) {
        return std::chrono::duration<double, std::nano>(d).count() / double(std::max<std::int64_t>(state.iterations(), 1));
    };
    state.counters["step_ns"] = ns(step_time);
    state.counters["direct_ns"] = ns(direct_time);
}
BENCHMARK(BM_PerStepRuntimeOnAReadyStep)->Unit(benchmark::kMicrosecond);

}  // namespace
