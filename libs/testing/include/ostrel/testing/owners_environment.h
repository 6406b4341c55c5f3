#pragma once
// The owner objects a test binary runs on, built before its first test and
// destroyed in reverse once its tests have run, as the host builds and ends
// them. A test that needs a fresh one builds its own: it serves above these
// until it goes. The build generates one per binary from the libraries it
// links (cmake/OstrelOwners.cmake).
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel::testing {

// Long enough for a thread or job a test left running to return on a loaded machine.
inline constexpr std::chrono::seconds kOwnerStopGrace{10};

// Stops what an owner runs (a thread set, a pool) within the grace; false when
// something outlasted it.
template <class Owner>
bool stop_owner(Owner& owner) {
    if constexpr (requires { owner.threads().stop(std::chrono::milliseconds{}); }) {
        return owner.threads().stop(kOwnerStopGrace);
    } else if constexpr (requires { owner.stop(std::optional<std::chrono::milliseconds>{}); }) {
        return owner.stop(std::optional<std::chrono::milliseconds>(kOwnerStopGrace));
    } else {
        return true;
    }
}

// Ends what an owner keeps running for others (the mini-apps' logic workers,
// which reach the owners built after theirs) within the grace; false when
// something outlasted it.
template <class Owner>
bool end_running_work(Owner& owner) {
    if constexpr (requires { owner.end_running_apps(std::chrono::milliseconds{}); }) {
        return owner.end_running_apps(kOwnerStopGrace);
    } else {
        return true;
    }
}

template <class... Owners>
class OwnersEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { (add<Owners>(), ...); }
    void TearDown() override {
        bool apps_ended = false;
        while (!owners_.empty()) {
            bool ended = owners_.back().stop();
            // As the host ends the running mini-apps before the first owner
            // goes: a logic worker still running would reach one destroyed.
            if (!std::exchange(apps_ended, true))
                for (auto& entry : owners_) ended = entry.end() && ended;
            if (!ended) {
                // As the host does: what still runs reads the owners below, so
                // none of them is destroyed.
                std::fputs("a thread a test left running outlasted its grace; the owners are left\n", stderr);
                (void)new std::vector<Entry>(std::move(owners_));
                owners_.clear();
                return;
            }
            owners_.pop_back();
        }
    }

private:
    struct Entry {
        std::shared_ptr<void> owner;
        std::function<bool()> stop;
        std::function<bool()> end;
    };
    template <class Owner>
    void add() {
        auto owner = std::make_shared<Owner>();
        auto* raw = owner.get();
        owners_.push_back(
            {std::move(owner), [raw] { return stop_owner(*raw); }, [raw] { return end_running_work(*raw); }});
    }
    std::vector<Entry> owners_;
};

template <class... Owners>
::testing::Environment* add_owners_environment() {
    return ::testing::AddGlobalTestEnvironment(new OwnersEnvironment<Owners...>);
}

}  // namespace ostrel::testing
