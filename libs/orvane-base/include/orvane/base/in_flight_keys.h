#pragma once
// InFlightKeys: the keys of work that is running (a refresh of one app, an
// update of one target), so that a second start for the same key is refused
// while the first runs. A key is held by a Guard and given back when the guard
// is dropped.
//
// Threads: any; the set is locked for each call. A set used from threads that
// may outlive static destruction must itself never be destroyed
// (`static auto* keys = new InFlightKeys;`), and must outlive its guards.
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::base {

class InFlightKeys {
public:
    // Holds one key of a set; movable, not assignable.
    class Guard {
    public:
        Guard(Guard&& other) noexcept;
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();

    private:
        friend class InFlightKeys;
        Guard(InFlightKeys* set, std::string key) noexcept : set_(set), key_(std::move(key)) {}
        InFlightKeys* set_;  // null once moved from
        std::string key_;
    };

    InFlightKeys() = default;
    InFlightKeys(const InFlightKeys&) = delete;
    InFlightKeys& operator=(const InFlightKeys&) = delete;

    // Takes `key` and gives its guard; none when the key is already held.
    std::optional<Guard> try_begin(std::string key);

    // Test-only: forgets every key; a guard still alive then gives back
    // whatever holds its key by then.
    void clear();

private:
    std::mutex mutex_;
    std::set<std::string, std::less<>> keys_;
};

}  // namespace orvane::base
