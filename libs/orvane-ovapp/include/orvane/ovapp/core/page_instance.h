#pragma once
// One page of a mini-app session (PageInstance) and the parts a page record is
// assembled from: the page state with its configuration and lifecycle flags,
// the page tokens, the load counter and the other shared cells, the copy of the
// app's document-start scripts, and the endpoint through which the page talks
// to the app's logic.
//
// Threads: a page is shared by the session, its web view's event handler and
// tasks on the shared runtime. Its state sits under `state_mutex`, its web-view
// binding under `binding_mutex`; take them one at a time.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/messaging/channel.h"
#include "orvane/ovapp/appservice/service_message.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/core/page_chrome.h"
#include "orvane/ovapp/core/page_config.h"
#include "orvane/ovapp/core/page_lifecycle_event.h"
#include "orvane/ovapp/common/watched.h"

namespace orvane::ovapp {

class OvApp;
namespace bridge {
class PageBridgeEndpoint;
}

// ---- page state -------------------------------------------------------------

enum class DocumentLoadState : std::uint8_t { NotStarted = 0, Started = 1, Loaded = 2 };

// A page lifecycle event waiting for the page's document.
struct PageEventRecord {
    std::string kind;
    nlohmann::json data;
};

// Whether a page is shown.
enum class PageVisibility : std::uint8_t { Visible = 0, Hidden = 1 };

// What the host's chrome draws for a page: its navigation style, its bar
// colours and the bar's buttons.
struct PageChromeState {
    NavigationStyle navigation_style = NavigationStyle::Default;
    NavigationBarStyle bar;
    bool back_button = false;
    bool home_button = false;
    friend bool operator==(const PageChromeState&, const PageChromeState&) = default;
};

struct PageState {
    PageConfig config;
    std::optional<std::string> config_error;  // why the configuration fell back to the default
    PageViewState view_state;
    std::vector<PageEventRecord> pending_events;
    std::map<std::string, nlohmann::json> keyed;  // the page lifecycle's table
    bool has_logic = false;                       // the app has a logic entry
    DocumentLoadState document_load_state = DocumentLoadState::NotStarted;
    bool leave_guard = false;
    bool unloaded = false;
    nlohmann::json query = nlohmann::json::object();  // the page's query as an object
    // What onLoad hands the page's logic in place of the query: the launch
    // payload a surface was opened with.
    std::optional<nlohmann::json> load_options;
    bool back_button = false;
    bool home_button = false;
    PageVisibility visibility = PageVisibility::Hidden;
    std::optional<std::string> webview_failure;  // why the page's web view could not be made
    bool renderer_terminated = false;            // the web view's renderer ended; recovery restarts the app
    // The lifecycle as delivered to the page's logic (page/page_lifecycle.h):
    // load 0 none, 1 requested, 2 onLoad delivered; show 0 hidden, 1
    // requested, 2 shown; the page service 0 live, 1 left (a delayed
    // teardown is pending), 2 torn down (rebuilt on re-entry); the last
    // onShow, onHide or onUnload recorded (PageLifecycleEvent, 6 none) and
    // whether onReady went out for the current document.
    std::uint8_t load_state = 0;
    std::uint8_t show_state = 0;
    std::uint8_t teardown_state = 0;
    std::uint8_t last_callback = 6;
    bool ready_delivered = false;
    // Raised each time the lifecycle starts over for a new document: a reload
    // shows as a new value even when the ready flag is set again.
    std::uint64_t document_generation = 0;
    // The current document carries the page bridge runtime; until its bridge
    // connected, onLoad and onReady wait.
    bool bridge_required = false;
    bool bridge_connected = false;
    // Torn down: the page's document was replaced by the blank one.
    bool parked = false;
};

// Starts the lifecycle over for a new document (under the page's lock): no
// visibility event recorded, onShow requested again when the last one was
// onShow, onLoad not requested, the bridge not connected, onReady not sent.
// `parked` keeps its value.
void reset_page_lifecycle(PageState& state);

// Follows the page's latest started navigation.
struct PageNavigationTracker {
    bool active = false;
    std::uint64_t navigation_id = 0;
    bool completed = false;
};

// The state of a new page of `app` at `page_path`. A configuration that cannot
// be read is logged ("Page config load failed for {path}: {error}", error
// level, with the app id and the path); the page then uses the default
// configuration and keeps the error's text. A missing file is the default
// configuration without an error.
PageState new_page_state(const OvApp& app, std::string_view page_path);

// ---- tokens -----------------------------------------------------------------

// A new random version-4 UUID, lowercase and hyphenated.
std::string new_page_instance_token();
// 16 bytes from the system's random source, base64url without padding (22
// characters); when the random source fails, the bytes of page_token_time_bytes
// of now.
std::string new_page_token();
// The current time as a 128-bit little-endian count of nanoseconds since the
// Unix epoch (0 when the clock reads earlier).
std::array<std::uint8_t, 16> page_token_time_bytes(std::chrono::system_clock::time_point now);

// ---- web view ---------------------------------------------------------------

// What page code asks of the web view bound to a page.
class PageWebView {
public:
    virtual ~PageWebView() = default;
    // Runs `script` in the current document. Errors: WebView with the reason.
    virtual std::expected<void, OvAppError> execute_script(std::string_view script) = 0;
    // Loads `html` as the view's document (the page's ov:// origin). Errors:
    // WebView with the reason.
    virtual std::expected<void, OvAppError> load_html(std::string_view html) = 0;
    // Loads `html` as the document at `base_url`, against which its relative
    // references resolve. A view host that places documents itself may keep
    // the default, which ignores the URL.
    virtual std::expected<void, OvAppError> load_document(std::string_view html, std::string_view base_url) {
        (void)base_url;
        return load_html(html);
    }
    // Closes the view; the web-view host forgets `webtag`. Called once.
    virtual void close(std::string_view webtag) = 0;
    // Posts `text` as one web message to the current document; returns once
    // the web-view host took it. Errors: WebView with the reason.
    virtual std::expected<void, OvAppError> post_message(std::string_view text) {
        (void)text;
        return std::unexpected(OvAppError::web_view("WebView not ready"));
    }
};

// ---- web-view readiness ------------------------------------------------------

inline constexpr std::string_view kWebViewReadyChannelClosed = "webview ready channel closed before result";

// Why a page's web view is not ready; the text is the display text.
struct PageReadyError {
    enum class Kind : std::uint8_t {
        CreationFailed,  // the creation's failure text
        ChannelClosed,   // kWebViewReadyChannelClosed: no result will come
    };
    Kind kind = Kind::CreationFailed;
    std::string text;
    friend bool operator==(const PageReadyError&, const PageReadyError&) = default;
};

// The display text, exactly.
inline const std::string& to_string(const PageReadyError& error) { return error.text; }

// The readiness of a page's web view: pending until its creation ends, then
// ready or failed with a text (CreationFailed). Waiters subscribed while
// pending are called once, on the publishing thread; a channel destroyed
// first fails them with ChannelClosed.
class PageWebViewReadyChannel {
public:
    enum class State : std::uint8_t { Pending, Ready, Failed };
    using Outcome = std::expected<void, PageReadyError>;
    using Waiter = std::function<void(Outcome)>;

    PageWebViewReadyChannel() = default;
    PageWebViewReadyChannel(const PageWebViewReadyChannel&) = delete;
    PageWebViewReadyChannel& operator=(const PageWebViewReadyChannel&) = delete;
    ~PageWebViewReadyChannel() {
        for (auto& waiter : waiters_) {
            waiter(std::unexpected(
                PageReadyError{PageReadyError::Kind::ChannelClosed, std::string(kWebViewReadyChannelClosed)}));
        }
    }

    // Replaces the value; a final value goes to every waiter.
    void publish(State state, std::string failure = {}) {
        std::vector<Waiter> waiters;
        {
            std::lock_guard lock(mutex_);
            state_ = state;
            failure_ = failure;
            if (state_ != State::Pending) waiters.swap(waiters_);
        }
        for (auto& waiter : waiters) waiter(outcome(state, failure));
    }
    // Calls `waiter` at once with a final value, else when one is published.
    void subscribe(Waiter waiter) {
        std::unique_lock lock(mutex_);
        if (state_ == State::Pending) {
            waiters_.push_back(std::move(waiter));
            return;
        }
        auto result = outcome(state_, failure_);
        lock.unlock();
        waiter(std::move(result));
    }
    State state() const {
        std::lock_guard lock(mutex_);
        return state_;
    }

private:
    static Outcome outcome(State state, std::string failure) {
        if (state == State::Ready) return {};
        return std::unexpected(PageReadyError{PageReadyError::Kind::CreationFailed, std::move(failure)});
    }
    mutable std::mutex mutex_;
    State state_ = State::Pending;
    std::string failure_;
    std::vector<Waiter> waiters_;
};

// ---- service endpoint -------------------------------------------------------

// The page's way to the app's logic worker.
struct PageServiceEndpoint {
    std::weak_ptr<OvApp> app;
    appservice::PageRef page;
    std::map<std::string, nlohmann::json> pending_work;  // empty at creation

    // Hands `message` to the app's logic worker (app_service_send): success when
    // the channel accepted it, else the channel's error; ChannelError
    // "sending on a closed channel" when the app is gone.
    std::expected<void, OvAppError> send(appservice::ServiceMessage message) const;
};

// ---- the page record ----------------------------------------------------------

struct PageBuildOptions {
    bool isolated = false;     // the page has a surface of its own
    bool launch_page = false;  // the page the session opened with
    // Opened by the manager itself: the page's logic gets onLoad once its
    // bridge connects, shown or not.
    bool eager_load = false;
};

class PageInstance {
public:
    const std::string app_id;
    const std::string path;
    const std::string instance_id;  // the page instance token, key of the page table
    const std::string webtag;       // the key of the page's web view
    const std::string page_token;
    const bool isolated;
    const bool launch_page;
    const bool eager_load;
    const std::weak_ptr<OvApp> app;

    // The app's document-start scripts as they stood when the page was built.
    const std::vector<std::shared_ptr<const std::string>> document_start_scripts;

    const std::shared_ptr<Watched<std::uint64_t>> load_counter;  // finished loads
    const std::shared_ptr<Watched<std::optional<nlohmann::json>>> lifecycle_value;
    const std::shared_ptr<std::mutex> operation_lock;
    const std::shared_ptr<PageServiceEndpoint> service;

    std::atomic<bool> disposed{false};

    // Web-view re-creation (page/page_host.h): 1 while the page's web view was
    // discarded and must be made again; 1 while a creation is in flight.
    std::atomic<std::uint8_t> webview_discarded{0};
    std::atomic<std::uint8_t> webview_creating{0};
    PageWebViewReadyChannel webview_ready;

    mutable std::mutex state_mutex;
    PageState state;

    // The nonce the page-side runtime presents when it greets the host; set by
    // the bridge, read by every document load.
    mutable std::mutex nonce_mutex;
    std::optional<std::string> bridge_nonce;

    mutable std::mutex binding_mutex;
    std::shared_ptr<PageWebView> webview;
    std::optional<std::chrono::steady_clock::time_point> last_activity;  // under binding_mutex
    std::shared_ptr<bridge::PageBridgeEndpoint> bridge_endpoint;         // under binding_mutex

    mutable std::mutex navigation_mutex;
    PageNavigationTracker navigation;  // under navigation_mutex
    // Held while a view-state change or a renderer-loss reset is applied.
    std::mutex view_state_mutex;
    // Serialises an onUnload with a page-service rebuild of the same page;
    // taken before `state_mutex`.
    std::mutex reentry_mutex;

    PageInstance(std::string app_id, std::string path, std::string instance_id, std::string webtag,
                 std::string page_token, PageBuildOptions options, std::weak_ptr<OvApp> app,
                 std::vector<std::shared_ptr<const std::string>> scripts, std::shared_ptr<PageServiceEndpoint> service,
                 PageState state);
    // Tells the native-component host the page is gone and lets go of its web
    // view (core/teardown.h).
    ~PageInstance();
};

// Builds the record of a new page of `app` at `page_path` from new parts.
std::shared_ptr<PageInstance> build_page(const std::shared_ptr<OvApp>& app, std::string_view page_path,
                                         PageBuildOptions options = {});

// Whether the page has left: unloaded or disposed.
bool page_is_departed(const PageInstance& page);
// Marks the page unloaded (its document state reset, its queued lifecycle
// events dropped). Its pending view calls are left to the caller, which
// cancels them with its own reason (cancel_view_calls_with_reason).
void page_mark_unloaded(PageInstance& page);
// page_mark_unloaded for every page of the app's page table, taken under the
// page-session lock and marked after it was released.
void mark_all_pages_unloaded(const OvApp& app);

// ---- pending view calls -------------------------------------------------------

// What a caller waiting for a page's view receives: the view's answer, or an
// error code with its message ("BRIDGE_CANCELED" when the page went away).
struct ViewCallError {
    std::string code;
    std::string message;
    std::optional<nlohmann::json> data = std::nullopt;
    friend bool operator==(const ViewCallError&, const ViewCallError&) = default;
};
using ViewCallReply = std::expected<nlohmann::json, ViewCallError>;

// Files a wait for the view of page `page_instance_id` in the process-wide
// table of pending view calls; gives its call number (1, 2, ... within a run)
// and the receiver of the reply. `binding` is the page's session work the call
// was made for, when known.
std::pair<std::uint64_t, messaging::OneshotReceiver<ViewCallReply>> register_view_call(
    std::string page_instance_id, std::optional<std::uint64_t> binding = std::nullopt);
// The id a view call carries on the wire: "vc_" and its number.
std::string view_call_id_text(std::uint64_t call_id);
// Files a view call of a mini-app's logic: ids "lv_0", "lv_1", ... from one
// process-wide counter (never reset, never reused); Runtime "view-call id
// space exhausted" once the counter has reached its largest value.
std::expected<std::pair<std::string, messaging::OneshotReceiver<ViewCallReply>>, OvAppError>
register_logic_view_call(std::string page_instance_id, std::optional<std::uint64_t> binding);
// Takes pending view call `call_id` (its wire id) out and completes it; false
// when it is no longer pending.
bool complete_view_call_by_id(std::string_view call_id, ViewCallReply reply);
// Whether view call `call_id` is still pending.
bool view_call_pending(std::string_view call_id);
// Completes a pending view call; false when it is no longer pending.
bool complete_view_call(std::uint64_t call_id, ViewCallReply reply);
// The page's answer to view call `call_id` (view_call_id_text): completes the
// call only when it was made by that page and, when the answer carries a
// binding, for that binding; otherwise the call stays pending. False when
// nothing was completed.
bool complete_view_call_from_page(std::string_view call_id, std::string_view page_instance_id,
                                  std::optional<std::uint64_t> binding, ViewCallReply reply);
// Completes every pending view call of the page made for `binding` with
// BRIDGE_CANCELED and `reason`.
void cancel_view_calls_of_binding(std::string_view page_instance_id, std::uint64_t binding, std::string_view reason);
// Removes every pending view call of those pages and completes each with
// BRIDGE_CANCELED and `reason`.
void cancel_view_calls_with_reason(const std::vector<std::string>& page_instance_ids, std::string_view reason);

// The page's chrome state (under the page's lock); a page that hides its
// home button has none.
PageChromeState page_chrome_state(const PageInstance& page);

// A change to a page's navigation bar as its logic asks for it; an absent
// member leaves its value alone.
struct NavigationBarPatch {
    std::optional<HomeButtonVisibility> home_button;  // `homeButton`
};
// Applies the patch to the page's view state; true when something changed.
bool apply_navigation_bar_patch(PageInstance& page, const NavigationBarPatch& patch);

// The web view bound to the page, or null.
std::shared_ptr<PageWebView> page_webview_handle(const PageInstance& page);
// The page's bridge endpoint, or null before page hosting attached one.
std::shared_ptr<bridge::PageBridgeEndpoint> page_bridge_endpoint(const PageInstance& page);
void page_set_bridge_endpoint(PageInstance& page, std::shared_ptr<bridge::PageBridgeEndpoint> endpoint);
// Binds `webview` to the page; a changed binding resets the document load state.
void page_bind_webview(PageInstance& page, std::shared_ptr<PageWebView> webview);
// Marks the page unloaded, clears its binding and resets its document load state.
void page_unbind_webview(PageInstance& page);

// Process-wide handlers the window host installs (null: none). The page
// visibility handler hears a page's webtag with true for every onShow sent to
// its logic and false for every onHide and onUnload; the first-frame handler
// runs once per process, when the first onReady of a page of the home
// mini-app goes out while the platform handle is present.
using PageVisibilityHandler = std::function<void(std::string_view webtag, bool visible)>;
void install_page_visibility_handler(PageVisibilityHandler handler);
using FirstFrameHandler = std::function<void()>;
void install_first_frame_handler(FirstFrameHandler handler);
// Calls the page visibility handler when one is installed.
void notify_page_visibility(std::string_view webtag, bool visible);

// Moves the page's due lifecycle events into `out` and advances its stages
// (call under the page's lock), in this order:
//  1. a requested onLoad once the document started and the bridge, when the
//     document needs it, connected (its payload the load options, else the
//     query); nothing further while onLoad is not delivered;
//  2. a requested onShow;
//  3. nothing further while a needed bridge is not connected;
//  4. onReady once per document, after the first onShow, once the document
//     loaded.
// Events queued straight into `pending_events` go first, once the document
// started.
void emit_pending_page_events(PageState& state, std::vector<PageEventRecord>& out);
// Sends the events, in order, to the page's service as PageEvent messages:
// first the first-frame handler (above), then per event the visibility
// handler for onShow, onHide and onUnload; an empty list does nothing; a
// failed send is logged ("Failed to call {event}: {error}", error level) and
// the next event still goes.
void flush_page_events(const PageInstance& page, std::vector<PageEventRecord> events);

}  // namespace orvane::ovapp
