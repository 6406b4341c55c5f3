// The running-app fixture and its helpers, compiled once for every test binary.
#include "orvane/ovapp/testing/running_app.h"

#include <filesystem>
#include <fstream>

#include "orvane/ovapp/testing/running_app_fixture.h"

namespace orvane::ovapp::test {

// Both ends of one channel are split up: the pool owns the sender and the test keeps the receiver,
// so whatever is sent through the pool can be read back in the test.
TestWorkerPool test_worker_pool() {
    auto [sender, receiver] = appservice::service_channel();
    auto registry = appservice::WorkerRegistry::create();
    registry.available_workers->ids.assign({0, 1, 2, 3, 4});
    return {std::move(receiver),
            std::make_shared<const WorkerPoolHandle>(WorkerPoolHandle{std::move(sender), std::move(registry)})};
}

std::string shop_manifest(std::string_view app_id, std::string_view extra) {
    // Doubled braces are literal ones for fmt. `extra` lands right after the pages array, so it
    // must bring its own leading comma: `, "logic": true` yields `], "logic": true}`.
    return fmt::format(R"({{"appId": "{}", "appName": "Shop", "version": "1.0.0",
            "pages": [{{"name": "home", "path": "pages/home"}}, {{"name": "detail", "path": "pages/detail"}}]{}}})",
                       app_id, extra);
}

std::shared_ptr<OvApp> start_registered_app(std::string_view app_id,
                                            const std::shared_ptr<const PlatformHandle>& platform,
                                            const std::shared_ptr<const WorkerPoolHandle>& pool, OvApps& manager) {
    auto created = create_regular_ovapp(std::string(app_id), platform, pool, false);
    // EXPECT is used because ASSERT cannot return from a function with a result; the explicit
    // return below stops the work. The error is read only on failure, as a success holds none.
    EXPECT_TRUE(created) << (created ? "" : to_string(created.error()));
    if (!created) return nullptr;
    auto app = *created;
    // The gate is set before the services start and before the instance can be found in the
    // manager's map.
    app->set_shutdown_gate(manager.gate);
    start_instance_services(app);
    insert_instance_if_absent(manager.instances, app_id, app);
    return app;
}

std::expected<void, platform::PlatformError> AcceptingSurfaceHost::present_app_surface(const SurfacePresentation&) {
    return {};
}

std::expected<void, platform::PlatformError> AcceptingSurfaceHost::close_surface_windows_for(const std::string&,
                                                                                           std::uint64_t) {
    return {};
}

void AcceptingSurfaceHost::invoke_surface_hook(const std::string&) {}

void AcceptingSurfaceHost::post_ui_update(const std::string&) {}

void RunningAppFixture::SetUp() {
    // The folders must exist before the database file is opened inside them.
    std::filesystem::create_directories(dir_.path() / "data" / "orvane");
    std::filesystem::create_directories(dir_.path() / "cache");
    std::filesystem::create_directories(dir_.path() / "assets");
    auto opened = open_metadata_database(dir_.path() / "data" / "orvane" / "ovapp-index.kvs");
    // A fatal failure here leaves the manager and pool null; GoogleTest then skips the test body,
    // so start_app is not reached with them unset.
    ASSERT_TRUE(opened) << to_string(opened.error());
    install_metadata_database(*opened);
    auto handle = std::make_shared<PlatformHandle>();
    handle->data_dir = dir_.path() / "data";
    handle->cache_dir = dir_.path() / "cache";
    handle->assets_dir = dir_.path() / "assets";
    platform_ = install_platform_handle(handle);

    auto workers = test_worker_pool();
    receiver_ = std::move(workers.receiver);
    pool_ = std::move(workers.pool);
    // Built only after the platform handle and the pool, since it is given both; the surface host
    // is installed last.
    manager_ = std::make_shared<OvApps>(platform_, pool_);
    install_ovapps_manager(manager_, &bridge::revoke_page_document);
    install_surface_host(std::make_shared<AcceptingSurfaceHost>());
}

// Only the surface host is taken out by hand; the rest goes with the fixture's members.
void RunningAppFixture::TearDown() { install_surface_host(nullptr); }

std::shared_ptr<OvApp> RunningAppFixture::start_app(std::string_view app_id) {
    const auto dir = dir_.path() / "data" / "orvane" / "ovapps" / derive_fingermark(app_id, false);
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the manifest is fully written
    // before the instance is created from it.
    std::ofstream(dir / "ovapp.json") << shop_manifest(app_id);
    return start_registered_app(app_id, platform_, pool_, *manager_);
}

std::vector<std::string> RunningAppFixture::app_events() {
    std::vector<std::string> out;
    // Reads until no message is waiting, so a second call returns only events that arrived since
    // the first.
    while (auto next = receiver_.try_receive()) {
        // Page-service requests stay pending, as a worker would keep them:
        // a dropped reply fails the page's creation and removes the page.
        if (auto* create = std::get_if<appservice::CreatePage>(&next->body)) {
            page_service_requests_.push_back(std::move(*create));
            continue;
        }
        // An event "x" with the reason "y" gives "x:y"; without a reason it gives "x:", so the
        // colon is there either way.
        if (const auto* event = std::get_if<appservice::AppServiceEvent>(&next->body))
            out.push_back(fmt::format("{}:{}", event->event, event->args.value("reason", std::string())));
    }
    return out;
}

}  // namespace orvane::ovapp::test
