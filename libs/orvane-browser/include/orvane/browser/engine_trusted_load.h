#pragma once
// The engine's side of a trusted load into a live tab web view: the intent is
// held in the web view's navigation normaliser, the credentials come from the
// system's secure random source, and the trusted-data and plain loads are the
// web view's UI-thread commands. The page side (the browser app, the tab page
// and its binding, the control document) belongs to the owner of the tab's
// web view, which derives from this class.
//
// Threads: any thread but the web view's UI thread (the commands wait for
// their reply).
#include <memory>

#include "orvane/browser/document_session.h"
#include "orvane/ovapp/bridge/browser_authority.h"

namespace orvane::webview {
class WebViewSession;
}

namespace orvane::ovapp {
class OvApp;
}

namespace orvane::browser {

// The control document of a browser app page: the page file from the app's
// bundle with the one-shot bootstrap inserted before its bridge runtime tag,
// and the app's "ovapp.css" when the bundle has one. Errors: ResourceNotFound
// "trusted control document root is unavailable: {page}"; WebView "trusted
// control document is missing the bridge runtime script".
std::expected<std::string, ovapp::OvAppError> build_browser_control_document(
    const ovapp::OvApp& app, std::string_view page_path, const ovapp::ControlDocumentBinding& binding);

class EngineTrustedLoadHost : public TrustedLoadHost {
public:
    EngineTrustedLoadHost(std::shared_ptr<webview::WebViewSession> view, ovapp::bridge::PlatformReference platform)
        : view_(std::move(view)), platform_(std::move(platform)) {}

    bool reserve_intent(std::string_view webtag, std::uint64_t view, std::uint64_t intent) override;
    void cancel_intent(std::string_view webtag, std::uint64_t view, std::uint64_t intent) override;
    bool platform_live() override;
    bool random_bytes(std::span<unsigned char> out) override;
    std::expected<void, TrustedLoadFailure> load_trusted_data(const std::string& html, std::string_view url,
                                                              std::uint64_t intent) override;
    std::expected<void, ovapp::OvAppError> load_url(std::string_view url) override;

protected:
    const std::shared_ptr<webview::WebViewSession>& view() const { return view_; }

private:
    std::shared_ptr<webview::WebViewSession> view_;
    ovapp::bridge::PlatformReference platform_;
};

}  // namespace orvane::browser
