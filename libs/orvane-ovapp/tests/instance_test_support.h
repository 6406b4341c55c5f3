#pragma once
// Shared helpers of the instance and store tests: a temporary host (platform
// handle, index database), a scripted registry provider and a
// device-fingerprint provider.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <orvane/app_context/app_context.h>
#include <orvane/ovapp/core/appearance.h>
#include <orvane/ovapp/manager/manager.h>
#include <orvane/ovapp/core/metadata_database.h>
#include <orvane/ovapp/common/platform_handle.h>
#include <orvane/ovapp/core/registry_records.h>
#include <orvane/update/provider.h>

#include "ostrel/testing/temp_dir.h"
#include "test_support.h"
#include "orvane/ovapp/bridge/dispatch.h"
#include "orvane/ovapp/session/ovapps.h"
#include "orvane/ovapp/testing/reset_hooks.h"

namespace orvane::ovapp::test {

using namespace std::chrono_literals;

// The update provider of the test binary (registered once): answers the
// fingerprint set here, or fails when none is set.
class FingerprintProvider : public update::OvAppProvider {
public:
    asio::awaitable<update::CheckUpdateResult> check_update(update::UpdateRequest) override {
        co_return std::nullopt;
    }
    std::expected<std::string, update::DeviceIdUnavailable> device_fingerprint(bool) override {
        std::lock_guard lock(mutex_);
        if (!fingerprint_) return std::unexpected(update::DeviceIdUnavailable{});
        return *fingerprint_;
    }
    void set(std::optional<std::string> fingerprint) {
        std::lock_guard lock(mutex_);
        fingerprint_ = std::move(fingerprint);
    }

    static FingerprintProvider& installed() {
        static const auto provider = [] {
            auto p = std::make_shared<FingerprintProvider>();
            update::register_provider(p);
            return p;
        }();
        return *provider;
    }

private:
    std::mutex mutex_;
    std::optional<std::string> fingerprint_;
};

// The binary's host configuration, installed once: the home mini-app "h" at
// 1.2.0. Tests that need a configuration share this one.
inline bool install_home_app_config() {
    static const bool installed = [] {
        orvane::app_context::AppConfig config;
        config.product_name = "Ostrel";
        config.product_version = "1.0.0";
        config.home_app_id = "h";
        config.home_app_version = "1.2.0";
        return orvane::app_context::install_app_config(std::move(config)).has_value();
    }();
    return installed;
}

// A registry provider whose answers the test scripts.
class ScriptedRegistry : public OvAppRegistryProvider {
public:
    using Answer = std::function<asio::awaitable<FetchResult>(std::string app_id, bool draft)>;

    explicit ScriptedRegistry(Answer answer) : answer_(std::move(answer)) {}

    asio::awaitable<FetchResult> fetch(std::string app_id, bool draft) override {
        ++calls;
        co_return co_await answer_(std::move(app_id), draft);
    }

    std::atomic<int> calls{0};

    static Answer entry(RegistryEntry e) {
        return [e](std::string, bool) -> asio::awaitable<FetchResult> { co_return std::optional<RegistryEntry>(e); };
    }
    static Answer no_entry() {
        return [](std::string, bool) -> asio::awaitable<FetchResult> { co_return std::optional<RegistryEntry>(); };
    }
    static Answer failure(std::string detail = "registry down") {
        return [detail](std::string, bool) -> asio::awaitable<FetchResult> {
            co_return std::unexpected(update::ProviderError{update::ProviderError::Kind::Network, detail});
        };
    }
    // Answers only after `delay` (on the caller's executor).
    static Answer slow(std::chrono::milliseconds delay) {
        return [delay](std::string, bool) -> asio::awaitable<FetchResult> {
            asio::steady_timer timer(co_await asio::this_coro::executor, delay);
            co_await timer.async_wait(asio::use_awaitable);
            co_return std::optional<RegistryEntry>(RegistryEntry{});
        };
    }

private:
    Answer answer_;
};

// A temporary host: data, cache and assets directories, the published platform
// handle and an open index database; every process-wide slot the tests touch
// is put back at the end.
class HostFixture : public ::testing::Test {
protected:
    void SetUp() override {
        FingerprintProvider::installed().set("device-1");
        orvane::ovapp::testing::reset_metadata_database();
        orvane::ovapp::testing::reset_platform_handle();
        orvane::ovapp::testing::reset_registry_caches();
        orvane::ovapp::testing::set_registry_provider(nullptr);
        orvane::ovapp::testing::set_registry_clock({}, {});
        orvane::ovapp::testing::reset_app_source_overrides();
        orvane::ovapp::testing::reset_host_appearance();

        std::filesystem::create_directories(dir_ / "data" / "orvane");
        std::filesystem::create_directories(dir_ / "cache");
        std::filesystem::create_directories(dir_ / "assets");
        auto opened = open_metadata_database(dir_ / "data" / "orvane" / "ovapp-index.kvs");
        ASSERT_TRUE(opened) << to_string(opened.error());
        db_ = install_metadata_database(*opened);

        auto handle = std::make_shared<PlatformHandle>();
        handle->data_dir = dir_ / "data";
        handle->cache_dir = dir_ / "cache";
        handle->assets_dir = dir_ / "assets";
        platform_ = install_platform_handle(handle);

        // A manager of the temporary host, without a script runtime.
        orvane::ovapp::testing::reset_ovapps_manager();
        orvane::ovapp::testing::reset_surface_states();
        manager_ = std::make_shared<OvApps>(platform_, nullptr);
        install_ovapps_manager(manager_, &bridge::revoke_page_document);
    }

    void TearDown() override {
        orvane::ovapp::testing::set_registry_provider(nullptr);
        orvane::ovapp::testing::set_registry_clock({}, {});
        orvane::ovapp::testing::reset_registry_caches();
        orvane::ovapp::testing::reset_metadata_database();
        orvane::ovapp::testing::reset_platform_handle();
        orvane::ovapp::testing::reset_app_source_overrides();
        orvane::ovapp::testing::reset_host_appearance();
        orvane::ovapp::testing::reset_ovapps_manager();
        orvane::ovapp::testing::reset_surface_states();
    }

    std::shared_ptr<ScriptedRegistry> use_registry(ScriptedRegistry::Answer answer) {
        auto registry = std::make_shared<ScriptedRegistry>(std::move(answer));
        orvane::ovapp::testing::set_registry_provider(registry);
        return registry;
    }

    static void write_file(const std::filesystem::path& path, std::string_view text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    const std::filesystem::path& root() const { return dir_.path(); }

    ostrel::testing::TempDir dir_;
    std::shared_ptr<MetadataDatabase> db_;
    std::shared_ptr<const PlatformHandle> platform_;
    std::shared_ptr<OvApps> manager_;
};

// The start-up configuration of a temporary host under `root`.
inline orvane::platform::WindowsAppConfig temporary_host_config(const std::filesystem::path& root) {
    orvane::platform::WindowsAppConfig config;
    config.data_dir = root / "data";
    config.cache_dir = root / "cache";
    config.assets_dir = root / "assets";
    config.user_locale_name = "en-US";
    config.windows_app_id = "app.ostrel.test";
    config.product_name = "Ostrel";
    return config;
}

// Empties the process-wide slots the manager's start-up fills.
inline void reset_manager_slots() {
    orvane::ovapp::testing::reset_ovapps_manager();
    orvane::ovapp::testing::reset_metadata_database();
    orvane::ovapp::testing::reset_platform_handle();
    orvane::ovapp::testing::reset_native_resource_grant_resolvers();
    orvane::ovapp::testing::reset_app_source_overrides();
}

// Runs `io` until `done` holds (or the patience runs out).
inline bool run_until(asio::io_context& io, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        io.restart();
        io.run_for(10ms);
    }
    return true;
}

}  // namespace orvane::ovapp::test
