#pragma once
// The product's extension: stateless; the host calls it at fixed points.
#include "orvane/host/extension_registry.h"

namespace ostrel::native {

class ProductExtension final : public orvane::host::ProductExtension {
public:
    void register_cli_commands(orvane::host::CliCommandNames& names) override;
    void before_host_bootstrap() override {}
    void contribute_static_declarations(orvane::host::HostStaticDeclarations&) override {}
    std::optional<std::string> install_native_settings_actions(orvane::host::NativeSettingsActionRegistry&) override {
        return std::nullopt;
    }
    std::optional<std::string> contribute_navigation_routes(std::vector<orvane::host::NavigationRoute>&) override {
        return std::nullopt;
    }
    // The product's start-up work, and `ov.ostrel` in every logic context:
    // `setApps` for the Control app, `agent` with AgentSession for the granted
    // mini-app, `tv` with TvDevice.
    void start_extension() override;
    // The consent card as the consent step's prompt (on the host's banner
    // recorder until banners are drawn), then "function" and "ostrel"; their
    // handlers decline every method until the cloud client and the product's
    // own methods join.
    void register_control_namespaces() override;
    void resolve_app_resource_grants(orvane::host::AppResourceGrantRequest&) override {}
    void resolve_devtools_grants(orvane::host::DevtoolsGrantRequest&) override {}
    void after_browser_control_authority() override {}
    // The agent-program scan (background), the command locator in production,
    // clean-up of earlier versions' files, then the local control server; each
    // failure is a warning.
    void publish_command_locator() override;
};

}  // namespace ostrel::native
