/*
 * Holds one presenter in the platform state and calls it with a page key and a start or stop flag.
 * Starting or stopping fails while the slot is empty or when the presenter answers false.
 * Installing an empty presenter clears the slot.
 */
#include "orvane/platform/pull_down_refresh.h"

#include <memory>
#include <mutex>

#include "process_state.h"

namespace orvane::platform {
namespace {

std::expected<void, PlatformError> present(std::string_view page_key, bool start) {
    std::shared_ptr<const PullDownRefreshPresenter> presenter;
    {
        // The pointer is copied and the lock released before the call, so the presenter may reach
        // this slot itself without deadlocking.
        const detail::StateRef state;
        std::lock_guard lock(state->pull_refresh.mutex);
        presenter = state->pull_refresh.value;
    }
    if (presenter && (*presenter)(page_key, start)) return {};
    return std::unexpected(
        PlatformError::platform(start ? "Failed to start pull down refresh" : "Failed to stop pull down refresh"));
}

}  // namespace

void install_pull_down_refresh_presenter(PullDownRefreshPresenter presenter) {
    auto shared = presenter ? std::make_shared<const PullDownRefreshPresenter>(std::move(presenter)) : nullptr;
    const detail::StateRef state;
    std::lock_guard lock(state->pull_refresh.mutex);
    state->pull_refresh.value = std::move(shared);
}

std::expected<void, PlatformError> start_pull_down_refresh(std::string_view page_key) {
    return present(page_key, true);
}
std::expected<void, PlatformError> stop_pull_down_refresh(std::string_view page_key) {
    return present(page_key, false);
}

}  // namespace orvane::platform
