#pragma once
// The web-view host's delegate for a mini-app page: turns the host's
// navigation events, renderer loss, web messages and console lines into the
// page's own handling. The host already lets only the default world of the
// main frame's current document post messages; the page then admits only its
// main frame at its own origin.
#include <cstdint>
#include <memory>
#include <mutex>

#include "orvane/ovapp/bridge/page_delegate.h"
#include "orvane/webview/delegate.h"

namespace orvane::ovapp {
class PageInstance;
class PageWebView;
}  // namespace orvane::ovapp

namespace orvane::windows {

class PageViewDelegate final : public webview::PageWebViewDelegate {
public:
    explicit PageViewDelegate(std::shared_ptr<ovapp::PageInstance> page);

    // The page's web view made with this delegate and the host's identity of
    // it; a renderer loss of any other view is not this page's.
    void attach(const std::shared_ptr<ovapp::PageWebView>& view, std::uint64_t native_identity);

    void on_navigation_event(const webview::NavigationEvent& event) override;
    void on_renderer_terminated(std::uint64_t native_identity) override;
    void on_web_message(const webview::WebMessage& message) override;
    bool take_web_message_now(const webview::WebMessage& message) override;
    void on_native_component_message(std::string_view payload) override;
    void on_console_message(std::uint8_t level, std::string_view text) override;

private:
    ovapp::bridge::PageDelegate page_;
    std::mutex mutex_;
    std::weak_ptr<ovapp::PageWebView> view_;  // under mutex_
    std::uint64_t native_identity_ = 0;       // under mutex_
};

// The page event the host's navigation event stands for.
ovapp::bridge::PageLoadEvent page_load_event(const webview::NavigationEvent& event);

}  // namespace orvane::windows
