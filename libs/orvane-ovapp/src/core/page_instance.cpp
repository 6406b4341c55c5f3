/*
 * Builds page instances and keeps their run-time state: the bound web view and bridge, the calls
 * waiting for an answer from a page, and the lifecycle events owed to the page's logic. build_page
 * assembles an instance; binding or unbinding a view then resets its lifecycle.
 * emit_pending_page_events decides which events are due and flush_page_events delivers them.
 * Pending view calls live in one process-wide table, and a call leaves that table before its reply
 * is sent. Each page has two mutexes, one for its state and one for its bindings, and no function
 * here holds both at once.
 */
#include "orvane/ovapp/core/page_instance.h"

#include "orvane/windows/webtag.h"

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "orvane/app_context/app_context.h"
#include "orvane/base/base64url.h"
#include "orvane/base/uuid.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/windows/webtag.h"
#include "common/log_line.h"
#include "core/process_state.h"

namespace orvane::ovapp {
namespace {

// Fills `out` from the system's random source; false when it fails.
bool system_random(std::span<std::uint8_t> out) {
    // getrandom may return fewer bytes than asked for, so the loop continues from where the last
    // call stopped.
    std::size_t filled = 0;
    while (filled < out.size()) {
        const auto n = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0) {
            // A signal arrived before any bytes were copied; that is no failure, so the call is
            // repeated.
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// A broken config does not stop the page from being built: the page gets the default config, and
// the error text is logged and kept in config_error.
PageState new_page_state(const OvApp& app, std::string_view page_path) {
    PageState state;
    auto config = parse_page_config(app, page_path);
    if (config) {
        state.config = std::move(*config);
    } else {
        const auto text = to_string(config.error());
        detail::log_event(log::Level::Error, {app.app_id(), page_path}, "Page config load failed for {}: {}",
                          page_path, text);
        state.config_error = text;
    }
    state.has_logic = has_logic_entry(app);
    state.view_state = page_view_state_from_config(state.config);
    return state;
}

std::string new_page_instance_token() { return base::uuid_v4(); }

// Spreads the nanoseconds since the epoch over 16 bytes, lowest byte first. A count of 258 gives
// 2, 1 and then fourteen zeros. A time before the epoch counts as 0.
std::array<std::uint8_t, 16> page_token_time_bytes(std::chrono::system_clock::time_point now) {
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    // The loop shifts by up to 120 bits, which is undefined for a 64-bit integer, hence the
    // 128-bit type.
    const unsigned __int128 count = nanos < 0 ? 0 : static_cast<unsigned __int128>(nanos);
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(count >> (8 * i));
    return bytes;
}

std::string new_page_token() {
    std::array<std::uint8_t, 16> bytes{};
    if (!system_random(bytes)) bytes = page_token_time_bytes(std::chrono::system_clock::now());
    return base::base64url_encode(bytes);
}

// The endpoint holds the app weakly, so it does not keep it alive; once the app is gone, a send
// fails as on a closed channel.
std::expected<void, OvAppError> PageServiceEndpoint::send(appservice::ServiceMessage message) const {
    auto instance = app.lock();
    if (!instance) return std::unexpected(OvAppError::channel_error("sending on a closed channel"));
    return app_service_send(*instance, std::move(message));
}

// Most parts arrive ready-made. The load counter, lifecycle value and operation lock are created
// here as shared objects, so code that holds one may outlive the page. The app is held weakly, so
// a page never extends its app's life.
PageInstance::PageInstance(std::string app_id_, std::string path_, std::string instance_id_, std::string webtag_,
                           std::string page_token_, PageBuildOptions options, std::weak_ptr<OvApp> app_,
                           std::vector<std::shared_ptr<const std::string>> scripts,
                           std::shared_ptr<PageServiceEndpoint> service_, PageState state_)
    : app_id(std::move(app_id_)),
      path(std::move(path_)),
      instance_id(std::move(instance_id_)),
      webtag(std::move(webtag_)),
      page_token(std::move(page_token_)),
      isolated(options.isolated),
      launch_page(options.launch_page),
      eager_load(options.eager_load),
      app(std::move(app_)),
      document_start_scripts(std::move(scripts)),
      load_counter(std::make_shared<Watched<std::uint64_t>>(0)),
      lifecycle_value(std::make_shared<Watched<std::optional<nlohmann::json>>>()),
      operation_lock(std::make_shared<std::mutex>()),
      service(std::move(service_)),
      state(std::move(state_)) {}

// Ties together the names one page goes by: the same fresh instance id goes into the web tag, the
// service's page reference and the instance itself. For path "pages/a" and id X, the middle part
// of the tag is "pages/a#X", so two instances of one path get different tags.
std::shared_ptr<PageInstance> build_page(const std::shared_ptr<OvApp>& app, std::string_view page_path,
                                         PageBuildOptions options) {
    auto instance_id = new_page_instance_token();
    // The session number ends the key: the window host and the web-view
    // registry tell one session's views from the next one's by it.
    auto webtag = windows::format_webtag(app->app_id(), fmt::format("{}#{}", page_path, instance_id), app->session_id());
    auto service = std::make_shared<PageServiceEndpoint>();
    service->app = app;
    // Copies the id, because the instance takes the original by move further down.
    service->page = appservice::PageRef{std::string(page_path), instance_id};
    return std::make_shared<PageInstance>(app->app_id(), std::string(page_path), std::move(instance_id),
                                          std::move(webtag), new_page_token(), options, app,
                                          app->document_start_scripts(), std::move(service),
                                          new_page_state(*app, page_path));
}

// True once the page is disposed or unloaded. The disposed flag is atomic and is tested first, so
// a disposed page is recognised without waiting for the state lock.
bool page_is_departed(const PageInstance& page) {
    if (page.disposed.load()) return true;
    std::lock_guard lock(page.state_mutex);
    return page.state.unloaded;
}

// Dropping the queued events matters: otherwise emit_pending_page_events would hand them out as
// soon as another document starts loading.
void page_mark_unloaded(PageInstance& page) {
    std::lock_guard lock(page.state_mutex);
    page.state.unloaded = true;
    page.state.document_load_state = DocumentLoadState::NotStarted;
    page.state.pending_events.clear();
}

void mark_all_pages_unloaded(const OvApp& app) {
    std::vector<std::shared_ptr<PageInstance>> pages;
    {
        // The pages are collected first, so the session lock is released before any page's state
        // lock is taken. The shared pointers keep each page alive in between, even if the table
        // drops it.
        auto session = app.lock_page_session();
        for (const auto& [id, page] : session->page_table) pages.push_back(page);
    }
    for (auto& page : pages) page_mark_unloaded(*page);
}

namespace {

using detail::PendingViewCall;

// Finding and erasing under one lock makes sure that only one caller gets the call. A second
// completion with the same id finds nothing.
std::optional<PendingViewCall> take_view_call(std::string_view id) {
    const detail::CoreStateRef state;
    auto& table = state->view_calls;
    std::lock_guard lock(table.mutex);
    auto found = table.calls.find(id);
    if (found == table.calls.end()) return std::nullopt;
    std::optional<PendingViewCall> call(std::move(found->second));
    table.calls.erase(found);
    return call;
}

}  // namespace

// The call is in the table before its id is returned, so a reply cannot come too early to be
// found. The caller waits on the receiver, which gets either the reply or a cancellation.
std::pair<std::uint64_t, messaging::OneshotReceiver<ViewCallReply>> register_view_call(
    std::string page_instance_id, std::optional<std::uint64_t> binding) {
    auto [sender, receiver] = messaging::oneshot<ViewCallReply>();
    const detail::CoreStateRef state;
    auto& table = state->view_calls;
    std::lock_guard lock(table.mutex);
    // Ids are never reused within a run: the counter stops at its largest value.
    if (table.counter == std::numeric_limits<std::uint64_t>::max()) {
        std::fprintf(stderr, "view-call id space exhausted\n");
        std::abort();
    }
    const auto id = ++table.counter;
    table.calls.emplace(view_call_id_text(id), PendingViewCall{std::move(page_instance_id), std::move(sender), binding});
    return {id, std::move(receiver)};
}

std::expected<std::pair<std::string, messaging::OneshotReceiver<ViewCallReply>>, OvAppError>
register_logic_view_call(std::string page_instance_id, std::optional<std::uint64_t> binding) {
    const detail::CoreStateRef state;
    auto& table = state->view_calls;
    auto number = table.logic_counter.load();
    // A failed exchange reloads number, so the limit is tested again on each turn. A plain atomic
    // add would wrap to 0 at the limit and hand out old ids again.
    do {
        if (number == std::numeric_limits<std::uint64_t>::max())
            return std::unexpected(OvAppError::runtime("view-call id space exhausted"));
    } while (!table.logic_counter.compare_exchange_weak(number, number + 1));
    auto id = fmt::format("lv_{}", number);
    auto [sender, receiver] = messaging::oneshot<ViewCallReply>();
    std::lock_guard lock(table.mutex);
    table.calls.emplace(id, PendingViewCall{std::move(page_instance_id), std::move(sender), binding});
    return std::pair{std::move(id), std::move(receiver)};
}

// Does not check which page answers; complete_view_call_from_page does that. True means the call
// was still pending, not that anyone received the reply, because the result of the send is
// ignored.
bool complete_view_call_by_id(std::string_view call_id, ViewCallReply reply) {
    auto call = take_view_call(call_id);
    if (!call) return false;
    (void)call->reply.send(std::move(reply));
    return true;
}

// The answer may be out of date on return, since another thread can complete the call at once. To
// act on a call, use the completing functions and look at their result.
bool view_call_pending(std::string_view call_id) {
    const detail::CoreStateRef state;
    auto& table = state->view_calls;
    std::lock_guard lock(table.mutex);
    return table.calls.contains(call_id);
}

// Accepts a reply only from the page instance the call was made to. A refused reply leaves the
// call in the table, so the right page can still answer it.
bool complete_view_call_from_page(std::string_view call_id, std::string_view page_instance_id,
                                  std::optional<std::uint64_t> binding, ViewCallReply reply) {
    std::optional<PendingViewCall> call;
    {
        const detail::CoreStateRef state;
    auto& table = state->view_calls;
        std::lock_guard lock(table.mutex);
        auto found = table.calls.find(call_id);
        if (found == table.calls.end() || found->second.page_instance_id != page_instance_id) return false;
        // Without a binding this test is skipped. With one, the call must carry the same value: a
        // reply from binding 5 is refused for a call made under binding 4, and also for a call
        // registered with none.
        if (binding && found->second.binding != binding) return false;
        // Moved out of the table so that the reply is sent after the lock is released; whatever
        // the send wakes can then use the table itself.
        call.emplace(std::move(found->second));
        table.calls.erase(found);
    }
    (void)call->reply.send(std::move(reply));
    return true;
}

// Cancels only the calls made under this one binding of the page. Calls registered without a
// binding do not match and stay pending.
void cancel_view_calls_of_binding(std::string_view page_instance_id, std::uint64_t binding, std::string_view reason) {
    std::vector<PendingViewCall> cancelled;
    {
        const detail::CoreStateRef state;
    auto& table = state->view_calls;
        std::lock_guard lock(table.mutex);
        for (auto it = table.calls.begin(); it != table.calls.end();) {
            if (it->second.page_instance_id == page_instance_id && it->second.binding == binding) {
                cancelled.push_back(std::move(it->second));
                // erase returns the next entry, so the iterator moves forward only in the other
                // branch; doing both would skip a call.
                it = table.calls.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Each waiting receiver gets an error with the code BRIDGE_CANCELED, so it does not wait for a
    // reply that can no longer be matched.
    for (auto& call : cancelled)
        (void)call.reply.send(std::unexpected(ViewCallError{"BRIDGE_CANCELED", std::string(reason)}));
}

// The table key for numeric ids: 7 becomes "vc_7". Registration and completion both go through
// here, so the two cannot drift apart.
std::string view_call_id_text(std::uint64_t call_id) { return fmt::format("vc_{}", call_id); }

bool complete_view_call(std::uint64_t call_id, ViewCallReply reply) {
    return complete_view_call_by_id(view_call_id_text(call_id), std::move(reply));
}

// Cancels every pending call of the listed page instances, whatever its binding and whichever of
// the two counters its id came from. An empty list cancels nothing.
void cancel_view_calls_with_reason(const std::vector<std::string>& page_instance_ids, std::string_view reason) {
    std::vector<PendingViewCall> cancelled;
    {
        const detail::CoreStateRef state;
    auto& table = state->view_calls;
        std::lock_guard lock(table.mutex);
        for (auto it = table.calls.begin(); it != table.calls.end();) {
            if (std::find(page_instance_ids.begin(), page_instance_ids.end(), it->second.page_instance_id) !=
                page_instance_ids.end()) {
                cancelled.push_back(std::move(it->second));
                it = table.calls.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& call : cancelled) {
        (void)call.reply.send(std::unexpected(ViewCallError{"BRIDGE_CANCELED", std::string(reason)}));
    }
}

// Takes one consistent snapshot under the state lock. The home button shows only if the page has
// one and its visibility is not Hidden; Auto alone does not bring it up.
PageChromeState page_chrome_state(const PageInstance& page) {
    std::lock_guard lock(page.state_mutex);
    PageChromeState chrome;
    chrome.navigation_style =
        page.state.view_state.custom_navigation ? NavigationStyle::Custom : NavigationStyle::Default;
    chrome.bar = page.state.view_state.style;
    chrome.back_button = page.state.back_button;
    chrome.home_button =
        page.state.home_button && page.state.view_state.home_button != HomeButtonVisibility::Hidden;
    return chrome;
}

// Fields missing from the patch leave the state alone. The result is true only if a value really
// changed, so setting Hidden on a button that is already Hidden returns false.
bool apply_navigation_bar_patch(PageInstance& page, const NavigationBarPatch& patch) {
    std::lock_guard lock(page.state_mutex);
    auto& view = page.state.view_state;
    bool changed = false;
    if (patch.home_button && *patch.home_button != view.home_button) {
        view.home_button = *patch.home_button;
        changed = true;
    }
    return changed;
}

// Returns a shared pointer, so the view stays alive for the caller even if the page is unbound
// right afterwards. Null means that no view is bound.
std::shared_ptr<PageWebView> page_webview_handle(const PageInstance& page) {
    std::lock_guard lock(page.binding_mutex);
    return page.webview;
}

std::shared_ptr<bridge::PageBridgeEndpoint> page_bridge_endpoint(const PageInstance& page) {
    std::lock_guard lock(page.binding_mutex);
    return page.bridge_endpoint;
}

void page_set_bridge_endpoint(PageInstance& page, std::shared_ptr<bridge::PageBridgeEndpoint> endpoint) {
    // Declared before the lock so that it is destroyed after it. If this was the last reference,
    // the old endpoint's destructor then runs without the binding mutex held.
    std::shared_ptr<bridge::PageBridgeEndpoint> previous;
    std::lock_guard lock(page.binding_mutex);
    previous = std::exchange(page.bridge_endpoint, std::move(endpoint));
}

// Binding the same view again changes nothing. With a different one the load state goes back to
// NotStarted, and a view that replaces another also restarts the lifecycle; on the first binding
// there is no lifecycle to undo.
void page_bind_webview(PageInstance& page, std::shared_ptr<PageWebView> webview) {
    std::shared_ptr<PageWebView> previous;
    bool changed = false;
    {
        std::lock_guard lock(page.binding_mutex);
        // Compared before the exchange, which moves the argument away.
        changed = page.webview != webview;
        previous = std::exchange(page.webview, std::move(webview));
    }
    if (changed) {
        std::lock_guard lock(page.state_mutex);
        page.state.document_load_state = DocumentLoadState::NotStarted;
        // A replaced view holds a new document: its lifecycle starts over.
        if (previous) reset_page_lifecycle(page.state);
    }
}

// Marks the page unloaded before letting go of the view, so page_is_departed is already true when
// the view disappears.
void page_unbind_webview(PageInstance& page) {
    {
        std::lock_guard lock(page.state_mutex);
        page.state.unloaded = true;
        page.state.document_load_state = DocumentLoadState::NotStarted;
        reset_page_lifecycle(page.state);
    }
    // As in page_set_bridge_endpoint, this order releases the old view only after the mutex is
    // unlocked.
    std::shared_ptr<PageWebView> previous;
    std::lock_guard lock(page.binding_mutex);
    previous.swap(page.webview);
}

std::string_view page_lifecycle_event_name(PageLifecycleEvent event) {
    switch (event) {
        case PageLifecycleEvent::OnLoad: return "onLoad";
        case PageLifecycleEvent::OnReady: return "onReady";
        case PageLifecycleEvent::OnShow: return "onShow";
        case PageLifecycleEvent::OnHide: return "onHide";
        case PageLifecycleEvent::OnUnload: return "onUnload";
        case PageLifecycleEvent::OnPullDownRefresh: return "onPullDownRefresh";
    }
    return "unknown";
}

// Prepares the state for a new document; the caller must hold the state lock. In load_state and
// show_state, 0 means not requested, 1 means due and 2 means delivered. If onShow was the last
// callback, it becomes due again, so the new document gets its own onShow after its onLoad.
void reset_page_lifecycle(PageState& state) {
    // Read first, because the next line overwrites last_callback.
    const bool was_shown = state.last_callback == static_cast<std::uint8_t>(PageLifecycleEvent::OnShow);
    state.last_callback = kNoLifecycleEvent;
    state.show_state = was_shown ? 1 : 0;
    state.load_state = 0;
    state.bridge_connected = false;
    state.ready_delivered = false;
    ++state.document_generation;
}

// Appends the events that are due and marks them delivered, so a repeated call adds nothing new.
// With both states at 1, a loaded document and no bridge required, one call yields onLoad, onShow
// and onReady. If the document has started but not finished loading, onReady waits for a later
// call. It takes no lock, so the caller must guard the state.
void emit_pending_page_events(PageState& state, std::vector<PageEventRecord>& out) {
    const bool document_started = state.document_load_state != DocumentLoadState::NotStarted;
    if (document_started) {
        for (auto& event : state.pending_events) out.push_back(std::move(event));
        state.pending_events.clear();
    }
    const bool bridge_waiting = state.bridge_required && !state.bridge_connected;
    if (state.load_state != 2) {
        // Nothing below may overtake onLoad. It waits until it has been requested, the document
        // has started and any required bridge is connected.
        if (state.load_state != 1 || bridge_waiting || !document_started) return;
        // Explicit load options win over the query the page was opened with.
        out.push_back({"onLoad", state.load_options.value_or(state.query)});
        state.load_state = 2;
    }
    if (state.show_state == 1) {
        out.push_back({"onShow", nullptr});
        state.show_state = 2;
        state.last_callback = static_cast<std::uint8_t>(PageLifecycleEvent::OnShow);
    }
    // A missing bridge holds back onReady but not the onShow above, which needs only a delivered
    // onLoad.
    if (bridge_waiting) return;
    if (state.document_load_state == DocumentLoadState::Loaded && !state.ready_delivered && state.show_state == 2) {
        out.push_back({"onReady", nullptr});
        state.ready_delivered = true;
    }
}

namespace {

// Once per process: the first onReady of the home mini-app's pages.
void note_first_frame(const PageInstance& page, const std::vector<PageEventRecord>& events) {
    const bool ready = std::any_of(events.begin(), events.end(), [](const auto& e) { return e.kind == "onReady"; });
    // Tested before the flag is touched, so that pages of other apps do not use up the single
    // notification.
    if (!ready || app_context::home_app_id() != page.app_id) return;
    const detail::CoreStateRef state;
    // The exchange comes first: the flag is spent even when there is no platform or no handler,
    // and a handler installed later is not called for that frame.
    if (state->first_frame_seen.exchange(true) || !current_platform()) return;
    if (auto handler = state->installed.get(&detail::CoreInstalled::first_frame); handler && *handler) (*handler)();
}

}  // namespace

// An empty handler is stored as null, which turns the notification off again;
// install_first_frame_handler works the same way.
void install_page_visibility_handler(PageVisibilityHandler handler) {
    detail::CoreStateRef()->installed.replace(
        &detail::CoreInstalled::page_visibility, handler ? std::make_shared<PageVisibilityHandler>(std::move(handler)) : nullptr);
}

void install_first_frame_handler(FirstFrameHandler handler) {
    detail::CoreStateRef()->installed.replace(
        &detail::CoreInstalled::first_frame, handler ? std::make_shared<FirstFrameHandler>(std::move(handler)) : nullptr);
}

void notify_page_visibility(std::string_view webtag, bool visible) {
    if (auto handler = detail::CoreStateRef()->installed.get(&detail::CoreInstalled::page_visibility); handler && *handler)
        (*handler)(webtag, visible);
}

// Delivers events in the order given. If the app is gone they are dropped, since nobody is left to
// receive them. A failed send is logged and the remaining events still go out.
void flush_page_events(const PageInstance& page, std::vector<PageEventRecord> events) {
    if (events.empty()) return;
    auto instance = page.app.lock();
    if (!instance) return;
    // Has to run before the loop, which moves the event kinds away that it searches for onReady.
    note_first_frame(page, events);
    for (auto& event : events) {
        // The visibility handler hears of the change before the page's logic does, and even if the
        // send below fails.
        if (event.kind == "onShow") notify_page_visibility(page.webtag, true);
        if (event.kind == "onHide" || event.kind == "onUnload") notify_page_visibility(page.webtag, false);
        // Kept for the log message, because event.kind is moved into the outgoing event.
        auto kind = event.kind;
        auto sent = page.service->send(appservice::PageEvent{instance, page.service->page, std::move(event.kind),
                                                             std::move(event.data)});
        if (!sent) {
            detail::log_event(log::Level::Error, {page.app_id, page.path}, "Failed to call {}: {}", kind,
                              to_string(sent.error()));
        }
    }
}

}  // namespace orvane::ovapp
