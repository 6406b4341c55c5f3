#pragma once
// An extension that counts the calls the host makes.
#include <atomic>
#include <functional>

#include "orvane/host/extension_registry.h"

namespace orvane::host::testing {

class FakeExtension : public ProductExtension {
public:
    std::function<void(CliCommandNames&)> on_register_cli_commands;
    std::atomic<int> before_bootstrap_calls{0};

    void register_cli_commands(CliCommandNames& names) override {
        if (on_register_cli_commands) on_register_cli_commands(names);
    }
    void before_host_bootstrap() override { ++before_bootstrap_calls; }
    void contribute_static_declarations(HostStaticDeclarations&) override {}
    std::optional<std::string> install_native_settings_actions(NativeSettingsActionRegistry&) override {
        return std::nullopt;
    }
    std::optional<std::string> contribute_navigation_routes(std::vector<NavigationRoute>&) override {
        return std::nullopt;
    }
    void start_extension() override {}
    void register_control_namespaces() override {}
    void resolve_app_resource_grants(AppResourceGrantRequest&) override {}
    void resolve_devtools_grants(DevtoolsGrantRequest&) override {}
    void after_browser_control_authority() override {}
    void publish_command_locator() override {}
};

}  // namespace orvane::host::testing
