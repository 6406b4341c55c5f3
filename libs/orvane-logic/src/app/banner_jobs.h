#pragma once
// The blocking jobs of the banner members: each waits for its ticket's turn in
// the banner order, makes its platform call, and releases the ticket on every
// way out, before any wait for the person's answer.
//
// Threads: blocking-pool threads; `order` and the banner queue lock themselves.
#include <optional>
#include <string>

#include "orvane/logic/banner_order.h"
#include "orvane/platform/desktop_banner.h"

namespace orvane::logic {

struct BannerShowJob {
    platform::DesktopBannerRequest request;
    std::optional<platform::BannerOwner> owner;  // a guest mini-app's; none for the Control app
    BannerTicket ticket = 0;
};

struct BannerDismissJob {
    std::string banner_id;
    BannerTicket ticket = 0;
};

// Submits in turn and awaits the outcome; a refused submission is Failed with its error.
platform::BannerEvent run_banner_show_job(BannerShowJob job, BannerOrder& order,
                                          platform::BannerQueue& queue = platform::banner_queue());
void run_banner_dismiss_job(const BannerDismissJob& job, BannerOrder& order,
                            platform::BannerQueue& queue = platform::banner_queue());

}  // namespace orvane::logic
