#include "orvane/platform/pull_down_refresh.h"

#include <memory>
#include <mutex>

namespace orvane::platform {
namespace {

struct PresenterSlot {
    std::mutex mutex;
    std::shared_ptr<const PullDownRefreshPresenter> presenter;
};
PresenterSlot& presenter_slot() {
    // Leaked: a late refresh call may come during exit.
    static auto* slot = new PresenterSlot();
    return *slot;
}

std::expected<void, PlatformError> present(std::string_view page_key, bool start) {
    std::shared_ptr<const PullDownRefreshPresenter> presenter;
    {
        auto& slot = presenter_slot();
        std::lock_guard lock(slot.mutex);
        presenter = slot.presenter;
    }
    if (presenter && (*presenter)(page_key, start)) return {};
    return std::unexpected(
        PlatformError::platform(start ? "Failed to start pull down refresh" : "Failed to stop pull down refresh"));
}

}  // namespace

void install_pull_down_refresh_presenter(PullDownRefreshPresenter presenter) {
    auto shared = presenter ? std::make_shared<const PullDownRefreshPresenter>(std::move(presenter)) : nullptr;
    auto& slot = presenter_slot();
    std::lock_guard lock(slot.mutex);
    slot.presenter = std::move(shared);
}

std::expected<void, PlatformError> start_pull_down_refresh(std::string_view page_key) {
    return present(page_key, true);
}
std::expected<void, PlatformError> stop_pull_down_refresh(std::string_view page_key) {
    return present(page_key, false);
}

}  // namespace orvane::platform
