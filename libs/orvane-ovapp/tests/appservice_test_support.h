#pragma once
// Shared pieces of the script runtime host tests: a fake mini-app instance and
// a logic context on the test thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <orvane/ovapp/appservice/bootstrap.h>
#include <orvane/ovapp/appservice/service_message.h>
#include <vesk/runtime.h>

#include "test_support.h"

namespace orvane::ovapp::appservice::testing {

using namespace std::chrono_literals;

using test::kPatience;
using test::LogCapture;

inline std::uint64_t next_session_id() {
    static std::atomic<std::uint64_t> counter{1};
    return counter++;
}

struct RecordedBatch {
    PageRef page;
    nlohmann::json ops;
    std::chrono::steady_clock::time_point at;
};

class FakeInstance : public LogicInstance {
public:
    FakeInstance(std::string app_id, ServiceSender sender = {}, bool logic = true, OvAppKind kind = OvAppKind::Regular)
        : app_id_(std::move(app_id)), sender_(std::move(sender)), logic_(logic), kind_(kind) {}

    const std::string& app_id() const override { return app_id_; }
    std::uint64_t session_id() const override { return session_id_; }
    OvAppKind kind() const override { return kind_; }
    bool logic_enabled() const override { return logic_; }
    bool session_terminated() const override { return terminated_.load(); }
    ServiceSender service_sender() const override { return sender_; }

    void submit_page_patch(const PageRef& page, std::string ops_json, SetDataDone done) override {
        {
            std::lock_guard lock(mutex_);
            batches_.push_back({page, nlohmann::json::parse(ops_json), std::chrono::steady_clock::now()});
        }
        done(answer_);
    }

    // The answer every later batch gets.
    void answer_with(SetDataOutcome outcome) { answer_ = std::move(outcome); }
    void terminate() { terminated_ = true; }

    std::vector<RecordedBatch> batches() const {
        std::lock_guard lock(mutex_);
        return batches_;
    }

private:
    std::string app_id_;
    std::uint64_t session_id_ = next_session_id();
    ServiceSender sender_;
    bool logic_;
    OvAppKind kind_;
    std::atomic<bool> terminated_{false};
    SetDataOutcome answer_ = SetDataStatus::Acked;
    mutable std::mutex mutex_;
    std::vector<RecordedBatch> batches_;
};

// A runtime on the test thread with one prepared logic context.
class LogicContextFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = vesk::Runtime::create();
        ASSERT_TRUE(created) << vesk::to_string(created.error());
        runtime = std::move(*created);
        instance = std::make_shared<FakeInstance>("app.test");
        auto prepared = prepare_logic_context(*runtime, instance, 0);
        ASSERT_TRUE(prepared) << vesk::to_string(prepared.error());
        context = std::move(*prepared);
    }

    void TearDown() override {
        context.release();
        runtime.reset();
    }

    // Evaluates `source`; fails the test on a throw.
    vesk::Value eval(std::string_view source) {
        auto value = context.eval(source);
        EXPECT_TRUE(value) << source << " threw " << (value ? "" : vesk::to_string(value.error()));
        runtime->run_pending_jobs();
        return value ? *value : vesk::Value();
    }

    // The message of what `source` throws, or "" when it does not throw.
    std::string thrown(std::string_view source) {
        auto value = context.eval(source);
        runtime->run_pending_jobs();
        return value ? std::string() : value.error().message;
    }

    nlohmann::json read(std::string_view source) {
        auto value = eval(source);
        if (value.is_undefined()) return nullptr;
        auto converted = value.to_json();
        EXPECT_TRUE(converted);
        return converted ? *converted : nlohmann::json();
    }

    // Runs the loop until `expression` is truthy; false on time-out.
    bool run_until_true(const std::string& expression, std::chrono::milliseconds timeout =
                                                           std::chrono::duration_cast<std::chrono::milliseconds>(kPatience)) {
        return runtime->run_until(
            [&] {
                auto value = context.eval(expression);
                return value && value->as_bool().value_or(false);
            },
            timeout);
    }

    std::unique_ptr<vesk::Runtime> runtime;
    std::shared_ptr<FakeInstance> instance;
    vesk::Context context;
};

}  // namespace orvane::ovapp::appservice::testing
