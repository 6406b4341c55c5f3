#pragma once
// The engine seam: the one interface below the command bridge that a web engine
// implements. It is used on the web-view UI thread only, except for a web view's
// direct lane (ControllerBundle, command.h) and report_engine_web_message.
//
//   create_controller  makes the engine's objects for one web view and answers once;
//   execute            carries out one command and answers through the command's
//                      reply exactly once, at once or later (Close and
//                      PostDocumentMessage never reach it: the host handles them);
//   finish_close       releases the engine's objects of a web view whose close has finished.
//
// The engine reports what happens inside its web views as neutral records
// through report_engine_event, on the UI thread, and acts on the reply. Every
// answer and report that arrives later than the call that caused it must be
// posted to the UI thread (run_on_ui_thread) by the engine.
//
// One engine serves the process: install_webview_engine, once, before the first
// web view is created.
#include <orvane/webview/callbacks.h>
#include <orvane/webview/command.h>
#include <orvane/webview/context_menu.h>
#include <orvane/webview/navigation.h>
#include <orvane/webview/navigation_normalizer.h>
#include <orvane/webview/options.h>
#include <orvane/webview/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvane::webview {

// The engine's objects of one web view. Engines derive their own record from it;
// the host only holds it and hands it back.
class EngineController {
public:
    virtual ~EngineController() = default;
};

// What create_controller is asked to make.
struct ControllerRequest {
    std::string webtag;  // canonical
    EffectiveWebViewCreateOptions options;
    WindowHandle parent = WindowHandle::Null;
    std::uint64_t native_identity = 0;
    WebViewBounds initial_bounds;  // where the web view appears first in its parent
    bool capture_console = false;  // subscribe console events (the default profile only)
    // Applied at creation; a failure is reported in the bundle, not as a creation failure.
    std::optional<std::uint8_t> preferred_color_scheme;
};

// What a successful creation yields.
struct ControllerBundle {
    std::shared_ptr<EngineController> controller;
    WindowHandle host_window = WindowHandle::Null;
    bool composition_hosted = false;
    std::string default_user_agent;
    // Optional: installed on the web view's command queue until its close finishes.
    std::shared_ptr<DirectCommandLane> direct_lane;
};

using ControllerResult = std::expected<ControllerBundle, WebViewError>;

// The answer slot of create_controller: call it once with the result. Dropping
// it unanswered answers "Controller callback channel failed". It may be called
// or dropped on any thread; the answer is always handled on the UI thread.
class ControllerReply {
public:
    using Handler = std::move_only_function<void(ControllerResult)>;
    explicit ControllerReply(Handler handler);
    ControllerReply(ControllerReply&&) noexcept;
    ControllerReply& operator=(ControllerReply&&) noexcept;
    ControllerReply(const ControllerReply&) = delete;
    ControllerReply& operator=(const ControllerReply&) = delete;
    ~ControllerReply();

    void operator()(ControllerResult result);

private:
    void deliver(ControllerResult result);
    Handler handler_;
};

class WebViewEngine {
public:
    virtual ~WebViewEngine() = default;

    virtual void create_controller(ControllerRequest request, ControllerReply reply) = 0;

    // A failure returned here (beyond what was sent on the reply) is logged by the
    // drain as "WebView command failed for {webtag}: {error}".
    virtual UnitResult execute(EngineController& controller, WebViewCommand command) = 0;

    virtual void finish_close(EngineController& controller) = 0;

    // The UI thread's stop (stop_ui_thread), on the UI thread as its last task:
    // ends what the engine runs beside it, so that nothing of it outlives the
    // thread unjoined. Nothing is created afterwards.
    virtual void stop_on_ui_thread() {}
};

// Installs the process's engine; a second installation is ignored with a log line.
void install_webview_engine(std::shared_ptr<WebViewEngine> engine);
// The installed engine, or null.
std::shared_ptr<WebViewEngine> webview_engine();

// ---------------------------------------------------------------- neutral event records
// What happens inside a web view, as the engine reports it. Each record says
// what the host does with it and which fields of EngineEventReply it sets; the
// engine acts on the reply before it goes on. The navigation records are the
// navigation normaliser's signals (navigation_normalizer.h) as they are.

// A top-level navigation is about to start (again, on a redirect). The host
// applies its navigation policy (URL callbacks, the web view's navigation
// handler), follows a pending trusted load and feeds the navigation normaliser.
// Reply: `cancel` when the navigation must not go ahead.
// (navigation_id: the engine's id of the navigation, url)
using EngineNavigationStarting = NavigationSignal::Started;

// A child frame's navigation is about to start. Reply: `cancel` as above.
struct EngineFrameNavigationStarting {
    std::string url;
};

// The navigation's document has begun to load: the document is committed.
// (navigation_id)
using EngineContentLoading = NavigationSignal::ContentLoading;

// (navigation_id, outcome)
using EngineNavigationCompleted = NavigationSignal::Completed;

// The web view's URL changed; `is_new_document` when a new document replaced
// the old one rather than the same document changing its URL.
struct EngineSourceChanged {
    std::string url;
    bool is_new_document = false;
};

// (can_go_back, can_go_forward)
using EngineHistoryChanged = NavigationSignal::HistoryChanged;

// (title) An empty title is not reported on.
using EngineDocumentTitleChanged = NavigationSignal::TitleChanged;

// (png) The page's favicon as PNG bytes; none or empty when it has none.
using EngineFaviconChanged = NavigationSignal::FaviconChanged;

// The page asked for a new window. Reply: `handled` (always: the engine opens
// no window of its own) and, when the web view's new-window handler declines
// the URL, `navigate` with the URL to load in this web view.
struct EngineNewWindowRequested {
    std::string url;
};

// A download is starting. With a download handler registered for the web view
// the host hands it over and replies `cancel` (the engine downloads nothing);
// without one the reply is empty and the engine's own handling applies.
struct EngineDownloadStarting {
    std::string url;
    std::optional<std::string> content_disposition;
    std::optional<std::string> mime_type;
    std::optional<std::string> result_file_path;  // where the engine proposes to save it
    std::int64_t total_bytes = 0;                 // 0 or less: unknown
    // Bytes the page made itself (blob: and data:) that the engine has saved
    // already: the file is the handler's to move; without a handler it is removed.
    std::optional<std::string> saved_path;
};

// A page asks to choose files; engines report it only for web views created
// with a file chooser handler. The host hands it to the handler, which calls
// `answer` once, maybe later and on any thread; without a handler `answer`
// is called with a cancellation at once.
struct EngineFileChooserOpened {
    FileChooserRequest request;
    FileChooserAnswer answer;
};

// A key was pressed inside the web view. Key-downs are offered to the window
// host's accelerators. Reply: `handled` when the key must not reach the page.
struct EngineAcceleratorKey {
    bool key_down = false;
    std::uint32_t virtual_key = 0;
};

// The page's context menu is about to open. Reply: `menu`, the menu to show.
struct EngineContextMenuRequested {
    std::vector<ContextMenuItem> items;
};

// The user picked the host's item (ContextMenuItem::host_item) of a menu.
struct EngineContextMenuHostItemSelected {};

// A string message a page posted to the host, from the top document or a child
// frame. It is queued for the web view's delegate (web_message_ingress.h).
struct EngineWebMessage {
    std::string message;  // UTF-8
    std::string source_uri;
    bool from_subframe = false;
};

enum class EngineProcessFailure : std::uint8_t { BrowserProcessExited, RenderProcessExited, Other };

// A browser or renderer process exit ends the web view's open navigations and
// its pending trusted load, and tells its delegate; Other is ignored.
struct EngineProcessFailed {
    EngineProcessFailure kind = EngineProcessFailure::Other;
};

// A console line of the page, for web views that capture the console.
struct EngineConsoleEvent {
    std::string event_name;   // "Runtime.consoleAPICalled", "Runtime.exceptionThrown", "Log.entryAdded"
    std::string params_json;  // the event's parameter object
};

// A page's new window the engine refused (its user gave no activation for
// it); the host says so on the page's window.
struct EngineNewWindowRefused {
    std::string url;
};

struct EngineEvent {
    std::string webtag;
    std::uint64_t native_identity = 0;
    std::variant<EngineNavigationStarting, EngineFrameNavigationStarting, EngineContentLoading,
                 EngineNavigationCompleted, EngineSourceChanged, EngineHistoryChanged,
                 EngineDocumentTitleChanged, EngineFaviconChanged, EngineNewWindowRequested,
                 EngineDownloadStarting, EngineAcceleratorKey, EngineContextMenuRequested,
                 EngineContextMenuHostItemSelected, EngineWebMessage, EngineProcessFailed,
                 EngineConsoleEvent, EngineFileChooserOpened, EngineNewWindowRefused>
        record;
};

// What the host asks the engine to do about one reported record (see each record).
struct EngineEventReply {
    bool cancel = false;
    bool handled = false;
    std::optional<std::string> navigate;
    std::optional<std::vector<ContextMenuItem>> menu;

    friend bool operator==(const EngineEventReply&, const EngineEventReply&) = default;
};

// UI thread: hands one record to the host and gives the host's answer. A record
// of a web view that is no longer the current one of its webtag (the webtag's
// session has another native identity, or none) reaches neither the current web
// view's delegate, handlers and queues nor its navigation state; its reply is
// what the record says for a web view without handlers.
EngineEventReply report_engine_event(EngineEvent event);

// Any thread: what report_engine_event does with an EngineWebMessage, for
// engines that read page messages off the UI thread. The engine reports one
// only once every earlier record of that web view has been reported, so that
// the message is stamped with the document its page sent it from.
void report_engine_web_message(std::string_view webtag, std::uint64_t native_identity, EngineWebMessage message);

// ---------------------------------------------------------------- request outcomes

// The code an engine reports when its runtime is missing.
inline constexpr std::uint32_t kEngineRuntimeMissing = 0x80070002u;

// The outcome of one engine request.
struct EngineOutcome {
    enum class Kind : std::uint8_t { Success, Failed, Cancelled };
    Kind kind = Kind::Success;
    std::uint32_t code = 0;  // for Failed
    std::string printed;     // the failure's printed form

    static EngineOutcome success() { return {}; }
    static EngineOutcome failed(std::uint32_t code, std::string printed) {
        return {Kind::Failed, code, std::move(printed)};
    }
    static EngineOutcome cancelled(std::string printed) { return {Kind::Cancelled, 0, std::move(printed)}; }
};

// Success stays success; a failure with kEngineRuntimeMissing gives the WebView
// error "Microsoft Edge WebView2 Runtime is required to run Orvane Windows apps.
// Install the Evergreen WebView2 Runtime and try again. Original error: {}";
// any other failure, cancellation included, "WebView2 operation failed: {}".
UnitResult map_webview2_outcome(const EngineOutcome& outcome);

}  // namespace orvane::webview
