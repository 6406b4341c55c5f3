#pragma once
// Banner action grants: for 10 seconds after the person picks an action on a
// banner a guest mini-app showed, that mini-app's session may come forward
// once. One entry per (app id, session); taking it uses it up, fresh or not.
//
// Threads: any thread; one lock, held only for the look-up and the update.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::platform {

inline constexpr std::chrono::seconds kBannerGrantLifetime{10};

class BannerActionGrants {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit BannerActionGrants(Clock clock = &std::chrono::steady_clock::now);

    // Prunes entries 10 s old or older, then sets this session's entry to now.
    void record(std::string_view app_id, std::uint64_t session);
    // Whether the session may come forward; the entry is removed either way.
    bool take(std::string_view app_id, std::uint64_t session);
    // Replaces the clock (a test's fake clock for the process's table).
    void set_clock(Clock clock);

private:
    bool fresh(std::chrono::steady_clock::time_point at, std::chrono::steady_clock::time_point now) const;

    Clock clock_;
    std::mutex mutex_;
    std::map<std::pair<std::string, std::uint64_t>, std::chrono::steady_clock::time_point, std::less<>> grants_;
};

// The process's table, on the steady clock until set_clock replaces it: the
// registered PlatformServices' (platform_services.h), valid while it lives.
BannerActionGrants& banner_action_grants();
void record_banner_action_grant(std::string_view app_id, std::uint64_t session);
bool take_banner_action_grant(std::string_view app_id, std::uint64_t session);

}  // namespace orvane::platform
