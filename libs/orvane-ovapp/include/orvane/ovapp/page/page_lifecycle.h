#pragma once
// Delivery of a page's lifecycle events to its logic, and the pages left
// behind: a page taken off the stack is torn down after a delay (its document
// parked on a blank page, its page service terminated); coming back to it
// rebuilds the service and reloads the document.
//
// Threads: any thread. Lock order: the page's re-entry lock, then its state
// lock; the page-session lock on its own. No lock is held while events are
// sent, a document is loaded or a message goes to the logic.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/messaging/channel.h"
#include "orvane/ovapp/core/page_instance.h"

namespace orvane::ovapp {

class OvApp;

// Applies one lifecycle transition and delivers what became due:
//  - onUnload: the page is marked unloaded (its pending view calls are left
//    to the caller), hidden; a requested onLoad is withdrawn; onUnload goes
//    out unless it was the last visibility event;
//  - onHide: hidden; onHide unless it was the last visibility event;
//  - onPullDownRefresh: always;
//  - onShow: onShow requested unless shown;
//  - onLoad: the page service is rebuilt first when the page was left
//    (rebuild_page_service_if_needed); onLoad requested, the service live, a
//    shown page show-requested again;
//  - onReady: only what is due.
// onShow, onLoad and onReady then emit what is due (emit_pending_page_events);
// the others leave a pending onLoad or onShow pending.
void apply_page_view_state(PageInstance& page, PageLifecycleEvent event);

// The bridge of the page's current document connected: onLoad is requested
// when none was, the service is live and the page is shown, show-requested
// or eager; then what became due is delivered.
void note_page_bridge_connected(PageInstance& page);

// A new document of the page started loading (the host's load or one the page
// started itself, such as location.reload()): its bridge has yet to connect,
// so the events that wait for the bridge wait for its hello. A document the
// page started itself after its onLoad went out starts the lifecycle over:
// onLoad (and onShow, onReady) again once its hello arrives.
void note_page_document_started(PageInstance& page);

// Stores now as the page's last activity.
void mark_page_active_now(PageInstance& page);

// Under the page's lock: a left page becomes torn down (true); else false.
bool take_left_page_for_teardown(PageInstance& page);

// Removes the id's pending left-page teardown and wakes its task, which then
// ends without teardown. An absent entry is no error.
void cancel_left_page_teardown(OvApp& app, std::string_view page_instance_id);

// Tears a left page down now ("Tearing down left page (instance {id})",
// debug): marks it unloaded (its pending view calls fail with "Page
// unloaded"), starts its lifecycle over, parks its document
// on a blank page at the page's base URL ("Failed to park document for {}:
// {}", warn) and asks the logic to drop its page service ("Failed to
// terminate page service for {}: {}", warn). A page torn down to be rebuilt
// at once keeps its document until the rebuild loads the next
// (ParkDocument::No): parking it first only made the browser load a page it
// replaced a moment later.
enum class ParkDocument : bool { No, Yes };
void teardown_left_page(OvApp& app, PageInstance& page, ParkDocument park = ParkDocument::Yes);

// Why a page-service rebuild failed; the text is the display text.
struct PageRebuildError {
    enum class Kind : std::uint8_t {
        RequestFailed,  // the request did not reach the logic: its OvAppError's text
        ServiceFailed,  // the logic made no service: its PageServiceError's text
        ReloadFailed,   // the document did not reload: its OvAppError's text
    };
    Kind kind = Kind::ServiceFailed;
    std::string text;
    friend bool operator==(const PageRebuildError&, const PageRebuildError&) = default;
};

// The display text, exactly.
inline const std::string& to_string(const PageRebuildError& error) { return error.text; }

// The outcome of a page-service rebuild: success, or why it failed.
using PageRebuildResult = std::expected<void, PageRebuildError>;

// When the page was torn down (a left page is torn down at once first),
// asks the logic for a new page service and, once it exists, reloads the
// page's document; gives the receiver of the outcome, or none when nothing
// had to be rebuilt. The receiver closes without a value when the logic
// dropped the request. A failed send logs "Failed to recreate page service
// for {}: {}" (warn) and is the outcome; a failed answer logs "Page service
// rebuild failed for {}: {}", a failed reload "Failed to reload {} for
// re-entry: {}" (both warn).
std::optional<messaging::OneshotReceiver<PageRebuildResult>> rebuild_page_service_if_needed(
    const std::shared_ptr<OvApp>& app, PageInstance& page);

}  // namespace orvane::ovapp
