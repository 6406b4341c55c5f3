// The tenant scope: subscriptions go stale when a switch begins, a change is
// awaitable, and a scoped run drops work the switch overtook.
#include <gtest/gtest.h>

#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_future.hpp>

#include "cloud_fakes.h"
#include "ostrel/cloud/request_runtime.h"
#include "ostrel/testing/run_awaitable.h"

namespace ostrel::cloud {
namespace {

using ostrel::testing::run_awaitable;

class TenantScopes : public ::testing::Test {
protected:
    TenantScopes() { context_.adapter = host_; }
    void begin() { ASSERT_TRUE(clear_active_tenant(*runtime_, context_)); }
    void commit() { settle_tenant_scope(*runtime_, std::nullopt); }

    std::shared_ptr<testing::FakeHost> host_ = std::make_shared<testing::FakeHost>();
    std::shared_ptr<CloudRuntime> runtime_ = std::make_shared<CloudRuntime>(CloudRuntimeConfig{});
    CloudAppContext context_;
};

TEST_F(TenantScopes, ASubscriptionIsCurrentUntilASwitchBegins) {
    auto before = tenant_scope_subscribe(runtime_);
    EXPECT_TRUE(check_tenant_scope_current(before));
    EXPECT_TRUE(check_tenant_scope_current(before)) << "testing changes nothing";

    const auto version = tenant_watch(*runtime_).version;
    begin();
    begin();  // a second begin before the commit is no new switch
    EXPECT_EQ(tenant_watch(*runtime_).version, version + 1);
    EXPECT_EQ(tenant_watch(*runtime_).value.generation, before.value.generation + 1);
    auto during = tenant_scope_subscribe(runtime_);
    EXPECT_EQ(check_tenant_scope_current(before).error(), tenant_changed_error());
    EXPECT_EQ(tenant_changed_error(),
              ApiError::make("E_ABORT", "Cloud tenant changed; discard the previous operation."));

    commit();
    EXPECT_FALSE(is_tenant_scope_current(before)) << "stays stale after the commit";
    EXPECT_FALSE(is_tenant_scope_current(during)) << "taken while switching, never current";
    EXPECT_TRUE(is_tenant_scope_current(tenant_scope_subscribe(runtime_)));
}

TEST_F(TenantScopes, AChangeWakesAWaitingSubscription) {
    auto subscription = tenant_scope_subscribe(runtime_);
    asio::io_context io;
    bool woke = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await tenant_scope_changed(subscription);
            woke = true;
        },
        asio::detached);
    asio::post(io, [&] { commit(); });
    io.run();
    EXPECT_TRUE(woke);
    EXPECT_EQ(subscription.seen_version, tenant_watch(*runtime_).version);
}

TEST_F(TenantScopes, AScopedRunDropsWorkThatASwitchOvertook) {
    auto subscription = tenant_scope_subscribe(runtime_);
    // The operation's own failure passes unchanged while nothing changes.
    auto failed = run_awaitable(run_in_tenant_scope(subscription, []() -> asio::awaitable<CloudResult<void>> {
        co_return std::unexpected(ApiError::make("E_NETWORK", "Cannot reach the cloud service."));
    }()));
    EXPECT_EQ(failed.error().code, "E_NETWORK");
    EXPECT_TRUE(run_awaitable(run_in_tenant_scope(subscription, []() -> asio::awaitable<CloudResult<void>> {
        co_return CloudResult<void>{};
    }())));

    // A switch that begins while the operation waits drops it.
    auto overtaken = run_awaitable(run_in_tenant_scope(subscription, [this]() -> asio::awaitable<CloudResult<void>> {
        auto executor = co_await asio::this_coro::executor;
        asio::post(executor, [this] { begin(); });
        asio::steady_timer never(executor, std::chrono::hours(1));
        co_await never.async_wait(asio::use_awaitable);
        co_return CloudResult<void>{};
    }()));
    EXPECT_EQ(overtaken.error(), tenant_changed_error());

    // Started after the change, the operation never runs.
    bool ran = false;
    auto refused = run_awaitable(run_in_tenant_scope(subscription, [&]() -> asio::awaitable<CloudResult<void>> {
        ran = true;
        co_return CloudResult<void>{};
    }()));
    EXPECT_EQ(refused.error(), tenant_changed_error());
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace ostrel::cloud
