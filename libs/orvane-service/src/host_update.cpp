#include "orvane/service/host_update.h"

#include <atomic>
#include <exception>

#include <asio/co_spawn.hpp>

#include "orvane/log/logging.h"
#include "orvane/ovapp/common/async_runtime.h"

namespace orvane::service {
namespace {

constexpr std::string_view kUpdateTarget = "orvane::update::host_app";

std::atomic<bool> g_update_handed_off{false};
std::atomic<bool> g_run_in_progress{false};

}  // namespace

asio::awaitable<void> run_host_auto_update() {
    log::debug(kUpdateTarget, "no host-app update source in this build; skipping the update check");
    co_return;
}

bool spawn_host_auto_update() {
    if (g_run_in_progress.exchange(true)) return false;
    asio::co_spawn(ovapp::shared_runtime(), run_host_auto_update(), [](std::exception_ptr failed) {
        g_run_in_progress.store(false);
        if (!failed) return;
        try {
            std::rethrow_exception(failed);
        } catch (const std::exception& e) {
            log::warn(kUpdateTarget, "host app auto update failed: {}", e.what());
        } catch (...) {
            log::warn(kUpdateTarget, "host app auto update failed: {}", "unknown failure");
        }
    });
    return true;
}

bool host_update_handed_off() { return g_update_handed_off.load(); }

}  // namespace orvane::service
