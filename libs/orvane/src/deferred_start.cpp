#include "orvane/host/deferred_start.h"

#include <mutex>
#include <vector>

#include <asio/post.hpp>

#include "orvane/ovapp/common/async_runtime.h"
#include "process_state.h"

namespace orvane::host {
namespace {

void start(DeferredStartJob job) { asio::post(ovapp::shared_runtime(), std::move(job)); }

}  // namespace

void submit_deferred_start_job(DeferredStartJob job) {
    if (!job) return;
    {
        const detail::StateRef state;
        auto& queue = state->deferred;
        std::lock_guard lock(queue.mutex);
        if (!queue.closed) {
            queue.jobs.push_back(std::move(job));
            return;
        }
    }
    start(std::move(job));
}

std::size_t release_deferred_start_jobs() {
    std::vector<DeferredStartJob> jobs;
    {
        const detail::StateRef state;
        auto& queue = state->deferred;
        std::lock_guard lock(queue.mutex);
        if (queue.closed) return 0;
        queue.closed = true;
        jobs.swap(queue.jobs);
    }
    for (auto& job : jobs) start(std::move(job));
    return jobs.size();
}

}  // namespace orvane::host
