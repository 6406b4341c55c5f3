#include "orvane/windows/page_webviews.h"

#include <fmt/format.h>

#include <memory>
#include <string>

#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/page/page_document.h"
#include "orvane/ovapp/session/language_delivery.h"
#include "orvane/webview/session.h"
#include "pages/page_scheme.h"
#include "pages/page_view_delegate.h"

namespace orvane::windows {
namespace {

class SessionPageWebView final : public ovapp::PageWebView {
public:
    SessionPageWebView(std::shared_ptr<webview::WebViewSession> session, std::string document_url)
        : session_(std::move(session)), document_url_(std::move(document_url)) {}

    std::expected<void, ovapp::OvAppError> execute_script(std::string_view script) override {
        return as_app_result(session_->execute_script(std::string(script)));
    }
    std::expected<void, ovapp::OvAppError> load_html(std::string_view html) override {
        return load_document(html, document_url_);
    }
    // The page's own base URL, so its relative references resolve against it;
    // the page policy goes with the document as a header, out of the markup's
    // reach.
    std::expected<void, ovapp::OvAppError> load_document(std::string_view html, std::string_view base_url) override {
        return as_app_result(session_->load_html(webview::LoadHtmlRequest{
            std::string(html), std::string(base_url), std::nullopt, ovapp::content_security_policy_header()}));
    }
    void close(std::string_view webtag) override { webview::destroy_webview(webtag, session_); }
    // Bridge frames for the page's document. The page answers what needs an
    // answer with a frame of its own: its logic does not wait for the page's
    // listeners to have run.
    std::expected<void, ovapp::OvAppError> post_message(std::string_view text) override {
        return as_app_result(session_->hand_over_message(std::string(text)));
    }

private:
    static std::expected<void, ovapp::OvAppError> as_app_result(const webview::UnitResult& r) {
        if (r) return {};
        return std::unexpected(ovapp::OvAppError::web_view(to_string(r.error())));
    }

    std::shared_ptr<webview::WebViewSession> session_;
    std::string document_url_;
};

std::expected<std::shared_ptr<ovapp::PageWebView>, ovapp::OvAppError> make_page_webview(
    const ovapp::OvApp& app, const ovapp::PageInstance& page, const ovapp::PageWebViewRequest& request) {
    webview::WebViewBuilder builder(request.webtag);
    if (request.navigation_policy) {
        builder.on_navigation([policy = request.navigation_policy](const webview::NavigationRequest& r) {
            return !r.is_trusted && policy(r.url);
        });
    }
    if (request.new_window_policy) builder.on_new_window(request.new_window_policy);
    std::shared_ptr<PageViewDelegate> delegate;
    if (auto record = request.delegate.lock()) {
        delegate = std::make_shared<PageViewDelegate>(std::move(record));
        builder.set_delegate(delegate);
    }
    for (const auto& [scheme, factory] : request.schemes)
        builder.register_scheme(scheme, make_page_scheme_handler(factory));
    auto pending = builder.create();
    auto created = webview::wait_webview_ready(pending);
    if (!created) return std::unexpected(ovapp::OvAppError::web_view(to_string(created.error())));
    auto view = std::make_shared<SessionPageWebView>(*created, fmt::format("ov://{}/{}", app.app_id(), page.path));
    if (delegate) delegate->attach(view, (*created)->native_identity());
    return view;
}

}  // namespace

ovapp::PageWebViewFactory page_webview_factory() { return &make_page_webview; }

void install_live_webview_script_runner() {
    ovapp::install_live_webview_script_runner([](const std::string& script) {
        for (const auto& webtag : webview::list_webview_keys()) {
            // A web view may end between the listing and the lookup.
            if (auto view = webview::find_webview(webtag)) (void)view->execute_script(script);
        }
    });
}

}  // namespace orvane::windows
