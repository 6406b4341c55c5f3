#include <orvane/webview/session.h>

#include <orvane/webview/queries.h>

#include "log_targets.h"

#include <orvane/log/logging.h>
#include <nlohmann/json.hpp>

namespace orvane::webview {

WebViewSession::WebViewSession(WebViewSessionInit init)
    : init_(std::move(init)), ingress_(std::make_shared<WebMessageIngress>(init_.webtag)) {}

WebViewSession::~WebViewSession() {
    if (!init_.command_queue) return;
    try {
        post_webview_command(init_.command_queue, init_.ui_key, command::Close{});
    } catch (...) {
        orvane::log::error(kTargetWebview, "WebView close for {} could not be posted", init_.webtag);
    }
}

std::shared_ptr<PageWebViewDelegate> WebViewSession::delegate() const {
    std::shared_lock lock(delegate_lock_);
    return delegate_;
}

std::shared_ptr<CustomSchemeHandler> WebViewSession::scheme_handler(std::string_view scheme) const {
    std::shared_lock lock(schemes_lock_);
    auto it = scheme_handlers_.find(scheme);
    return it == scheme_handlers_.end() ? nullptr : it->second;
}

NavigationHandler WebViewSession::navigation_handler() const {
    std::shared_lock lock(navigation_lock_);
    return navigation_handler_;
}

NewWindowHandler WebViewSession::new_window_handler() const {
    std::shared_lock lock(new_window_lock_);
    return new_window_handler_;
}

DownloadHandler WebViewSession::download_handler() const {
    std::shared_lock lock(download_lock_);
    return download_handler_;
}

FileChooserHandler WebViewSession::file_chooser_handler() const {
    std::shared_lock lock(file_chooser_lock_);
    return file_chooser_handler_;
}

void WebViewSession::install_callbacks(WebViewCallbacks callbacks) {
    {
        std::unique_lock lock(delegate_lock_);
        delegate_ = std::move(callbacks.delegate);
    }
    {
        std::unique_lock lock(schemes_lock_);
        scheme_handlers_ = std::move(callbacks.scheme_handlers);
    }
    {
        std::unique_lock lock(navigation_lock_);
        navigation_handler_ = std::move(callbacks.navigation_handler);
    }
    {
        std::unique_lock lock(new_window_lock_);
        new_window_handler_ = std::move(callbacks.new_window_handler);
    }
    {
        std::unique_lock lock(download_lock_);
        download_handler_ = std::move(callbacks.download_handler);
    }
    {
        std::unique_lock lock(file_chooser_lock_);
        file_chooser_handler_ = std::move(callbacks.file_chooser_handler);
    }
}

void WebViewSession::clear_delegate() {
    std::shared_ptr<PageWebViewDelegate> released;
    std::unique_lock lock(delegate_lock_);
    released = std::move(delegate_);
    delegate_ = nullptr;
    lock.unlock();
}

UnitResult WebViewSession::load_url(std::string url) { return webview_load_url(address(), std::move(url)); }

UnitResult WebViewSession::load_html(LoadHtmlRequest r) {
    return webview_load_html(address(), std::move(r.html), std::move(r.base_url), std::move(r.document_url),
                             std::move(r.content_security_policy));
}

UnitResult WebViewSession::execute_script(std::string script) {
    return webview_execute_script(address(), std::move(script));
}

asio::awaitable<EvalResult> WebViewSession::evaluate_script(std::string script) {
    return async_evaluate_script(address(), std::move(script));
}

asio::awaitable<WebViewResultOf<std::optional<std::string>>> WebViewSession::current_url() {
    return async_current_url(address());
}

UnitResult WebViewSession::post_message(std::string message) {
    return webview_post_message(address(), std::move(message));
}

UnitResult WebViewSession::hand_over_message(std::string message) {
    return webview_hand_over_message(address(), std::move(message));
}

UnitResult WebViewSession::post_document_message(std::uint64_t document_generation,
                                                 std::shared_ptr<DocumentMessageTarget> target, std::string message) {
    return webview_post_document_message(address(), document_generation, std::move(target), std::move(message));
}

UnitResult WebViewSession::clear_all_browsing_data() { return webview_clear_all_browsing_data(address()); }

UnitResult WebViewSession::set_user_agent(std::optional<std::string> user_agent) {
    return webview_set_user_agent(address(), std::move(user_agent));
}

UnitResult WebViewSession::reload() { return webview_reload(address()); }
UnitResult WebViewSession::go_back() { return webview_go_back(address()); }
UnitResult WebViewSession::go_forward() { return webview_go_forward(address()); }

asio::awaitable<WebViewResultOf<std::vector<WebViewCookie>>> WebViewSession::cookies() {
    return async_list_cookies(address());
}

asio::awaitable<UnitResult> WebViewSession::set_cookie(WebViewCookieSetRequest request) {
    return async_set_cookie(address(), std::move(request));
}

asio::awaitable<UnitResult> WebViewSession::delete_cookies(std::string name, std::string domain, std::string path) {
    return async_delete_cookies(address(), std::move(name), std::move(domain), std::move(path));
}

asio::awaitable<UnitResult> WebViewSession::delete_all_cookies() { return async_delete_all_cookies(address()); }

asio::awaitable<UnitResult> WebViewSession::clear_site_data(std::string site_url, bool clear_caches,
                                                            bool clear_site_data) {
    return async_clear_site_data(address(), std::move(site_url), clear_caches, clear_site_data);
}

asio::awaitable<WebViewResultOf<std::vector<std::uint8_t>>> WebViewSession::screenshot() {
    return async_capture_preview_png(address());
}

asio::awaitable<WebViewResultOf<std::vector<std::uint8_t>>> WebViewSession::capture_screenshot(ScreenshotClip clip) {
    return async_capture_screenshot(address(), clip);
}

asio::awaitable<UnitResult> WebViewSession::start_network_capture() { return async_start_network_capture(address()); }
asio::awaitable<UnitResult> WebViewSession::stop_network_capture() { return async_stop_network_capture(address()); }

asio::awaitable<WebViewResultOf<NetworkCaptureSnapshot>> WebViewSession::network_capture() {
    return async_network_capture(address());
}

asio::awaitable<UnitResult> WebViewSession::clear_network_capture() { return async_clear_network_capture(address()); }

}  // namespace orvane::webview
