#pragma once
// TypeStore: host objects attached to a context or a runtime, one per C++ type.
//
// Not thread-safe: a store belongs to its runtime's thread, like the context
// or runtime that holds it.
#include <algorithm>
#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

namespace vesk {

class TypeStore {
public:
    TypeStore() = default;
    TypeStore(const TypeStore&) = delete;
    TypeStore& operator=(const TypeStore&) = delete;
    ~TypeStore() { clear(); }

    // Stores `object` under T, replacing (and releasing) an earlier T.
    // Returns `object`. A closed store stores nothing (the object is still
    // returned, held by the caller alone).
    template <typename T>
    std::shared_ptr<T> insert(std::shared_ptr<T> object) {
        if (closed_) return object;
        auto key = std::type_index(typeid(T));
        for (auto& entry : entries_) {
            if (entry.first == key) {
                auto old = std::exchange(entry.second, object);
                return object;  // `old` released here, after the swap
            }
        }
        entries_.emplace_back(key, object);
        return object;
    }

    template <typename T, typename... Args>
    std::shared_ptr<T> emplace(Args&&... args) {
        return insert<T>(std::make_shared<T>(std::forward<Args>(args)...));
    }

    // The stored T, or null.
    template <typename T>
    std::shared_ptr<T> get() const {
        auto key = std::type_index(typeid(T));
        for (const auto& entry : entries_)
            if (entry.first == key) return std::static_pointer_cast<T>(entry.second);
        return nullptr;
    }

    // The stored T, or a new default one stored now.
    template <typename T>
    std::shared_ptr<T> get_or_emplace() {
        if (auto found = get<T>()) return found;
        return emplace<T>();
    }

    // Takes the stored T out (null when there is none).
    template <typename T>
    std::shared_ptr<T> remove() {
        auto key = std::type_index(typeid(T));
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const auto& entry) { return entry.first == key; });
        if (it == entries_.end()) return nullptr;
        auto object = std::static_pointer_cast<T>(std::move(it->second));
        entries_.erase(it);
        return object;
    }

    // Releases every object, newest first. Objects released here may use the
    // store again (it is empty by then).
    void clear() {
        auto entries = std::move(entries_);
        entries_.clear();
        while (!entries.empty()) entries.pop_back();
    }

    bool empty() const noexcept { return entries_.empty(); }

    // Closes the store for good (its owner is being torn down) and releases
    // every object as clear() does; objects released here see it closed.
    void close() {
        closed_ = true;
        clear();
    }
    bool closed() const noexcept { return closed_; }

private:
    bool closed_ = false;
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> entries_;
};

}  // namespace vesk
