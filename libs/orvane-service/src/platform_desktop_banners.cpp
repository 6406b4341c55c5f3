// The banner seam over the platform's banner queue.
#include <map>

#include "orvane/platform/desktop_banner.h"
#include "orvane/service/desktop_banner.h"

namespace orvane::service {
namespace {

namespace pf = orvane::platform;

pf::DesktopBannerRequest platform_request(const BannerRequest& request) {
    pf::DesktopBannerRequest out;
    // Without a timeout in the request, the platform request keeps its own initial value.
    if (request.timeout_ms) out.timeout_ms = *request.timeout_ms;
    out.id = request.key;
    out.title = request.title;
    out.body = request.message;
    for (const auto& a : request.actions) {
        // Any style other than 1 or 2 falls back to Default.
        const auto kind = a.style == 1 ? pf::BannerActionKind::Primary
                          : a.style == 2 ? pf::BannerActionKind::Destructive
                                         : pf::BannerActionKind::Default;
        out.actions.push_back({a.id, a.label, kind});
    }
    return out;
}

// Links showing a banner to waiting for its answer by ticket: show files the platform's receiver
// under a new number, and await_choice takes it out again, so a ticket is good for one wait.
class PlatformDesktopBanners final : public DesktopBanners {
    using Kind = DesktopBannerError::Kind;

public:
    std::expected<std::uint64_t, DesktopBannerError> show(const BannerRequest& request) override {
        auto receiver = pf::show_desktop_banner(platform_request(request));
        if (!receiver)
            return std::unexpected(DesktopBannerError{Kind::ShowFailed, pf::to_string(receiver.error())});
        std::lock_guard lock(mutex_);
        // The counter is raised first, so the first ticket is 1. It is also read for the return
        // while the lock is held, before another show can change it.
        receivers_.emplace(++last_ticket_, std::move(*receiver));
        return last_ticket_;
    }

    std::expected<BannerChoice, DesktopBannerError> await_choice(std::uint64_t ticket) override {
        std::optional<pf::BannerReceiver> receiver;
        {
            // The receiver is moved out and the lock released before the wait, so other banners
            // can be shown and awaited meanwhile.
            std::lock_guard lock(mutex_);
            if (auto found = receivers_.find(ticket); found != receivers_.end()) {
                receiver = std::move(found->second);
                receivers_.erase(found);
            }
        }
        // Reached for a ticket that was never issued and for one already awaited.
        if (!receiver)
            return std::unexpected(DesktopBannerError{Kind::WaiterDropped, "banner waiter dropped"});
        const pf::BannerEvent event = pf::await_banner_choice(*receiver);
        switch (event.kind) {
            case pf::BannerEvent::Kind::Action: return BannerChoice(event.action_id);
            case pf::BannerEvent::Kind::Failed:
                return std::unexpected(DesktopBannerError{Kind::Failed, pf::to_string(event.error)});
            case pf::BannerEvent::Kind::Dismissed:
            case pf::BannerEvent::Kind::Timeout:
            // Dismissal, timeout and replacement are ordinary outcomes: they return an empty
            // choice, not an error.
            case pf::BannerEvent::Kind::Replaced: break;
        }
        return BannerChoice();
    }

private:
    std::mutex mutex_;
    std::uint64_t last_ticket_ = 0;
    std::map<std::uint64_t, pf::BannerReceiver> receivers_;
};

}  // namespace

std::shared_ptr<DesktopBanners> platform_desktop_banners() { return std::make_shared<PlatformDesktopBanners>(); }

}  // namespace orvane::service
