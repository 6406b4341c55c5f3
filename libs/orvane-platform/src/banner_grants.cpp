/*
 * Keeps single-use grants that expire, keyed by app id and session, each stored with the time it
 * was recorded. One mutex guards both the map and the clock, so the clock can be replaced while
 * other threads record or take. The free functions at the end work on the one instance held in the
 * process state.
 */
#include "orvane/platform/banner_grants.h"

#include "process_state.h"

namespace orvane::platform {

BannerActionGrants::BannerActionGrants(Clock clock) : clock_(std::move(clock)) {}

bool BannerActionGrants::fresh(std::chrono::steady_clock::time_point at, std::chrono::steady_clock::time_point now) const {
    // Whole seconds; a clock that reads earlier than the entry counts as age 0.
    const auto age = now > at ? std::chrono::duration_cast<std::chrono::seconds>(now - at) : std::chrono::seconds(0);
    return age < kBannerGrantLifetime;
}

void BannerActionGrants::set_clock(Clock clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

void BannerActionGrants::record(std::string_view app_id, std::uint64_t session) {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    // Clearing stale entries on each record keeps grants that nobody takes from piling up.
    std::erase_if(grants_, [&](const auto& entry) { return !fresh(entry.second, now); });
    // A repeated record for the same pair restarts its lifetime and does not add a second grant.
    grants_.insert_or_assign(std::pair{std::string(app_id), session}, now);
}

bool BannerActionGrants::take(std::string_view app_id, std::uint64_t session) {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    const auto found = grants_.find(std::pair{std::string(app_id), session});
    if (found == grants_.end()) return false;
    const auto at = found->second;
    // Erased before the age is judged, so a stale grant is used up too and a second take finds
    // nothing.
    grants_.erase(found);
    return fresh(at, now);
}

// Unleased: the registered owner outlives the logic workers that read it.
BannerActionGrants& banner_action_grants() { return detail::StateRef()->grants; }

void record_banner_action_grant(std::string_view app_id, std::uint64_t session) {
    detail::StateRef()->grants.record(app_id, session);
}

bool take_banner_action_grant(std::string_view app_id, std::uint64_t session) {
    return detail::StateRef()->grants.take(app_id, session);
}

}  // namespace orvane::platform
