#include "orvane/host/periodic_update.h"

#include <atomic>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "orvane/app_context/app_context.h"
#include "orvane/app_context/utilities.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/service/host_update.h"

namespace orvane::host {
namespace {

std::atomic<bool> g_update_application_started{false};
std::atomic<bool> g_periodic_check_started{false};

asio::awaitable<void> sleep_on_timer(std::chrono::nanoseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // steady_timer counts in nanoseconds; the longest wait saturates there.
    timer.expires_after(delay);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

asio::awaitable<void> run_periodic_update_check(std::chrono::nanoseconds interval, PeriodicUpdateHooks hooks) {
    if (!hooks.sleep) hooks.sleep = sleep_on_timer;
    if (!hooks.run_update) hooks.run_update = [] { return service::run_host_auto_update(); };
    if (!hooks.should_stop)
        hooks.should_stop = [] {
            // The Control app owns the flow once it claimed it.
            return service::host_update_handed_off() || update_application_started() ||
                   service::custom_update_flow_claimed();
        };
    for (;;) {
        co_await hooks.sleep(app_context::jittered_delay(interval));
        if (hooks.should_stop()) co_return;
        co_await hooks.run_update();
    }
}

void spawn_periodic_update_check() {
    const auto interval = app_context::update_check_interval();
    if (!interval) return;
    if (g_periodic_check_started.exchange(true)) return;
    // Saturate rather than overflow for intervals beyond what nanoseconds hold.
    const auto limit = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max());
    const auto nanos = *interval >= limit ? std::chrono::nanoseconds::max()
                                          : std::chrono::duration_cast<std::chrono::nanoseconds>(*interval);
    asio::co_spawn(ovapp::shared_runtime(), run_periodic_update_check(nanos), asio::detached);
}

void mark_update_application_started() { g_update_application_started.store(true); }
bool update_application_started() { return g_update_application_started.load(); }

}  // namespace orvane::host
