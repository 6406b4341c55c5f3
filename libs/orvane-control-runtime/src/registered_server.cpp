// The free functions of the control runtime, forwarded to the registered
// ControlServer (orvane/base/owner_registration.h).
#include <utility>

#include <fmt/format.h>

#include "orvane/base/owner_registration.h"
#include "orvane/control_runtime/app_methods.h"
#include "orvane/control_runtime/app_platform.h"
#include "orvane/control_runtime/browser_routines.h"
#include "orvane/control_runtime/control_server.h"
#include "orvane/control_runtime/extra_namespaces.h"
#include "orvane/control_runtime/router.h"
#include "orvane/control_runtime/runner_services.h"
#include "orvane/log/logging.h"
#include "registered_server.h"

namespace orvane::control_runtime {
namespace {

constexpr std::string_view kRegistryLogTarget = "orvane::control_server";

constinit base::OwnerRegistration<ControlServer> g_registration;

class Lease : public base::OwnerRegistration<ControlServer>::Lease {
public:
    Lease() : base::OwnerRegistration<ControlServer>::Lease(g_registration) {}
};

void dropped(std::string_view what) {
    log::warn(kRegistryLogTarget, fmt::format("{} dropped: no control server is registered", what));
}

ControlServerError not_installed() {
    return ControlServerError{ControlServerError::Kind::NotInstalled, "control socket is not installed"};
}

}  // namespace

void register_control_server(ControlServer& server) { g_registration.add(server); }

void unregister_control_server(ControlServer& server) { g_registration.remove(server); }

void set_control_dir(const std::filesystem::path& control_dir) {
    if (Lease server; server) return server->set_control_dir(control_dir);
    dropped("control directory");
}

std::expected<void, ControlServerError> install_control_server(bool enabled) {
    if (Lease server; server) return server->install(enabled);
    return std::unexpected(not_installed());
}

bool control_server_running() {
    Lease server;
    return server && server->running();
}

std::expected<void, ControlServerError> publish_command_locator(const std::filesystem::path& app_state_dir,
                                                                IndicatorServices indicator) {
    if (Lease server; server) return server->publish_command_locator(app_state_dir, std::move(indicator));
    return std::unexpected(not_installed());
}

void stop_agent_session() {
    if (Lease server; server) server->stop_agent_session();
}

void record_control_activity(std::string method, std::string ns, std::optional<std::string> error_code,
                             SessionClock::time_point received, ControlActivityKind kind) {
    if (Lease server; server)
        server->sessions().record_activity(std::move(method), std::move(ns), std::move(error_code), received, kind);
}

void end_control_session(ControlSessionEndReason reason) {
    if (Lease server; server) server->sessions().end_session(reason);
}

control::ControlResponse control_router(control::ControlRequest request) {
    if (Lease server; server) return server->routes().route(std::move(request));
    // Nothing installed: the least forms answer.
    ControlRoutes least;
    return least.route(std::move(request));
}

void install_router_handlers(RouterHandlers handlers) {
    if (Lease server; server) return server->routes().install_handlers(std::move(handlers));
    dropped("router handlers");
}

std::expected<void, MissingRunnerService> install_runner_services(RunnerServices services) {
    if (Lease server; server) return server->routes().install_runner_services(std::move(services));
    // The check still runs: a missing member is the caller's fault either way.
    ControlRoutes unregistered;
    if (auto checked = unregistered.install_runner_services(std::move(services)); !checked) return checked;
    dropped("runner services");
    return {};
}

void remove_runner_services() {
    if (Lease server; server) server->routes().remove_runner_services();
}

void install_window_backend(std::shared_ptr<WindowBackend> backend) {
    if (Lease server; server) return server->routes().install_window_backend(std::move(backend));
    if (backend) dropped("window backend");
}

std::shared_ptr<WindowBackend> current_window_backend() {
    if (Lease server; server) return server->routes().window_backend();
    return nullptr;
}

void install_app_link_dispatcher(AppLinkDispatcher dispatcher) {
    if (Lease server; server) return server->routes().install_app_link_dispatcher(std::move(dispatcher));
    if (dispatcher) dropped("App Link dispatcher");
}

void install_current_browser_tab_lookup(std::function<std::optional<std::string>()> lookup) {
    if (Lease server; server) return server->routes().install_current_tab_lookup(std::move(lookup));
    if (lookup) dropped("current tab lookup");
}

std::expected<std::string, MethodError> resolve_browser_tab_id(std::string_view tab_ref) {
    if (Lease server; server) return resolve_browser_tab_id(server->routes(), tab_ref);
    ControlRoutes least;
    return resolve_browser_tab_id(least, tab_ref);
}

void register_control_namespace(std::string_view name, ControlNamespaceHandler handler) {
    if (Lease server; server) return server->routes().register_namespace(name, handler);
    // The reserved names are refused whether or not a server is registered.
    ControlRoutes unregistered;
    unregistered.register_namespace(name, handler);
    dropped(fmt::format("control namespace `{}`", name));
}

std::vector<std::string> registered_control_namespaces() {
    if (Lease server; server) return server->routes().namespaces();
    return {};
}

bool is_extra_control_namespace(std::string_view name) {
    Lease server;
    return server && server->routes().is_extra_namespace(name);
}

std::optional<ControlNamespaceHandler> find_control_namespace(std::string_view name) {
    if (Lease server; server) return server->routes().find_namespace(name);
    return std::nullopt;
}

}  // namespace orvane::control_runtime
