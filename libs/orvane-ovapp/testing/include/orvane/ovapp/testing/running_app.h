#pragma once
// Running mini-app instances in fixtures without real script workers: the
// pool handle whose messages the test reads, the two-page test app "Shop", and
// starting an instance as the manager does.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "orvane/ovapp/appservice/service_message.h"
#include "orvane/ovapp/appservice/worker_registry.h"
#include "orvane/ovapp/core/grants.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/manager/manager.h"
#include "orvane/ovapp/core/ovapp.h"

namespace orvane::ovapp::test {

// A worker pool whose messages arrive at `receiver` instead of a worker, with
// the workers 0 to 4 free.
struct TestWorkerPool {
    appservice::ServiceReceiver receiver;
    std::shared_ptr<const WorkerPoolHandle> pool;
};

inline TestWorkerPool test_worker_pool() {
    auto [sender, receiver] = appservice::service_channel();
    auto registry = appservice::WorkerRegistry::create();
    registry.available_workers->ids.assign({0, 1, 2, 3, 4});
    return {std::move(receiver),
            std::make_shared<const WorkerPoolHandle>(WorkerPoolHandle{std::move(sender), std::move(registry)})};
}

// The manifest of "Shop" with the pages "pages/home" and "pages/detail";
// `extra` is added inside the object (", \"logic\": true").
inline std::string shop_manifest(std::string_view app_id, std::string_view extra = "") {
    return fmt::format(R"({{"appId": "{}", "appName": "Shop", "version": "1.0.0",
            "pages": [{{"name": "home", "path": "pages/home"}}, {{"name": "detail", "path": "pages/detail"}}]{}}})",
                       app_id, extra);
}

// A running instance of `app_id` from its installed bundle, registered in
// `manager` with the manager's gate; null (and a test failure) when it cannot
// be created.
inline std::shared_ptr<OvApp> start_registered_app(std::string_view app_id,
                                                   const std::shared_ptr<const PlatformHandle>& platform,
                                                   const std::shared_ptr<const WorkerPoolHandle>& pool,
                                                   OvApps& manager) {
    auto created = create_regular_ovapp(std::string(app_id), platform, pool, false);
    EXPECT_TRUE(created) << (created ? "" : to_string(created.error()));
    if (!created) return nullptr;
    auto app = *created;
    app->set_shutdown_gate(manager.gate);
    start_instance_services(app);
    insert_instance_if_absent(manager.instances, app_id, app);
    return app;
}

}  // namespace orvane::ovapp::test
