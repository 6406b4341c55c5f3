/*
 * Counts the live uses of each path so that an action can be held back while its path is in use.
 * Registering raises the count and returns a move-only token, whose release lowers it again. The
 * key is the path's native text without normalization, so "a/b" and "a/./b" count as two paths.
 */
#include "orvane/ovapp/common/paths_in_use.h"

#include <mutex>

#include "common/process_state.h"

namespace orvane::ovapp {

PathInUse::PathInUse(PathInUse&& other) noexcept : path_(std::move(other.path_)), active_(other.active_) {
    // Only one token may stay active per registration, or the count would drop twice.
    other.active_ = false;
}

PathInUse& PathInUse::operator=(PathInUse&& other) noexcept {
    if (this != &other) {
        // The use held so far must be given back before its path is overwritten.
        release();
        path_ = std::move(other.path_);
        active_ = other.active_;
        other.active_ = false;
    }
    return *this;
}

PathInUse::~PathInUse() { release(); }

void PathInUse::release() noexcept {
    if (!active_) return;
    active_ = false;
    const detail::CommonStateRef state;
    auto& r = state->paths_in_use;
    std::lock_guard lock(r.mutex);
    auto it = r.uses.find(path_.native());
    if (it == r.uses.end()) return;
    // Erasing at zero matters because the lookups test for presence, not for the count. Two
    // registrations need two releases: 2, 1, then gone.
    if (--it->second == 0) r.uses.erase(it);
}

PathInUse register_paths_in_use(std::filesystem::path path) {
    const detail::CommonStateRef state;
    auto& r = state->paths_in_use;
    {
        std::lock_guard lock(r.mutex);
        // A new key starts at zero, so the first use makes it 1.
        ++r.uses[path.native()];
    }
    return PathInUse(std::move(path));
}

bool path_registry_contains(const std::filesystem::path& path) {
    const detail::CommonStateRef state;
    auto& r = state->paths_in_use;
    std::lock_guard lock(r.mutex);
    return r.uses.contains(path.native());
}

bool run_unless_in_use(const std::filesystem::path& path, const std::function<void()>& action) {
    const detail::CommonStateRef state;
    auto& r = state->paths_in_use;
    std::lock_guard lock(r.mutex);
    if (r.uses.contains(path.native())) return false;
    // Runs under the lock, so no use can be registered between the check and the end of the
    // action. The action must not call back into this registry, since the mutex is not recursive.
    action();
    return true;
}

}  // namespace orvane::ovapp
