#pragma once
// Making an instance ready: the one door through which the host gets a usable
// instance of an app before opening it, and the application of a downloaded
// update with rollback.
//
// Threads: the caller's thread, which must not be a runtime or UI thread: a
// waiting update is extracted on it. Callers hold the app's per-app operation
// lock (instance_maps.h) around ensure_ovapp_ready; the manager's shard locks
// are taken for single lookups, removals and the final insert only.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "orvane/ovapp/common/app_source.h"
#include "orvane/ovapp/appservice/ovapp_kind.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/common/platform_handle.h"

namespace orvane::ovapp {

class OvApp;
class OvApps;

// The app's usable instance, in this order:
//  1. with no running instance, the development-bundle hook runs (prepare_app_start);
//  2. the channel is effective_draft_channel(app id, requested);
//  3. a draft for a ControlSurface without a DevPath source fails with
//     InvalidParameter "host control surfaces cannot select a downloaded draft";
//  4. a channel switch of the app whose previous logic worker is still
//     terminating fails with ResourceExhausted "channel switch is waiting for
//     the previous Logic worker"; a finished one is removed from the table;
//  5. a retired (terminated) mapped instance is removed from the map and the
//     app navigation stack;
//  6. a running instance of the other channel fails with ResourceExhausted "a
//     live Logic channel switch requires ensure_ovapp_ready" while it has a
//     logic entry, and is otherwise shut down and removed;
//  7. without a downloaded update the running instance is returned; with one,
//     a running instance that is opening, opened, closing or restarting is
//     returned (the update waits until the app is closed), otherwise the
//     instance is removed (surface windows closed) and the update applied
//     (apply_downloaded_update); a failed update is logged "Failed to apply
//     downloaded update; trying the existing bundle: {error}" and the existing
//     bundle is used;
//  8. a new instance is created (Regular, Home, or ControlSurface, which needs
//     a DevPath or HostBundled source: InvalidParameter "control surface
//     replacement must remain host-bundled"), given the manager's gate,
//     registered in the session table, its services started, and inserted
//     into the instance map unless another caller inserted one meanwhile
//     (then that one is returned).
// Errors: those above and the creation's (set-up) errors, unchanged.
std::expected<std::shared_ptr<OvApp>, OvAppError> ensure_ovapp_ready(OvApps& manager, std::string app_id,
                                                                     ChannelRequest requested, OvAppKind kind);

// Applies the downloaded update of (app id, channel) over the installation:
//  - no downloaded record: success, nothing done; a record whose archive is
//    gone: the record is deleted;
//  - the archive's SHA-256 is checked against the recorded one; a mismatch
//    deletes the downloaded update and fails (IoError "checksum mismatch:
//    expected {}, got {}");
//  - the archive is extracted into the fresh directory
//    <data>/orvane/ovapps/{fingermark}-{major.minor.patch}-{nanoseconds},
//    registered in use meanwhile; a failed extraction removes that directory
//    and deletes the downloaded update;
//  - the package's ovapp.json must read, name the app id (InvalidParameter
//    "package ovapp.json appId '{}' does not match '{}'"), carry the expected
//    version (InvalidParameter "package ovapp.json version '{}' does not
//    match '{}' for {}") and a runtime floor this runtime meets; otherwise the
//    directory is removed, the downloaded update deleted and the error given;
//  - the package is recorded as installed (the recorded checksum, else the
//    archive's SHA-256); a failed record removes the directory and keeps the
//    downloaded update for a later attempt;
//  - then the previous install directory is deleted (only when it lies below
//    <data>/orvane/ovapps), the downloaded update deleted and, on the release
//    channel, a HostBundled source override of the app dropped.
// Failures leave the installed record and the previous bundle untouched.
std::expected<void, OvAppError> apply_downloaded_update(const PlatformHandle& app_context, std::string_view app_id,
                                                        bool draft);

}  // namespace orvane::ovapp
