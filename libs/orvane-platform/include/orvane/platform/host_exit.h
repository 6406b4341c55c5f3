#pragma once
// Leaving the host: the window host's exit handler (it ends the main thread's
// message loop, so the process exits with code 0 through the normal road) and
// the request that invokes it.
//
// Threads: any thread. The slot's lock is held only to copy or replace the
// handler, never while it runs.
#include <expected>
#include <functional>

#include "orvane/base/platform_error.h"
#include "orvane/platform/windows_app_config.h"

namespace orvane::platform {

using HostExitHandler = std::function<void()>;

// Fills (replaces) the exit slot; the message-loop set-up calls it. An empty
// function empties the slot.
void install_exit_hook(HostExitHandler handler);

// Asks the host to leave: calls the installed exit handler and succeeds. With
// no handler installed there is no message loop to end, so the process ends at
// once with exit code 0 (standard streams flushed) and the call never returns.
// `runtime` is the host's native runtime record; it is the proof that the
// host is up and is not otherwise read.
std::expected<void, PlatformError> request_host_exit(const WindowsAppConfig& runtime);

}  // namespace orvane::platform
