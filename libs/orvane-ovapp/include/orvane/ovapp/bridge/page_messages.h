#pragma once
// The page web-view delegate's share of web messages: every message of a
// page's web view is a console line, a message for the native-component host,
// or a bridge frame, which is admitted and dispatched. Failures are logged,
// never returned. The web-view host's delegate adapts its events to these.
//
// Threads: any thread (the web-view host's message workers).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <orvane/log/tagged_log.h>

#include "orvane/ovapp/bridge/endpoint.h"

namespace orvane::ovapp::bridge {

// Receives native-component messages; the window host installs it at start-up.
class NativeComponentHost {
public:
    virtual ~NativeComponentHost() = default;
    // `delegate` identifies the page's delegate, so that the host finds the page.
    virtual void forward(const void* delegate, std::string payload) = 0;
};
// Installs it into the registered MiniApps, replacing the one before; null
// removes it.
void install_native_component_host(std::shared_ptr<NativeComponentHost> host);

// What one page's delegate works with.
struct PageMessageTarget {
    // None while page hosting has not attached one: console and component
    // messages are still handled, bridge frames dropped (debug line).
    std::shared_ptr<PageBridgeEndpoint> endpoint;
    // True when the page has departed or has no current web view.
    std::function<bool()> gone;
    const void* delegate = nullptr;
    // The origin of the page's own documents ("ov://ovapp"); none: not checked.
    std::optional<std::string> origin{};
    // The page, for log records when there is no endpoint.
    PageIdentity page = {};
};

// Who posted a web message, as the web-view host saw it.
struct WebMessageSender {
    bool main_frame = true;
    std::string source_uri;  // the posting document's address
    std::optional<std::uint64_t> document_generation;
};

// Sorts and handles one web message of the page. Only the page's own main
// frame, at the page's origin, speaks the bridge: a message from a subframe
// or from another origin is dropped (debug line) before anything reads it.
void on_page_web_message(const PageMessageTarget& target, std::string_view text, const WebMessageSender& sender);

// The same on the engine's reader of page messages, for a bridge frame that
// only goes to the page's logic (dispatches_to_logic_only): dispatched there,
// and true. Anything else is left as it came (false), for on_page_web_message.
bool take_page_web_message_now(const PageMessageTarget& target, std::string_view text,
                               const WebMessageSender& sender);

// The scheme and host of an address, lower-cased ("ov://ovapp"); none
// without "://".
std::optional<std::string> origin_of(std::string_view uri);

// A log record about the page: its app id and path as fields.
void log_page_line(const PageIdentity& page, log::LogTag tag, log::Level level, std::string message);

// A console line: tag OVView, level 0 and 1 debug, 2 info, 3 warning, 4 error.
void log_console_line(const PageIdentity& page, std::uint8_t level, std::string_view text);

// Hands a payload to the native-component host, or drops it with a debug line.
void forward_native_component_message(const PageIdentity& page, const void* delegate, std::string payload);

}  // namespace orvane::ovapp::bridge
