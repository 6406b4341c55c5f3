#pragma once
// Shared helpers of the instance and store tests: a temporary host (platform
// handle, index database), a scripted registry provider and a
// device-fingerprint provider.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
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
#include <orvane/ovapp/mini_apps.h>
#include <orvane/ovapp/core/metadata_database.h>
#include <orvane/ovapp/common/platform_handle.h>
#include <orvane/ovapp/core/registry_records.h>
#include <orvane/update/provider.h>

#include "ostrel/testing/temp_dir.h"
#include "test_support.h"
#include "orvane/ovapp/bridge/dispatch.h"
#include "orvane/ovapp/session/ovapps.h"
#include "orvane/ovapp/testing/chosen_registry.h"

namespace orvane::ovapp::test {

using namespace std::chrono_literals;

// The bodies below compile once (support/instance_test_support.cpp), not in
// every test batch.

// The update provider of the test binary (registered once): answers the
// fingerprint set here, or fails when none is set.
class FingerprintProvider : public update::OvAppProvider {
public:
    asio::awaitable<update::CheckUpdateResult> check_update(update::UpdateRequest) override;
    std::expected<std::string, update::DeviceIdUnavailable> device_fingerprint(bool) override;
    void set(std::optional<std::string> fingerprint);

    static FingerprintProvider& installed();

private:
    std::mutex mutex_;
    std::optional<std::string> fingerprint_;
};

// The binary's host configuration, installed once: the home mini-app "h" at
// 1.2.0. Tests that need a configuration share this one.
bool install_home_app_config();

// A registry provider whose answers the test scripts.
class ScriptedRegistry : public OvAppRegistryProvider {
public:
    using Answer = std::function<asio::awaitable<FetchResult>(std::string app_id, bool draft)>;

    explicit ScriptedRegistry(Answer answer);

    asio::awaitable<FetchResult> fetch(std::string app_id, bool draft) override;

    std::atomic<int> calls{0};

    static Answer entry(RegistryEntry e);
    static Answer no_entry();
    static Answer failure(std::string detail = "registry down");
    // Answers only after `delay` (on the caller's executor).
    static Answer slow(std::chrono::milliseconds delay);

private:
    Answer answer_;
};

// A temporary host: data, cache and assets directories, the published platform
// handle and an open index database, in a MiniApps of the test's own.
class HostFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The registry the test's MiniApps asks from now on (none before).
    std::shared_ptr<ScriptedRegistry> use_registry(ScriptedRegistry::Answer answer);

    // The registry records' clocks stop at mono_ and unix_ from now on, which
    // the test moves by hand (the real clocks before).
    void use_manual_clock() { manual_clock_ = true; }
    void advance(std::chrono::seconds by) {
        mono_.store(mono_.load() + by);
        unix_ += by.count();
    }

    static void write_file(const std::filesystem::path& path, std::string_view text);

    const std::filesystem::path& root() const { return dir_.path(); }

    ostrel::testing::TempDir dir_;
    std::atomic<bool> manual_clock_{false};
    std::atomic<std::chrono::steady_clock::time_point> mono_{std::chrono::steady_clock::time_point{} + 1000h};
    std::atomic<std::int64_t> unix_{1'700'000'000};
    testing::ChosenRegistry registry_;
    // The test's own runtime state; what is below it goes first.
    MiniApps mini_apps_{given()};
    std::shared_ptr<MetadataDatabase> db_;
    std::shared_ptr<const PlatformHandle> platform_;
    std::shared_ptr<OvApps> manager_;

private:
    MiniAppsGiven given();
};

// The start-up configuration of a temporary host under `root`.
orvane::platform::WindowsAppConfig temporary_host_config(const std::filesystem::path& root);

// Runs `io` until `done` holds (or the patience runs out).
bool run_until(asio::io_context& io, const std::function<bool()>& done);

}  // namespace orvane::ovapp::test
