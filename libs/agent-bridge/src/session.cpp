#include "ostrel/agent/session.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/appservice/page_bridge_state.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "ostrel/agent/detect.h"
#include "ostrel/agent/locate.h"
#include "ostrel/agent/mcp_relay.h"
#include "ostrel/pal/child_process.h"
#include "ostrel/pal/paths.h"
#include "bridge_state.h"

namespace ostrel::agent {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSessionTarget = "ostrel_agent_bridge::session";
constexpr std::size_t kReadBuffer = 64u << 10;
constexpr std::size_t kShrinkAbove = 1u << 20;
constexpr std::size_t kMaxLineBytes = 1u << 20;
constexpr std::chrono::milliseconds kReaderGrace{500};
constexpr std::chrono::seconds kAfterTerminate{5};

using Clock = std::chrono::steady_clock;
using Descriptor = asio::posix::stream_descriptor;
using Strand = asio::strand<asio::any_io_executor>;

std::uint64_t now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

// ---- Waiting ---------------------------------------------------------------

struct Notifier::Waiter {
    std::shared_ptr<asio::steady_timer> timer;
};

asio::awaitable<bool> Notifier::wait_until(std::function<bool()> ready, Clock::time_point deadline) {
    auto executor = co_await asio::this_coro::executor;
    auto waiter = std::make_shared<Waiter>(Waiter{std::make_shared<asio::steady_timer>(executor, deadline)});
    {
        std::lock_guard lock(mutex_);
        waiters_.push_back(waiter);
    }
    // Registered before the check: a wake-up after it moves the timer's
    // expiry into the past, so the wait below ends at once.
    while (!ready() && Clock::now() < deadline) {
        std::error_code ec;
        co_await waiter->timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (!ec) break;  // the deadline
        if (ready()) break;
        waiter->timer->expires_at(deadline);
    }
    {
        std::lock_guard lock(mutex_);
        std::erase(waiters_, waiter);
    }
    co_return ready();
}

void Notifier::notify_all() {
    // Posted under the lock: a waiter leaves the list under it too, so no
    // wake-up is posted to a waiter that is gone, whose executor may be gone
    // with it; one posted before it left runs before its executor stops.
    std::lock_guard lock(mutex_);
    for (const auto& waiter : waiters_) {
        auto timer = waiter->timer;
        asio::post(timer->get_executor(), [timer] { timer->expires_at(Clock::time_point::min()); });
    }
}

void Flag::set() {
    set_.store(true);
    notifier_.notify_all();
}

asio::awaitable<bool> Flag::wait_until(Clock::time_point deadline) {
    co_return co_await notifier_.wait_until([this] { return set_.load(); }, deadline);
}

// ---- Events ----------------------------------------------------------------

std::uint64_t ProcEvent::weight() const {
    switch (kind) {
    case Kind::Line:
    case Kind::Stderr:
    case Kind::Error:
    case Kind::Mcp:
        return text.size();
    default:
        return 0;
    }
}

bool EventQueue::push_locked(ProcEvent event) {
    if (exit_recorded_ || closed_) return false;
    text_total_ += event.weight();
    events_.push_back(std::move(event));
    std::uint64_t dropped = 0;
    auto scan = events_.begin();
    while (events_.size() > kMaxQueuedEvents || text_total_ > kMaxQueuedText) {
        scan = std::find_if(scan, events_.end(), [](const ProcEvent& e) { return e.evictable(); });
        if (scan == events_.end()) break;
        text_total_ -= scan->weight();
        scan = events_.erase(scan);
        ++dropped;
    }
    if (dropped > 0) {
        if (events_.front().kind == ProcEvent::Kind::Overflow)
            events_.front().dropped += dropped;
        else
            events_.push_front(ProcEvent::overflow(dropped));
    }
    return true;
}

bool EventQueue::push(ProcEvent event) {
    std::lock_guard lock(mutex_);
    return push_locked(std::move(event));
}

bool EventQueue::push_exit(ProcEvent event) {
    std::lock_guard lock(mutex_);
    const bool queued = push_locked(std::move(event));
    exit_recorded_ = true;
    return queued;
}

std::vector<ProcEvent> EventQueue::take(std::size_t max) {
    bool closed = false;
    return take_batch(max, closed);
}

std::vector<ProcEvent> EventQueue::take_batch(std::size_t max, bool& closed) {
    std::lock_guard lock(mutex_);
    std::vector<ProcEvent> taken;
    while (!events_.empty() && taken.size() < max) {
        text_total_ -= events_.front().weight();
        taken.push_back(std::move(events_.front()));
        events_.pop_front();
    }
    closed = closed_ || (exit_recorded_ && events_.empty());
    return taken;
}

bool EventQueue::finished() const {
    std::lock_guard lock(mutex_);
    return exit_recorded_;
}

void EventQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    events_.clear();
    text_total_ = 0;
}

bool EventQueue::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::size_t EventQueue::size() const {
    std::lock_guard lock(mutex_);
    return events_.size();
}

std::uint64_t EventQueue::text_total() const {
    std::lock_guard lock(mutex_);
    return text_total_;
}

// ---- Sessions --------------------------------------------------------------

struct SessionCore {
    SessionCore(asio::any_io_executor executor, pal::ChildProcess process)
        : strand(asio::make_strand(executor)), child(std::move(process)) {}

    std::string id;
    std::string program;
    std::optional<std::string> label;
    std::string cwd;
    std::uint32_t pid = 0;
    std::uint64_t started_at_ms = 0;
    std::optional<std::uint64_t> owner;

    Flag exited;
    EventQueue events;
    Notifier readers;
    std::atomic<bool> read_pending{false};

    // Every pipe operation runs on this strand.
    Strand strand;
    orvane::ovapp::bridge::AsyncMutex stdin_lock;
    std::shared_ptr<Descriptor> stdin_pipe;   // none after exit, kill or dispose
    std::shared_ptr<Descriptor> stdout_pipe;
    std::shared_ptr<Descriptor> stderr_pipe;
    Flag stdout_done;
    Flag stderr_done;

    std::optional<McpRelay> relay;
    // Last: dropping it kills what is left of the process group.
    pal::ChildProcess child;
};

namespace {

std::size_t count_running_locked(const AgentBridge::State& bridge) {
    return static_cast<std::size_t>(std::count_if(bridge.sessions.begin(), bridge.sessions.end(),
                                                  [](const auto& entry) { return !entry.second->exited.is_set(); }));
}

AgentError too_many() { return AgentError{AgentErrorKind::TooManySessions, {}}; }
AgentError spawn_failed(std::string text) {
    return AgentError::with_message(AgentErrorKind::SpawnFailed, std::move(text));
}

void stop_relay(SessionCore& session) {
    if (session.relay) session.relay->stop();
}

void wake_readers(SessionCore& session) { session.readers.notify_all(); }

// A name as a quoted literal: quote, backslash and control characters escaped.
std::string quoted_literal(std::string_view name) {
    std::string out = "\"";
    for (const char c : name) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\0': out += "\\0"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
            else
                out += c;
        }
    }
    return out + "\"";
}

void set_env_entry(std::vector<std::string>& env, std::string_view name, const std::optional<std::string>& value) {
    std::erase_if(env, [&](const std::string& entry) {
        return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
    });
    if (value) env.push_back(fmt::format("{}={}", name, *value));
}

// Random bytes of the system generator.
void random_bytes(std::span<unsigned char> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (got > 0) filled += static_cast<std::size_t>(got);
    }
}

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// SipHash-2-4 of `data` under `key`.
std::uint64_t siphash(const std::array<std::uint64_t, 2>& key, std::span<const unsigned char> data) {
    std::uint64_t v0 = 0x736f6d6570736575ull ^ key[0], v1 = 0x646f72616e646f6dull ^ key[1];
    std::uint64_t v2 = 0x6c7967656e657261ull ^ key[0], v3 = 0x7465646279746573ull ^ key[1];
    auto round = [&] {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    };
    const std::size_t whole = data.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t m = 0;
        for (int b = 7; b >= 0; --b) m = (m << 8) | data[i + static_cast<std::size_t>(b)];
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
    std::uint64_t last = static_cast<std::uint64_t>(data.size()) << 56;
    for (std::size_t i = whole; i < data.size(); ++i) last |= static_cast<std::uint64_t>(data[i]) << (8 * (i - whole));
    v3 ^= last;
    round();
    round();
    v0 ^= last;
    v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) round();
    return v0 ^ v1 ^ v2 ^ v3;
}

std::string new_session_id(std::atomic<std::uint64_t>& counter) {
    static const std::array<std::uint64_t, 2> key = [] {
        std::array<unsigned char, 16> bytes{};
        random_bytes(bytes);
        std::array<std::uint64_t, 2> k{};
        std::memcpy(k.data(), bytes.data(), bytes.size());
        return k;
    }();
    const std::uint64_t time = now_ms() & 0xffff'ffff'ffffull;
    const std::uint64_t before = counter.fetch_add(1);
    std::array<unsigned char, 28> input{};
    for (int i = 0; i < 8; ++i) input[static_cast<std::size_t>(i)] = static_cast<unsigned char>(before >> (8 * i));
    const auto pid = static_cast<std::uint32_t>(::getpid());
    for (int i = 0; i < 4; ++i) input[8 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(pid >> (8 * i));
    for (int i = 0; i < 16; ++i)
        input[12 + static_cast<std::size_t>(i)] = i < 8 ? static_cast<unsigned char>(time >> (8 * i)) : 0;
    const std::uint64_t hash = siphash(key, input);
    const std::uint64_t after = counter.load() & 0xffff;
    // 128 bits: time (48), hash (64), counter (16).
    const unsigned __int128 value = (static_cast<unsigned __int128>(time) << 80) |
                                    (static_cast<unsigned __int128>(hash) << 16) | after;
    static constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    std::string id = "ap_";
    for (int digit = 25; digit >= 0; --digit) id += kAlphabet[static_cast<std::size_t>((value >> (5 * digit)) & 31)];
    return id;
}

// ---- Output readers and the exit waiter -------------------------------------

void emit_output_line(SessionCore& session, bool is_stdout, std::string& line, bool over_long) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string text = orvane::base::lossy_utf8(line);
    if (is_stdout) {
        push_session_event(session, over_long ? ProcEvent::overflow(1) : ProcEvent::line(std::move(text)));
    } else {
        if (over_long) text += "\u2026";
        push_session_event(session, ProcEvent::stderr_line(std::move(text)));
    }
}

asio::awaitable<void> read_output_lines(std::shared_ptr<SessionCore> session, bool is_stdout) {
    const std::size_t max_line = is_stdout ? kMaxStdoutLine : kMaxStderrLine;
    auto pipe = is_stdout ? session->stdout_pipe : session->stderr_pipe;
    Flag& done = is_stdout ? session->stdout_done : session->stderr_done;
    std::vector<char> buffer(kReadBuffer);
    std::string line;
    line.reserve(kReadBuffer);
    bool over_long = false;
    for (;;) {
        std::error_code ec;
        const std::size_t got =
            co_await pipe->async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::interrupted) continue;
        if (ec == asio::error::eof) {
            if (!line.empty() || over_long) emit_output_line(*session, is_stdout, line, over_long);
            break;
        }
        if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) break;  // cancelled after exit
        if (ec) {
            push_session_event(*session, ProcEvent::error(fmt::format("{} read failed: {}",
                                                                      is_stdout ? "stdout" : "stderr", ec.message())));
            break;
        }
        std::string_view chunk(buffer.data(), got);
        while (!chunk.empty()) {
            const auto newline = chunk.find('\n');
            const std::string_view part = chunk.substr(0, newline);
            if (!over_long) {
                if (line.size() + part.size() > max_line) {
                    over_long = true;
                    if (is_stdout) {
                        line.clear();
                    } else {
                        line.append(part.substr(0, max_line - line.size()));
                    }
                } else {
                    line.append(part);
                }
            }
            if (newline == std::string_view::npos) break;
            chunk.remove_prefix(newline + 1);
            emit_output_line(*session, is_stdout, line, over_long);
            line.clear();
            over_long = false;
            if (line.capacity() > kShrinkAbove) {
                line.shrink_to_fit();
                line.reserve(kReadBuffer);
            }
        }
    }
    done.set();
}

std::string optional_text(const std::optional<int>& value) {
    return value ? fmt::format("Some({})", *value) : "None";
}

asio::awaitable<void> await_agent_exit(std::shared_ptr<SessionCore> session) {
    std::optional<std::string> wait_error;
    auto executor = co_await asio::this_coro::executor;
    {
        Descriptor ended(executor, ::dup(session->child.exit_fd()));
        std::error_code ec;
        do {
            co_await ended.async_wait(Descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
        } while (ec == asio::error::interrupted);
        if (ec) wait_error = ec.message();
    }

    // The readers get a moment to deliver what the program printed last; a
    // grandchild holding a pipe open must not keep the exit waiting.
    const auto deadline = Clock::now() + kReaderGrace;
    const bool out_done = co_await session->stdout_done.wait_until(deadline);
    const bool err_done = out_done && co_await session->stderr_done.wait_until(deadline);
    if (!out_done || !err_done) {
        session->stdout_pipe->close();
        session->stderr_pipe->close();
        co_await session->stdout_done.wait_until(Clock::time_point::max());
        co_await session->stderr_done.wait_until(Clock::time_point::max());
    }

    // A send blocked on a full pipe (a grandchild holds its read end) would
    // hold the stdin lock for ever: close our end first, which ends the write.
    if (session->stdin_pipe) session->stdin_pipe->close();
    if (auto guard = co_await session->stdin_lock.lock()) session->stdin_pipe.reset();

    std::optional<int> code;
    std::optional<std::string> signal;
    if (!wait_error) {
        auto ended = session->child.poll_exit();
        if (!ended)
            wait_error = to_string(ended.error());
        else if (*ended) {
            code = (*ended)->code;
            signal = (*ended)->signal;
        }
    }
    if (wait_error) push_session_event(*session, ProcEvent::error("wait failed: " + *wait_error));
    orvane::log::info(kSessionTarget, fmt::format("agent-cli: {} pid {} exited (code {}, signal {})", session->id,
                                                  session->pid, optional_text(code),
                                                  signal ? fmt::format("Some({})", *signal) : "None"));
    session->events.push_exit(ProcEvent::exit(code, signal, now_ms()));
    session->exited.set();
    stop_relay(*session);
    wake_readers(*session);
}

// The MCP server entry of a session, as compact JSON text.
std::string mcp_server_json(const std::string& pipe_name, const std::string& token) {
    using Json = nlohmann::ordered_json;
    const fs::path self = ostrel::pal::launcher_executable();
    Json entry = Json::object();
    entry["name"] = "ostrel";
    entry["command"] = orvane::base::lossy_utf8(self.native());
    entry["args"] = Json::array({"--cli", "agent-mcp"});
    entry["env"] = Json::array({Json{{"name", std::string(kMcpPipeVariable)}, {"value", pipe_name}},
                                Json{{"name", std::string(kMcpTokenVariable)}, {"value", token}}});
    // The socket folder follows XDG_RUNTIME_DIR: an agent that starts its MCP
    // server with a trimmed environment must still find the same folder.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        entry["env"].push_back(Json{{"name", "XDG_RUNTIME_DIR"}, {"value", orvane::base::lossy_utf8(runtime)}});
    return entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    random_bytes(raw);
    std::string text;
    for (const unsigned char b : raw) text += fmt::format("{:02x}", b);
    return text;
}

std::string duration_text(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    if (ms == 0) return "0ns";
    if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
    if (ms < 1000) return fmt::format("{}ms", ms);
    std::string fraction = fmt::format("{:03}", ms % 1000);
    while (fraction.back() == '0') fraction.pop_back();
    return fmt::format("{}.{}s", ms / 1000, fraction);
}

void push_session_event(SessionCore& session, ProcEvent event) {
    if (session.events.push(std::move(event))) wake_readers(session);
}

std::vector<ProcEvent> take_session_events(SessionCore& session, std::size_t max) {
    return session.events.take(max);
}

bool session_exited(const SessionCore& session) { return session.exited.is_set(); }

const McpRelay* session_relay(const SessionCore& session) { return session.relay ? &*session.relay : nullptr; }

asio::awaitable<void> wait_for_events(std::shared_ptr<SessionCore> session, Clock::time_point deadline) {
    co_await session->readers.wait_until(
        [&session] { return session->events.size() > 0 || session->events.closed() || session->exited.is_set(); },
        deadline);
}

namespace {

using Json = nlohmann::ordered_json;

Json event_object(const ProcEvent& event) {
    Json object = Json::object();
    switch (event.kind) {
    case ProcEvent::Kind::Line:
        object["kind"] = "line";
        object["line"] = event.text;
        break;
    case ProcEvent::Kind::Stderr:
        object["kind"] = "stderr";
        object["text"] = event.text;
        break;
    case ProcEvent::Kind::Exit:
        object["kind"] = "exit";
        object["code"] = event.code ? Json(*event.code) : Json(nullptr);
        object["signal"] = event.signal ? Json(*event.signal) : Json(nullptr);
        object["atMs"] = event.at_ms;
        break;
    case ProcEvent::Kind::Overflow:
        object["kind"] = "overflow";
        object["dropped"] = event.dropped;
        break;
    case ProcEvent::Kind::Error:
        object["kind"] = "error";
        object["message"] = event.text;
        break;
    case ProcEvent::Kind::Mcp:
        object["kind"] = "mcp";
        object["channel"] = event.channel;
        object["line"] = event.text;
        break;
    case ProcEvent::Kind::McpConnection:
        object["kind"] = "mcp-connection";
        object["channel"] = event.channel;
        object["connected"] = event.connected;
        break;
    }
    return object;
}

std::string dump(const Json& json) { return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// Clears the read-pending flag however the read ends (its task may be dropped).
struct PendingRead {
    std::shared_ptr<SessionCore> session;
    ~PendingRead();
};

}  // namespace

std::string proc_event_json(const ProcEvent& event) { return dump(event_object(event)); }

void terminate_session_group(SessionCore& session) { session.child.terminate(); }

std::expected<std::shared_ptr<SessionCore>, AgentError> find_session(const std::string& id) {
    if (auto bridge = registered_bridge()) {
        auto& state = bridge->state();
        std::lock_guard lock(state.sessions_mutex);
        if (auto it = state.sessions.find(id); it != state.sessions.end()) return it->second;
    }
    return std::unexpected(AgentError::session(AgentErrorKind::SessionNotFound, id));
}

std::size_t running_session_count() {
    auto bridge = registered_bridge();
    if (!bridge) return 0;
    auto& state = bridge->state();
    std::lock_guard lock(state.sessions_mutex);
    return count_running_locked(state);
}

namespace {
PendingRead::~PendingRead() { session->read_pending.store(false); }
}  // namespace

asio::awaitable<std::expected<std::string, AgentError>> read_session(std::string id, std::chrono::milliseconds timeout,
                                                                     std::size_t max) {
    auto found = find_session(id);
    if (!found) co_return std::unexpected(found.error());
    if ((*found)->read_pending.exchange(true))
        co_return std::unexpected(AgentError::session(AgentErrorKind::ReadBusy, id));
    const PendingRead pending{std::move(*found)};
    SessionCore& session = *pending.session;
    const auto deadline = Clock::now() + timeout;
    std::vector<ProcEvent> batch;
    bool closed = false;
    for (;;) {
        batch = session.events.take_batch(max, closed);
        if (!batch.empty() || closed) break;
        const bool woken = co_await session.readers.wait_until(
            [&session] { return session.events.size() > 0 || session.events.closed() || session.events.finished(); },
            deadline);
        if (!woken) break;
    }
    Json result = Json::object();
    result["events"] = Json::array();
    for (const auto& event : batch) result["events"].push_back(event_object(event));
    result["closed"] = closed;
    co_return dump(result);
}

asio::awaitable<void> kill_session(std::shared_ptr<SessionCore> session, std::chrono::milliseconds grace) {
    if (session->exited.is_set()) co_return;
    stop_relay(*session);
    // End of input, unless a send holds the pipe now.
    asio::post(session->strand, [session] {
        if (auto guard = session->stdin_lock.try_lock()) {
            if (session->stdin_pipe) session->stdin_pipe->close();
            session->stdin_pipe.reset();
        }
    });
    if (co_await session->exited.wait_until(Clock::now() + grace)) co_return;
    orvane::log::info(kSessionTarget,
                      fmt::format("agent-cli: {} did not exit within {}; killing", session->id, duration_text(grace)));
    session->child.terminate();
    co_await session->exited.wait_until(Clock::now() + kAfterTerminate);
}

asio::awaitable<void> dispose_session(std::string id) {
    auto found = find_session(id);
    if (!found) co_return;
    std::shared_ptr<SessionCore> session = std::move(*found);
    co_await kill_session(session, kDisposeGrace);
    // What the program left running ends with the session, not with the last
    // reference to it.
    session->child.terminate();
    if (auto bridge = registered_bridge()) {
        auto& state = bridge->state();
        std::lock_guard lock(state.sessions_mutex);
        state.sessions.erase(id);
    }
    stop_relay(*session);
    session->events.close();
    wake_readers(*session);
}

namespace {

asio::awaitable<std::expected<void, AgentError>> write_line(std::shared_ptr<SessionCore> session, std::string line) {
    auto guard = co_await session->stdin_lock.lock();
    if (!guard || !session->stdin_pipe) co_return std::unexpected(AgentError::session(AgentErrorKind::SessionClosed, session->id));
    line.push_back('\n');
    std::string_view rest = line;
    int error = 0;
    while (!rest.empty()) {
        auto written = pal::write_available(session->stdin_pipe->native_handle(), rest);
        if (written) {
            rest.remove_prefix(*written);
            continue;
        }
        if (written.error() != EAGAIN) {
            error = written.error();
            break;
        }
        std::error_code ec;
        co_await session->stdin_pipe->async_wait(Descriptor::wait_write, asio::redirect_error(asio::use_awaitable, ec));
        // Closed by the exit waiter or a kill: the program is gone.
        if (ec || !session->stdin_pipe->is_open())
            co_return std::unexpected(AgentError::session(AgentErrorKind::SessionClosed, session->id));
    }
    if (error == 0) co_return std::expected<void, AgentError>{};
    if (session->exited.is_set() || session->child.poll_exit().value_or(std::nullopt))
        co_return std::unexpected(AgentError::session(AgentErrorKind::SessionClosed, session->id));
    co_return std::unexpected(AgentError::with_message(AgentErrorKind::WriteFailed, std::strerror(error)));
}

}  // namespace

asio::awaitable<std::expected<void, AgentError>> send_session_line(std::string id, std::string line) {
    if (line.find('\n') != std::string::npos)
        co_return std::unexpected(AgentError::with_message(AgentErrorKind::LineInvalid, "line must not contain '\\n'"));
    if (line.size() > kMaxLineBytes)
        co_return std::unexpected(AgentError::with_message(
            AgentErrorKind::LineInvalid, fmt::format("line is {} bytes; the limit is {}", line.size(), kMaxLineBytes)));
    auto found = find_session(id);
    if (!found) co_return std::unexpected(found.error());
    std::shared_ptr<SessionCore> session = std::move(*found);
    if (session->exited.is_set())
        co_return std::unexpected(AgentError::session(AgentErrorKind::SessionClosed, session->id));
    auto strand = session->strand;
    auto task = write_line(std::move(session), std::move(line));
    co_return co_await asio::co_spawn(strand, std::move(task), asio::use_awaitable);
}

namespace {

asio::awaitable<void> dispose_owner_sessions(std::vector<std::string> ids) {
    auto remaining = std::make_shared<std::atomic<std::size_t>>(ids.size());
    auto all_done = std::make_shared<Flag>();
    for (const auto& id : ids) {
        orvane::log::info(kSessionTarget, fmt::format("agent-cli: disposing {}: its ovapp context was torn down", id));
        auto task = dispose_session(id);
        asio::co_spawn(asio::make_strand(orvane::ovapp::shared_runtime()), std::move(task),
                       [remaining, all_done](std::exception_ptr) {
                           if (remaining->fetch_sub(1) == 1) all_done->set();
                       });
    }
    co_await all_done->wait_until(Clock::time_point::max());
}

}  // namespace

void install_deferred_task_queue(DeferredTaskQueue queue) {
    auto bridge = registered_bridge();
    if (!bridge) return;
    auto& state = bridge->state();
    std::lock_guard lock(state.deferred_mutex);
    state.deferred_queue = std::move(queue);
}

void kill_all_session_groups() {
    auto bridge = registered_bridge();
    if (!bridge) return;
    auto& state = bridge->state();
    std::lock_guard lock(state.sessions_mutex);
    for (const auto& [id, session] : state.sessions) terminate_session_group(*session);
}

void on_owner_torn_down(std::uint64_t owner) {
    auto bridge = registered_bridge();
    // No bridge: its end killed every session already.
    if (!bridge) return;
    auto& state = bridge->state();
    std::vector<std::string> ids;
    {
        std::lock_guard lock(state.sessions_mutex);
        {
            std::lock_guard owners_lock(state.owners_mutex);
            state.unloaded_owners.insert(owner);
        }
        for (const auto& [id, session] : state.sessions)
            if (session->owner == owner) ids.push_back(id);
    }
    if (ids.empty()) return;
    auto start = [ids = std::move(ids)]() mutable {
        asio::co_spawn(asio::make_strand(orvane::ovapp::shared_runtime()), dispose_owner_sessions(std::move(ids)),
                       asio::detached);
    };
    DeferredTaskQueue queue;
    {
        std::lock_guard lock(state.deferred_mutex);
        queue = state.deferred_queue;
    }
    if (queue)
        queue(std::move(start));
    else
        start();
}

// ---- Launch ----------------------------------------------------------------

namespace {

// Registers a started session unless the limit is reached, its owner was torn
// down meanwhile, or the bridge has ended; gives the refusal.
std::optional<AgentError> register_session(const std::shared_ptr<SessionCore>& session,
                                           std::optional<std::uint64_t> owner) {
    auto bridge = registered_bridge();
    if (!bridge) return AgentError{AgentErrorKind::SessionClosed, {}};
    auto& state = bridge->state();
    std::lock_guard lock(state.sessions_mutex);
    if (count_running_locked(state) >= static_cast<std::size_t>(kMaxRunningSessions)) return too_many();
    if (owner) {
        std::lock_guard owners_lock(state.owners_mutex);
        if (state.unloaded_owners.contains(*owner)) return AgentError{AgentErrorKind::SessionClosed, {}};
    }
    state.sessions.insert_or_assign(session->id, session);
    return std::nullopt;
}

}  // namespace

asio::awaitable<std::expected<SessionDescription, AgentError>> launch_agent_session(LaunchRequest request) {
    // The bridge has ended: nothing would own the program.
    if (!registered_bridge()) co_return std::unexpected(AgentError{AgentErrorKind::SessionClosed, {}});
    std::error_code ec;
    const fs::path cwd(request.cwd);
    if (!cwd.is_absolute() || !fs::is_directory(cwd, ec))
        co_return std::unexpected(AgentError::with_message(
            AgentErrorKind::CwdInvalid, fmt::format("{} is not an absolute path to an existing directory", request.cwd)));
    if (running_session_count() >= static_cast<std::size_t>(kMaxRunningSessions)) co_return std::unexpected(too_many());
    for (const auto& [name, value] : request.env)
        if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos)
            co_return std::unexpected(spawn_failed("invalid environment variable name " + quoted_literal(name)));

    auto detector = program_detector();
    auto plan = co_await detector->resolve_for_spawn(request.program, request.program_path);
    if (!plan) co_return std::unexpected(plan.error());

    ProcessCommand command = build_command(*plan, request.args);
    set_env_entry(command.env, "OSTREL_HOST_PID", std::to_string(::getpid()));
    for (const auto& [name, value] : request.env) set_env_entry(command.env, name, value);
    pal::ChildSpec launch{command.program.native(), command.args, command.env, request.cwd};
    auto child = pal::ChildProcess::spawn(launch);
    if (!child) co_return std::unexpected(spawn_failed(to_string(child.error())));

    auto executor = orvane::ovapp::shared_runtime();
    auto session = std::make_shared<SessionCore>(executor, std::move(*child));
    pal::ChildProcess& process = session->child;
    const int in = process.take_stdin(), out = process.take_stdout(), err = process.take_stderr();
    if (in < 0 || out < 0 || err < 0) {
        for (const int fd : {in, out, err})
            if (fd >= 0) ::close(fd);
        co_return std::unexpected(spawn_failed("stdio pipes unavailable"));
    }
    session->stdin_pipe = std::make_shared<Descriptor>(session->strand, in);
    session->stdout_pipe = std::make_shared<Descriptor>(session->strand, out);
    session->stderr_pipe = std::make_shared<Descriptor>(session->strand, err);
    {
        auto bridge = registered_bridge();
        if (!bridge) co_return std::unexpected(AgentError{AgentErrorKind::SessionClosed, {}});
        session->id = new_session_id(bridge->state().session_counter);
    }
    session->program = request.program;
    session->label = request.label;
    session->cwd = request.cwd;
    session->pid = static_cast<std::uint32_t>(process.pid());
    session->started_at_ms = now_ms();
    session->owner = request.owner;

    std::optional<std::string> mcp_json;
    if (request.mcp) {
        const std::string token = random_hex(32);
        const std::string pipe_name = std::string(kMcpPipePrefix) + random_hex(8);
        std::weak_ptr<SessionCore> weak = session;
        McpRelay::Sink sink = [weak](McpRelayItem item) {
            auto target = weak.lock();
            if (!target) return;
            if (item.overflow)
                push_session_event(*target, ProcEvent::overflow(1));
            else if (item.connected) {
                ProcEvent event = ProcEvent::of(ProcEvent::Kind::McpConnection);
                event.channel = std::move(item.channel);
                event.connected = *item.connected;
                push_session_event(*target, std::move(event));
            } else {
                ProcEvent event = ProcEvent::of(ProcEvent::Kind::Mcp, std::move(item.line));
                event.channel = std::move(item.channel);
                push_session_event(*target, std::move(event));
            }
        };
        auto relay = McpRelay::start(pipe_name, token, std::move(sink));
        if (!relay) co_return std::unexpected(spawn_failed("MCP relay endpoint: " + to_string(relay.error())));
        session->relay.emplace(std::move(*relay));
        mcp_json = mcp_server_json(pipe_name, token);
    }

    if (auto refused = register_session(session, request.owner)) co_return std::unexpected(std::move(*refused));

    asio::co_spawn(session->strand, read_output_lines(session, true), asio::detached);
    asio::co_spawn(session->strand, read_output_lines(session, false), asio::detached);
    asio::co_spawn(session->strand, await_agent_exit(session), asio::detached);
    orvane::log::info(kSessionTarget, fmt::format("agent-cli: spawned {} pid {} as {} in {}", session->program,
                                                  session->pid, session->id, session->cwd));
    co_return SessionDescription{session->id,  session->pid, session->label,          session->program,
                                 session->cwd, std::move(mcp_json), session->started_at_ms};
}

}  // namespace ostrel::agent
