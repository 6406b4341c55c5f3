#pragma once
// The Chromium engine's state, shared by its creation, event and command code.
// Everything here lives on the web-view UI thread.
#include "cdp_connection.h"
#include "network_capture.h"

#include <orvane/webview/chromium_engine.h>
#include <orvane/webview/engine.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvane::webview::chromium {

inline constexpr std::string_view kLogTarget = "orvane_webview::chromium";

struct View;

// One browser process: the environment of one persistent profile folder.
struct Environment {
    enum class Phase : std::uint8_t { Starting, Ready, Gone };
    using Waiter = std::move_only_function<void(std::expected<std::shared_ptr<Environment>, EngineOutcome>)>;

    std::filesystem::path folder;
    std::shared_ptr<CdpConnection> cdp;
    Phase phase = Phase::Starting;
    std::string default_user_agent;
    std::vector<Waiter> waiters;
    std::unordered_map<std::string, std::weak_ptr<View>> by_session;
    std::unordered_map<std::string, std::weak_ptr<View>> by_target;

    std::shared_ptr<View> view_for_session(const std::string& session_id) const;
    std::shared_ptr<View> view_for_target(const std::string& target_id) const;
};

// One web view: its page target, its session and what the engine tracks of it.
struct View final : EngineController {
    std::weak_ptr<View> self;
    std::shared_ptr<Environment> env;
    std::string webtag;
    std::uint64_t native_identity = 0;
    EffectiveWebViewCreateOptions options;
    std::vector<std::string> schemes;  // the registered schemes that have virtual origins
    bool capture_console = false;
    std::string browser_context_id;  // empty: the profile's own context
    std::string target_id;
    std::string session_id;
    std::string default_user_agent;
    bool closed = false;

    // The document.
    int main_context_id = 0;  // the main frame's default-world context, 0 when none
    std::string main_url;     // as the browser has it
    std::map<std::string, std::string, std::less<>> documents;  // served HTML by browser URL
    std::set<std::string> origins;  // origins its documents had, for clearing their data

    // Navigations.
    std::unordered_map<std::string, std::uint64_t> navigation_ids;  // by loader id
    std::optional<std::uint64_t> starting_navigation;  // the main frame's navigation in progress
    std::set<std::uint64_t> started_reported;
    std::optional<std::uint64_t> committed_navigation;  // waiting for its completion
    int initial_history_entry = -1;  // the blank entry the target was made with
    std::string title;
    std::string navigation_error;  // the browser's error text of the latest failed load
    // The answer of the latest load command, given when its navigation starts.
    std::shared_ptr<UnitReply> load_reply;

    // Network capture: the store lives as long as the web view; events feed it
    // while capturing.
    std::shared_ptr<NetworkCaptureStore> capture = std::make_shared<NetworkCaptureStore>();
    bool capturing = false;

    // Presentation. A web view starts hidden; the host shows it.
    WebViewBounds bounds;
    double scale = 1.0;
    bool visible = false;
    WindowHandle parent = WindowHandle::Null;

    bool alive() const { return !closed && env && env->phase != Environment::Phase::Gone; }
    // Calls a method on this view's session.
    void call(std::string_view method, nlohmann::json params, CdpHandler handler);
    // The same with a handler that may run on the pipe's reader thread
    // (CdpConnection::call_any_thread): it must hold no view and touch no state
    // of this file.
    void call_any_thread(std::string_view method, nlohmann::json params, CdpHandler handler);
    // Calls a browser-level method (no session).
    void call_browser(std::string_view method, nlohmann::json params, CdpHandler handler);
    // The browser context parameter of browser-level storage methods.
    void add_context(nlohmann::json& params) const;
    // What callers see of a browser URL.
    std::string caller_url(std::string_view browser_url) const;
    // Hands a record to the host.
    EngineEventReply report(decltype(EngineEvent::record) record);
};

// A sequence of calls made one after another; the first failure ends it.
struct Step {
    std::string method;
    nlohmann::json params;
    bool browser_level = false;
};
void run_steps(const std::shared_ptr<View>& view, std::vector<Step> steps,
               std::move_only_function<void(std::expected<void, std::string>)> done);

// The calls that give a view the colour scheme (0 automatic, 1 light, 2 dark).
std::vector<Step> color_scheme_steps(std::uint8_t scheme);
// The device metrics of a view's bounds and scale.
nlohmann::json device_metrics(const View& view);

// Whether a web view gets a browser context of its own: the default profile's
// pages (StrictDefault) and ephemeral web views do.
bool has_private_context(const EffectiveWebViewCreateOptions& options);

// The command executor (executor.cpp).
UnitResult execute_command(const std::shared_ptr<View>& view, WebViewCommand command);

// Events of one view's session (events.cpp).
void handle_session_event(const std::shared_ptr<View>& view, const CdpEvent& event);
// Browser-level events that concern one view.
void handle_target_event(const std::shared_ptr<View>& view, const CdpEvent& event);
// The browser went away under the view.
void handle_browser_gone(const std::shared_ptr<View>& view);

// The engine's id for the navigation of a loader, made on first sight.
std::uint64_t navigation_id_for(View& view, const std::string& loader_id);

}  // namespace orvane::webview::chromium
