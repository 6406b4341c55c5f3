// Tab operations beyond element work: opening a URL and waiting until the
// tab really shows it, scrolling, network capture, cookies and the user agent.
#include <fmt/format.h>

#include "automation_internal.h"
#include "orvane/browser/automation.h"
#include "orvane/browser/navigation_policy.h"
#include "orvane/browser/tab_commands.h"
#include "orvane/browser/tab_webview.h"
#include "orvane/browser/tabs.h"
#include "orvane/webview/input.h"
#include "orvane/webview/queries.h"
#include "orvane/webview/session.h"

namespace orvane::browser {

// Scroll, capture and cookie calls share one path: a tab id becomes a web view address, one web
// view call is run to its end, and the web view's error becomes a BrowserError. The address is
// looked up on each call, so nothing about a tab is kept between calls. Opening a URL works
// differently: it opens and activates a tab, then polls the tab list until that tab reports the
// address. The visible cookies are the tab's full cookie list, filtered here against the page's
// URL by host and path.
std::expected<std::string, BrowserError> open_and_wait_for_url(std::string_view url,
                                                               const std::optional<std::string>& tab_id) {
    // Checked before any tab is touched, so a refused address opens nothing.
    auto address = outside_open_address(url);
    if (!address) return std::unexpected(std::move(address.error()));
    // What is opened and waited for is the address that the check returned, not the caller's text.
    url = *address;
    TabOptions options;
    options.tab_id = tab_id;
    auto opened = open_tab(url, options);
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (auto shown = activate_tab(*opened); !shown) return std::unexpected(std::move(shown.error()));
    // Both sides of the comparison go through the same key function, so the tab's spelling of the
    // URL need not equal the requested one.
    const std::string wanted = url_compare_key(url);
    // An empty key gives nothing to compare with, so the open tab is returned without waiting.
    if (wanted.empty()) return *opened;
    const auto start = AutomationClock::now();
    for (;;) {
        // The list is fetched anew on every turn because the recorded URL changes while the tab
        // loads. A tab that has no URL yet just doesn't match.
        for (const auto& tab : list_browser_tabs())
            if (tab.tab_id == *opened && tab.current_url && url_compare_key(*tab.current_url) == wanted) return *opened;
        // Whole seconds of at most 4: under 5 seconds in all.
        if (std::chrono::duration_cast<std::chrono::seconds>(AutomationClock::now() - start).count() > 4) break;
        pause_for(std::chrono::milliseconds(50));
    }
    // Agrees with the loop's limit: 4.99 s truncates to 4 and loops on, 5.00 s gives 5 and ends.
    // Change both together.
    return std::unexpected(BrowserError::timeout(5000, fmt::format("browser tab {} to load {}", *opened, wanted)));
}

}  // namespace orvane::browser

namespace orvane::browser {
namespace {

// Returns the address alone; the view that was looked up is let go on return.
std::expected<webview::WebViewAddress, BrowserError> tab_address(std::string_view tab_id) {
    auto view = find_tab_webview(tab_id);
    if (!view) return std::unexpected(std::move(view.error()));
    return (*view)->address();
}

std::expected<void, BrowserError> web_view_unit(const webview::UnitResult& done) {
    if (!done) return std::unexpected(BrowserError::web_view(windows::to_string(done.error())));
    return {};
}

// Host and path of a URL that names an authority ("scheme://host..."); none otherwise.
std::optional<std::pair<std::string, std::string>> host_and_path(std::string_view url) {
    // "about:blank" has no "://" and so yields none, as does a URL with nothing before the
    // separator.
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
    auto rest = url.substr(scheme_end + 3);
    const auto authority_end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, authority_end);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    // A bracketed IPv6 host contains colons, so it ends at its bracket and not at the last colon:
    // "[::1]:8080" gives "[::1]". Without a closing bracket there is no host to read.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
    }
    std::string_view path = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
    path = path.substr(0, path.find_first_of("?#"));
    return std::pair{cookie_host_key(host), std::string(path.empty() ? "/" : path)};
}

}  // namespace

// Scrolling counts as input: the tab is prepared first, and a failed scroll is reported as an
// input error, not as a web view error like the capture and cookie calls.
std::expected<void, BrowserError> scroll_tab(std::string_view tab_id, double delta_x, double delta_y) {
    if (auto prepared = prepare_tab_for_input(tab_id); !prepared) return prepared;
    auto address = tab_address(tab_id);
    if (!address) return std::unexpected(std::move(address.error()));
    auto scrolled = run_to_end(webview::scroll_by(*address, delta_x, delta_y));
    if (!scrolled) return std::unexpected(BrowserError::input(webview::to_string(scrolled.error())));
    return {};
}

std::expected<void, BrowserError> enable_network_capture(std::string_view tab_id) {
    auto address = tab_address(tab_id);
    if (!address) return std::unexpected(std::move(address.error()));
    return web_view_unit(run_to_end(webview::async_start_network_capture(*address)));
}

std::expected<void, BrowserError> disable_network_capture(std::string_view tab_id) {
    auto address = tab_address(tab_id);
    if (!address) return std::unexpected(std::move(address.error()));
    return web_view_unit(run_to_end(webview::async_stop_network_capture(*address)));
}

// Reading issues no clear of its own; emptying the capture is the separate call below.
std::expected<webview::NetworkCaptureSnapshot, BrowserError> read_network_capture(std::string_view tab_id) {
    auto address = tab_address(tab_id);
    if (!address) return std::unexpected(std::move(address.error()));
    auto snapshot = run_to_end(webview::async_network_capture(*address));
    if (!snapshot) return std::unexpected(BrowserError::web_view(windows::to_string(snapshot.error())));
    return std::move(*snapshot);
}

std::expected<void, BrowserError> clear_network_capture(std::string_view tab_id) {
    auto address = tab_address(tab_id);
    if (!address) return std::unexpected(std::move(address.error()));
    return web_view_unit(run_to_end(webview::async_clear_network_capture(*address)));
}

JsonValue user_agent_info() {
    Json out = Json::object();
    auto configured = browser_user_agent();
    out["configured"] = configured ? Json(*configured) : Json(nullptr);
    // Stays null when no tab gives a string, so the key is present in either case.
    out["effective"] = nullptr;
    // One tab after another; the first string answer wins.
    for (const auto& tab : list_browser_tabs()) {
        // A tab whose script fails or answers something other than a string is passed over, and
        // the failure is not reported.
        auto agent = evaluate_in_tab(tab.tab_id, "navigator.userAgent");
        if (agent && agent->get().is_string()) {
            out["effective"] = agent->get();
            break;
        }
    }
    return JsonValue(std::move(out));
}

// Decides by host first, then by path. Only these two are compared; the scheme, the port and the
// cookie's other attributes play no part.
bool cookie_visible_at(std::string_view url, std::string_view domain, std::string_view path, bool host_only) {
    const auto target = host_and_path(url);
    // Without a host there is nothing to filter by, so the cookie is kept rather than hidden.
    if (!target || target->first.empty()) return true;
    const auto& [host, url_path] = *target;
    while (domain.starts_with('.')) domain.remove_prefix(1);
    const std::string cookie_domain = cookie_host_key(domain);
    // Must come before the suffix test, where an empty domain would leave the bare suffix ".".
    if (cookie_domain.empty()) return false;
    // The added dot keeps the match on label borders: "example.com" covers "a.example.com" but not
    // "badexample.com". A host-only cookie needs the exact host.
    const bool domain_ok = host == cookie_domain || (!host_only && host.ends_with("." + cookie_domain));
    if (!domain_ok) return false;
    // A blank path counts as "/", which matches every page of the host.
    std::string cookie_path(trim_blank(path).empty() ? std::string_view("/") : path);
    if (cookie_path == "/" || cookie_path == url_path) return true;
    if (!url_path.starts_with(cookie_path)) return false;
    // The index is in range, because the URL path starts with the cookie path and differs from it,
    // so it is longer. For "/app", "/app/x" has '/' at index 4 and matches, while "/apple" has 'l'
    // there and doesn't.
    return cookie_path.ends_with('/') || url_path[cookie_path.size()] == '/';
}

std::expected<std::vector<webview::WebViewCookie>, BrowserError> list_tab_cookies(std::string_view tab_id) {
    auto address = tab_address(tab_id);
    if (!address) return std::unexpected(std::move(address.error()));
    auto cookies = run_to_end(webview::async_list_cookies(*address));
    if (!cookies) return std::unexpected(BrowserError::web_view(windows::to_string(cookies.error())));
    return std::move(*cookies);
}

std::expected<std::vector<webview::WebViewCookie>, BrowserError> list_visible_cookies(std::string_view tab_id) {
    auto url = automation_tab_url(tab_id);
    if (!url) return std::unexpected(std::move(url.error()));
    auto cookies = list_tab_cookies(tab_id);
    // A tab without a known URL gets its whole cookie list, unfiltered.
    if (!cookies || !*url) return cookies;
    std::vector<webview::WebViewCookie> out;
    for (auto& c : *cookies)
        if (cookie_visible_at(**url, c.domain, c.path, c.host_only)) out.push_back(std::move(c));
    return out;
}

std::expected<void, BrowserError> set_tab_cookie(std::string_view tab_id, webview::WebViewCookieSetRequest request) {
    // A missing or blank URL is replaced by the tab's current one; a URL the caller gave is passed
    // on unchanged.
    if (!request.url || trim_blank(*request.url).empty()) {
        auto url = automation_tab_url(tab_id);
        if (!url) return std::unexpected(std::move(url.error()));
        if (!*url) return std::unexpected(BrowserError::native_input("cookie url is required when tab has no current URL"));
        request.url = std::move(**url);
    }
    auto address = tab_address(tab_id);
    if (!address) return std::unexpected(std::move(address.error()));
    return web_view_unit(run_to_end(webview::async_set_cookie(*address, std::move(request))));
}

std::expected<void, BrowserError> delete_tab_cookies(std::string_view tab_id, std::string name, std::string domain,
                                                     std::string path) {
    auto address = tab_address(tab_id);
    if (!address) return std::unexpected(std::move(address.error()));
    return web_view_unit(
        run_to_end(webview::async_delete_cookies(*address, std::move(name), std::move(domain), std::move(path))));
}

std::expected<void, BrowserError> clear_tab_cookies(std::string_view tab_id) {
    auto address = tab_address(tab_id);
    if (!address) return std::unexpected(std::move(address.error()));
    return web_view_unit(run_to_end(webview::async_delete_all_cookies(*address)));
}

}  // namespace orvane::browser
