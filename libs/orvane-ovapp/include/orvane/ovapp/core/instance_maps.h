#pragma once
// The mini-app manager's two maps keyed by app id, and the operations on them:
//
//   AppLockMap   app id -> the app's operation lock. Operations that replace or
//                re-target the instance of one app (open, restart, channel
//                switch, built-in app resolution, the manager's start-up) take
//                it so that they never overlap for one app, while different
//                apps proceed in parallel.
//   InstanceMap  app id -> the app's current OvApp (at most one per app id).
//
// Both are sharded: each shard has its own reader-writer lock, and a key's
// shard is chosen from the top bits of its SipHash-1-3 under two random keys
// per map (the key's bytes followed by one byte 0xFF).
//
// The order of use of the operation lock, which under_per_app_lock follows:
//   auto lock = per_app_lock(locks, app_id);
//   { std::lock_guard held(*lock); ... the operation ... }
//   lock.reset();
//   per_app_lock_remove(locks, app_id);
//
// Threads: any thread. Shard locks are held for the map operation only; the
// operation lock is held by its caller for as long as its operation runs.
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvane/base/siphash.h"
#include "orvane/ovapp/common/app_source.h"

namespace orvane::ovapp {

class OvApp;

// Four times the number of processors (4 when unknown), rounded up to a power
// of two.
inline std::size_t default_shard_count() {
    const std::size_t processors = std::thread::hardware_concurrency();
    return std::bit_ceil(processors == 0 ? std::size_t{4} : processors * 4);
}

template <class Value>
class ShardedMap {
public:
    struct Shard {
        mutable std::shared_mutex mutex;
        std::unordered_map<std::string, Value> entries;
    };

    explicit ShardedMap(std::size_t shard_count = default_shard_count())
        : shards_(std::bit_ceil(shard_count == 0 ? std::size_t{1} : shard_count)) {
        std::random_device random;
        k0_ = (std::uint64_t{random()} << 32) | random();
        k1_ = (std::uint64_t{random()} << 32) | random();
        shift_ = 64 - std::countr_zero(shards_.size());
    }

    ShardedMap(const ShardedMap&) = delete;
    ShardedMap& operator=(const ShardedMap&) = delete;

    Shard& shard_for(std::string_view key) { return shards_[index(key)]; }
    const Shard& shard_for(std::string_view key) const { return shards_[index(key)]; }
    std::size_t shard_count() const { return shards_.size(); }
    // The shard at `index` (below shard_count()), for visiting every shard.
    Shard& shard_at(std::size_t index) { return shards_[index]; }
    const Shard& shard_at(std::size_t index) const { return shards_[index]; }

    // Entries in all shards (each shard read-locked in turn).
    std::size_t size() const {
        std::size_t n = 0;
        for (const auto& shard : shards_) {
            std::shared_lock lock(shard.mutex);
            n += shard.entries.size();
        }
        return n;
    }

private:
    std::size_t index(std::string_view key) const {
        std::string bytes;
        bytes.reserve(key.size() + 1);
        bytes.append(key);
        bytes.push_back(static_cast<char>(0xFF));
        const auto hash = base::siphash_1_3(k0_, k1_, bytes);
        return shift_ >= 64 ? 0 : static_cast<std::size_t>(hash >> shift_);
    }

    std::vector<Shard> shards_;
    std::uint64_t k0_ = 0;
    std::uint64_t k1_ = 0;
    unsigned shift_ = 64;
};

// ---- per-app operation locks ------------------------------------------------

using AppOperationLock = std::mutex;
using AppLockMap = ShardedMap<std::shared_ptr<AppOperationLock>>;

// A new reference to the app's lock, created (unlocked) when the map has none.
// Two callers asking for one app id get the same lock.
std::shared_ptr<AppOperationLock> per_app_lock(AppLockMap& locks, std::string_view app_id);

// Removes the app's entry when the map holds the only reference to its lock
// (nobody uses or waits on it); otherwise, and for an app id without an entry,
// changes nothing.
void per_app_lock_remove(AppLockMap& locks, std::string_view app_id);

// Runs `operation` with the app's operation lock held and gives its result;
// afterwards the lock's entry is removed unless someone else holds or waits on
// it. Blocks while another operation of the app runs. `operation` must not
// take the same app's lock again.
template <class Operation>
auto under_per_app_lock(AppLockMap& locks, std::string_view app_id, Operation&& operation) {
    auto lock = per_app_lock(locks, app_id);
    std::optional<decltype(operation())> result;
    {
        std::lock_guard held(*lock);
        result.emplace(operation());
    }
    lock.reset();
    per_app_lock_remove(locks, app_id);
    return std::move(*result);
}

// ---- instances --------------------------------------------------------------

using InstanceMap = ShardedMap<std::shared_ptr<OvApp>>;

// Read access to one entry of the instance map. The shard stays read-locked
// until the guard is dropped: clone the instance and drop the guard promptly,
// and never write to the same map (for instance remove the app) while holding
// it.
class InstanceGuard {
public:
    InstanceGuard(std::shared_lock<std::shared_mutex> lock, const std::string& key,
                  const std::shared_ptr<OvApp>& instance)
        : lock_(std::move(lock)), key_(&key), instance_(&instance) {}

    const std::string& key() const { return *key_; }
    const std::shared_ptr<OvApp>& instance() const { return *instance_; }

private:
    std::shared_lock<std::shared_mutex> lock_;
    const std::string* key_;
    const std::shared_ptr<OvApp>* instance_;
};

// The app's entry with its shard read-locked, or none (shard released).
std::optional<InstanceGuard> manager_lookup_app(const InstanceMap& instances, std::string_view app_id);

// A new reference to the app's current instance, or null.
std::shared_ptr<OvApp> lookup_instance(const InstanceMap& instances, std::string_view app_id);

// The instance map of the process-wide manager, published when the manager is
// installed (install_ovapps_manager, session/ovapps.h) and withdrawn with
// null, so that every layer finds running instances without the manager.
void publish_instance_map(std::shared_ptr<const InstanceMap> instances);

// A new reference to the app's running instance; null without a manager or
// when none runs under the id.
std::shared_ptr<OvApp> lookup_ovapp(std::string_view app_id);
// Where the app's running session is shown: not open (no running instance,
// or its session is closing), its main surface, or an aside. Read under the
// instance's state lock; never fails.
enum class AppSessionPresence : std::uint8_t { NotOpen, Main, Aside };
AppSessionPresence app_session_presence(std::string_view app_id);
// Every running instance (each shard read-locked in turn); empty without a manager.
std::vector<std::shared_ptr<OvApp>> running_instances();

// Whether the app runs its draft channel:
// 1. nothing requested and the app is running: the running instance's channel;
// 2. otherwise, an app without a DevPath entry: the requested channel, release
//    when none was requested;
// 3. a DevPath app: draft, unless a channel was requested, the app is running
//    and its channel equals the request; then that channel.
// The running instance is looked up with lookup_ovapp before the
// override; no lock is held across both.
bool effective_draft_channel(std::string_view app_id, ChannelRequest requested);

// Inserts `instance` unless the app already has one; gives the instance mapped
// afterwards (the earlier one when there was one).
std::shared_ptr<OvApp> insert_instance_if_absent(InstanceMap& instances, std::string_view app_id,
                                                 std::shared_ptr<OvApp> instance);

// Removes the app's entry; gives the removed instance, or null.
std::shared_ptr<OvApp> remove_instance_entry(InstanceMap& instances, std::string_view app_id);

}  // namespace orvane::ovapp
