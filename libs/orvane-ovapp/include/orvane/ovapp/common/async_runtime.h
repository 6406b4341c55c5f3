#pragma once
// The shared multi-threaded asynchronous runtime on which the mini-app code
// spawns its background tasks (registry refreshes, grant lookups and watchers,
// page load-finished work).
//
// The host installs its runtime's executor once at start-up. Until it does, the
// first use starts a small runtime of this library's own (two threads named
// "ovapp-async") that lives until the process ends, so code that runs before
// or without a host (command-line runs, tests) still has somewhere to spawn.
//
// Threads: any thread.
#include <chrono>

#include <asio/any_io_executor.hpp>

namespace orvane::ovapp {

// Installs `executor` as the shared runtime. Only the first installation, and
// only one made before the built-in runtime was started, takes effect; a later
// one is ignored with a log line. Gives whether this call installed it.
bool install_shared_runtime(asio::any_io_executor executor);

// The shared runtime's executor: the installed one, else the built-in one
// (started on first use).
asio::any_io_executor shared_runtime();

// Stops the built-in runtime before the process ends: queued tasks are dropped
// and its threads joined once their running tasks return, so that none of them
// runs into the static destructors. Gives false when a task outlasted `grace`;
// the process should then end without running those destructors. An installed
// runtime belongs to its installer and is left alone.
bool stop_shared_runtime(std::chrono::milliseconds grace);

}  // namespace orvane::ovapp
