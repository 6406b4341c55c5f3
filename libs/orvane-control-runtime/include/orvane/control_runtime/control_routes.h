#pragma once
// What the router serves with: the handlers and services other parts of the
// host install (router.h, runner_services.h, app_platform.h, app_methods.h,
// browser_routines.h), the held display-language preference of the least
// runner services, and the extra-namespace registry (extra_namespaces.h).
// One ControlRoutes belongs to the ControlServer (control_server.h); tests
// build their own.
//
// Threads: any thread. Each holder has its own lock, held only while a value
// is copied or replaced; a call in flight keeps what it took.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/control/messages.h"
#include "orvane/control_runtime/extra_namespaces.h"
#include "orvane/control_runtime/router.h"
#include "orvane/control_runtime/runner_services.h"

namespace orvane::control_runtime {

class WindowBackend;
using AppLinkDispatcher = std::function<int(std::string_view url)>;

class ControlRoutes {
public:
    ControlRoutes();
    ~ControlRoutes();
    ControlRoutes(const ControlRoutes&) = delete;
    ControlRoutes& operator=(const ControlRoutes&) = delete;

    // Answers one request (control_router's order, router.h).
    control::ControlResponse route(control::ControlRequest request);

    // Replaces the installed handlers (all of them).
    void install_handlers(RouterHandlers handlers);
    RouterHandlers handlers() const;

    // Every member filled, or the first missing one's name (nothing changes).
    std::expected<void, MissingRunnerService> install_runner_services(RunnerServices services);
    void remove_runner_services();
    // The installed services, else the least forms over the held preference.
    RunnerServices runner_services();

    void install_window_backend(std::shared_ptr<WindowBackend> backend);
    std::shared_ptr<WindowBackend> window_backend() const;

    void install_app_link_dispatcher(AppLinkDispatcher dispatcher);
    // The dispatcher's code for `url`; -1 while none is installed.
    int dispatch_app_link(std::string_view url) const;

    // An empty lookup takes the installed one out.
    void install_current_tab_lookup(std::function<std::optional<std::string>()> lookup);
    std::optional<std::string> current_tab() const;

    // The extra-namespace registry; the rules are register_control_namespace's
    // (extra_namespaces.h), a reserved name aborting here too.
    void register_namespace(std::string_view name, ControlNamespaceHandler handler);
    std::optional<ControlNamespaceHandler> find_namespace(std::string_view name) const;
    std::vector<std::string> namespaces() const;
    bool is_extra_namespace(std::string_view name) const;

    struct State;  // the holders, private to the library's sources

private:
    std::unique_ptr<State> state_;
};

}  // namespace orvane::control_runtime
