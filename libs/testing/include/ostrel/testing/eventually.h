#pragma once
// Waiting in tests for what another thread or process brings about: polls the
// condition until it holds or the limit passes.
#include <chrono>
#include <thread>

namespace ostrel::testing {

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

}  // namespace ostrel::testing
