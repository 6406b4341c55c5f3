#pragma once
// Agent sessions: the shared record of one running agent program, its event
// queue, the registry with its running-session limit (the registered agent
// bridge's, agent_bridge.h: while none is, no session is found and a launch
// is refused with SessionClosed), the stop sequence, disposal, the end of
// every session of a torn-down script context, and the launch that starts a
// program and registers its session.
//
// Threads: the registry and each queue are guarded by short locks (registry,
// then the unloaded owners, never the other way). Everything touching a
// session's pipes runs on the session's strand of the shared async runtime.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "ostrel/agent/agent_error.h"
#include "ostrel/agent/script_api.h"

namespace ostrel::agent {

inline constexpr std::size_t kMaxQueuedEvents = 8192;
inline constexpr std::uint64_t kMaxQueuedText = 32ull << 20;
inline constexpr std::size_t kMaxStdoutLine = 16u << 20;
inline constexpr std::size_t kMaxStderrLine = 64u << 10;
inline constexpr std::chrono::milliseconds kDisposeGrace{2000};

// One event of a session, oldest first in its queue.
struct ProcEvent {
    enum class Kind : std::uint8_t { Line, Stderr, Exit, Overflow, Error, Mcp, McpConnection };
    Kind kind = Kind::Line;
    std::string text;     // Line, Stderr, Error; the relayed line of Mcp
    std::string channel;  // Mcp, McpConnection
    bool connected = false;
    std::optional<int> code;            // Exit
    std::optional<std::string> signal;  // Exit
    std::uint64_t at_ms = 0;            // Exit
    std::uint64_t dropped = 0;          // Overflow

    static ProcEvent of(Kind kind, std::string text = {}) {
        ProcEvent event;
        event.kind = kind;
        event.text = std::move(text);
        return event;
    }
    static ProcEvent line(std::string text) { return of(Kind::Line, std::move(text)); }
    static ProcEvent stderr_line(std::string text) { return of(Kind::Stderr, std::move(text)); }
    static ProcEvent error(std::string text) { return of(Kind::Error, std::move(text)); }
    static ProcEvent overflow(std::uint64_t dropped) {
        ProcEvent event = of(Kind::Overflow);
        event.dropped = dropped;
        return event;
    }
    static ProcEvent exit(std::optional<int> code, std::optional<std::string> signal, std::uint64_t at_ms) {
        ProcEvent event = of(Kind::Exit);
        event.code = code;
        event.signal = std::move(signal);
        event.at_ms = at_ms;
        return event;
    }
    // The bytes counted against the queue's text bound.
    std::uint64_t weight() const;
    // Lines may be evicted; exits, overflows, errors and connection changes
    // never are.
    bool evictable() const { return kind == Kind::Line || kind == Kind::Stderr || kind == Kind::Mcp; }
};

// Wakes tasks waiting for a condition. A waiting task's executor must run one
// handler at a time (a strand or a single worker).
class Notifier {
public:
    // Waits until `ready()` holds after a wake-up (it is checked first), or
    // until `deadline`; gives the last `ready()`.
    asio::awaitable<bool> wait_until(std::function<bool()> ready, std::chrono::steady_clock::time_point deadline);
    void notify_all();

private:
    struct Waiter;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Waiter>> waiters_;
};

// A boolean that tasks can wait to turn true, with a deadline.
class Flag {
public:
    bool is_set() const { return set_.load(); }
    void set();
    // Gives whether it is set by `deadline`.
    asio::awaitable<bool> wait_until(std::chrono::steady_clock::time_point deadline);

private:
    std::atomic<bool> set_{false};
    Notifier notifier_;
};

// The bounded event queue of one session (8,192 events, 32 MiB of text).
class EventQueue {
public:
    // Appends `event`, evicting the oldest lines when over a bound and
    // counting them in one overflow event at the head. Refused (false) once
    // the exit is recorded or the queue was closed.
    bool push(ProcEvent event);
    // Queues the exit event; afterwards nothing more is accepted.
    bool push_exit(ProcEvent event);
    // Up to `max` events from the front.
    std::vector<ProcEvent> take(std::size_t max);
    // The same, with `closed` set when no further event will come (closed, or
    // the exit recorded and nothing left).
    std::vector<ProcEvent> take_batch(std::size_t max, bool& closed);
    // Whether the exit is recorded.
    bool finished() const;
    // Drops everything and refuses all later events.
    void close();
    bool closed() const;
    std::size_t size() const;
    std::uint64_t text_total() const;

private:
    bool push_locked(ProcEvent event);
    mutable std::mutex mutex_;
    std::deque<ProcEvent> events_;
    std::uint64_t text_total_ = 0;
    bool exit_recorded_ = false;
    bool closed_ = false;
};

struct SessionCore;

// The request a spawn hands to the launch.
struct LaunchRequest {
    std::string program;
    std::vector<std::string> args;
    std::string cwd;
    // Ordered by name; none removes the variable.
    std::map<std::string, std::optional<std::string>> env;
    std::optional<std::string> program_path;
    std::optional<std::string> label;
    bool mcp = false;
    std::optional<std::uint64_t> owner;
};

// Starts the program of `request` and registers its session. Errors:
// CwdInvalid, TooManySessions, SpawnFailed, CliNotFound, NodeNotFound,
// SessionClosed (the owner was torn down meanwhile).
asio::awaitable<std::expected<SessionDescription, AgentError>> launch_agent_session(LaunchRequest request);

// The registry's view used by the script members.
std::expected<std::shared_ptr<SessionCore>, AgentError> find_session(const std::string& id);
std::size_t running_session_count();
// Appends to the session's queue and wakes a waiting reader.
void push_session_event(SessionCore& session, ProcEvent event);
// Up to `max` queued events of the session, oldest first.
std::vector<ProcEvent> take_session_events(SessionCore& session, std::size_t max);
bool session_exited(const SessionCore& session);
class McpRelay;
// The session's MCP relay; null when spawned without MCP.
const McpRelay* session_relay(const SessionCore& session);
// Waits until the session has events, is closed or has ended, or `deadline`.
asio::awaitable<void> wait_for_events(std::shared_ptr<SessionCore> session,
                                      std::chrono::steady_clock::time_point deadline);

// Takes up to `max` events of session `id`, waiting up to `timeout` while
// none are queued, and gives the ReadResult as compact JSON text ({events,
// closed}). One read per session at a time. Errors: SessionNotFound,
// ReadBusy.
asio::awaitable<std::expected<std::string, AgentError>> read_session(std::string id, std::chrono::milliseconds timeout,
                                                                     std::size_t max);
// The JSON object scripts see for `event`.
std::string proc_event_json(const ProcEvent& event);

// The stop sequence: stop the relay, close stdin when no write holds it, give
// the program `grace` to end, then kill its process group. Never fails.
asio::awaitable<void> kill_session(std::shared_ptr<SessionCore> session, std::chrono::milliseconds grace);
// Stops the session (2 s grace), removes it and closes its queue; an
// unknown id is no error.
asio::awaitable<void> dispose_session(std::string id);
// Writes one line (a "\n" added) to the program's stdin. Errors:
// SessionNotFound, SessionClosed, WriteFailed.
asio::awaitable<std::expected<void, AgentError>> send_session_line(std::string id, std::string line);

// The script context of `owner` was torn down: its sessions are disposed in
// the background, and a launch still on its way is refused at registration.
void on_owner_torn_down(std::uint64_t owner);

// Where owner teardown hands its disposal: the host's deferred task queue,
// which runs a task on the shared async runtime once the host has started.
// Until one is installed, the disposal is started on that runtime directly.
// Installed into the registered agent bridge; dropped while none is.
using DeferredTaskQueue = std::function<void(std::function<void()>)>;
void install_deferred_task_queue(DeferredTaskQueue queue);

// The host is exiting: kills the process group of every registered session
// at once (grandchildren included), as closing their jobs would; nothing is
// awaited.
void kill_all_session_groups();

// "0ns", "500ms", "2s".
std::string duration_text(std::chrono::milliseconds duration);

}  // namespace ostrel::agent
