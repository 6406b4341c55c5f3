#pragma once
// PageWebViewDelegate: the handler object a web view's creator installs on its
// session. The WebView host reads it under the session's lock at each delivery
// and calls it with no lock of the host held. No operation returns anything the
// host relies on; each default does nothing.
#include <orvane/webview/navigation.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::webview {

struct WebMessageSource {
    std::string uri;                   // the document that posted the message
    std::optional<std::string> extra;  // always absent from this host
};

// One message a page posted to the host.
struct WebMessage {
    std::optional<std::uint64_t> document_generation;  // the current document at receipt
    WebMessageSource source;
    std::uint64_t native_identity = 0;
    bool from_subframe = false;
    std::uint8_t kind = 3;
    std::string message;  // UTF-8
};

class PageWebViewDelegate {
public:
    virtual ~PageWebViewDelegate() = default;

    // Each navigation event, once, in order.
    virtual void on_navigation_event(const NavigationEvent& event) { (void)event; }
    virtual void on_page_info_changed(const PageInfoChanged& change) { (void)change; }
    virtual void on_document_committed(std::uint64_t native_identity, std::uint64_t generation,
                                       std::uint64_t identity) {
        (void)native_identity, (void)generation, (void)identity;
    }
    virtual void on_trusted_document_committed(std::uint64_t native_identity, std::uint64_t generation,
                                               std::uint64_t identity, std::uint64_t token) {
        (void)native_identity, (void)generation, (void)identity, (void)token;
    }
    // The web view's renderer or browser process exited (called on the UI thread).
    virtual void on_renderer_terminated(std::uint64_t native_identity) { (void)native_identity; }
    virtual void on_document_replaced(std::uint64_t native_identity, std::string_view url) {
        (void)native_identity, (void)url;
    }
    // Called on a web-message worker, one message at a time per web view.
    virtual void on_web_message(const WebMessage& message) { (void)message; }
    // Called on the engine's reader of page messages when nothing of this web
    // view's is queued or being delivered, which spares the message a worker's
    // wake: handles `message` there and returns true, or returns false having
    // done nothing, and it then comes to on_web_message. Must neither block nor
    // wait for any web view: the reader carries their answers too.
    virtual bool take_web_message_now(const WebMessage& message) {
        (void)message;
        return false;
    }
    virtual void on_native_component_message(std::string_view payload) { (void)payload; }
    // A console line of the page: level 0 trace, 1 debug, 2 info, 3 warning,
    // 4 error. Called on the UI thread.
    virtual void on_console_message(std::uint8_t level, std::string_view text) {
        (void)level, (void)text;
    }
};

}  // namespace orvane::webview
