#include "orvane/browser/internal_pages.h"

#include <algorithm>
#include <expected>

#include <fmt/format.h>

#include "orvane/base/atomic_file.h"
#include "orvane/base/text.h"
#include "browser_internal.h"
#include "orvane/browser/browser_app.h"
#include "orvane/browser/browser_control.h"
#include "orvane/service/favicon.h"
#include "orvane/log/tagged_log.h"

namespace orvane::browser {
namespace {

struct SplitUrl {
    std::string host;  // lower-cased
    std::string path;
    // Empty optional when the URL has no '?'; an empty string when nothing follows the '?'.
    std::optional<std::string> query;
};

SplitUrl split(std::string_view url) {
    SplitUrl out;
    const auto sep = url.find("://");
    auto rest = sep == std::string_view::npos ? url : url.substr(sep + 3);
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        out.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    const auto slash = rest.find('/');
    out.host = base::ascii_lower(rest.substr(0, slash));
    out.path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
    return out;
}

// The first form-encoded pair named `name`.
std::optional<std::string> query_param(const std::optional<std::string>& query, std::string_view name) {
    if (!query) return std::nullopt;
    std::string_view rest = *query;
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const auto pair = rest.substr(0, amp);
        const auto eq = pair.find('=');
        std::string key(pair.substr(0, eq));
        // '+' must become a space before percent-decoding; in the other order an encoded plus,
        // "%2B", would also end up as a space.
        std::replace(key.begin(), key.end(), '+', ' ');
        if (base::percent_decode(key) == name) {
            std::string value(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
            std::replace(value.begin(), value.end(), '+', ' ');
            return base::percent_decode(value);
        }
        // Needed for termination: npos + 1 wraps to 0, so remove_prefix would drop nothing and the
        // loop would repeat the last pair forever.
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// Shared by each failure of an icon lookup, so the page cannot tell which step failed. "no-store"
// lets an icon cached later show up on the next request.
webview::SchemeResponse favicon_not_found() {
    webview::SchemeResponse response;
    response.status = 404;
    response.headers = {{"Content-Type", "text/plain"},
                        {"Cache-Control", "no-store"},
                        {"X-Content-Type-Options", "nosniff"},
                        {"Content-Security-Policy", "default-src 'none'; sandbox"}};
    response.body = std::string();
    return response;
}

}  // namespace

// These hosts are tested before route resolution, so a route registered under one of these names
// would not be reached through internal_asset_response.
bool is_resource_host(std::string_view host) {
    return host == "ovapp" || host == "plugin" || host == "usercache" || host == "userdata" || host == "assets" ||
           host == "proxy";
}

// Goes from the "url" parameter to an origin key, its hash, a cached file, a content type and then
// the bytes; the first step without a result ends in the 404. An absent data_dir is treated the
// same way.
webview::SchemeResponse favicon_response(const webview::SchemeRequest& request,
                                         const std::optional<std::filesystem::path>& data_dir) {
    const auto page = query_param(split(request.url).query, "url");
    if (!page || !data_dir) return favicon_not_found();
    const auto key = service::favicon_origin_key(*page);
    if (!key) return favicon_not_found();
    const auto file = service::find_cached_favicon(*data_dir, service::favicon_key_hash(*key));
    if (!file) return favicon_not_found();
    const auto type = service::favicon_content_type(*file);
    if (!type) return favicon_not_found();
    auto bytes = base::read_regular_file(*file, service::kMaxFaviconBytes);
    if (!bytes) return favicon_not_found();
    webview::SchemeResponse response;
    // A replaced icon can take up to 300 seconds to appear, as the old one may be reused until
    // then. The policy blocks scripts and outside loads if an SVG is opened as a document, yet
    // still permits its inline styles.
    response.headers = {{"Content-Type", std::string(*type)},
                        {"Cache-Control", "private, max-age=300"},
                        {"X-Content-Type-Options", "nosniff"},
                        {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox"}};
    response.body = std::move(*bytes);
    return response;
}

// Resolves a request path against the directory of the page. With page "a/b/index.html", "/x.js"
// becomes "a/b/x.js"; with "index.html" or "/index.html" there is no directory to prepend, so it
// becomes "x.js".
std::string internal_asset_address(std::string_view page_path, std::string_view request_path,
                                   std::optional<std::string_view> query) {
    while (!request_path.empty() && request_path.front() == '/') request_path.remove_prefix(1);
    std::string asset;
    // Matched in any letter case and mapped to one fixed icon, whatever directory the page is in.
    if (base::equals_ignore_ascii_case(request_path, "favicon.ico")) {
        asset = "public/favicon.ico";
    } else if (!request_path.empty()) {
        const auto last = page_path.size() > 1 ? page_path.rfind('/') : std::string_view::npos;
        asset = last != std::string_view::npos && last > 0
                    ? fmt::format("{}/{}", page_path.substr(0, last), request_path)
                    : std::string(request_path);
    } else {
        asset = std::string(page_path);
    }
    auto address = fmt::format("ov://ovapp/{}/{}", kBrowserAppId, asset);
    // Tests presence, not length, so an empty query still leaves a trailing "?" on the address.
    if (query) address += fmt::format("?{}", *query);
    return address;
}

std::optional<webview::SchemeResponse> internal_asset_response(const InternalPagesContext& context,
                                                               InternalPagesHost& host,
                                                               const webview::SchemeRequest& request) {
    const auto url = split(request.url);
    if (url.host == "favicon") {
        // Only the tab's own internal page may read the cache; a web page
        // that probes it learns nothing.
        if (!host.resolve_bound_tab_page()) return favicon_not_found();
        return favicon_response(request, host.favicon_data_dir());
    }
    if (is_resource_host(url.host)) {
        if (auto bound = host.resolve_bound_tab_page(); !bound) {
            log_browser_warning(fmt::format("[InternalBrowser] No bound internal page for tab {} host {}: {}", context.tab_id,
                             url.host, ovapp::to_string(bound.error())));
            return std::nullopt;
        }
        return host.resource_response(request);
    }
    const auto route = resolve_internal_route(url.host);
    // Unknown hosts are refused before the tab's page is resolved or any document is read.
    if (route.kind == InternalRoute::Kind::Unregistered) {
        log_browser_warning(fmt::format("[InternalBrowser] Unregistered browser internal route host={}", url.host));
        return std::nullopt;
    }
    // The new-tab route takes its page from the context, so it can differ between callers; other
    // routes carry their own path.
    const std::string page_path = route.kind == InternalRoute::Kind::NewTab ? context.home_page_path : route.page_path;
    if (auto bound = host.resolve_bound_tab_page(); !bound) {
        log_browser_warning(fmt::format("[InternalBrowser] No bound asset page for tab {} host {}: {}", context.tab_id, url.host,
                         ovapp::to_string(bound.error())));
        return std::nullopt;
    }
    // Both "ov-host" and "ov-host/" forms of a URL count as the route's root and get the document
    // itself; a longer path is an asset.
    if (url.path.empty() || url.path == "/") {
        webview::SchemeResponse response;
        auto document = host.page_document(page_path);
        if (!document) {
            response.status = 500;
            response.body = std::string();
            return response;
        }
        // The route's document is the browser's own: it is never framed, and
        // no other origin may read it.
        response.headers = {{"Content-Type", "text/html; charset=utf-8"},
                            {"Content-Security-Policy", "frame-ancestors 'none'"},
                            {"X-Frame-Options", "DENY"}};
        response.body = std::move(*document);
        return response;
    }
    // Works on a copy so that the other request fields reach the resource handler unchanged. The
    // query view points into `url`, which outlives the call, and the fragment is already gone.
    auto rewritten = request;
    rewritten.url = internal_asset_address(
        page_path, url.path, url.query ? std::optional<std::string_view>(*url.query) : std::nullopt);
    return host.resource_response(rewritten);
}

std::optional<webview::SchemeResponse> ov_scheme_response(const InternalPagesContext& context, InternalPagesHost& host,
                                                          const webview::SchemeRequest& request) {
    if (auto bound = host.resolve_bound_tab_page(); !bound) {
        log_browser_warning(fmt::format("[InternalBrowser] Failed to resolve ov:// owner for tab {}: {}", context.tab_id,
                         ovapp::to_string(bound.error())));
        return std::nullopt;
    }
    return host.resource_response(request);
}

}  // namespace orvane::browser
