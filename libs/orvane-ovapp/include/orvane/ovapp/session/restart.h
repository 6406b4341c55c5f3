#pragma once
// Restarting a running mini-app, in two strengths:
//
//   restart in place   the whole instance goes: begin_restart_transition
//                      (session.h) moves the session to Restarting and starts
//                      run_restart_transition, which waits briefly for the old
//                      session to close, retires the old instance and its logic
//                      worker, builds a new instance and opens it at the entry
//                      page with the old session's channel, role and surface;
//   cold restart       the instance and its session stay: the app's logic
//                      context on its worker is dropped and built again,
//                      onLaunch runs again, the manifest and the page
//                      configurations are re-read and the pages' services and
//                      documents are restored.
//
// Neither reports to a caller once it has started: the outcome shows in the
// session and in the log (every line carries the app id).
//
// Threads: the restart task and the finishing half of a cold restart run on
// the shared runtime (async_runtime.h); their blocking steps (locks, the
// instance build, the open) run on the store's blocking pool. The synchronous
// calls here run on any thread but a script worker. Lock order: the opening
// gate, the per-app operation lock, the instance's session operation lock;
// the runner device-change gate before the worker binding map's lock.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/session/instance_close.h"
#include "orvane/ovapp/session/session.h"

namespace orvane::ovapp {

class OvApp;
class PageInstance;

// ---- restart in place ---------------------------------------------------------

// How long the restart waits for the old session to close, and how often it
// looks: the window host closes the session's surfaces asynchronously.
inline constexpr std::chrono::milliseconds kRestartCloseWait{1500};
inline constexpr std::chrono::milliseconds kRestartClosePoll{20};

// Ends the instance's session for a restart: the page session is marked
// terminated, the state becomes Closing, the pending page tables are
// cleared, the app's opened surfaces and pages close and its logic worker is
// asked to drop the app (close_ovapp_session). `keep_surface_windows`: the
// restart passes true, since it asked the session's windows to close when it
// began. Gives the worker termination to wait on. Errors: ChannelError
// "sending on a closed channel" when the termination cannot be requested.
// The caller holds the instance's session operation lock.
std::expected<WorkerTerminationHandle, OvAppError> shutdown_instance(OvApp& app, bool keep_surface_windows);

// Waits until the worker termination has an outcome and gives it. A null
// handle (nothing to wait on) gives Runtime "Worker termination completion
// channel closed". Errors: the termination's (for instance Runtime "Worker
// termination ACK timed out", which the script runtime publishes after its
// own time limit). Awaitable on any executor.
asio::awaitable<std::expected<void, OvAppError>> await_worker_termination(WorkerTerminationHandle termination);

// The restart task, in this order:
//  1. waits up to kRestartCloseWait, looking every kRestartClosePoll, while
//     the app's running instance has the request's session and that session
//     is Opening, Opened, Closing or Restarting; a running instance with
//     another session ends the task (the app was reopened meanwhile); at the
//     limit it logs "Restart transition: close wait timeout for session {id}"
//     (warning) and goes on;
//  2. without a manager the task ends;
//  3. passes the opening gate; under the app's per-app operation lock, finds
//     the instance with the request's session (else Runtime "Restart session
//     is no longer current"), and under its session operation lock retires
//     it (terminated for good, its delayed destroy cancelled) and shuts it
//     down (shutdown_instance);
//  4. waits for the old worker's termination; a failure is logged
//     "Restarting without the previous worker: {error}" (warning);
//  5. passes the gate again and, under the per-app lock, makes the new
//     instance (ensure_ovapp_ready with the request's channel; the home
//     mini-app as Home, any other app as the old instance's kind);
//  6. opens it at the request's entry page with its channel, aside flag and
//     surface id; a failure is logged "Failed to start ovapp after restart:
//     {error}" (error).
// A failure of 3 or 5 (the gate's, "Restart session is no longer current",
// the instance build's) is logged "Failed to recreate ovapp after restart:
// {error}" (error) and ends the task; a refusal of the gate in 3 leaves the
// old instance as it is.
asio::awaitable<void> run_restart_transition(RestartRequest request);

// The restart runner (session.h's RestartRunner): spawns run_restart_transition
// for the request on the shared runtime. The manager's start-up installs it.
void spawn_restart_transition(std::shared_ptr<OvApp> app, RestartRequest request);

// ---- cold restart ---------------------------------------------------------------

// The pages a cold restart brings back: the app's page instances as they
// stood when the restart was prepared.
struct PageRestoreWork {
    std::shared_ptr<OvApp> app;
    std::vector<std::shared_ptr<PageInstance>> pages;
};

// What the finishing half of a cold restart runs with.
struct ColdRestartTask {
    std::shared_ptr<OvApp> app;
    std::string app_id;
    PageRestoreWork restore;
};

// The page instances of the app's page table (taken under the page-session
// lock).
PageRestoreWork build_page_restore(const std::shared_ptr<OvApp>& app);

// Brings the pages back: every page that was not disposed and is still the
// app's is rebuilt as a logic restart rebuilds it (rebuild_pages and
// await_page_service_restarts, session/logic_restart.h): its lifecycle reset,
// its service asked of the app's logic and, once it answered, its document
// loaded again into its bound web view. Errors: ChannelError "sending on a
// closed channel", Runtime with a page service's refusal, the document
// load's; Runtime "page service restart cancelled" for a dropped answer or
// when the session is terminated meanwhile.
asio::awaitable<std::expected<void, OvAppError>> run_page_restore(PageRestoreWork work);

// The synchronous half of a cold restart, in this order:
//  1. the session must be Opening or Opened: else Runtime "cannot cold
//     restart ovapp while {state}" (Closed, Closing or Restarting);
//  2. for an app with logic: the runner device-change gate taken (Runtime
//     "Runner device change is in progress"); under the worker binding map's
//     lock, the app's binding looked up (Runtime "No active worker mapping
//     for app {app id}"), a retired instance refused (Runtime "Cannot restart
//     a terminated OvApp session"), every page marked unloaded (a refused
//     restart leaves them live), the worker starts raised, and either a
//     suspended binding sent a start (CreateContext) or the bound worker sent
//     a drop of the app's context (RemoveContext, not awaited) and then a
//     start; the binding is active afterwards (a pending termination of it
//     is superseded). A refused send lowers the worker starts again and
//     fails with ChannelError "sending on a closed channel";
//  3. onLaunch dispatched again (trigger_on_launch, the once-mark cleared
//     first) and, for an Opened session in the foreground, onShow with
//     {"source":"ovapp","reason":"open"}; their errors are returned;
//  4. unless the app is host-native, ovapp.json re-read (load_ovapp_config),
//     its errors returned;
//  5. every page's configuration re-read; one that does not read is logged
//     "Page config load failed for {path}: {error}" (error, with the page
//     path) and the page takes the default configuration;
//  6. a new page revision pushed to the current page;
//  7. the page-restore work built and given.
// An app without logic skips 2; the rest is done all the same.
std::expected<PageRestoreWork, OvAppError> prepare_cold_restart(const std::shared_ptr<OvApp>& app);

// The finishing half: runs the page restore to its end; a failure is logged
// "Failed to finish cold ovapp restart: {error}" (error).
asio::awaitable<void> finish_cold_restart(ColdRestartTask task);

// Cold-restarts the app: prepare_cold_restart (its error returned), then
// finish_cold_restart spawned on the shared runtime; succeeds before the
// pages are back. The instance, its session id and its session state stay.
std::expected<void, OvAppError> cold_restart_ovapp(const std::shared_ptr<OvApp>& app);

}  // namespace orvane::ovapp
