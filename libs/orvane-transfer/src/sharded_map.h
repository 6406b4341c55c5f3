#pragma once
// A concurrent map split into shards, each a hash table behind its own
// read-write lock chosen by the key's hash: lookups read-lock one shard,
// changes write-lock one shard.
#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace orvane::transfer::detail {

template <class V, std::size_t Shards = 16>
class ShardedMap {
public:
    std::optional<V> get(const std::string& key) const {
        const auto& s = shard(key);
        std::shared_lock lock(s.mutex);
        auto it = s.map.find(key);
        if (it == s.map.end()) return std::nullopt;
        return it->second;
    }
    bool contains(const std::string& key) const {
        const auto& s = shard(key);
        std::shared_lock lock(s.mutex);
        return s.map.contains(key);
    }
    void put(const std::string& key, V value) {
        auto& s = shard(key);
        std::unique_lock lock(s.mutex);
        s.map.insert_or_assign(key, std::move(value));
    }
    void erase(const std::string& key) {
        auto& s = shard(key);
        std::unique_lock lock(s.mutex);
        s.map.erase(key);
    }
    // Runs `f` on the entry (or null) with its shard read-locked.
    template <class F>
    auto with_shared(const std::string& key, F&& f) const {
        const auto& s = shard(key);
        std::shared_lock lock(s.mutex);
        auto it = s.map.find(key);
        return f(it == s.map.end() ? nullptr : &it->second);
    }
    // Runs `f` on the shard's table with it write-locked.
    template <class F>
    auto with_exclusive(const std::string& key, F&& f) {
        auto& s = shard(key);
        std::unique_lock lock(s.mutex);
        return f(s.map);
    }
    template <class F>
    void for_each(F&& f) const {
        for (const auto& s : shards_) {
            std::shared_lock lock(s.mutex);
            for (const auto& [k, v] : s.map) f(k, v);
        }
    }

private:
    struct Shard {
        mutable std::shared_mutex mutex;
        std::unordered_map<std::string, V> map;
    };
    Shard& shard(const std::string& key) { return shards_[std::hash<std::string>{}(key) % Shards]; }
    const Shard& shard(const std::string& key) const { return shards_[std::hash<std::string>{}(key) % Shards]; }
    std::array<Shard, Shards> shards_;
};

}  // namespace orvane::transfer::detail
