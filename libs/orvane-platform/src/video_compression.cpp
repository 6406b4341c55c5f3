/*
 * Keeps one cancel flag per compression task in a map under a mutex. A job shares its flag with
 * the map, so a cancel from another thread reaches it, and the flag outlives its removal.
 */
#include "orvane/platform/video_compression.h"

#include <mutex>

#include "process_state.h"

namespace orvane::platform {

std::shared_ptr<std::atomic<bool>> register_video_compression(std::string_view task_id) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    const detail::StateRef owner;
    auto& state = owner->video_jobs;
    std::lock_guard lock(state.mutex);
    // An id used again gets a fresh flag in place of the old one.
    state.value.insert_or_assign(std::string(task_id), flag);
    return flag;
}

void unregister_video_compression(std::string_view task_id) {
    const detail::StateRef owner;
    auto& state = owner->video_jobs;
    std::lock_guard lock(state.mutex);
    if (auto it = state.value.find(task_id); it != state.value.end()) state.value.erase(it);
}

void cancel_video_compression(std::string_view task_id) {
    const detail::StateRef owner;
    auto& state = owner->video_jobs;
    std::lock_guard lock(state.mutex);
    if (auto it = state.value.find(task_id); it != state.value.end()) it->second->store(true);
}

}  // namespace orvane::platform
