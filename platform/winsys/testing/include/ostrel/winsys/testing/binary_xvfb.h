#pragma once
// For gtest binaries on an X server of their own: one Xvfb for the whole
// binary, started on first use and ended with the tests.
#include <ostrel/winsys/testing/xvfb.h>

#include <gtest/gtest.h>

#include <string>

namespace ostrel::winsys::testing {

namespace binary_xvfb_detail {
inline Xvfb*& server() {
    static Xvfb* s = nullptr;
    return s;
}
struct Ending : ::testing::Environment {
    void TearDown() override {
        delete server();
        server() = nullptr;
    }
};
// Registered before the tests run, as gtest wants.
inline ::testing::Environment* const ending = ::testing::AddGlobalTestEnvironment(new Ending);
}  // namespace binary_xvfb_detail

// Its display is empty when the server could not start. The first call decides the screen.
inline Xvfb* binary_xvfb(const std::string& screen = "640x480x24") {
    auto& s = binary_xvfb_detail::server();
    if (!s) s = new Xvfb(screen);
    return s;
}

}  // namespace ostrel::winsys::testing
