#pragma once
// The window host's side of the shell's open preparation: the host
// configuration's home app, the app registry and its cached records, the
// package store (the before-open hook, the ensure-installed step, a copy
// shipped in the host's assets installed on first open, the first install
// from the update provider) and the mini-app manager (the channel-switch loop
// with the locked open, the open of a session). The shell's notice for a
// maintained or suspended app is the registry-status handler.
//
// Threads: any thread; the ports' coroutines run on the caller's executor and
// their blocking work on the shared blocking pool.
#include <expected>
#include <string>

#include "orvane/shell/runtime/open_preparation.h"

namespace orvane::windows {

// The ports over the process's mini-app manager, store and registry.
shell::runtime::OpenPreparationPorts host_open_preparation_ports();

// Installs host_open_preparation_ports for the shell and the registry-status
// notice; the ports' install error, naming the missing member.
std::expected<void, std::string> install_open_preparation_host();

}  // namespace orvane::windows
