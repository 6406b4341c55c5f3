// Binding an app's logic to a script worker.
#include <gtest/gtest.h>

#include "orvane/ovapp/appservice/worker_registry.h"
#include "session_test_support.h"

using namespace orvane::ovapp;
using appservice::WorkerBinding;
using appservice::WorkerId;

namespace {

class WorkerAssignment : public orvane::ovapp::test::SessionFixture {
protected:
    const appservice::WorkerRegistry& registry() { return pool_->registry; }
    std::vector<WorkerId> free_workers() { return registry().available_workers->snapshot(); }
    void set_free(std::initializer_list<WorkerId> ids) {
        std::lock_guard lock(registry().available_workers->mutex);
        registry().available_workers->ids.assign(ids);
    }
};

TEST_F(WorkerAssignment, BindsReusesAndRunsOutOfWorkers) {
    set_free({3});
    auto first = start_app("app.one", R"(, "logic": true)");
    auto second = start_app("app.two", R"(, "logic": true)");
    ASSERT_TRUE(appservice::ensure_app_worker(registry(), first));
    EXPECT_EQ(registry().worker_bindings->lookup("app.one")->worker, 3u);
    EXPECT_EQ(first->worker_starts().get(), 1u);
    EXPECT_EQ(sent(), std::vector<std::string>{"CreateContext"});

    EXPECT_EQ(appservice::ensure_app_worker(registry(), second).error(),
              OvAppError::resource_exhausted("No available workers for new mini-app"));

    // A bound app is reused without touching the free workers.
    orvane::ovapp::test::LogCapture log;
    set_free({1, 2});
    ASSERT_TRUE(appservice::ensure_app_worker(registry(), first));
    EXPECT_EQ(free_workers(), (std::vector<WorkerId>{1, 2}));
    EXPECT_EQ(log.count("Reusing existing worker for app app.one", "app.one"), 1u);
    EXPECT_TRUE(sent().empty());

    // An app without logic never takes a worker, even when none is free.
    set_free({});
    auto plain = start_app("app.plain", R"(, "logic": false)");
    EXPECT_TRUE(appservice::ensure_app_worker(registry(), plain));
    EXPECT_FALSE(registry().worker_bindings->lookup("app.plain"));
}

TEST_F(WorkerAssignment, ASuspendedBindingIsReactivatedOnItsWorker) {
    auto app = start_app("app.sleepy", R"(, "logic": true)");
    {
        std::lock_guard lock(registry().worker_bindings->mutex);
        registry().worker_bindings->map["app.sleepy"] = WorkerBinding{4, std::make_shared<int>(1), nullptr, 0};
    }
    ASSERT_TRUE(appservice::ensure_app_worker(registry(), app));
    const auto binding = registry().worker_bindings->lookup("app.sleepy");
    EXPECT_EQ(binding->worker, 4u);
    EXPECT_FALSE(binding->suspension);
    EXPECT_EQ(app->worker_starts().get(), 1u);
    EXPECT_EQ(sent(), std::vector<std::string>{"CreateContext"});
}

TEST_F(WorkerAssignment, RefusalsLeaveTheFreeWorkersAsTheyWere) {
    auto app = start_app("app.late", R"(, "logic": true)");
    set_free({2, 0, 1});
    receiver_ = appservice::ServiceReceiver();  // the executor is gone
    EXPECT_EQ(appservice::ensure_app_worker(registry(), app).error(),
              OvAppError::channel_error("sending on a closed channel"));
    EXPECT_EQ(free_workers(), (std::vector<WorkerId>{2, 0, 1}));
    EXPECT_EQ(app->worker_starts().get(), 0u);
    EXPECT_FALSE(registry().worker_bindings->lookup("app.late"));

    // A terminated page session is refused before any worker is taken.
    app->terminated_signal().set(true);
    EXPECT_EQ(appservice::ensure_app_worker(registry(), app).error(),
              OvAppError::runtime("Cannot start a terminated OvApp session"));
}

TEST_F(WorkerAssignment, NoBindingDuringADeviceChange) {
    auto app = start_app("app.dev", R"(, "logic": true)");
    ASSERT_TRUE(appservice::ensure_app_worker(registry(), app));
    appservice::begin_runner_device_change();
    EXPECT_EQ(appservice::ensure_app_worker(registry(), app).error(),
              OvAppError::runtime("Runner device change is in progress"));
    appservice::clear_runner_device_change();
    EXPECT_TRUE(appservice::ensure_app_worker(registry(), app));
}

}  // namespace
