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

// The latest owner serves; when it goes, the one below serves again, and
// removing one below the top leaves the top serving.
TEST(OwnerRegistration, TheLatestOwnerServesAndTheOneBelowServesAgainWhenItGoes) {
    OwnerRegistration<Owner> registration;
    Owner first{1}, second{2};
    auto value = [&] {
        auto lease = registration.lease();
        return lease ? lease->value : 0;
    };
    EXPECT_EQ(value(), 0);
    registration.add(first);
    registration.add(second);
    {
        auto lease = registration.lease();
        ASSERT_TRUE(lease);
        EXPECT_EQ(lease->value, 2);
        auto nested = registration.lease();  // a forwarded call that calls another
        EXPECT_TRUE(nested);
    }
    registration.remove(second);
    EXPECT_EQ(value(), 1);
    registration.add(second);
    registration.remove(first);
    EXPECT_EQ(value(), 2);
    registration.remove(first);  // not registered: nothing changes
    EXPECT_EQ(value(), 2);
    registration.remove(second);
    EXPECT_EQ(value(), 0);
}

// remove() returns only once a lease taken before it has ended, and a lease
// taken meanwhile finds no owner.
TEST(OwnerRegistration, RemoveWaitsForTheLeasesInFlight) {
    OwnerRegistration<Owner> registration;
    Owner owner{7};
    registration.add(owner);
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

// A StateRef reaches the state of the latest OwnedState while it lives, the
// one below once it has gone.
TEST(OwnedState, TheLatestOwnersStateServesWhileItLives) {
    OwnerRegistration<LibraryState> registration;
    auto value = [&] { return orvane::base::StateRef<LibraryState>(registration)->value; };
    orvane::base::OwnedState<LibraryState> first(registration);
    first->value = 1;
    EXPECT_EQ(value(), 1);
    {
        orvane::base::OwnedState<LibraryState> second(registration);
        second->value = 2;
        EXPECT_EQ(value(), 2);
    }
    EXPECT_EQ(value(), 1) << "the second owner's end leaves the first registered";
}

// With no owner built, a StateRef ends the process and names the state.
TEST(OwnedStateDeathTest, AStateReachedWithNoOwnerEndsTheProcessNamingIt) {
    OwnerRegistration<LibraryState> registration;
    EXPECT_DEATH((void)orvane::base::StateRef<LibraryState>(registration)->value,
                 "LibraryState was used with no owner object built");
}

// end() unregisters at once, and the entry's own end then changes nothing.
TEST(OwnerRegistration, AnEntryEndedEarlyLeavesTheNextOwnerRegistered) {
    OwnerRegistration<Owner> registration;
    Owner first{1}, next{2};
    OwnerRegistration<Owner>::Entry entry(registration, first);
    ASSERT_TRUE(registration.lease());
    entry.end();
    EXPECT_FALSE(registration.lease());
    registration.add(next);
    entry.end();
    ASSERT_TRUE(registration.lease());
    EXPECT_EQ(registration.lease()->value, 2);
    registration.remove(next);
}

}  // namespace
