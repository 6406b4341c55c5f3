#pragma once
// The host bootstrap: turns a process whose window host is set up into a
// running mini-app host.
//
// This build runs these steps, in order:
//  1. before_host_bootstrap on every registered extension;
//  2. the host configuration: load_app_config (orvane/host/app_config_loader.h)
//     with the start configuration; none is fatal:
//     Internal "failed to load host app configuration" (the loader has logged why);
//  3. the application context: install_app_config; a refusal is fatal:
//     Internal "failed to initialize app configuration: {error}".
// The later steps (Settings targets, service environment, display language,
// the mini-app manager, shell state, ...) join as their subsystems arrive.
//
// Threads: called once per process, by the window host's start, on the main
// thread, which it blocks until it returns.
#include <expected>
#include <optional>
#include <string>

#include "orvane/host/host_errors.h"
#include "orvane/host/windows_app_config.h"

namespace orvane::host {

// What the window host keeps of a finished bootstrap.
struct StartedHost {
    std::optional<std::string> home_app_id;  // `homeAppId` of the configuration; none when empty
};

std::expected<StartedHost, HostServiceError> bootstrap_host(const WindowsAppConfig& config);

}  // namespace orvane::host
