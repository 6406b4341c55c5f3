#include "orvane/platform/video_compression.h"

#include <map>
#include <mutex>

namespace orvane::platform {
namespace {

struct MediaState {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>> jobs;
};

MediaState& media_state() {
    static auto* state = new MediaState;  // jobs may end while the process exits
    return *state;
}

}  // namespace

std::shared_ptr<std::atomic<bool>> register_video_compression(std::string_view task_id) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto& state = media_state();
    std::lock_guard lock(state.mutex);
    state.jobs.insert_or_assign(std::string(task_id), flag);
    return flag;
}

void unregister_video_compression(std::string_view task_id) {
    auto& state = media_state();
    std::lock_guard lock(state.mutex);
    if (auto it = state.jobs.find(task_id); it != state.jobs.end()) state.jobs.erase(it);
}

void cancel_video_compression(std::string_view task_id) {
    auto& state = media_state();
    std::lock_guard lock(state.mutex);
    if (auto it = state.jobs.find(task_id); it != state.jobs.end()) it->second->store(true);
}

}  // namespace orvane::platform
