#pragma once
// The host update service as ov.host.checkUpdate meets it in tests: one fake
// provider for the process, whose answer a test sets, and the configuration
// of each test (channel, environment, trusted keys, product version).
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/app_context/context_owner.h"
#include "orvane/app_context/app_config.h"
#include "orvane/app_context/app_context.h"
#include "orvane/logic/update_offers.h"
#include "orvane/update/provider.h"

namespace orvane::logic::testing {

class FakeHostProvider final : public orvane::update::OvAppProvider {
public:
    asio::awaitable<orvane::update::CheckUpdateResult> check_update(orvane::update::UpdateRequest request) override {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
        co_return answer_;
    }
    std::expected<std::string, orvane::update::DeviceIdUnavailable> device_fingerprint(bool) override {
        return std::unexpected(orvane::update::DeviceIdUnavailable{});
    }
    void answer(orvane::update::CheckUpdateResult answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    std::size_t requests() {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }
    void forget() {
        std::lock_guard lock(mutex_);
        requests_.clear();
        answer_ = std::optional<orvane::update::UpdateInfo>{};
    }

private:
    std::mutex mutex_;
    orvane::update::CheckUpdateResult answer_ = std::optional<orvane::update::UpdateInfo>{};
    std::vector<orvane::update::UpdateRequest> requests_;
};

// Registered once per process (the registry takes one provider).
inline FakeHostProvider& host_provider() {
    static const auto provider = [] {
        auto made = std::make_shared<FakeHostProvider>();
        orvane::update::register_provider(made);
        return made;
    }();
    return *provider;
}

// Installs the configuration afresh and forgets the provider's answer.
inline void install_host_update_setup(bool store, app_context::ServiceEnv env = app_context::ServiceEnv::Prod,
                                      std::vector<std::string> keys = {}, std::string product_version = "1.0.0") {
    static std::optional<app_context::AppContext> context;  // a new one for each setup
    context.reset();
    context.emplace();
    app_context::AppConfig config;
    config.product_name = "Test";
    config.product_version = std::move(product_version);
    config.orvane_id = "ostrel.test";
    config.env = env;
    config.update_trusted_public_keys = std::move(keys);
    if (store) config.update_channel = app_context::HostUpdateChannel::Store;
    ASSERT_TRUE(app_context::install_app_config(config));
    host_provider().forget();
}

}  // namespace orvane::logic::testing
