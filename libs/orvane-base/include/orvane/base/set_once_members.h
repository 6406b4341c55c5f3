#pragma once
// SetOnceMembers: the shared-pointer members of an owner's record that the
// host's start fills (handlers, policies, records), behind one lock that is
// held only to copy or store a pointer. Callers call what they copied with no
// lock held. Derive the record from SetOnceMembers<Record> and name a member
// by its pointer: `installed.get(&Record::handler)`.
#include <memory>
#include <mutex>
#include <utility>

namespace orvane::base {

template <class Record>
class SetOnceMembers {
public:
    template <class T>
    std::shared_ptr<T> get(std::shared_ptr<T> Record::* member) {
        std::lock_guard lock(mutex_);
        return self()->*member;
    }

    // Stores `value` unless the member holds one; false when it does or
    // `value` is null, and `value` is then left with the caller.
    template <class T>
    bool set_once(std::shared_ptr<T> Record::* member, std::shared_ptr<T>& value) {
        if (!value) return false;
        std::lock_guard lock(mutex_);
        if (self()->*member) return false;
        self()->*member = std::move(value);
        return true;
    }
    // The same; a refused value is released after the lock.
    template <class T>
    bool set_once(std::shared_ptr<T> Record::* member, std::shared_ptr<T>&& value) {
        return set_once(member, value);
    }

    // Replaces the member; the old value is released after the lock.
    template <class T>
    void replace(std::shared_ptr<T> Record::* member, std::shared_ptr<T> value) {
        {
            std::lock_guard lock(mutex_);
            (self()->*member).swap(value);
        }
    }

    // The lock itself, for a check and a store that go together.
    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

private:
    Record* self() { return static_cast<Record*>(this); }

    std::mutex mutex_;
};

}  // namespace orvane::base
