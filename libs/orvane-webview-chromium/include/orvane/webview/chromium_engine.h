#pragma once
// ChromiumEngine: the web engine of the WebView host on Linux, a headless
// Chromium driven over the DevTools protocol. Install it once per process with
// install_webview_engine (engine.h); the host then creates and drives every web
// view through it on the web-view UI thread.
//
// How web views map onto the browser:
//   - one browser process per persistent profile folder: "<profile_root>/default"
//     for the default profile (pages), "<profile_root>/browser" for the browser
//     profile (tabs); started on the first web view that needs it (or, for the
//     default profile, earlier by start_default_browser) and kept until
//     shutdown() or its own exit;
//   - a private web view (every default-profile page, and every ephemeral web
//     view) gets a browser context of its own (memory only) in the browser of
//     its profile, disposed when the web view closes: its cookies and storage
//     reach no other web view and outlive it nowhere;
//   - a web view is a page target in a window of its own (tabs sharing a window
//     would be hidden and throttled), attached through one flattened session.
//
// The browser is talked to over --remote-debugging-pipe (its fds 3 and 4,
// NUL-separated JSON), never over a TCP port. It runs headless in its own
// process group with PR_SET_PDEATHSIG, so it dies with the web-view UI thread
// (which lives as long as the process) and is killed with its whole group when
// the engine shuts down. It is started without a shell, once its profile folder
// and pipes are ready. --no-sandbox is passed only when running as root, where
// the browser refuses to start with its sandbox on.
//
// Every document of a web view first runs a `window.chrome.webview` shim, then
// the profile's scripts (desktop markers and the page bridge for the default
// profile; the page bridge and a console recorder for the browser profile).
// Pages post to the host with `window.chrome.webview.postMessage`; the host's
// messages arrive as "message" events. A web message is accepted only from the
// default world of the main frame's current document; frames and isolated
// worlds are ignored.
//
// Custom schemes: a registered scheme S with authority H is served from the
// virtual origin https://H.S.localhost/... (a secure context) by the web view's
// CustomSchemeHandler for S, and documents loaded as HTML are served the same
// way; only web views that registered S are answered (a web view without
// schemes counts as having "ov"). A scheme request of a web view without a
// handler for it gets 404 "Not Found"; one its handler gives no response for
// fails ("Aborted"). "Access-Control-Allow-Origin: null" is never passed on,
// and a partial answer longer than 2 MiB is cut to its first 2 MiB (the
// browser asks for the rest), so large files travel in bounded chunks. URLs are translated both ways, so callers and events see
// "S://H/..." only. Every request the engine holds is answered.
//
// The user agent is always set (the browser's own names itself headless); the
// colour scheme, bounds and scale apply per web view; downloads are refused
// (a registered download handler hears of them); input arrives as trusted
// events; JavaScript dialogs are answered at once (alert and beforeunload
// accepted, confirm and prompt dismissed), since nobody can see them. A window
// a page opens is closed as it appears; the host's new-window handler decides.
//
// Scripts are evaluated wrapped, so that statements ("return 5"), expressions
// and promises all give their value. Network capture keeps the
// last 500 requests of a web view with bodies up to 512 KiB. The browser
// keeps the compiled script of every evaluation of a new text, each host
// message too, until the page's next full collection, which a busy page may
// not have before it holds gigabytes: a web view asks its page for one once
// its evaluations may have left 16 MiB there, more (up to 512 MiB) as the
// page's last collection took longer.
//
// Clearing browsing data from a point in time has no DevTools call: that
// command fails with an Unsupported error rather than clearing more.
#include <orvane/webview/browser_display.h>
#include <orvane/webview/chromium_program.h>
#include <orvane/webview/engine.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include <sys/types.h>

namespace orvane::webview {

struct ChromiumEngineOptions {
    std::filesystem::path executable = default_chromium_executable();
    // The folder that holds the persistent profiles; created when missing.
    std::filesystem::path profile_root;
    // Where the browsers write their own diagnostics (appended); empty discards them.
    std::filesystem::path browser_log;
    // Where the browsers draw their windows; none: they run headless and a
    // web view's live frames are the browser's screencast.
    std::shared_ptr<BrowserDisplay> display;
    // How long a browser other than the pages' own (the browser tabs') stays
    // up once its last web view has closed; the next web view starts another.
    std::chrono::milliseconds idle_browser_end{30000};
};

class ChromiumEngine final : public WebViewEngine {
public:
    explicit ChromiumEngine(ChromiumEngineOptions options);
    // Shuts the browsers down (as shutdown() does, without waiting).
    ~ChromiumEngine() override;
    ChromiumEngine(const ChromiumEngine&) = delete;
    ChromiumEngine& operator=(const ChromiumEngine&) = delete;

    // WebViewEngine; UI thread only.
    //
    // Creation failures: a missing browser program gives the engine's
    // runtime-missing outcome; a browser that cannot be started or answers a
    // creation step with an error gives "WebView2 operation failed: {}" with the
    // step and the browser's message (map_webview2_outcome).
    void create_controller(ControllerRequest request, ControllerReply reply) override;
    UnitResult execute(EngineController& controller, WebViewCommand command) override;
    void finish_close(EngineController& controller) override;
    // Kills every browser and releases its connection, which joins the threads
    // that read and write its pipe.
    void stop_on_ui_thread() override;

    // Starts the browser of the default profile (pages) now, so that the first
    // page's web view need not wait for it; one already starting or running is
    // kept. Any thread; does not wait. A failed start is logged, and the next
    // creation tries again.
    void start_default_browser();

    // Kills every browser this engine started, with its process group. Their web
    // views report a browser-process exit and fail every later command; the next
    // creation starts a new browser. Any thread; returns when done (on the UI
    // thread at once).
    void shutdown();

    // Changes the options' idle_browser_end for the browsers' next idle waits.
    // Any thread; does not wait.
    void set_idle_browser_end(std::chrono::milliseconds wait);

    // The process ids of the browsers running now. Any thread but the UI thread
    // waits for the UI thread to answer.
    std::vector<pid_t> browser_pids() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace orvane::webview
