/*
 * Moves a page between live, left and torn down, and turns host lifecycle events into the records
 * its document receives. Each event changes the page's state under state_mutex and gathers records
 * in a local queue, which is flushed once that lock is released. Loading a page first tears it
 * down if it was left, asks for a new page service, and reloads the document from a detached
 * coroutine when the service answers. The reentry mutex is taken before state_mutex and keeps such
 * a rebuild and an unload of the same page from overlapping.
 */
#include "orvane/ovapp/page/page_lifecycle.h"

#include <chrono>
#include <utility>
#include <vector>

#include <asio/use_awaitable.hpp>

#include "orvane/messaging/async_receive.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/page/page_host.h"
#include "common/log_line.h"
#include "common/spawn.h"

namespace orvane::ovapp {
namespace {

using log::Level;

// Steps of load_state and show_state, where 0 means nothing is asked for: 0, then kRequested, then
// kDone.
constexpr std::uint8_t kRequested = 1;
constexpr std::uint8_t kDone = 2;
// Values of teardown_state. Only a kLeft page can be claimed for teardown, and only a kTornDown
// page is rebuilt.
constexpr std::uint8_t kLive = 0;
constexpr std::uint8_t kLeft = 1;
constexpr std::uint8_t kTornDown = 2;

// An empty, transparent page. Loading it replaces the page's content while the web view stays.
constexpr std::string_view kParkedDocument =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>html,body{background:transparent}</style></head>"
    "<body></body></html>";

void park_page_document(PageInstance& page) {
    auto webview = page_webview_handle(page);
    if (!webview) return;
    if (auto parked = webview->load_document(kParkedDocument, page_base_url(page)); !parked)
        detail::log_event(Level::Warn, {page.app_id, page.path}, "Failed to park document for {}: {}", page.path,
                          to_string(parked.error()));
}

std::uint8_t event_byte(PageLifecycleEvent event) { return static_cast<std::uint8_t>(event); }

// Drops an event equal to the last one recorded, so two OnHide in a row queue a single record. The
// caller holds state_mutex.
void record_visibility_event(PageState& state, PageLifecycleEvent event, std::vector<PageEventRecord>& queue) {
    if (state.last_callback == event_byte(event)) return;
    queue.push_back({std::string(page_lifecycle_event_name(event)), nullptr});
    state.last_callback = event_byte(event);
}

// Arguments are taken by value because the coroutine is detached and outlives its caller; the
// shared pointers keep app and page alive across the wait. Returning without a send destroys the
// sender, which the receiver sees as a closed channel.
asio::awaitable<void> await_page_service_rebuild(std::shared_ptr<OvApp> app, std::shared_ptr<PageInstance> page,
                                                 messaging::OneshotReceiver<appservice::CreatePageReply> reply,
                                                 messaging::OneshotSender<PageRebuildResult> result, bool unparked) {
    auto answered = co_await messaging::async_receive(reply, asio::use_awaitable);
    // Without a new service the page's last document is parked, as a teardown leaves it.
    if (!answered) {
        if (unparked) park_page_document(*page);
        co_return;  // the logic dropped the request: the receiver sees it closed
    }
    const detail::LogTags tags{page->app_id, page->path};
    // There are two levels of failure: the outer one means no reply came at all, this inner one is
    // the service's own error, which is passed on as ServiceFailed.
    if (!*answered) {
        if (unparked) park_page_document(*page);
        const auto& text = to_string(answered->error());
        detail::log_event(Level::Warn, tags, "Page service rebuild failed for {}: {}", page->path, text);
        (void)result.send(std::unexpected(PageRebuildError{PageRebuildError::Kind::ServiceFailed, text}));
        co_return;
    }
    // The document is loaded only after the service has answered, so it does not start without
    // one.
    if (auto loaded = load_page_document(*app, *page); !loaded) {
        const auto text = to_string(loaded.error());
        detail::log_event(Level::Warn, tags, "Failed to reload {} for re-entry: {}", page->path, text);
        (void)result.send(std::unexpected(PageRebuildError{PageRebuildError::Kind::ReloadFailed, text}));
        co_return;
    }
    (void)result.send(PageRebuildResult());
}

}  // namespace

void mark_page_active_now(PageInstance& page) {
    std::lock_guard lock(page.binding_mutex);
    page.last_activity = std::chrono::steady_clock::now();
}

// Check and change happen under one lock, so of several callers racing for a left page exactly one
// gets true and does the teardown.
bool take_left_page_for_teardown(PageInstance& page) {
    std::lock_guard lock(page.state_mutex);
    if (page.state.teardown_state != kLeft) return false;
    page.state.teardown_state = kTornDown;
    return true;
}

// Does nothing if no teardown is pending. The handle is moved out and erased under the session
// lock, then signalled after the lock is released, so a task woken by it does not find the session
// still held here.
void cancel_left_page_teardown(OvApp& app, std::string_view page_instance_id) {
    std::optional<DelayedPageTaskHandle> pending;
    {
        auto session = app.lock_page_session();
        auto found = session->delayed_teardowns.find(std::string(page_instance_id));
        if (found == session->delayed_teardowns.end()) return;
        pending.emplace(std::move(found->second));
        session->delayed_teardowns.erase(found);
    }
    (void)pending->send(true);
}

// Expects a page already claimed through take_left_page_for_teardown. A failure to park the
// document or to end the service is logged and does not stop the teardown.
void teardown_left_page(OvApp& app, PageInstance& page, ParkDocument park) {
    const detail::LogTags tags{page.app_id, page.path};
    detail::log_event(Level::Debug, tags, "Tearing down left page (instance {})", page.instance_id);
    page_mark_unloaded(page);
    cancel_view_calls_with_reason({page.instance_id}, "Page unloaded");
    {
        std::lock_guard lock(page.state_mutex);
        reset_page_lifecycle(page.state);
        page.state.parked = true;
    }
    if (park == ParkDocument::Yes) park_page_document(page);
    if (auto terminated = call_page_service(app, page.path, page.instance_id); !terminated) {
        detail::log_event(Level::Warn, {page.app_id}, "Failed to terminate page service for {}: {}", page.path,
                          to_string(terminated.error()));
    }
}

// Returns nullopt when the page needs no rebuild, otherwise a receiver for the outcome. With two
// entries in quick succession, the first sets the state back to kLive and gets the receiver, and
// the second finds kLive and gets nullopt.
std::optional<messaging::OneshotReceiver<PageRebuildResult>> rebuild_page_service_if_needed(
    const std::shared_ptr<OvApp>& app, PageInstance& page) {
    std::lock_guard reentry(page.reentry_mutex);
    // Taken for disposal: it is not made live again.
    if (page.disposed.load()) return std::nullopt;
    // Remembers that the teardown below skipped parking because a new document was expected. Each
    // path that ends without a service then has to park the old one itself.
    bool unparked = false;
    if (take_left_page_for_teardown(page)) {
        // Back before its delayed teardown ran: torn down now, then rebuilt.
        cancel_left_page_teardown(*app, page.instance_id);
        teardown_left_page(*app, page, ParkDocument::No);
        unparked = true;
    }
    {
        // Reached both by a page torn down just above and by one whose delayed teardown had
        // already run.
        std::lock_guard lock(page.state_mutex);
        if (page.state.teardown_state != kTornDown) return std::nullopt;
        page.state.teardown_state = kLive;
    }
    const detail::LogTags tags{page.app_id, page.path};
    detail::log_event(Level::Debug, tags, "Rebuilding page for entry (instance {})", page.instance_id);
    auto [result, outcome] = messaging::oneshot<PageRebuildResult>();
    auto [reply, answer] = messaging::oneshot<appservice::CreatePageReply>();
    if (auto sent = request_page_service(*app, page, std::move(reply)); !sent) {
        const auto text = to_string(sent.error());
        detail::log_event(Level::Warn, tags, "Failed to recreate page service for {}: {}", page.path, text);
        if (unparked) park_page_document(page);
        (void)result.send(std::unexpected(PageRebuildError{PageRebuildError::Kind::RequestFailed, text}));
        // The error is already in the channel, so the caller's receiver resolves without waiting.
        return std::move(outcome);
    }
    // The reload needs an owning handle; a page no longer in its app has none
    // and its outcome closes without a value.
    if (auto owned = find_page_instance(*app, page.instance_id)) {
        detail::spawn_detached(shared_runtime(),
                               await_page_service_rebuild(app, std::move(owned), std::move(answer), std::move(result),
                                                          unparked));
    }
    return std::move(outcome);
}

void apply_page_view_state(PageInstance& page, PageLifecycleEvent event) {
    // Declared at function scope so that an unload holds the lock until its events are flushed.
    // OnLoad must not hold it, because the rebuild locks the same non-recursive mutex.
    std::unique_lock<std::mutex> reentry;
    if (event == PageLifecycleEvent::OnUnload) {
        reentry = std::unique_lock(page.reentry_mutex);
        // Its waiting view calls are the caller's: disposal fails them with its own reason.
        page_mark_unloaded(page);
    }
    // Runs before state_mutex is taken, since the rebuild locks it too. The outcome is dropped
    // here, so failures show only in the log.
    if (event == PageLifecycleEvent::OnLoad) {
        if (auto app = page.app.lock()) (void)rebuild_page_service_if_needed(app, page);
    }
    std::vector<PageEventRecord> queue;
    {
        std::lock_guard lock(page.state_mutex);
        auto& state = page.state;
        // Hide, unload and refresh queue their own record and clear this; the other events leave
        // it to emit_pending_page_events to decide what is due.
        bool emit = true;
        switch (event) {
            case PageLifecycleEvent::OnHide:
                state.visibility = PageVisibility::Hidden;
                state.show_state = 0;
                record_visibility_event(state, event, queue);
                emit = false;
                break;
            case PageLifecycleEvent::OnUnload:
                state.visibility = PageVisibility::Hidden;
                state.show_state = 0;
                // A load asked for but not yet delivered is withdrawn; one that is done stays
                // done.
                if (state.load_state == kRequested) state.load_state = 0;
                record_visibility_event(state, event, queue);
                emit = false;
                break;
            case PageLifecycleEvent::OnPullDownRefresh:
                queue.push_back({"onPullDownRefresh", nullptr});
                emit = false;
                break;
            case PageLifecycleEvent::OnShow:
                state.visibility = PageVisibility::Visible;
                // A repeated OnShow leaves kDone alone. OnHide resets it to 0, so the next OnShow
                // counts as a new request.
                if (state.show_state != kDone) state.show_state = kRequested;
                break;
            case PageLifecycleEvent::OnLoad:
                state.load_state = kRequested;
                state.teardown_state = kLive;
                // A show delivered before this load is requested again, so that it follows the new
                // onLoad.
                if (state.show_state == kDone) state.show_state = kRequested;
                break;
            case PageLifecycleEvent::OnReady:
                break;
        }
        if (emit) emit_pending_page_events(state, queue);
    }
    flush_page_events(page, std::move(queue));
}

void note_page_bridge_connected(PageInstance& page) {
    std::vector<PageEventRecord> queue;
    {
        std::lock_guard lock(page.state_mutex);
        auto& state = page.state;
        state.bridge_connected = true;
        // Asks for a load nobody has requested yet, but only for a live page that is already
        // wanted on screen or loads eagerly.
        if (state.load_state == 0 && state.teardown_state == kLive && (state.show_state != 0 || page.eager_load)) {
            state.load_state = kRequested;
            if (state.show_state == kDone) state.show_state = kRequested;
        }
        emit_pending_page_events(state, queue);
    }
    flush_page_events(page, std::move(queue));
}

void note_page_document_started(PageInstance& page) {
    std::lock_guard lock(page.state_mutex);
    auto& state = page.state;
    // The host clears the mark before it loads a document itself, so a
    // connected bridge here means the page replaced its own document (a
    // reload, a link to itself): that document's lifecycle starts over, and
    // its onLoad waits for its hello.
    const bool reloaded_itself = state.bridge_connected && state.load_state == kDone && state.teardown_state == kLive;
    if (reloaded_itself) {
        reset_page_lifecycle(state);
        state.load_state = kRequested;
    }
    // Cleared in every case: the new document has to connect by itself before it counts as
    // connected.
    state.bridge_connected = false;
}

}  // namespace orvane::ovapp
