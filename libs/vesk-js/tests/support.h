#pragma once
// Shared fixture: a runtime on the test thread, a context with modules, and
// capture of what its console logs.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <orvane/log/testing/log_capture.h>

#include "vesk/vesk.h"

namespace vesk::testing {

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        logs_ = std::make_unique<orvane::log::testing::LogCapture>();
        auto runtime = Runtime::create(runtime_options());
        ASSERT_TRUE(runtime) << runtime.error().message;
        runtime_ = std::move(*runtime);
        auto context = runtime_->new_context();
        ASSERT_TRUE(context) << context.error().message;
        context_ = *context;
    }

    void TearDown() override {
        context_.release();
        runtime_.reset();
    }

    virtual RuntimeOptions runtime_options() const { return {}; }

    // Evaluates and expects success.
    Value eval(std::string_view source) {
        auto value = context_.eval(source);
        EXPECT_TRUE(value) << source << " threw: " << (value ? "" : value.error().message + "\n" + value.error().stack);
        return value ? *value : Value();
    }

    std::string eval_string(std::string_view source) {
        auto text = eval(source).to_string();
        return text ? *text : std::string("<error>");
    }

    void enable(std::initializer_list<std::string_view> names) {
        auto enabled = context_.enable_modules(names);
        ASSERT_TRUE(enabled) << enabled.error().message;
    }

    void run_for(std::chrono::milliseconds duration) { runtime_->run_for(duration); }

    // Runs an async function body on the loop: String(what it resolves to),
    // or "rejected " + String(the error).
    std::string run_async(std::string_view body, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        eval(fmt::format("globalThis.asyncResult = undefined; (async () => {{ {} }})().then("
                         "(v) => {{ asyncResult = String(v); }}, (e) => {{ asyncResult = 'rejected ' + e; }});",
                         body));
        runtime_->run_until([&] { return eval_string("typeof asyncResult") != "undefined"; }, timeout);
        return eval_string("String(asyncResult)");
    }

    // The records received since the last call that carry no target: what
    // the script console logged.
    std::vector<orvane::log::LogRecord> console_lines() {
        std::vector<orvane::log::LogRecord> out;
        for (auto& record : logs_->take())
            if (!record.target()) out.push_back(record);
        return out;
    }

    std::unique_ptr<orvane::log::testing::LogCapture> logs_;
    std::unique_ptr<Runtime> runtime_;
    Context context_;
};

}  // namespace vesk::testing
