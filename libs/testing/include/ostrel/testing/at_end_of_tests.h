#pragma once
// A stop a test binary runs once its tests have run, before main returns and
// so before the exit clean-up of the process's libraries: for the threads a
// library keeps, which would otherwise race that clean-up.
#include <functional>
#include <utility>

#include <gtest/gtest.h>

namespace ostrel::testing {

class AtEndOfTests final : public ::testing::Environment {
public:
    explicit AtEndOfTests(std::function<void()> stop) : stop_(std::move(stop)) {}
    void TearDown() override { stop_(); }

private:
    std::function<void()> stop_;
};

// Registers `stop`; called at namespace scope, it runs in every process of the binary.
inline ::testing::Environment* at_end_of_tests(std::function<void()> stop) {
    return ::testing::AddGlobalTestEnvironment(new AtEndOfTests(std::move(stop)));
}

}  // namespace ostrel::testing
