#pragma once
// The engine seam: the one interface below the command bridge that a web engine
// implements. It is used on the web-view UI thread only.
//
//   create_controller  makes the engine's objects for one web view and answers once;
//   execute            carries out one command (never Close) and answers through
//                      the command's reply exactly once, at once or later;
//   finish_close       releases the engine's objects of a web view whose close has finished.
//
// The engine reports what happens inside its web views as neutral records
// through report_engine_event, on the UI thread. Every answer and report that
// arrives later than the call that caused it must be posted to the UI thread
// (run_on_ui_thread) by the engine.
//
// One engine serves the process: install_webview_engine, once, before the first
// web view is created.
#include <orvane/webview/command.h>
#include <orvane/webview/navigation.h>
#include <orvane/webview/options.h>
#include <orvane/webview/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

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
    std::optional<WebViewError> color_scheme_error;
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
};

// Installs the process's engine; a second installation is ignored with a log line.
void install_webview_engine(std::shared_ptr<WebViewEngine> engine);
// The installed engine, or null.
std::shared_ptr<WebViewEngine> webview_engine();

// ---------------------------------------------------------------- neutral event records

struct EngineNavigationStarting {
    std::uint64_t navigation_id = 0;  // the engine's id of the navigation
    std::string url;
};

struct EngineNavigationCompleted {
    struct Succeeded {
        std::string url;
    };
    struct Failed {
        std::string message;
        std::optional<std::string> url;
        NavigationFailureClass failure_class = NavigationFailureClass::Other;
    };
    struct Cancelled {};
    std::uint64_t navigation_id = 0;
    std::variant<Succeeded, Failed, Cancelled> outcome;
};

struct EngineWebMessage {
    std::string message;
    std::string source_uri;
    bool from_subframe = false;
};

enum class EngineProcessFailure : std::uint8_t { BrowserProcessExited, RenderProcessExited, Other };

struct EngineProcessFailed {
    EngineProcessFailure kind = EngineProcessFailure::Other;
};

struct EngineConsoleEvent {
    std::string event_name;   // "Runtime.consoleAPICalled", "Runtime.exceptionThrown", "Log.entryAdded"
    std::string params_json;  // the event's parameter object
};

struct EngineEvent {
    std::string webtag;
    std::uint64_t native_identity = 0;
    std::variant<EngineNavigationStarting, EngineNavigationCompleted, EngineWebMessage,
                 EngineProcessFailed, EngineConsoleEvent>
        record;
};

// UI thread: hands one record to the host. Records of a web view that is no
// longer the current one of its webtag are dropped.
void report_engine_event(EngineEvent event);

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
