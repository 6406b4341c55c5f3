#pragma once
// A running mini-app instance, with the display language pinned to en-US so
// that business messages are the English texts.
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/testing/running_app_fixture.h"

namespace orvane::logic::testing {

class EnglishAppTest : public ovapp::test::RunningAppFixture {
protected:
    explicit EnglishAppTest(std::string app_id) : app_id_(std::move(app_id)) {}
    void SetUp() override {
        RunningAppFixture::SetUp();
        ovapp::set_display_language_session_override("en-US");
        app_ = start_app(app_id_);
        ASSERT_TRUE(app_);
    }
    void TearDown() override {
        app_.reset();
        ovapp::reset_display_language_override();
        RunningAppFixture::TearDown();
    }

    std::string app_id_;
    std::shared_ptr<ovapp::OvApp> app_;
};

}  // namespace orvane::logic::testing
