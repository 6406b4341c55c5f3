#pragma once
// The host bootstrap: turns a process whose window host is set up into a
// running mini-app host. It runs, in this order, logging "bootstrap step {n}:
// {name}" as each begins: the extensions' first hook; the start configuration;
// the development configuration; the host configuration; the static Settings
// declarations, the extensions' declarations and control namespaces; the host
// method tables; the Settings target validation; the native Settings actions;
// the native runtime record and app data directory; the service environment;
// the display language; the host appearance; the host executor; the feature
// flags and display-language provider; the application context with the
// Settings slots; the development hooks; the extensions' start-up; the browser
// shell set-up; the App Link and navigation handlers; the navigation intents;
// the navigation routes; the toast activator; the script API installer and the
// mini-app manager; the shell state; the self-update listener; the internal
// browser pages; the native browser control authority; the deferred start
// jobs; the browser warm-up; the command locator; the pending activations.
//
// Fatal failures (Internal unless said otherwise): "failed to load host app
// configuration"; "failed to validate static Settings target: {error}";
// "failed to install native Settings actions: {text}"; "failed to initialize
// app configuration: {error}"; "failed to install static Settings targets:
// {error}"; "failed to initialize native Settings actions: {error}";
// "navigation route: {text}"; "navigation routes were already installed"; the
// mini-app manager's error (ResourceNotFound as NotFound; invalid JSON,
// parameters, unsupported operations and surface conflicts or locks as
// InvalidRequest; the rest Internal); "native browser control authority was
// already installed". Every other failure is logged and start-up goes on.
//
// Threads: called once per process, by the window host's start, on the main
// thread, which it blocks until it returns.
#include <expected>
#include <optional>
#include <string>

#include <memory>

#include "orvane/browser/control_authority.h"
#include "orvane/host/host_errors.h"
#include "orvane/ovapp/manager/manager.h"
#include "orvane/ovapp/session/platform_surfaces.h"
#include "orvane/host/windows_app_config.h"

namespace orvane::host {

// What the window host keeps of a finished bootstrap.
struct StartedHost {
    std::optional<std::string> home_app_id;  // `homeAppId` of the configuration; none when empty
    std::shared_ptr<const browser::NativeBrowserControlAuthority> native_browser_authority;
    std::shared_ptr<const ovapp::OvAppsInit> manager;  // what the mini-app manager's start gave
};

std::expected<StartedHost, HostServiceError> bootstrap_host(const WindowsAppConfig& config);

// A size-class change of the window, told to the app's pages and logic
// through the script layer's callbacks; the window host hands it to the
// mini-app runtime with its other services.
ovapp::SurfaceContextChangeHook surface_context_change_to_logic();

}  // namespace orvane::host
