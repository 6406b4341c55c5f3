#pragma once
// The Chromium engine's state, shared by its creation, event and command code.
// Everything here lives on the web-view UI thread.
#include "cdp_connection.h"
#include "display_input.h"
#include "evaluation_keep.h"
#include "network_capture.h"

#include <orvane/webview/chromium_engine.h>
#include <orvane/webview/engine.h>

#include <orvane/base/uuid.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvane::webview::chromium {

inline constexpr std::string_view kLogTarget = "orvane_webview::chromium";

struct View;
struct PendingScreenshot;  // executor.cpp

// The direct lane of one view (command.h): evaluations, scripts, host messages
// and DevTools calls sent from the caller's own thread. The UI thread closes
// it when the view closes or its browser goes, and holds it while the page's
// commands wait for sizes (see View::held_commands): one sent past them would
// see the older layout.
// When the user last pressed a key, a button or a touch point in a view
// (steady-clock ticks, 0: never), stamped by whichever thread sends the input.
using GestureStamp = std::atomic<std::chrono::steady_clock::rep>;

// Stamps `stamp` when the DevTools call `method` with `params` is such input.
void note_user_input(GestureStamp& stamp, std::string_view method, const nlohmann::json& params);
// Stamps `touched` for any input call (a move too): the view a person used
// last, to which the browser's popups belong.
void note_any_input(GestureStamp& touched, std::string_view method);

// Where a view's page lies on the browser display, so that the display's
// pointer follows the person's over it (BrowserDisplay::point_at); no display
// while the view has no window placed there.
struct PagePlace {
    std::mutex mutex;
    std::shared_ptr<BrowserDisplay> display;
    // Where the right button goes to the display, with it.
    std::shared_ptr<DisplayInput> input;
    int left = 0, top = 0, inset_x = 0, inset_y = 0;
    double scale = 1.0;
    bool right_held = false;  // the right button went down on the display, not through the protocol
    // The browser's dialog lying over the page in its window (its print
    // preview), by its target id; empty: none.
    std::string dialog;
    // Its protocol session once attached (empty until then), and the input
    // method's text that came before it, sent there once it is.
    std::string dialog_session;
    std::vector<std::pair<std::string, nlohmann::json>> dialog_text;
    // The touch contact that holds the display's left button down over the
    // dialog, and where it was last.
    std::optional<std::int64_t> dialog_touch;
    int touch_x = 0, touch_y = 0;
    // The dialog takes the display's pointer as touch (the browser's touch
    // emulation, on its session) from a touch's start until the mouse comes
    // again; while the browser is told either way, the dialog's input waits.
    bool touch_emulated = false;
    bool touch_switching = false;
    bool touch_unemulated = false;  // the browser refused: touch stays the pointer
    std::vector<std::pair<std::string, nlohmann::json>> waiting_input;
    PagePlace() = default;
    // Lets a held right button go: left down, the next press on the display
    // (on any page) would be lost.
    ~PagePlace();
    PagePlace(const PagePlace&) = delete;
    PagePlace& operator=(const PagePlace&) = delete;
};
// A view's window on the browser display: its place, the browser's frame
// around the page in it, the page's scale, and the window's whole size.
struct WindowPlacement {
    int left = 0, top = 0, inset_x = 0, inset_y = 0;
    double scale = 1.0;
    int width = 0, height = 0;
};

// Tells the display when the DevTools call `method` with `params` moves the
// mouse over the page; true when the display's pointer brings it to the page.
bool note_pointer_move(PagePlace& place, std::string_view method, const nlohmann::json& params);
// The right button's press and release go to the page's window on the
// browser display as a person's there, not through the protocol, which
// answers a press only once the page has handled it: the browser's menu came
// milliseconds later so. A release goes that way only after a press that did.
// False: nothing was sent (no display, no window there, another event).
// A press waits for the display's answers: see queue_right_button.
bool right_button_in_window(PagePlace& place, std::string_view method, const nlohmann::json& params);
// The same on the place's display input, after the right button's events
// queued there before; what `make_done` makes (called only when it is queued) runs
// there with what right_button_in_window said (on false the event is the
// protocol's to send). False: nothing queued (another event, or the page has
// no window on a display).
using DisplayInputDone = std::move_only_function<void(bool sent)>;
bool queue_right_button(const std::shared_ptr<PagePlace>& place, std::string_view method, const nlohmann::json& params,
                        const std::function<DisplayInputDone()>& make_done);
// Whether the DevTools call is the mouse's right button going down (true) or
// up (false); none for any other call.
std::optional<bool> right_button_event(std::string_view method, const nlohmann::json& params);
// While a dialog of the browser lies over the page (PagePlace::dialog), the
// page takes no input of the protocol: the browser gives input to the dialog
// alone. The person's pointer and keys then go to the page's window on the
// display as theirs there: a key-down with its modifiers (its key-up and
// character come of it), the pointer's moves, presses, releases and wheel.
// True: it went so, or it is dropped for it (nothing goes through the
// protocol). False for other calls, or with no dialog or no display.
// Touch goes there as the pointer at its first contact: the contact's start
// presses the left button, its moves drag it, its end lets it go; other
// contacts are dropped.
// Not on a direct lane: a key or a press waits for the display's answers.
bool input_to_dialog(PagePlace& place, std::string_view method, const nlohmann::json& params);
// Whether a dialog lies over the page: its input then goes the UI thread's way.
bool dialog_over(PagePlace& place);
// The input method's text (Input.insertText, Input.imeSetComposition) while a
// dialog lies over the page is the dialog's: the session to send it on, or
// empty when the dialog's session is not attached yet (the text is kept for
// it). None for other calls, or with no dialog.
std::optional<std::string> text_to_dialog(PagePlace& place, std::string_view method, const nlohmann::json& params);
// The session of `dialog` was attached: it takes the dialog's text from now on,
// and the text kept for it is handed back, to be sent there in order. None when
// the place no longer has that dialog (the session is not taken).
std::optional<std::vector<std::pair<std::string, nlohmann::json>>> dialog_attached(PagePlace& place,
                                                                                   const std::string& dialog,
                                                                                   std::string session);
// Whether the dialog's input must first switch the browser's touch emulation
// on its session (the display's pointer as touch: a tap is a tap, a drag pans)
// or wait for such a switch. Waiting input is kept, in order, for when the
// switch is answered (touch_switched). None: it goes on as it is.
enum class TouchSwitch { None, Wait, On, Off };
TouchSwitch touch_switch(PagePlace& place, std::string_view method, const nlohmann::json& params);
// The switch for `dialog` was answered (`done` false: refused): the input that
// waited for it, to be given again in order. Nothing for a dialog that went.
std::vector<std::pair<std::string, nlohmann::json>> touch_switched(PagePlace& place, const std::string& dialog,
                                                                   bool done);
// The dialog `dialog` went: input goes to the page again, and a left button a
// touch still held down on the display is let go. Nothing for another dialog.
void dialog_gone(PagePlace& place, const std::string& dialog);
// Whether a target the browser announces (its targetInfo) is such a dialog.
bool is_page_dialog(const nlohmann::json& target_info);

class ViewLane final : public DirectCommandLane {
public:
    ViewLane(std::weak_ptr<CdpConnection> cdp, std::string session_id, std::shared_ptr<GestureStamp> gesture,
             std::shared_ptr<GestureStamp> touched, std::shared_ptr<EvaluationKeep> keep);
    bool try_execute(WebViewCommand& command) override;
    void close();
    // Held: every command goes the UI thread's way.
    void hold(bool held);
    // Mouse moves sent from here are told to the page's place too.
    void follow_pointer(std::shared_ptr<PagePlace> place);

private:
    std::mutex mutex_;
    std::weak_ptr<CdpConnection> cdp_;
    const std::string session_id_;
    const std::shared_ptr<GestureStamp> gesture_;
    const std::shared_ptr<GestureStamp> touched_;
    const std::shared_ptr<EvaluationKeep> keep_;
    bool open_ = true;
    bool held_ = false;
    std::shared_ptr<PagePlace> place_;
};

// What the pipe's reader needs to hand one view's page messages on by itself:
// the view's main document as the UI thread last published it.
struct PageLink {
    std::string webtag;
    std::uint64_t native_identity = 0;
    std::mutex mutex;
    bool open = true;          // the view is alive
    int context_id = 0;        // its main document's default-world context, 0 when none
    std::string browser_url;   // its main document's URL as the browser has it
    std::string caller_url;    // and as callers see it
    // The credit of the main document's messages (see kPageMessageWindowBytes):
    // what reached us since the last credit, and of which context.
    std::weak_ptr<CdpConnection> cdp;
    std::string session_id;
    std::string credit_key;
    int credit_context = 0;
    std::size_t uncredited_messages = 0;
    std::size_t uncredited_bytes = 0;

    // With `mutex` held: counts the message `text` from `context`, and gives
    // the credit call's parameters once the document is owed credit.
    std::optional<nlohmann::json> count_message(int context, std::string_view text);
};

// The page links of one browser by session, shared with its reader thread.
struct PageLinks {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<PageLink>> by_session;

    // Reader thread, while the UI thread has handled every earlier message: a
    // call of the host binding, handed to the host as the UI thread would.
    // False when it is left to the UI thread.
    bool claim_binding_call(const std::string& session_id, nlohmann::json& params);
};

// One browser process: the environment of one persistent profile folder.
struct PopupRoutes;

struct Environment {
    enum class Phase : std::uint8_t { Starting, Ready, Gone };
    using Waiter = std::move_only_function<void(std::expected<std::shared_ptr<Environment>, EngineOutcome>)>;

    std::filesystem::path folder;
    std::shared_ptr<CdpConnection> cdp;
    Phase phase = Phase::Starting;
    // The engine ended this browser itself: what it cut short is not made again.
    bool ended_by_engine = false;
    // The web views made or being made in it; at none a browser other than
    // the pages' own is ended after a while (idle_round tells that wait from
    // a later one). While it ends, its waiters wait for the next browser.
    std::size_t views = 0;
    std::uint64_t idle_round = 0;
    bool ending = false;
    // It has answered its first command: until then its start may time out.
    bool answered = false;
    std::string default_user_agent;  // once it has answered
    std::vector<Waiter> waiters;
    std::unordered_map<std::string, std::weak_ptr<View>> by_session;
    std::unordered_map<std::string, std::weak_ptr<View>> by_target;
    std::shared_ptr<PageLinks> links = std::make_shared<PageLinks>();
    // Downloads of bytes a page made (blob: and data:), which the browser
    // saves into page_download_folder(); by the browser's download guid.
    struct PageDownload {
        std::weak_ptr<View> view;
        std::string url;
        std::string suggested_name;
    };
    std::unordered_map<std::string, PageDownload> page_downloads;
    // Where the browser draws its windows; none: it runs headless. Each web
    // view's window has a place of its own there (window_origin), by which
    // the display finds it, among the windows of every browser of the engine
    // (they share the display); the browser's frame around the page (its tab
    // strip and toolbar) is measured on the first window, and later windows
    // are made that much larger from the start.
    std::shared_ptr<BrowserDisplay> display;
    std::shared_ptr<DisplayInput> display_input;  // with a display
    std::shared_ptr<std::vector<bool>> window_slots;
    std::optional<std::pair<int, int>> window_insets;
    std::shared_ptr<PopupRoutes> popup_routes;  // with a display

    std::shared_ptr<View> view_for_session(const std::string& session_id) const;
    std::shared_ptr<View> view_for_target(const std::string& target_id) const;
};

// The live frames of a view on a browser display: handed from the display's
// thread to the view's sinks, which the UI thread changes.
struct FrameFanout {
    std::mutex mutex;
    std::vector<std::shared_ptr<ScreencastSink>> sinks;
    void deliver(DisplayFrame frame);
};

// The pages a popup of the browser display may belong to, and the page each
// shown popup went to: the display's thread routes the popups from here, with
// no hop through the UI thread, which registers and drops the pages.
struct PopupRoutes {
    struct Page {
        std::weak_ptr<FrameFanout> fanout;
        std::shared_ptr<GestureStamp> touched;
        // Its window's place; no display while it has none there.
        std::shared_ptr<PagePlace> place;
    };
    std::mutex mutex;
    std::unordered_map<const void*, Page> pages;    // by view
    std::unordered_map<std::uint32_t, Page> shown;  // by popup window
};

// One web view: its page target, its session and what the engine tracks of it.
struct View final : EngineController {
    std::weak_ptr<View> self;
    std::shared_ptr<Environment> env;
    std::string webtag;
    std::uint64_t native_identity = 0;
    EffectiveWebViewCreateOptions options;
    std::vector<std::string> schemes;  // the registered schemes that have virtual origins
    bool capture_console = false;
    std::string browser_context_id;  // empty: the profile's own context
    std::string target_id;
    std::string session_id;
    std::string default_user_agent;
    bool closed = false;
    // Given to each of its documents with the script that makes them, and
    // needed to give their messages credit (see PageLink).
    std::string credit_key = orvane::base::uuid_v4();

    // The document.
    int main_context_id = 0;  // the main frame's default-world context, 0 when none
    std::string main_url;     // as the browser has it
    std::map<std::string, std::string, std::less<>> documents;  // served HTML by browser URL
    // The policy header of the documents above and of the documents the view's
    // schemes serve, once a load gave one: it stays for the view's life.
    std::optional<std::string> document_policy;
    std::set<std::string> origins;  // origins its documents had, for clearing their data

    // Navigations.
    std::unordered_map<std::string, std::uint64_t> navigation_ids;  // by loader id
    std::optional<std::uint64_t> starting_navigation;  // the main frame's navigation in progress
    std::set<std::uint64_t> started_reported;
    std::optional<std::uint64_t> committed_navigation;  // waiting for its completion
    int initial_history_entry = -1;  // the blank entry the target was made with
    std::string title;        // the latest title reported of the current document
    int title_context_id = 0;  // the main frame's title-world context, 0 when none
    std::string navigation_error;  // the browser's error text of the latest failed load
    // The answer of the latest load command, given when its navigation starts.
    std::shared_ptr<UnitReply> load_reply;
    // A load the host asked for whose document request has not been seen yet.
    bool host_navigation = false;

    // Ways out of an app page (external opens): the latest user input, the
    // input an opening already used, and when the latest opening went.
    std::shared_ptr<GestureStamp> gesture = std::make_shared<GestureStamp>(0);
    std::shared_ptr<GestureStamp> touched = std::make_shared<GestureStamp>(0);
    std::chrono::steady_clock::rep gesture_spent = 0;
    std::optional<std::chrono::steady_clock::time_point> last_way_out;
    std::shared_ptr<EvaluationKeep> keep = std::make_shared<EvaluationKeep>();
    std::shared_ptr<PagePlace> place = std::make_shared<PagePlace>();
    std::shared_ptr<ViewLane> lane;  // once created
    std::shared_ptr<PageLink> link;  // once attached

    // Network capture: the store lives as long as the web view; events feed it
    // while capturing.
    std::shared_ptr<NetworkCaptureStore> capture = std::make_shared<NetworkCaptureStore>();
    bool capturing = false;

    // Presentation. A web view starts hidden; the host shows it.
    WebViewBounds bounds;
    double scale = 1.0;
    // The page's size or scale was sent since the main frame last stopped
    // loading: a change the browser takes while a document commits may be
    // answered yet never reach the new document, so it is given again then.
    bool metrics_since_load = false;
    bool visible = false;
    WindowHandle parent = WindowHandle::Null;
    // Where live frames go while someone wants them; none: none are sent.
    std::vector<std::shared_ptr<ScreencastSink>> screencasts;
    // Whether the browser has been asked to cast (there are sinks and a size),
    // whether it said yes since, and the number of the latest start: a start
    // the browser refused before it cast (asked before the page was active) is
    // asked again when the main frame commits.
    bool casting = false;
    bool cast_answered = false;
    // On a browser display: the view's window, its place there, the browser's
    // frame around the page in it, and the watch of its pixels while casting.
    int window_slot = -1;
    int window_id = 0;
    int inset_x = 0, inset_y = 0;
    bool window_placed = false;
    std::unique_ptr<DisplayWatch> watch;
    std::shared_ptr<FrameFanout> fanout = std::make_shared<FrameFanout>();
    std::uint64_t cast_start = 0;
    // What the latest start asked for (its size and format).
    nlohmann::json cast_params;
    // Screenshots asked since the main frame last stopped loading. The browser
    // never answers one asked while a document commits, so each of these that
    // is still unanswered and awaited is asked once more when the main frame
    // stops loading; answered ones and those whose caller gave up are dropped.
    std::vector<std::shared_ptr<PendingScreenshot>> pending_screenshots;
    // A screenshot puts back, as it ends, the size it found as it began, so
    // sizes wait for the screenshots under way (counted in this round; a new
    // document starts one), and screenshots asked while sizes wait go after them.
    int screenshots_in_flight = 0;
    std::uint64_t screenshot_round = 0;
    std::vector<nlohmann::json> waiting_metrics;
    std::vector<std::shared_ptr<PendingScreenshot>> waiting_screenshots;
    // Until the view is given its first document, a screenshot would show its
    // blank page and hold back the sizes, and the load behind them, asked
    // meanwhile: screenshots wait here for that load to be sent (or for
    // kScreenshotWaitForDocument, after which the blank page is taken).
    bool document_given = false;
    std::vector<std::shared_ptr<PendingScreenshot>> screenshots_before_document;
    // The window's places asked while sizes wait, in order: they go after the sizes.
    std::vector<WindowPlacement> waiting_placements;
    // The commands for the page (scripts, input, loads) given while sizes
    // wait, in order: they go once the sizes went, so that a script measures
    // the layout input sent after it lands on. The size itself is answered at
    // once: the window's thread waits for that answer.
    std::deque<WebViewCommand> held_commands;
    // From the creation's answer until the session's set-up is answered and
    // the page has its size: the browser starts the first load meanwhile, its
    // document request waits here, and so do the commands for the page.
    bool setup_pending = false;
    std::vector<nlohmann::json> requests_before_setup;
    // While the window's frame is measured, sizes wait: one sent before it
    // would change the page's size under the measure.
    bool measuring = false;

    bool alive() const { return !closed && env && env->phase != Environment::Phase::Gone; }
    // Calls a method on this view's session.
    void call(std::string_view method, nlohmann::json params, CdpHandler handler);
    // The same with the parameters already written as JSON text.
    void call_text(std::string_view method, std::string params_text, CdpHandler handler);
    // The same with a handler that may run on the pipe's reader thread
    // (CdpConnection::call_any_thread): it must hold no view and touch no state
    // of this file.
    void call_any_thread(std::string_view method, nlohmann::json params, CdpHandler handler);
    // Calls a browser-level method (no session).
    void call_browser(std::string_view method, nlohmann::json params, CdpHandler handler);
    // The browser context parameter of browser-level storage methods.
    void add_context(nlohmann::json& params) const;
    // What callers see of a browser URL.
    std::string caller_url(std::string_view browser_url) const;
    // Hands a record to the host.
    EngineEventReply report(decltype(EngineEvent::record) record);
    // Publishes what the link mirrors (after each session event, and when the view goes).
    void publish_link();
};

// A mini-app's page: the default profile with schemes of its own.
inline bool is_app_page(const View& view) {
    return view.options.profile == WebViewProfile::StrictDefault && !view.options.registered_schemes.empty();
}

// A page reaches nothing on this machine or its private network by its
// subresources: its policy lets images and media come from any https address,
// and a loopback one would let it probe local ports.
inline bool refuses_local_subresources(const View& view) { return is_app_page(view); }

// A sequence of calls made one after another; the first failure ends it.
struct Step {
    std::string method;
    nlohmann::json params;
    bool browser_level = false;
    std::function<void(const CdpResult&)> answered = {};  // told of this step's own answer
};
void run_steps(const std::shared_ptr<View>& view, std::vector<Step> steps,
               std::move_only_function<void(std::expected<void, std::string>)> done);

// The calls that give a view the colour scheme (0 automatic, 1 light, 2 dark).
// A view of the open web (the browser profile) keeps the web's white canvas
// in dark: a page without dark styles of its own stays legible, and one that
// declares color-scheme dark still gets the engine's dark canvas.
std::vector<Step> color_scheme_steps(std::uint8_t scheme, bool open_web = false);
inline bool shows_open_web(const View& view) { return view.options.profile == WebViewProfile::BrowserRelaxed; }
// The device metrics of a view's bounds and scale.
nlohmann::json device_metrics(const View& view);
// Sends the view's size and scale; `answer` hears the browser's answer.
void send_device_metrics(View& view, CdpHandler answer);
// Once the main frame stopped loading: the size and scale again, when they
// were sent while it loaded.
void renew_device_metrics(View& view);

// Where a view's window lies on the browser display, by its place there.
std::pair<int, int> window_origin(int slot);
// The view's window on the browser display: sized to hold the page at its
// bounds and scale inside the browser's frame, at its place. While sizes wait
// for a screenshot the window waits with them, and goes right after them.
void place_window(View& view);
// The view went: its watch ends and its place is free again.
void release_window(View& view);
// The parameters of a view's live frames: PNG, sized to its bounds at its scale.
nlohmann::json screencast_params(const View& view);
// Hands one "Page.screencastFrame" event's picture to the view's sink.
void deliver_screencast_frame(View& view, const nlohmann::json& params);
// Starts the cast again when the browser refused it while there are sinks.
void resume_screencast(const std::shared_ptr<View>& view);
// The main frame stopped loading: asks the unanswered screenshots again.
void ask_pending_screenshots_again(View& view);
// The view's window on the browser display and its frame are known: the
// page's size and the sizes held for the measure go, then the window's place.
void window_known(const std::shared_ptr<View>& view);
// The session's set-up is answered: the commands held for it go.
void end_setup_hold(View& view);
// The requests held for it are served, or refused when `serve` is false (events.cpp).
void release_requests_before_setup(View& view, bool serve);
// The view or its browser went: the commands that waited for sizes hear `error`.
void fail_held_commands(View& view, const WebViewError& error);

// Whether a web view gets a browser context of its own: the default profile's
// pages (StrictDefault) and ephemeral web views do.
bool has_private_context(const EffectiveWebViewCreateOptions& options);

// The command executor (executor.cpp).
UnitResult execute_command(const std::shared_ptr<View>& view, WebViewCommand command);

// Events of one view's session (events.cpp).
void handle_session_event(const std::shared_ptr<View>& view, const CdpEvent& event);

// Where the browser saves the downloads it is let through (each under its guid).
std::filesystem::path page_download_folder(const Environment& env);
// The download behaviour of a browser context (empty: the profile's own).
nlohmann::json download_behavior(const Environment& env, const std::string& browser_context_id);
// Browser.downloadWillBegin and Browser.downloadProgress: only the bytes a
// page made, for a web view with a download handler, are saved by the
// browser; every other download is cancelled and handed to the host.
void handle_download_event(const std::shared_ptr<Environment>& env, const CdpEvent& event);
// The browser went away under the view.
void handle_browser_gone(const std::shared_ptr<View>& view);

// The engine's id for the navigation of a loader, made on first sight.
std::uint64_t navigation_id_for(View& view, const std::string& loader_id);

}  // namespace orvane::webview::chromium
