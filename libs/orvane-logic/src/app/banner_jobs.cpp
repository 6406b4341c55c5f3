/*
 * Each job spends its turn in the banner order on the queue call alone; the show job waits for the
 * person's answer only afterwards, so an open banner does not hold back later tickets.
 */
#include "banner_jobs.h"

namespace orvane::logic {

platform::BannerEvent run_banner_show_job(BannerShowJob job, BannerOrder& order, platform::BannerQueue& queue) {
    auto receiver = order.run_in_turn(job.ticket, [&] { return queue.request(job.request, std::move(job.owner)); });
    if (!receiver) return platform::BannerEvent::failed(std::move(receiver.error()));
    return platform::await_banner_choice(*receiver);
}

void run_banner_dismiss_job(const BannerDismissJob& job, BannerOrder& order, platform::BannerQueue& queue) {
    order.run_in_turn(job.ticket,
                      [&] { queue.finish(job.banner_id, platform::BannerEvent::dismissed(job.banner_id)); });
}

}  // namespace orvane::logic
