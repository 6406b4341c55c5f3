#pragma once
// The host's end of the control channel: the socket and endpoint file that
// command-line runs find, one thread per connection reading newline-delimited
// requests and handing each line to the session gate (gate.h).
//
// Framing: a line ends at LF (one CR before it is dropped); blank lines get no
// answer; each other line gets one compact JSON answer line, in order. Bytes
// that are not UTF-8 close that connection unanswered. A line over 16 MiB is
// answered "bad_request" "request line exceeds 16777216 bytes" and the
// connection closes. An answer that cannot be written as JSON is written with
// invalid UTF-8 replaced, else as "request_failed" "response could not be
// encoded: {error}": a client always gets its line.
//
// Safety: the socket lives in the private per-user socket folder (0700), is
// 0600 and serves peers of the same user only (ostrel/pal/local_socket.h). At
// most 32 connections are served at once; further ones wait in the backlog.
//
// Threads: install and publish_command_locator may be called from any thread
// but a connection's (one lock serialises them). A server runs an accept
// thread "orvane-control" and one "orvane-ctl-conn" thread per connection; all
// are owned by the server and joined when it stops, and each catches
// everything at its top.
//
// ControlServer owns the control runtime's state for the process: the server
// slot with its control directory and generation, the sessions, and the routes
// (control_routes.h). The host builds one and registers it at construction;
// the free functions below (and those of the other headers that name "the
// registered control server") forward to it, and answer as described while
// none is registered.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "orvane/control/messages.h"
#include "orvane/control_runtime/control_routes.h"
#include "orvane/control_runtime/control_sessions.h"
#include "orvane/control_runtime/gate.h"

namespace orvane::control_runtime {

// Why the control server was not switched or published. The kind is what a
// caller branches on; the text is the one logged and shown, unchanged.
struct ControlServerError {
    enum class Kind : std::uint8_t {
        NotInstalled,  // "control socket is not installed"
        NoParent,      // "app state directory has no parent"
        Socket,        // "{pipe name}: {system error}"
        EndpointFile,  // the endpoint file writer's text
    };

    Kind kind = Kind::NotInstalled;
    std::string text;

    friend bool operator==(const ControlServerError&, const ControlServerError&) = default;
};

// The display text, exactly.
inline const std::string& to_string(const ControlServerError& error) { return error.text; }

class ControlServer {
public:
    // Registers itself unless another control server is registered already
    // (a test's second one then serves only through its members).
    explicit ControlServer(SessionClock& clock = system_session_clock());
    // Unregisters (waiting for forwarded calls in flight), switches the server
    // off (the endpoint file is removed: a later run must not find a dead
    // name), then joins the sessions' threads.
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Sets the control directory once; a second call is ignored with a log line.
    void set_control_dir(const std::filesystem::path& control_dir);

    // enabled: makes sure a server listens and the endpoint file names it (a
    // running one is kept). Switched off: stops the server (the generation
    // grows, so the next one gets a new pipe name), closes its connections and
    // removes the endpoint file; nothing is served until it is switched on
    // again. Errors: "control socket is not installed" before set_control_dir;
    // the socket's ("{pipe name}: {system error}", e.g. when a live socket
    // holds the name); the endpoint file's. A failed install leaves no server
    // behind.
    std::expected<void, ControlServerError> install(bool enabled);

    // Whether a server is installed and its accept thread still runs.
    bool running() const;

    // The product's start-up work: the control directory of the app state
    // directory's parent (<data dir>/orvane/control), the session indicator
    // (once per control server), then the server switched on.
    // Errors: "app state directory has no parent", then install's.
    std::expected<void, ControlServerError> publish_command_locator(const std::filesystem::path& app_state_dir,
                                                                    IndicatorServices indicator);

    // The indicator's Stop: switches a running server off (it stays off until
    // it is switched on again), then ends the session (Stopped). When the
    // switch-off fails: warn "stopping the agent session failed: {error}", and
    // the session keeps running.
    void stop_agent_session();

    // Answers one request line as a connection does (gate.h).
    control::ControlResponse serve(std::string_view line);

    ControlRoutes& routes() { return routes_; }
    ControlSessions& sessions() { return sessions_; }

private:
    struct Slot;
    // Declared first, destroyed last: connection threads use routes and sessions.
    ControlRoutes routes_;
    ControlSessions sessions_;
    std::once_flag indicator_once_;
    std::unique_ptr<Slot> slot_;
};

// The registered control server's; "control socket is not installed" (and
// false, and nothing) while none is registered.
void set_control_dir(const std::filesystem::path& control_dir);
std::expected<void, ControlServerError> install_control_server(bool enabled);
bool control_server_running();
std::expected<void, ControlServerError> publish_command_locator(const std::filesystem::path& app_state_dir,
                                                                IndicatorServices indicator);

}  // namespace orvane::control_runtime
