#pragma once
// A double of every open preparation port with answers that let an app open:
// the home app "app.home" configured and running, no registry provider, every
// app installed, the switch and the open succeed. Tests derive from it and
// replace what they exercise.
#include <memory>
#include <utility>

#include "orvane/shell/runtime/open_preparation.h"

namespace orvane::shell::runtime::testing {

class OpeningPorts : public OpenHostPort, public OpenRegistryPort, public OpenStorePort, public OpenManagerPort {
public:
    using Offer = std::expected<std::optional<update::UpdateInfo>, ovapp::OvAppError>;

    std::optional<std::string> configured_home_app_id() override { return "app.home"; }

    bool has_provider() override { return false; }
    std::optional<ovapp::RegistryRecord> read_record(std::string_view) override { return std::nullopt; }
    asio::awaitable<ovapp::RegistryFetch> refresh_record(std::string, bool) override {
        co_return ovapp::RegistryFetch{std::nullopt};
    }
    void spawn_icon_caching(std::string, ovapp::RegistryEntry) override {}
    std::int64_t unix_now_seconds() override { return 100'000; }

    asio::awaitable<void> before_open(std::string) override { co_return; }
    bool needs_install(std::string_view) override { return false; }
    asio::awaitable<std::expected<bool, ovapp::OvAppError>> ensure_installed(std::string, bool) override {
        co_return true;
    }
    asio::awaitable<bool> install_shipped_copy(std::string, bool) override { co_return false; }
    bool has_update_provider() override { return false; }
    asio::awaitable<Offer> first_install_update_check(std::string, bool) override {
        co_return std::optional<update::UpdateInfo>();
    }
    asio::awaitable<OpenResult> install_offer(std::string, bool, update::UpdateInfo) override {
        co_return OpenResult{};
    }

    bool is_running(std::string_view) override { return true; }
    bool effective_draft_channel(std::string_view, std::optional<bool> requested) override {
        return requested.value_or(false);
    }
    asio::awaitable<OpenResult> switch_channel_and_open(std::string, bool) override { co_return OpenResult{}; }
    asio::awaitable<OpenResult> open_ovapp(std::string, ovapp::StartupOptions) override { co_return OpenResult{}; }
    void schedule_background_update_check(std::string_view, bool) override {}
};

// `ports` as every member of the preparation's ports.
template <class Ports>
OpenPreparationPorts as_open_ports(const std::shared_ptr<Ports>& ports, OpenPreparationLimits limits = {}) {
    return {ports, ports, ports, ports, limits};
}

}  // namespace orvane::shell::runtime::testing
