#pragma once
// The host-app update coordinator: one run checks for a new host version,
// downloads it and hands it off for installation.
//
// This build has no host-app update source, so a run logs that at debug level
// (target "orvane::update::host_app") and returns; no update is ever handed
// off.
//
// Threads: a coroutine; run it on any Asio executor. The flag is an atomic
// read from any thread.
#include <asio/awaitable.hpp>

namespace orvane::service {

// One run of the coordinator.
asio::awaitable<void> run_host_auto_update();

// Starts a run on the shared runtime (orvane/ovapp/async_runtime.h) unless one
// is in progress; gives whether it started one.
bool spawn_host_auto_update();

// Whether a run has handed an update off for installation in this process;
// once true it stays true and the periodic update check stops.
bool host_update_handed_off();

}  // namespace orvane::service
