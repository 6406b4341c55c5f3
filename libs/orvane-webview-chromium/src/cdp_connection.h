#pragma once
// The DevTools protocol over one browser's pipe, on the web-view UI thread:
// numbered calls answered once each, and events routed by session. The answer
// of a call made with call_any_thread (or call_from_any_thread, from another
// thread) may be handled on the pipe's reader thread instead, which spares it
// the hand-off to the UI thread; so may an event the owner claims.
#include "browser_process.h"
#include "cdp_pipe.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvane::webview::chromium {

struct CdpError {
    int code = 0;
    std::string message;
};

using CdpResult = std::expected<nlohmann::json, CdpError>;
using CdpHandler = std::move_only_function<void(CdpResult)>;

struct CdpEvent {
    std::string method;
    std::string session_id;  // empty for the browser's own events
    nlohmann::json params;
};

// UI thread only, except where said.
class CdpConnection : public std::enable_shared_from_this<CdpConnection> {
public:
    struct Callbacks {
        std::function<void(const CdpEvent&)> event;
        std::function<void()> closed;  // once, after every pending call was failed
        // Reader thread, while the UI thread has handled every earlier message:
        // true when it took the event of a session (it then never reaches `event`). Optional.
        std::function<bool(const std::string& session_id, const std::string& method, nlohmann::json& params)>
            claim_event;
    };

    // Starts the pipe threads of a launched browser.
    static std::shared_ptr<CdpConnection> start(const LaunchedProcess& process, Callbacks callbacks);
    ~CdpConnection();

    // Sends one call; `handler` runs once on the UI thread with the result, or
    // with an error when the session or the browser goes away first. Never runs
    // inside this call.
    void call(std::string_view method, nlohmann::json params, std::string_view session_id, CdpHandler handler);
    // The same with the parameters already written as one JSON object's text,
    // for answers whose text is written once where they are made.
    void call_text(std::string_view method, std::string params_text, std::string_view session_id,
                   CdpHandler handler);
    // The same for a handler that touches nothing of the UI thread's (no view,
    // no engine state; a reply sender and copied values only): it runs on the
    // pipe's reader thread when the answer arrives while the UI thread has
    // handled every message before it, else on the UI thread. Failures (session
    // or browser gone) still run on the UI thread.
    void call_any_thread(std::string_view method, nlohmann::json params, std::string_view session_id,
                         CdpHandler handler);
    // Any thread other than the UI thread: call_any_thread for a caller's own
    // thread. `make_handler` is called once the call is committed; false when
    // the browser is gone (nothing sent, `make_handler` not called).
    bool call_from_any_thread(std::string_view method, const nlohmann::json& params, std::string_view session_id,
                              std::move_only_function<CdpHandler()> make_handler);
    // The same with the parameters' JSON object text written by `write_params`
    // straight into the message (about `params_bytes` long), for long texts.
    bool call_from_any_thread(std::string_view method, std::size_t params_bytes,
                              const std::function<void(std::string&)>& write_params, std::string_view session_id,
                              std::move_only_function<CdpHandler()> make_handler);
    // The same without caring for the answer.
    void notify(std::string_view method, nlohmann::json params, std::string_view session_id);

    // Fails every pending call of the session with `why` (its target is gone).
    void fail_session(std::string_view session_id, std::string_view why);

    // Kills the browser's process group; the pipe's end follows as `closed`.
    void kill();

    bool is_closed() const noexcept { return closed_.load(std::memory_order_acquire); }
    pid_t pid() const noexcept { return pid_; }

private:
    struct Pending {
        std::string session_id;
        CdpHandler handler;
    };
    // The pending calls of call_any_thread, shared with the reader thread.
    struct AnyThreadCalls {
        std::mutex mutex;
        std::unordered_map<std::uint64_t, Pending> pending;
        bool closed = false;  // the browser is gone: nothing more is registered

        // The handler of `id`, taken out; empty when none waits.
        CdpHandler take(std::uint64_t id);
        // Reader thread: answers a call of this table; false for any other message.
        bool claim(nlohmann::json& message);
    };

    CdpConnection() = default;
    // `text` is the whole message; `id` the one written in it.
    void send_call(std::uint64_t id, std::string text, std::string_view session_id, CdpHandler handler,
                   bool any_thread);
    void on_message(nlohmann::json message);
    void on_closed();

    pid_t pid_ = -1;
    Callbacks callbacks_;
    std::unique_ptr<CdpPipe> pipe_;
    std::unordered_map<std::uint64_t, Pending> pending_;
    std::shared_ptr<AnyThreadCalls> any_thread_ = std::make_shared<AnyThreadCalls>();
    std::atomic<std::uint64_t> next_id_{1};
    std::atomic<bool> closed_{false};
};

// The message of a failed call as one text.
std::string to_string(const CdpError& error);

}  // namespace orvane::webview::chromium
