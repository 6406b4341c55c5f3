/*
 * Numbers DevTools calls, writes them to the browser's pipe and brings each answer back to the
 * handler waiting under its id. Calls wait in one of two tables: `pending_`, touched on the UI
 * thread alone, and the locked `any_thread_` table, which the pipe's reader thread may answer
 * directly. Messages the reader does not claim reach `on_message` on the UI thread, which tells
 * answers from events by the "id". A call is registered before it is written, and a handler is
 * taken out of its table before it runs. The pipe's end closes both tables and fails whatever
 * still waits.
 */
#include "cdp_connection.h"

#include "cdp_text.h"

#include <orvane/webview/ui_thread.h>

#include <orvane/log/logging.h>

#include <fmt/format.h>

#include <iterator>
#include <optional>

#include <vector>

namespace orvane::webview::chromium {
namespace {

// The code of errors made on this side, when a session or the browser goes away. An error answer
// carries the browser's own code instead, or 0 when that is not an integer.
constexpr int kGoneCode = -1;

// Posts the failure instead of calling the handler here, so a caller never sees its handler run
// before its own call has returned.
void fail_later(CdpHandler handler, std::string why) {
    run_on_ui_thread([handler = std::move(handler), why = std::move(why)]() mutable {
        handler(std::unexpected(CdpError{kGoneCode, std::move(why)}));
    });
}

// The result of an answer: its "result" (an empty object when absent), or its "error".
CdpResult answer_result(nlohmann::json& message) {
    // An "error" that is not an object counts as absent, and the answer is then read as a success.
    if (auto error = message.find("error"); error != message.end() && error->is_object()) {
        CdpError e;
        if (auto code = error->find("code"); code != error->end() && code->is_number_integer())
            e.code = code->get<int>();
        if (auto text = error->find("message"); text != error->end() && text->is_string())
            e.message = text->get<std::string>();
        // The detail joins the message in brackets: "Invalid parameters" with data "depth
        // expected" reads "Invalid parameters (depth expected)".
        if (auto data = error->find("data"); data != error->end() && data->is_string())
            e.message += fmt::format(" ({})", data->get<std::string>());
        return std::unexpected(std::move(e));
    }
    auto result = message.find("result");
    // Moved out, not copied, since results can be large; `message` must not be read for its result
    // afterwards.
    return result != message.end() ? std::move(*result) : nlohmann::json::object();
}

// {"id":…,"method":…,"params":…[,"sessionId":…]}
// The message of a call, its parameters written by `write_params`.
template <class WriteParams>
std::string message_text(std::uint64_t id, std::string_view method, std::string_view session_id,
                         WriteParams&& write_params, std::size_t params_bytes = 0) {
    std::string text;
    // The rest of the frame too, and the pipe's NUL: a long one is not moved as it grows.
    if (params_bytes > 0) text.reserve(params_bytes + method.size() + session_id.size() + 64);
    fmt::format_to(std::back_inserter(text), "{{\"id\":{},\"method\":", id);
    append_json_string(text, method);
    text += ",\"params\":";
    write_params(text);
    if (!session_id.empty()) {
        text += ",\"sessionId\":";
        append_json_string(text, session_id);
    }
    text.push_back('}');
    return text;
}

std::string message_text(std::uint64_t id, std::string_view method, const nlohmann::json& params,
                         std::string_view session_id) {
    return message_text(id, method, session_id, [&](std::string& out) { append_json(out, params); });
}

// The id of an answer, or nothing for an event. The parser stores non-negative integers as
// unsigned, so 7 is an id, while -7, 7.0 and "7" are not.
std::optional<std::uint64_t> answer_id(const nlohmann::json& message) {
    auto id = message.find("id");
    if (id == message.end() || !id->is_number_unsigned()) return std::nullopt;
    return id->get<std::uint64_t>();
}

// An event of a session offered to `claim`.
bool claim_session_event(const std::function<bool(const std::string&, const std::string&, nlohmann::json&)>& claim,
                         nlohmann::json& message) {
    // An event lacking a session or an object as params is not offered and takes the UI thread's
    // path. `claim` gets the params by reference: what it changes before returning false is what
    // the `event` callback later sees.
    auto method = message.find("method");
    auto session = message.find("sessionId");
    auto params = message.find("params");
    if (method == message.end() || !method->is_string() || session == message.end() || !session->is_string() ||
        params == message.end() || !params->is_object())
        return false;
    return claim(session->get_ref<const std::string&>(), method->get_ref<const std::string&>(), *params);
}

}  // namespace

// The code is left out; the "data" of an error answer is already part of the message.
std::string to_string(const CdpError& error) { return error.message; }

std::shared_ptr<CdpConnection> CdpConnection::start(const LaunchedProcess& process, Callbacks callbacks) {
    // Plain `new`, because the constructor is private and `make_shared` could not reach it.
    std::shared_ptr<CdpConnection> connection(new CdpConnection());
    connection->pid_ = process.pid;
    connection->callbacks_ = std::move(callbacks);
    // Tasks already posted to the UI thread can outlive the connection; they then fail to lock and
    // the message is dropped.
    std::weak_ptr<CdpConnection> weak = connection;
    PipeSink sink;
    sink.message = [weak](nlohmann::json message) {
        if (auto c = weak.lock()) c->on_message(std::move(message));
    };
    sink.closed = [weak] {
        if (auto c = weak.lock()) c->on_closed();
    };
    // Holds the table only, never the connection: the reader thread must not
    // end up destroying the pipe it runs in.
    sink.claim = [calls = connection->any_thread_,
                  claim_event = connection->callbacks_.claim_event](nlohmann::json& message) {
        if (calls->claim(message)) return true;
        return claim_event && claim_session_event(claim_event, message);
    };
    // Last, because the pipe's constructor starts the reader thread, which may call `claim` before
    // `start` returns.
    connection->pipe_ = std::make_unique<CdpPipe>(process.pid, process.command_fd, process.event_fd, std::move(sink),
                                                  process.profile);
    return connection;
}

// The `any_thread_` member goes before `pipe_`, whose destructor joins the reader. The reader can
// still use the table until then, because the sink's `claim` holds its own reference.
CdpConnection::~CdpConnection() = default;

void CdpConnection::call(std::string_view method, nlohmann::json params, std::string_view session_id,
                         CdpHandler handler) {
    // Relaxed is enough: the id only has to be unique. Both tables draw from this one counter, so
    // an id waits in at most one of them.
    const std::uint64_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
    send_call(id, message_text(id, method, params, session_id), session_id, std::move(handler), false);
}

void CdpConnection::call_text(std::string_view method, std::string params_text, std::string_view session_id,
                              CdpHandler handler) {
    const std::uint64_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
    // The parameters go in as they are, unchecked: text that is not one whole JSON object would
    // spoil the entire message.
    auto text = message_text(id, method, session_id, [&](std::string& out) { out += params_text; });
    params_text = std::string();  // the answer's body is not held twice while it is sent
    send_call(id, std::move(text), session_id, std::move(handler), false);
}

void CdpConnection::call_any_thread(std::string_view method, nlohmann::json params, std::string_view session_id,
                                    CdpHandler handler) {
    const std::uint64_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
    send_call(id, message_text(id, method, params, session_id), session_id, std::move(handler), true);
}

void CdpConnection::send_call(std::uint64_t id, std::string text, std::string_view session_id, CdpHandler handler,
                              bool any_thread) {
    // `on_closed` runs on the UI thread too, so the connection cannot close between this check and
    // the registration below.
    if (is_closed()) {
        fail_later(std::move(handler), "browser process exited");
        return;
    }
    // Registered before it is written: the answer may be read at once.
    Pending pending{std::string(session_id), std::move(handler)};
    // The table chosen here decides where the answer may be handled: the reader looks only in
    // `any_thread_`.
    if (any_thread) {
        std::lock_guard lock(any_thread_->mutex);
        any_thread_->pending.emplace(id, std::move(pending));
    } else {
        pending_.emplace(id, std::move(pending));
    }
    pipe_->send(std::move(text));
}

bool CdpConnection::call_from_any_thread(std::string_view method, const nlohmann::json& params,
                                         std::string_view session_id,
                                         std::move_only_function<CdpHandler()> make_handler) {
    // A size of 0 means unknown: the text grows as it is written.
    return call_from_any_thread(
        method, 0, [&](std::string& out) { append_json(out, params); }, session_id, std::move(make_handler));
}

bool CdpConnection::call_from_any_thread(std::string_view method, std::size_t params_bytes,
                                         const std::function<void(std::string&)>& write_params,
                                         std::string_view session_id,
                                         std::move_only_function<CdpHandler()> make_handler) {
    const std::uint64_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
    // Written before the lock is taken, so a long text does not hold up the reader. `write_params`
    // therefore runs even when the call then returns false.
    std::string text = message_text(id, method, session_id, write_params, params_bytes);
    {
        // Under the table's lock: the browser's end either fails this call
        // with the others or finds it not registered and it is not sent.
        std::lock_guard lock(any_thread_->mutex);
        if (any_thread_->closed) return false;
        // `make_handler` runs with the table locked, so it must not make an any-thread call on
        // this connection: the mutex is not recursive.
        any_thread_->pending.emplace(id, Pending{std::string(session_id), make_handler()});
    }
    // The browser may still end between the unlock and this write. The handler is then failed by
    // `on_closed`, so true means registered, not delivered.
    pipe_->send(std::move(text));
    return true;
}

// The handler leaves under the lock but is run by the caller after it is released, so it may
// itself make calls that lock this table. A second take of the same id finds nothing.
CdpHandler CdpConnection::AnyThreadCalls::take(std::uint64_t id) {
    std::lock_guard lock(mutex);
    auto it = pending.find(id);
    if (it == pending.end()) return {};
    CdpHandler handler = std::move(it->second.handler);
    pending.erase(it);
    return handler;
}

bool CdpConnection::AnyThreadCalls::claim(nlohmann::json& message) {
    const auto id = answer_id(message);
    // False leaves the message untouched for the UI thread: an event, or an answer to a call kept
    // in `pending_`.
    if (!id) return false;
    CdpHandler handler = take(*id);
    if (!handler) return false;
    // An exception leaving the reader thread would end the process. The message still counts as
    // claimed, as its handler is used up.
    try {
        handler(answer_result(message));
    } catch (...) {
        orvane::log::error("orvane_webview::chromium", "a DevTools answer handler failed on the pipe's reader thread");
    }
    // A nested wait on the UI thread may be waiting for what the handler sent.
    wake_ui_thread_waits();
    return true;
}

void CdpConnection::notify(std::string_view method, nlohmann::json params, std::string_view session_id) {
    // The empty handler keeps an entry until the answer comes, which is then dropped, error or
    // not.
    call(method, std::move(params), session_id, [](CdpResult) {});
}

void CdpConnection::fail_session(std::string_view session_id, std::string_view why) {
    // Taking the handlers out of both tables means a late answer finds no entry, so none of them
    // runs twice.
    std::vector<CdpHandler> failed;
    const auto take_session = [&](std::unordered_map<std::uint64_t, Pending>& table) {
        for (auto it = table.begin(); it != table.end();) {
            // Calls made without a session are stored with an empty id, so an empty `session_id`
            // fails exactly those.
            if (it->second.session_id == session_id) {
                failed.push_back(std::move(it->second.handler));
                it = table.erase(it);
            } else {
                ++it;
            }
        }
    };
    take_session(pending_);
    {
        std::lock_guard lock(any_thread_->mutex);
        take_session(any_thread_->pending);
    }
    for (auto& h : failed) fail_later(std::move(h), std::string(why));
}

void CdpConnection::kill() { pipe_->kill(); }

void CdpConnection::on_message(nlohmann::json message) {
    auto self = shared_from_this();  // a handler may drop the last outside reference
    if (const auto id = answer_id(message)) {
        CdpHandler handler;
        if (auto it = pending_.find(*id); it != pending_.end()) {
            handler = std::move(it->second.handler);
            // Erased before the handler runs, since the handler may make new calls and so rehash
            // the table.
            pending_.erase(it);
        } else {
            // An answer of call_any_thread that came while the UI thread was behind.
            handler = any_thread_->take(*id);
        }
        // No handler means the call was already failed, as by `fail_session`, or was never made
        // here; the answer is dropped.
        if (handler) handler(answer_result(message));
        return;
    }
    auto method = message.find("method");
    if (method == message.end() || !method->is_string()) return;
    CdpEvent event;
    event.method = method->get<std::string>();
    if (auto s = message.find("sessionId"); s != message.end() && s->is_string()) event.session_id = s->get<std::string>();
    if (auto p = message.find("params"); p != message.end()) event.params = std::move(*p);
    // Missing params are null at this point, so they become an empty object too and the callback
    // can look up members without checking the type.
    if (!event.params.is_object()) event.params = nlohmann::json::object();
    if (callbacks_.event) callbacks_.event(event);
}

void CdpConnection::on_closed() {
    if (is_closed()) return;
    auto self = shared_from_this();
    // Set before any handler runs: a call made from inside one is then failed by `send_call`
    // instead of waiting in a table nobody will answer.
    closed_.store(true, std::memory_order_release);
    // Walked as a local copy, because the handlers below may come back into the connection.
    auto pending = std::move(pending_);
    pending_.clear();
    {
        std::lock_guard lock(any_thread_->mutex);
        any_thread_->closed = true;
        // Nothing is lost in the merge: ids are unique across the two tables.
        for (auto& [id, p] : any_thread_->pending) pending.emplace(id, std::move(p));
        any_thread_->pending.clear();
    }
    // Run directly, not posted, so that every pending call has failed before `closed` is called.
    for (auto& [id, p] : pending) p.handler(std::unexpected(CdpError{kGoneCode, "browser process exited"}));
    if (callbacks_.closed) callbacks_.closed();
}

}  // namespace orvane::webview::chromium
