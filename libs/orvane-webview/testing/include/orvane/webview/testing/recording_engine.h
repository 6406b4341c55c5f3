#pragma once
// RecordingEngine: an engine for tests. It makes no web content: it records
// every creation, command and close with the thread it ran on and the time, and
// answers by rule:
//
//   Succeed  answer success (with the canned values below) after `delay`
//   Fail     answer `error` after `delay`
//   Never    keep the command (its reply channel stays open) until clear()
//   Drop     drop the command unanswered (its reply channel closes)
//
// A responder for a kind replaces the rule: it gets the command on the UI thread
// and answers it itself (it may call back into the WebView host). inject() hands
// a neutral event record to the host as the engine would; inject_and_wait() also
// gives the host's reply.
//
// Install it once per process (install_webview_engine) and reset it between
// tests with clear(). Thread-safe.
#include <orvane/webview/engine.h>
#include <orvane/webview/limits.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::webview {

class RecordingEngine final : public WebViewEngine {
public:
    enum class Action : std::uint8_t { Succeed, Fail, Never, Drop };

    struct Rule {
        Action action = Action::Succeed;
        std::chrono::milliseconds delay{0};
        WebViewError error = WebViewError::web_view("recorded failure");
    };

    struct Record {
        enum class What : std::uint8_t { Create, Command, FinishClose };
        What what = What::Command;
        std::optional<WebViewCommandKind> kind;  // for commands
        std::string webtag;
        std::uint64_t native_identity = 0;
        std::thread::id thread;
        std::string thread_name;
        bool on_ui_thread = false;
        Clock::time_point time;
        WebViewBounds initial_bounds{};  // for creations
    };

    using Responder = std::function<void(WebViewCommand&)>;

    void set_create_rule(Rule rule);
    void set_rule(WebViewCommandKind kind, Rule rule);
    void set_responder(WebViewCommandKind kind, Responder responder);

    // Canned success values.
    void set_default_user_agent(std::string user_agent);
    void set_current_url(std::optional<std::string> url);
    void set_cookies(std::vector<WebViewCookie> cookies);
    void set_screenshot(std::vector<std::uint8_t> png);
    void set_devtools_result(std::string json_text);
    void set_eval_value(nlohmann::json value);
    void set_network_capture(NetworkCaptureSnapshot snapshot);

    // Forgets rules, responders, canned values and records, and releases held
    // commands and creations (their channels close).
    void clear();

    std::vector<Record> records() const;
    // Commands of one kind recorded for the webtag.
    std::size_t command_count(std::string_view webtag, WebViewCommandKind kind) const;
    std::size_t finish_close_count(std::string_view webtag) const;
    // Waits until `pred` holds for the records or `timeout` passes; the result of `pred`.
    bool wait_until(const std::function<bool(const std::vector<Record>&)>& pred,
                    std::chrono::milliseconds timeout) const;

    // Hands `record` to the host on the UI thread as an event of that web view,
    // after every task posted before; the host's reply is dropped. Any thread.
    static void inject(std::string webtag, std::uint64_t native_identity,
                       decltype(EngineEvent::record) record);
    // The same, waiting for the host's reply. Any thread but the UI thread, which
    // hands the record over at once.
    static EngineEventReply inject_and_wait(std::string webtag, std::uint64_t native_identity,
                                            decltype(EngineEvent::record) record);

    // WebViewEngine
    void create_controller(ControllerRequest request, ControllerReply reply) override;
    UnitResult execute(EngineController& controller, WebViewCommand command) override;
    void finish_close(EngineController& controller) override;

private:
    struct Canned {
        std::string default_user_agent = "RecordingEngine/1.0";
        std::optional<std::string> current_url;
        std::vector<WebViewCookie> cookies;
        std::vector<std::uint8_t> screenshot;
        std::string devtools_result = "{}";
        std::shared_ptr<const nlohmann::json> eval_value;  // none: null
        NetworkCaptureSnapshot network_capture;
    };

    void record(Record::What what, std::optional<WebViewCommandKind> kind, const std::string& webtag,
                std::uint64_t native_identity, WebViewBounds initial_bounds = {});
    static void succeed(WebViewCommand& command, const Canned& canned);
    static void follow_parent(const WebViewCommand& command, std::uint64_t native_identity);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Rule create_rule_;
    std::map<WebViewCommandKind, Rule> rules_;
    std::map<WebViewCommandKind, Responder> responders_;
    Canned canned_;
    std::vector<Record> records_;
    std::vector<std::shared_ptr<WebViewCommand>> held_commands_;
    std::vector<std::shared_ptr<ControllerReply>> held_creations_;
};

}  // namespace orvane::webview
