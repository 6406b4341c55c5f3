#pragma once
// Waiting in tests for what another thread or process brings about: polls the
// condition until it holds or the limit passes.
#include <gtest/gtest.h>

#include <chrono>
#include <string_view>
#include <thread>

namespace ostrel::testing {

// How long a test waits for what another thread or process brings about: long
// enough never to be the reason a test fails on a loaded two-core machine under
// a sanitizer (which slows a test up to fifteen times), and well inside ctest's
// 300-second time-out, so that a wait that never ends fails with its message.
inline constexpr std::chrono::seconds kWaitLimit{60};

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = kWaitLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// As eventually, for EXPECT_TRUE and ASSERT_TRUE: a failure says what was
// awaited, for how long, and what `seen` gives at the end.
template <class Pred, class Seen>
::testing::AssertionResult eventually_that(std::string_view awaited, Pred pred, Seen seen,
                                           std::chrono::milliseconds limit = kWaitLimit) {
    if (eventually(pred, limit)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "waited " << limit.count() << " ms for " << awaited << "; saw "
                                         << seen();
}

}  // namespace ostrel::testing
