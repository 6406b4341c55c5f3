/*
 * Keeps the process's one desktop banner service and provides a scripted implementation of it.
 * Each show() takes the next scripted answer, records the request and, unless that answer is a
 * failure, returns a ticket. await_choice() then trades the ticket for the stored answer, without
 * waiting. One mutex guards the script position, the requests and the pending answers.
 */
#include "orvane/service/desktop_banner.h"

#include <utility>

#include <fmt/format.h>

#include "orvane/log/logging.h"
#include "process_state.h"

namespace orvane::service {
namespace {

constexpr std::string_view kBannerLogTarget = "orvane::service::banner";
constexpr std::string_view kWaiterDropped = "banner waiter dropped";


}  // namespace

void install_desktop_banners(std::shared_ptr<DesktopBanners> banners) {
    detail::StateRef()->installed.set_once(&detail::Installed::desktop_banners, std::move(banners));
}

std::expected<std::shared_ptr<DesktopBanners>, DesktopBannerError> desktop_banners() {
    auto banners = detail::StateRef()->installed.get(&detail::Installed::desktop_banners);
    if (!banners)
        return std::unexpected(
            DesktopBannerError{DesktopBannerError::Kind::NotInstalled, "desktop banner service is not installed"});
    return banners;
}

ScriptedDesktopBanners::ScriptedDesktopBanners(std::vector<ScriptedBannerAnswer> script) : script_(std::move(script)) {}

std::expected<std::uint64_t, DesktopBannerError> ScriptedDesktopBanners::show(const BannerRequest& request) {
    ScriptedBannerAnswer answer;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the answer is looked at, so requests() also lists banners whose show
        // failed. Past the script's end the default-constructed answer is used.
        requests_.push_back(request);
        if (next_ < script_.size()) answer = script_[next_++];
    }
    if (answer.kind == ScriptedBannerAnswer::Kind::ShowFails) {
        log::warn(kBannerLogTarget, fmt::format("desktop banner not shown: {}: {}", request.key, answer.text));
        return std::unexpected(DesktopBannerError{DesktopBannerError::Kind::ShowFailed, answer.text});
    }
    log::info(kBannerLogTarget, fmt::format("desktop banner shown: {} | {} | {}", request.key, request.title, request.message));
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(answer));
    // The ticket is the one-based position in pending_, so the first shown banner gets 1 and 0 is
    // not issued. Push and size share one lock, which ties the ticket to its own answer under
    // concurrent calls.
    return pending_.size();
}

std::expected<BannerChoice, DesktopBannerError> ScriptedDesktopBanners::await_choice(std::uint64_t ticket) {
    const auto dropped = [] {
        using Kind = DesktopBannerError::Kind;
        return std::unexpected(DesktopBannerError{Kind::WaiterDropped, std::string(kWaiterDropped)});
    };
    ScriptedBannerAnswer answer;
    {
        std::lock_guard lock(mutex_);
        if (ticket == 0 || ticket > pending_.size()) return dropped();
        // Taking the answer leaves a default one in its slot. The slot itself stays, because
        // erasing it would shift the later tickets.
        answer = std::exchange(pending_[ticket - 1], ScriptedBannerAnswer{});
    }
    switch (answer.kind) {
        case ScriptedBannerAnswer::Kind::Choose: return BannerChoice(std::move(answer.text));
        case ScriptedBannerAnswer::Kind::Dismiss: return BannerChoice();
        case ScriptedBannerAnswer::Kind::ShowFails:
        case ScriptedBannerAnswer::Kind::WaiterDropped: break;
    }
    return dropped();
}

std::vector<BannerRequest> ScriptedDesktopBanners::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace orvane::service
