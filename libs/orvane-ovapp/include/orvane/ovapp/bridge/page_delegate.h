#pragma once
// A page's answer to the events of its web view: navigation events drive the
// page's load handling, the loss of the renderer unloads the page and asks its
// mini-app to recover, web messages are console lines, native-component
// messages or bridge frames, and console lines become host log records.
// Failures are logged, never returned. The web-view host's delegate (in the
// window host) translates its events into these calls.
//
// Threads: any thread; each lock is held briefly and never two at once, except
// the view-state lock around the renderer-loss reset and unload.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>

#include "orvane/ovapp/bridge/page_messages.h"
#include "orvane/ovapp/common/async_runtime.h"

namespace orvane::ovapp {
class OvApp;
class PageInstance;
class PageWebView;
}  // namespace orvane::ovapp

namespace orvane::ovapp::bridge {

enum class LoadErrorKind : std::uint8_t { Dns, Network, Timeout, Security, InvalidUrl, NotFound, Unknown };
// "Dns", "Network", ... (the value's name).
std::string_view load_error_kind_name(LoadErrorKind kind);

// One navigation event of the page's web view.
struct PageLoadEvent {
    enum class Kind : std::uint8_t { Started, Finished, Failed, Ended };
    Kind kind = Kind::Started;
    std::string url;
    std::optional<std::string> text;  // Failed: the engine's description
    LoadErrorKind error = LoadErrorKind::Unknown;
    std::uint64_t navigation_id = 0;
};

class PageDelegate {
public:
    // `executor` runs the load-finished task.
    explicit PageDelegate(std::shared_ptr<PageInstance> page, asio::any_io_executor executor = shared_runtime());

    const std::shared_ptr<PageInstance>& page() const { return page_; }

    void on_page_load_event(const PageLoadEvent& event);
    // `webview` is the web view whose renderer ended; only the page's current
    // one counts.
    void on_renderer_terminated(const PageWebView* webview);
    // One web message; the sender as the web-view host saw it (the host already
    // keeps other worlds and older documents out).
    void on_web_message(std::string_view text, const WebMessageSender& sender);
    // The same on the engine's reader for a frame that only goes to the page's
    // logic (take_page_web_message_now); false, having done nothing, for any other.
    bool take_web_message_now(std::string_view text, const WebMessageSender& sender);
    void forward_native_component_message(std::string payload);
    void on_console_line(std::uint8_t level, std::string_view text);

private:
    PageIdentity identity() const;
    PageMessageTarget target(std::shared_ptr<PageBridgeEndpoint> endpoint) const;

    std::shared_ptr<PageInstance> page_;
    asio::any_io_executor executor_;
    // The origin of the page's documents, fixed by its app and path: worked
    // out once, not for every message.
    std::optional<std::string> origin_;
};

// Restarts an open mini-app in place when one of its pages lost its renderer;
// a failed restart is logged ("Failed to restart after renderer termination: ...").
void recover_after_renderer_termination(const std::shared_ptr<OvApp>& app);

}  // namespace orvane::ovapp::bridge
