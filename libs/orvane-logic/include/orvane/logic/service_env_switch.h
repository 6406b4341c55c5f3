#pragma once
// Switching the service environment of the next start (dev <-> prod).
//
// The run's own environment never changes; the switch only rewrites the
// override file `service-env.json` under <data dir>/app_state, which the next
// start reads. The target is always the environment this run does not use,
// so toggling twice before a restart selects the same target both times.
//
// Threads: any thread; blocks on the disk. Holds the process-wide
// service-env file lock (app_context::lock_service_env_file) for its whole
// run, so it must not be called while that lock is held.
#include <expected>

#include "orvane/app_context/service_env.h"

namespace orvane::logic {

// Switches the installed service-environment state's next start to the other
// environment (toggle_service_env(installed_service_env())).
// Errors: ServiceEnvError NotInitialized ("service env is not initialized")
// when no state is installed; otherwise those of the overload below.
std::expected<app_context::ServiceEnvState, app_context::ServiceEnvError> toggle_service_env();

// The switch for the state `installed`; the state itself is not changed.
// Under the file lock:
//  1. refusals, in this order (ServiceEnvError Invalid):
//     - build and current environment both dev: "only a prod build can
//       switch the service environment";
//     - the target is not the build environment and the build environment is
//       not selectable: "the build environment has no configured Orvane
//       server";
//     - the target is not selectable: "service environment '{target}' is not
//       configured in this build";
//  2. the wanted override is the target, or none when the target is the
//     build environment; a readable file that already says so (a stored value
//     that is not selectable counts as none) is left alone, while an
//     unreadable or malformed file is always replaced or removed;
//  3. none: removes `service-env.json` (a missing file is fine); the target:
//     writes {"serviceEnv": target} (two-space indentation, no final line
//     break) with base::write_file_atomic (sibling "service-env.json.tmp",
//     flushed, renamed into place). When a directory stands in the file's
//     place (EISDIR, ENOTEMPTY) it is moved aside to "service-env.json.bak"
//     for a second try and moved back when that fails too; on success the
//     ".bak" sibling, with anything inside it, is deleted.
// Gives the state with next_launch_env read back from the file.
// File errors (ServiceEnvError Io, with the system's error text):
// "create {dir}: {error}", "write {service-env.json}: {error}",
// "remove {service-env.json}: {error}".
// After a failure the file is unchanged (or moved back) and no temporary file
// is left.
std::expected<app_context::ServiceEnvState, app_context::ServiceEnvError> toggle_service_env(
    const app_context::InstalledServiceEnv& installed);

}  // namespace orvane::logic
