#pragma once
// Shared helpers of the script runtime host tests: a fake mini-app instance and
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

#include <asio/co_spawn.hpp>
#include <filesystem>
#include <nlohmann/json.hpp>

#include <set>

#include <orvane/ovapp/appservice/bootstrap.h>
#include <orvane/ovapp/appservice/logic_worker.h>
#include <orvane/ovapp/appservice/runtime_context.h>
#include <orvane/ovapp/common/watched.h>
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

    asio::awaitable<void> await_session_terminated() override { co_await terminated_signal_.wait_true(); }
    LogicSource logic_source() const override {
        std::lock_guard lock(mutex_);
        return source_;
    }
    bool has_page_instance(std::string_view id) const override {
        std::lock_guard lock(mutex_);
        return !disposed_pages_.contains(std::string(id));
    }
    std::vector<std::string> page_stack() const override {
        std::lock_guard lock(mutex_);
        return stack_;
    }
    void lower_worker_starts() override { ++removals_; }

    // The answer every later batch gets.
    void answer_with(SetDataOutcome outcome) { answer_ = std::move(outcome); }
    void terminate() {
        terminated_ = true;
        terminated_signal_.set(true);
    }
    void set_logic_source(LogicSource source) {
        std::lock_guard lock(mutex_);
        source_ = std::move(source);
    }
    void dispose_page(std::string id) {
        std::lock_guard lock(mutex_);
        disposed_pages_.insert(std::move(id));
    }
    void set_page_stack(std::vector<std::string> ids) {
        std::lock_guard lock(mutex_);
        stack_ = std::move(ids);
    }
    // How often a RemoveContext for this instance was handled.
    int removals() const { return removals_.load(); }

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
    WatchedFlag terminated_signal_{false};
    std::atomic<int> removals_{0};
    SetDataOutcome answer_ = SetDataStatus::Acked;
    mutable std::mutex mutex_;
    std::vector<RecordedBatch> batches_;
    LogicSource source_;
    std::set<std::string> disposed_pages_;
    std::vector<std::string> stack_;
};

// Runs `task` on the runtime's loop (on the test thread) until it ends; false
// when it did not end in time.
inline bool run_task(vesk::Runtime& runtime, asio::awaitable<void> task,
                     std::chrono::milliseconds timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kPatience)) {
    auto done = std::make_shared<bool>(false);
    asio::co_spawn(runtime.io(), std::move(task), [done](std::exception_ptr) { *done = true; });
    return runtime.run_until([&] { return *done; }, timeout);
}

// A script worker on the test thread: its runtime and its worker record, and
// the handling of one message at a time.
class LogicWorkerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = vesk::Runtime::create();
        ASSERT_TRUE(created) << vesk::to_string(created.error());
        runtime = std::move(*created);
        worker.runtime = runtime.get();
    }

    void TearDown() override {
        if (worker.logic_context) {
            run_task(*runtime, teardown_logic_context(worker.logic_context));
            worker.logic_context.release();
        }
        runtime.reset();
    }

    // Handles `message` as the worker's receive loop would; false when it did
    // not end in time.
    bool handle(ServiceMessage message) {
        return run_task(*runtime, handle_service_message(worker, std::move(message)));
    }

    // An instance whose logic entry is `entry` in `dir`.
    static std::shared_ptr<FakeInstance> instance_with_logic(std::string app_id, const std::filesystem::path& dir,
                                                             std::optional<std::string> entry) {
        auto instance = std::make_shared<FakeInstance>(std::move(app_id));
        LogicSource source;
        source.entry = std::move(entry);
        source.bundle_dir = dir;
        instance->set_logic_source(std::move(source));
        return instance;
    }

    // Evaluates `source` in the worker's current context; its JSON value.
    nlohmann::json read(std::string_view source) {
        auto value = worker.logic_context.eval(source);
        EXPECT_TRUE(value) << source << " threw " << (value ? "" : vesk::to_string(value.error()));
        if (!value || value->is_undefined()) return nullptr;
        auto json = value->to_json();
        return json ? *json : nlohmann::json();
    }

    std::unique_ptr<vesk::Runtime> runtime;
    LogicWorker worker;
};

// A runtime on the test thread with one prepared logic context.
class LogicContextFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = vesk::Runtime::create();
        ASSERT_TRUE(created) << vesk::to_string(created.error());
        runtime = std::move(*created);
        instance = std::make_shared<FakeInstance>("app.test");
        auto prepared = build_logic_context(*runtime, instance, 0);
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
