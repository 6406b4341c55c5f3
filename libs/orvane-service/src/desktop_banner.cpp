#include "orvane/service/desktop_banner.h"

#include <utility>

#include <fmt/format.h>

#include "orvane/base/hook_slot.h"
#include "orvane/log/logging.h"

namespace orvane::service {
namespace {

constexpr std::string_view kBannerLogTarget = "orvane::service::banner";
constexpr std::string_view kWaiterDropped = "banner waiter dropped";

// Leaked: a banner may still be awaited while the process exits.
base::HookSlot<DesktopBanners>& banners_slot() {
    static auto* slot = new base::HookSlot<DesktopBanners>;
    return *slot;
}

}  // namespace

void install_desktop_banners(std::shared_ptr<DesktopBanners> banners) {
    if (!banners) return;
    banners_slot().install_if_empty(std::move(banners));
}

std::expected<std::shared_ptr<DesktopBanners>, std::string> desktop_banners() {
    auto banners = banners_slot().get();
    if (!banners) return std::unexpected(std::string("desktop banner service is not installed"));
    return banners;
}

ScriptedDesktopBanners::ScriptedDesktopBanners(std::vector<ScriptedBannerAnswer> script) : script_(std::move(script)) {}

std::expected<std::uint64_t, std::string> ScriptedDesktopBanners::show(const BannerRequest& request) {
    ScriptedBannerAnswer answer;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (next_ < script_.size()) answer = script_[next_++];
    }
    if (answer.kind == ScriptedBannerAnswer::Kind::ShowFails) {
        log::warn(kBannerLogTarget, fmt::format("desktop banner not shown: {}: {}", request.key, answer.text));
        return std::unexpected(std::move(answer.text));
    }
    log::info(kBannerLogTarget, fmt::format("desktop banner shown: {} | {} | {}", request.key, request.title, request.message));
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(answer));
    return pending_.size();
}

std::expected<BannerChoice, std::string> ScriptedDesktopBanners::await_choice(std::uint64_t ticket) {
    ScriptedBannerAnswer answer;
    {
        std::lock_guard lock(mutex_);
        if (ticket == 0 || ticket > pending_.size()) return std::unexpected(std::string(kWaiterDropped));
        answer = std::exchange(pending_[ticket - 1], ScriptedBannerAnswer{});
    }
    switch (answer.kind) {
        case ScriptedBannerAnswer::Kind::Choose: return BannerChoice(std::move(answer.text));
        case ScriptedBannerAnswer::Kind::Dismiss: return BannerChoice();
        case ScriptedBannerAnswer::Kind::ShowFails:
        case ScriptedBannerAnswer::Kind::WaiterDropped: break;
    }
    return std::unexpected(std::string(kWaiterDropped));
}

std::vector<BannerRequest> ScriptedDesktopBanners::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace orvane::service
