#pragma once
// The two request handlers of a tab web view: "orvane" (the favicon host,
// the browser app's resource hosts and the internal route documents with
// their assets) and "ov" (the browser app's resources). Every request is
// answered in the name of the browser app and only while the tab's page is
// bound to the asking web view; anything else gets no response, and a
// favicon request gets the 404.
//
// Threads: handlers run on the engine's UI thread and may run concurrently
// with tab operations; they take the browser state lock only inside the host's
// page lookups and the route registry's lock for one lookup.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/ovapp/common/error.h"
#include "orvane/webview/callbacks.h"

namespace orvane::browser {

// The hosts of the mini-app resource scheme handed over unchanged.
bool is_resource_host(std::string_view host);

// What the handlers reach outside the browser core.
class InternalPagesHost {
public:
    virtual ~InternalPagesHost() = default;
    // The tab page is bound to the asking web view; else the mini-app error saying why.
    virtual std::expected<void, ovapp::OvAppError> resolve_bound_tab_page() = 0;
    // The browser app's resource handler, as a request of its bound tab page.
    virtual std::optional<webview::SchemeResponse> resource_response(const webview::SchemeRequest& request) = 0;
    // The page document of a browser app page, with the tab page's query.
    virtual std::optional<std::string> page_document(std::string_view page_path) = 0;
    // The data directory the favicon cache lives under, while the platform is up.
    virtual std::optional<std::filesystem::path> favicon_data_dir() = 0;
};

struct InternalPagesContext {
    std::string home_page_path;
    std::string tab_id;
};

// The favicon host's answer for a request (200 with the cached file, else
// 404). An icon is served as an image only: its own type, no sniffing, and a
// policy under which an SVG opened as a document runs no script.
webview::SchemeResponse favicon_response(const webview::SchemeRequest& request,
                                         const std::optional<std::filesystem::path>& data_dir);

std::optional<webview::SchemeResponse> internal_asset_response(const InternalPagesContext& context,
                                                               InternalPagesHost& host,
                                                               const webview::SchemeRequest& request);
std::optional<webview::SchemeResponse> ov_scheme_response(const InternalPagesContext& context, InternalPagesHost& host,
                                                          const webview::SchemeRequest& request);

// The address an internal asset is served from: "ov://ovapp/app.orvane.browser/{asset}"
// with the request's query; the asset is "public/favicon.ico" for "favicon.ico",
// else the request path in the folder of the route's page.
std::string internal_asset_address(std::string_view page_path, std::string_view request_path,
                                   std::optional<std::string_view> query);

}  // namespace orvane::browser
