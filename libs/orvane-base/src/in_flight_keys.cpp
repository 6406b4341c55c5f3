/*
 * Tracks keys being worked on: try_begin claims a key, or returns nullopt if it is taken, and the
 * returned guard's destructor frees it.
 */
#include "orvane/base/in_flight_keys.h"

#include <utility>

namespace orvane::base {

InFlightKeys::Guard::Guard(Guard&& other) noexcept
    : set_(std::exchange(other.set_, nullptr)), key_(std::move(other.key_)) {}

InFlightKeys::Guard::~Guard() {
    // A moved-from guard has no set, so the key is released once; otherwise the set must still be
    // alive.
    if (!set_) return;
    std::lock_guard lock(set_->mutex_);
    if (auto it = set_->keys_.find(key_); it != set_->keys_.end()) set_->keys_.erase(it);
}

std::optional<InFlightKeys::Guard> InFlightKeys::try_begin(std::string key) {
    std::lock_guard lock(mutex_);
    if (!keys_.insert(key).second) return std::nullopt;
    return Guard(this, std::move(key));
}

void InFlightKeys::clear() {
    std::lock_guard lock(mutex_);
    keys_.clear();
}

}  // namespace orvane::base
