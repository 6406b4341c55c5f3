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

TestWorkerPool test_worker_pool();

// The manifest of "Shop" with the pages "pages/home" and "pages/detail";
// `extra` is added inside the object (", \"logic\": true").
std::string shop_manifest(std::string_view app_id, std::string_view extra = "");

// A running instance of `app_id` from its installed bundle, registered in
// `manager` with the manager's gate; null (and a test failure) when it cannot
// be created.
std::shared_ptr<OvApp> start_registered_app(std::string_view app_id,
                                            const std::shared_ptr<const PlatformHandle>& platform,
                                            const std::shared_ptr<const WorkerPoolHandle>& pool, OvApps& manager);

}  // namespace orvane::ovapp::test
