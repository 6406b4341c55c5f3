#include "orvane/base/owner_registration.h"

#include "orvane/base/owned_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using orvane::base::OwnerRegistration;

struct Owner {
    int value = 0;
};

// The first owner stays registered; removing another changes nothing.
TEST(OwnerRegistration, TheFirstOwnerStaysUntilItIsRemoved) {
    OwnerRegistration<Owner> registration;
    Owner first{1}, second{2};
    EXPECT_FALSE(registration.lease());
    ASSERT_TRUE(registration.add(first));
    EXPECT_FALSE(registration.add(second));
    registration.remove(second);
    {
        auto lease = registration.lease();
        ASSERT_TRUE(lease);
        EXPECT_EQ(lease->value, 1);
        auto nested = registration.lease();  // a forwarded call that calls another
        EXPECT_TRUE(nested);
    }
    registration.remove(first);
    EXPECT_FALSE(registration.lease());
    EXPECT_TRUE(registration.add(second));
    registration.remove(second);
}

// remove() returns only once a lease taken before it has ended, and a lease
// taken meanwhile finds no owner.
TEST(OwnerRegistration, RemoveWaitsForTheLeasesInFlight) {
    OwnerRegistration<Owner> registration;
    Owner owner{7};
    ASSERT_TRUE(registration.add(owner));
    std::promise<void> leased;
    std::promise<void> release;
    std::thread holder([&] {
        auto lease = registration.lease();
        leased.set_value();
        release.get_future().wait();
        EXPECT_EQ(lease->value, 7) << "the owner is still there while leased";
    });
    leased.get_future().wait();
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        registration.remove(owner);
        removed.store(true);
    });
    // The remover clears the owner before it waits: new leases see none.
    while (registration.lease()) std::this_thread::yield();
    EXPECT_FALSE(removed.load());
    release.set_value();
    holder.join();
    remover.join();
    EXPECT_TRUE(removed.load());
}

struct LibraryState {
    int value = 0;
};

LibraryState& fallback_library_state() {
    static LibraryState state{-1};
    return state;
}

// A StateRef reaches the first OwnedState built while it lives, the fallback
// before and after, and a later owner only once the first has gone.
TEST(OwnedState, TheFirstOwnersStateServesWhileItLivesAndTheFallbackOtherwise) {
    OwnerRegistration<LibraryState> registration;
    auto value = [&] { return orvane::base::StateRef<LibraryState>(registration, fallback_library_state)->value; };
    EXPECT_EQ(value(), -1);
    {
        orvane::base::OwnedState<LibraryState> first(registration);
        first->value = 1;
        {
            orvane::base::OwnedState<LibraryState> second(registration);
            second->value = 2;
            EXPECT_EQ(value(), 1);
        }
        EXPECT_EQ(value(), 1) << "the second owner's end leaves the first registered";
    }
    EXPECT_EQ(value(), -1);
    orvane::base::OwnedState<LibraryState> later(registration);
    later->value = 3;
    EXPECT_EQ(value(), 3);
}

// end() unregisters at once, and the entry's own end then changes nothing.
TEST(OwnerRegistration, AnEntryEndedEarlyLeavesTheNextOwnerRegistered) {
    OwnerRegistration<Owner> registration;
    Owner first{1}, next{2};
    OwnerRegistration<Owner>::Entry entry(registration, first);
    ASSERT_TRUE(registration.lease());
    entry.end();
    EXPECT_FALSE(registration.lease());
    ASSERT_TRUE(registration.add(next));
    entry.end();
    ASSERT_TRUE(registration.lease());
    EXPECT_EQ(registration.lease()->value, 2);
    registration.remove(next);
}

}  // namespace
