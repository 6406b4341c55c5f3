/*
 * Prepares the HTML of an internal page and carries out the web view side of loading it as a
 * trusted document. The page text first gets the bridge bootstrap and the shared style sheet. The
 * host methods then tie one load together by an intent number, which is placed in the navigation
 * normalizer's slot and sent again with the load command. Failures come back as values, so a
 * caller can withdraw the intent.
 */
#include "orvane/browser/engine_trusted_load.h"

#include <openssl/rand.h>

#include <limits>

#include "orvane/ovapp/core/bundle_files.h"
#include "orvane/ovapp/page/page_document.h"
#include "orvane/webview/command_bridge.h"
#include "orvane/webview/limits.h"
#include "orvane/webview/navigation_normalizer.h"
#include "orvane/webview/session.h"

namespace orvane::browser {

std::expected<std::string, ovapp::OvAppError> build_browser_control_document(
    const ovapp::OvApp& app, std::string_view page_path, const ovapp::ControlDocumentBinding& binding) {
    auto page = ovapp::resolve_bundle_file(app, page_path);
    if (!page)
        return std::unexpected(ovapp::OvAppError::resource_not_found(
            "trusted control document root is unavailable: " + std::string(page_path)));
    auto document = ovapp::inject_bridge_bootstrap(*page, std::nullopt, binding, std::nullopt);
    if (!document) return document;
    // A bundle without ovapp.css is no error: the page is then returned with the bootstrap alone.
    if (auto css = ovapp::resolve_bundle_file(app, "ovapp.css"))
        return ovapp::inject_global_css(app, *document, *css, page_path);
    return document;
}

bool EngineTrustedLoadHost::reserve_intent(std::string_view webtag, std::uint64_t view, std::uint64_t intent) {
    auto normalizer = webview::find_navigation_normalizer(webtag);
    // The webtag finds the normalizer, but the native identity must match too, so another view
    // under the same webtag never receives this reservation. A match overwrites whatever the slot
    // held.
    if (!normalizer || normalizer->native_identity() != view) return false;
    normalizer->lock()->trusted_load = webview::TrustedLoadSlot{webview::TrustedLoadSlot::Reserved{intent}};
    return true;
}

void EngineTrustedLoadHost::cancel_intent(std::string_view webtag, std::uint64_t view, std::uint64_t intent) {
    webview::cancel_trusted_load(webtag, view, intent);
}

bool EngineTrustedLoadHost::platform_live() { return ovapp::bridge::is_current_platform(platform_); }

bool EngineTrustedLoadHost::random_bytes(std::span<unsigned char> out) {
    // RAND_bytes takes an int length, so a span larger than INT_MAX is refused instead of being
    // narrowed to a wrong count.
    if (out.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
    return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

std::expected<void, TrustedLoadFailure> EngineTrustedLoadHost::load_trusted_data(const std::string& html,
                                                                                 std::string_view url,
                                                                                 std::uint64_t intent) {
    auto reply = webview::send_and_wait<webview::UnitResult>(
        view_->address(),
        [&](webview::UnitReply tx) {
            return webview::command::LoadTrustedData{html, std::string(url), std::string(url), intent, std::move(tx)};
        },
        webview::webview_time_limits().command_reply);
    // The outer result says whether a reply came back at all, the inner one what the engine
    // answered. Only an engine answer of kind Unsupported sets the failure's first field to true.
    if (!reply) return std::unexpected(TrustedLoadFailure{false, webview::webview_call_error(reply.error(), "load trusted data").text});
    if (!*reply) {
        const auto& error = reply->error();
        return std::unexpected(TrustedLoadFailure{error.kind == windows::WebViewError::Kind::Unsupported, error.text});
    }
    return {};
}

std::expected<void, ovapp::OvAppError> EngineTrustedLoadHost::load_url(std::string_view url) {
    auto loaded = webview::webview_load_url(view_->address(), std::string(url));
    if (!loaded) return std::unexpected(ovapp::OvAppError::web_view(loaded.error().text));
    return {};
}

}  // namespace orvane::browser
