#pragma once
// The end of a mini-app session and of an instance:
//
//   close_ovapp              the interface's close: onHide, the app stack,
//                            close_ovapp_session_detached, finish and refresh;
//   close_ovapp_session      tears one session down and asks the app's logic
//                            worker to drop the app's context;
//   finish_ovapp_close       back to "Closed", the close time, and the delayed
//                            destroy of the app 1800 s later unless it is used
//                            again first (remove_app_map_entry cancels it);
//   destroy_ovapp_instance   retires the instance for good, closes, finishes
//                            and removes it from the manager;
//   remove_instance          closes the app's instance, if any, and takes it
//                            out of the manager (no finish, no delayed destroy).
//
// Threads: any thread but a script worker; everything waits only for locks
// (the worker's removal runs on its own; callers that need it wait on the
// returned termination). Lock order: the instance's session operation lock
// (destroy only), the manager's session table lock (taken and released before
// the close), then the instance state and page-session locks, none held while
// the close calls into surfaces, web views or the worker pool.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "orvane/messaging/channel.h"
#include "orvane/ovapp/appservice/worker_registry.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/core/page_instance_record.h"

namespace orvane::ovapp {

class OvApp;
class OvApps;

// Why a surface of an app closes: the page lifecycle's reasons.
using SurfaceCloseReason = LifecycleReason;
// "user", "programmatic", "owner_closed", "app_closed", "reclaimed", "unknown".
std::string_view surface_close_reason_name(SurfaceCloseReason reason);

// close_app_surface (session/app_surfaces.h) with the reason's name.
std::expected<void, OvAppError> close_app_surface(OvApp& app, std::string_view surface_id, SurfaceCloseReason reason);

using WorkerTerminationHandle = std::shared_ptr<appservice::WorkerTermination>;

// Tears the app's session down, in this order (a failing step does not stop
// the others): publishes the terminated signal; status "Closing"; every page
// marked unloaded; the session's file access purged; pending delayed
// disposes and teardowns cancelled; every surface of the app closed with
// "app_closed" ("Failed to close surface {}: {}" as a warning); unless
// `keep_surface_windows`, the session's surface windows closed; pending view
// calls of its pages fail with BRIDGE_CANCELED "PageInstance removed while
// waiting for view response"; pages unbound from their web views and
// removed, the web views destroyed; the page stack emptied; the app's logic
// worker asked to drop the app's context (request_worker_termination); the
// launch signal reset; the open placement cleared.
// Gives the worker termination. Errors: only the termination request's
// (ChannelError "sending on a closed channel").
std::expected<WorkerTerminationHandle, OvAppError> close_ovapp_session(OvApp& app, bool keep_surface_windows);
// The same, dropping the termination without waiting for it.
std::expected<void, OvAppError> close_ovapp_session_detached(OvApp& app, bool keep_surface_windows);

// After a close of session `session_id`: false (nothing changes) when the
// instance has another session id or its status is not Opening, Opened,
// Closing or Restarting. Otherwise: status "Closed"; page stack emptied
// ("Failed to clear page stack: {}" on failure); open placement cleared;
// file access purged again; the app's web-view appearance entry removed; the
// close time recorded; the app taken off the manager's app stack; and,
// unless the instance is retired, its delayed destroy scheduled. True.
bool finish_ovapp_close(OvApp& app, std::uint64_t session_id);
// finish_ovapp_close, then on true a page-revision refresh of the app.
bool finish_ovapp_close_and_refresh(const std::shared_ptr<OvApp>& app, std::uint64_t session_id);

// Closes the app from the interface: with status Opening, Opened or
// Restarting it sends onHide ("Failed to trigger onHide service: {}" on
// failure), takes the app off the app stack, closes the session (surface
// windows closed, termination not awaited) and finishes the close; any other
// status does nothing. Errors: ResourceNotFound with the app id when no
// instance runs under it; the close's.
std::expected<void, OvAppError> close_ovapp(std::string_view app_id);

// Ends the instance for good: under its session operation lock, files it in
// the manager's session table, sets its retired mark, takes it off the app
// stack and cancels its delayed destroy when it is the app's current
// instance, closes the session (surface windows closed), finishes the close
// and, when it was current, removes it from the instance map. Gives the
// worker termination. Errors: the close's (the instance then stays retired
// and in the instance map).
std::expected<WorkerTerminationHandle, OvAppError> destroy_ovapp_instance(OvApps& manager,
                                                                        const std::shared_ptr<OvApp>& app);
// The same, dropping the termination.
std::expected<void, OvAppError> destroy_ovapp_instance_detached(OvApps& manager, const std::shared_ptr<OvApp>& app);

// Closes the app's instance, if any (close_ovapp_session_detached while its
// instance-map shard is read-locked; failures dropped), takes the app off the
// app stack, and removes it from the instance map. An app id without an
// instance is no error. The instance keeps the status "Closing".
void remove_instance(OvApps& manager, std::string_view app_id, bool keep_surface_windows);

// Empties the session's page stack. Never fails today.
std::expected<void, OvAppError> clear_page_stack(OvApp& app);
// Forgets the placement (main or aside) the session was opened in.
void clear_open_placement(OvApp& app);
// Removes the file grants of the app's session and deletes its session
// temporary directory (a failure is ignored).
void purge_session_file_access(OvApp& app);

// ---- delayed destroy ------------------------------------------------------------

// How long a closed app's instance stays before it is removed.
inline constexpr std::chrono::milliseconds kDelayedDestroyDelay{std::chrono::seconds(1800)};

// Schedules the removal of the app's instance after the manager's delay (a
// newer schedule replaces an older one, whose task then ends without
// removing anything). The waiting task runs on the shared runtime and holds
// the manager weakly: when the time comes and the schedule is still the
// app's, it logs "Delayed destroy triggered after inactivity" and calls
// remove_instance (surface windows closed).
void schedule_delayed_destroy(const std::shared_ptr<OvApps>& manager, std::string app_id);

// Cancels the app's pending delayed destroy, if any (the app is used again).
void remove_app_map_entry(OvApps& manager, std::string_view app_id);

// Whether the app has a delayed destroy pending.
bool delayed_destroy_pending(OvApps& manager, std::string_view app_id);

}  // namespace orvane::ovapp
