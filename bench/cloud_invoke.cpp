// One small cloud-function call through the cloud client (the per-call session
// check with its auth-store rewrite, then the invoke request) against a
// loopback functions service, beside a bare POST of the same body to the same
// server through the same HTTP client in the same run. The "ratio" counter is
// the client's time over the bare POST's: what the session check, the store
// rewrite and the reply reading cost on top of the exchange itself.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "cloud_fakes.h"
#include "orvane/transfer/http_client.h"
#include "ostrel/cloud/auth_store.h"
#include "ostrel/cloud/cloud_calls.h"
#include "ostrel/cloud/discovery.h"
#include "ostrel/cloud/request_runtime.h"
#include "ostrel/testing/loopback_http_server.h"
#include "ostrel/testing/run_awaitable.h"

namespace {

using namespace ostrel::cloud;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPayload = R"({"n":1.0,"text":"hello"})";

void cloud_invoke_against_bare_post(benchmark::State& state) {
    ostrel::testing::LoopbackHttpServer server(
        [](const std::string&) { return testing::http_answer(200, R"({"ok":true,"result":{"n":1}})"); },
        testing::with_bodies());
    auto host = std::make_shared<testing::FakeHost>();
    auto runtime = std::make_shared<CloudRuntime>(CloudRuntimeConfig{});
    CloudSession session;
    session.scope_key = "ostrel.bench";
    session.app_id = "app.bench";
    session.adapter = host;
    StoredTenant tenant;
    tenant.id = "t1";
    tenant.client_id = "client";
    tenant.access_token = "token";
    tenant.refresh_token = "refresh";
    tenant.user_id = "u1";
    if (!save_auth_store(*runtime, session, AuthStoreData{{tenant}, "t1"})) {
        state.SkipWithError("the auth store could not be seeded");
        return;
    }
    settle_tenant_scope(*runtime, tenant_digest("t1"));
    mark_tenant(*runtime, session, "t1");  // its identity already asked for in this run
    DiscoveryConfig discovery;
    discovery.quennet_endpoint = server.origin() + "/fn";
    store_discovery(*runtime, session, discovery);

    orvane::transfer::HttpExchangeRequest bare;
    bare.method = "POST";
    bare.url = server.origin() + "/fn/_quennet/invoke";
    bare.headers = {{"Content-Type", "application/json"}, {"authorization", "Bearer token"}};
    bare.body_length = kPayload.size();
    bare.max_bytes = 1 << 20;
    bare.follow_redirects = false;

    Clock::duration client{}, post{};
    for (auto _ : state) {
        CloudCallOptions options;
        options.started = runtime->clock().now();
        const auto a = Clock::now();
        auto result = ostrel::testing::run_awaitable(
            invoke_with_session(runtime, session, "echo", std::string(kPayload), options));
        const auto b = Clock::now();
        std::size_t sent = 0;
        bare.body = [&sent](std::span<char> out) -> std::expected<std::size_t, orvane::transfer::HttpFailure> {
            const std::size_t n = std::min(out.size(), kPayload.size() - sent);
            std::copy_n(kPayload.data() + sent, n, out.data());
            sent += n;
            return n;
        };
        auto answer = orvane::transfer::http_exchange(bare);
        const auto c = Clock::now();
        if (!result || !answer || answer->status != 200) {
            state.SkipWithError(result ? "the bare POST failed" : result.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(result);
        client += b - a;
        post += c - b;
    }
    const double client_us = std::chrono::duration<double, std::micro>(client).count();
    const double post_us = std::chrono::duration<double, std::micro>(post).count();
    const double n = static_cast<double>(state.iterations());
    state.counters["client_us"] = client_us / n;
    state.counters["bare_post_us"] = post_us / n;
    state.counters["ratio"] = post_us > 0 ? client_us / post_us : 0.0;
}

BENCHMARK(cloud_invoke_against_bare_post)->Unit(benchmark::kMicrosecond);

}  // namespace
