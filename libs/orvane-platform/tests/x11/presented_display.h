#pragma once
// A clean window system per test whose top-level windows an Xvfb of the
// test's own shows through the presenter; skipped where Xvfb cannot start.
#include <gtest/gtest.h>

#include <memory>

#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/winsys/testing/xvfb.h>
#include <ostrel/winsys/x11/presenter.h>

namespace orvane::platform::testing {

class PresentedDisplayTest : public ostrel::winsys::testing::WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        ostrel::winsys::set_clock(nullptr);
        if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
        auto p = ostrel::winsys::x11::Presenter::start(
            {server.display(), true, [] { ADD_FAILURE() << "the display went away"; }});
        ASSERT_TRUE(p.has_value());
        presenter = std::move(*p);
    }
    void TearDown() override {
        presenter.reset();
        WinsysTest::TearDown();
    }
    ostrel::winsys::testing::Xvfb server{"1280x800x24"};
    std::unique_ptr<ostrel::winsys::x11::Presenter> presenter;
};

}  // namespace orvane::platform::testing
