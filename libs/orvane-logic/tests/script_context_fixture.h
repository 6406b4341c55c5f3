#pragma once
// A script runtime and one context on the test thread, with the display
// language pinned to en-US for the test.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "orvane/ovapp/core/display_language.h"
#include "vesk/vesk.h"

namespace orvane::logic::testing {

class ScriptContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        ovapp::set_display_language_session_override("en-US");
        auto runtime = vesk::Runtime::create();
        ASSERT_TRUE(runtime);
        runtime_ = std::move(*runtime);
        auto context = runtime_->new_context();
        ASSERT_TRUE(context);
        context_ = *context;
    }
    void TearDown() override {
        context_.release();
        ovapp::reset_display_language_override();
    }

    // The value of `source`, or undefined (and a test failure) when it throws.
    vesk::Value value_of(const std::string& source) {
        auto value = context_.eval(source);
        EXPECT_TRUE(value) << source << ": " << value.error().message;
        return value ? *value : vesk::Value();
    }
    // String(value of `source`), or "threw: <message>".
    std::string text_of(const std::string& source) {
        auto value = context_.eval(source);
        if (!value) return "threw: " + value.error().message;
        auto text = value->to_string();
        return text ? *text : "?";
    }

    std::unique_ptr<vesk::Runtime> runtime_;
    vesk::Context context_;
};

}  // namespace orvane::logic::testing
