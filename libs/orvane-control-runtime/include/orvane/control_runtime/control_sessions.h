#pragma once
// Control sessions: while a client drives the host over the control socket the
// host is in a session. The first answered request (not "echo") starts one,
// every further request keeps it alive, and it ends after 20 whole seconds
// without requests (seen by an idle watcher that checks every second), when
// the user presses Stop in the indicator, or when the product switches the
// control server off. Listeners hear of every start, activity and end; the
// indicator is one of them.
//
// Ids count from 1. A request received at or before the last end_session
// neither starts a session nor counts as activity (it was under way when the
// session was stopped).
//
// Threads: any thread. The session state, the last end and the listener list
// each have their own lock; none is held while listeners run (they run on the
// publishing thread). One idle watcher thread ("orvane-ctl-idle") per running
// session, owned by ControlSessions and joined when it is replaced or destroyed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

namespace orvane::control_runtime {

enum class ControlActivityKind : std::uint8_t { ReadOnly = 0, Mutating = 1, Extension = 2 };
enum class ControlSessionEndReason : std::uint8_t { Idle = 0, Stopped = 1, SwitchedOff = 2 };

struct SessionStarted {
    std::uint64_t session_id = 0;
    std::int64_t time_ms = 0;  // since the Unix epoch
    friend bool operator==(const SessionStarted&, const SessionStarted&) = default;
};
struct SessionActivity {
    std::string method;
    std::string ns;
    std::optional<std::string> error_code;
    std::uint64_t session_id = 0;
    std::int64_t time_ms = 0;
    ControlActivityKind kind = ControlActivityKind::Mutating;
    friend bool operator==(const SessionActivity&, const SessionActivity&) = default;
};
struct SessionEnded {
    std::uint64_t session_id = 0;
    std::int64_t time_ms = 0;
    ControlSessionEndReason reason = ControlSessionEndReason::Idle;
    friend bool operator==(const SessionEnded&, const SessionEnded&) = default;
};
using ControlSessionEvent = std::variant<SessionStarted, SessionActivity, SessionEnded>;
using ControlSessionListener = std::function<void(const ControlSessionEvent&)>;

// The clocks a session reads: the monotonic one for idleness, the system one
// for event stamps, and the watcher's sleep.
class SessionClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~SessionClock() = default;
    virtual time_point now() const = 0;
    virtual std::int64_t unix_time_millis() const = 0;  // 0 before 1970
    // Sleeps `duration`; false when `stop` was requested first.
    virtual bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) = 0;
};
SessionClock& system_session_clock();

class ControlSessions {
public:
    explicit ControlSessions(SessionClock& clock);
    ~ControlSessions();  // stops and joins the idle watcher
    ControlSessions(const ControlSessions&) = delete;
    ControlSessions& operator=(const ControlSessions&) = delete;

    SessionClock& clock() const { return clock_; }

    // The gate's record of one answered request received at `received`.
    void record_activity(std::string method, std::string ns, std::optional<std::string> error_code,
                         SessionClock::time_point received, ControlActivityKind kind);
    // Moves the last end to now and ends the running session, if any.
    void end_session(ControlSessionEndReason reason);
    std::optional<std::uint64_t> current_session() const;

    // Listeners are called in registration order; gives the listener's id.
    std::uint64_t add_listener(ControlSessionListener listener);
    void publish(const ControlSessionEvent& event);

private:
    struct State;
    void watch_idle(std::stop_token stop, std::uint64_t id);
    void start_watcher(std::uint64_t id);

    SessionClock& clock_;
    std::unique_ptr<State> state_;
};

// The registered control server's sessions (control_server.h); nothing
// happens while none is registered.
void record_control_activity(std::string method, std::string ns, std::optional<std::string> error_code,
                             SessionClock::time_point received, ControlActivityKind kind);
void end_control_session(ControlSessionEndReason reason);

// ---- indicator ---------------------------------------------------------------

// The window that says an assistant is in control, with a Stop button. Until
// the tray's indicator can show it, the host's is a recorder (log lines).
class IndicatorWindow {
public:
    virtual ~IndicatorWindow() = default;
    // Runs on the indicator thread ("orvane-ctl-ind") for one session: shows the
    // window unless `still_wanted` is false by then (the session ended first).
    virtual void run(std::uint64_t generation, bool chinese, const std::function<bool()>& still_wanted) = 0;
    // Closes the window if it exists; any thread.
    virtual void close() = 0;
};

struct IndicatorServices {
    std::shared_ptr<IndicatorWindow> window;
    // The host's display language tag, or why it is not known yet.
    std::function<std::optional<std::string>()> display_language;
};

// The least indicator: logs "control session indicator shown" and "... closed".
std::shared_ptr<IndicatorWindow> recording_indicator_window();

// Registers the indicator listener on `sessions`; the listener's thread is
// joined when `sessions` is destroyed.
void install_control_session_indicator(ControlSessions& sessions, IndicatorServices services);

// The indicator's Stop, of the registered control server
// (ControlServer::stop_agent_session); nothing while none is registered.
void stop_agent_session();

}  // namespace orvane::control_runtime
