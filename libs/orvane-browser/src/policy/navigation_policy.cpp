/*
 * Decides what happens to an address that a page navigates to, that a page wants in a new window,
 * or that an outside caller asks to open. Addresses are sorted by scheme: classify gives allow,
 * hand to the system, or deny, and decide_navigation acts on it, while handle_new_window applies
 * its own checks to the same scheme lists. Effects go through the NavigationPolicyEnv callbacks.
 * The session's activation deadline carries over from one navigation to the next and is used under
 * the session's mutex. The URL helpers also produce the keys by which addresses are compared.
 */
#include "orvane/browser/navigation_policy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <thread>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/base/thread_set.h"
#include "orvane/browser/browser_control.h"
#include "orvane/browser/tabs.h"
#include "orvane/surface/url_key.h"
#include "orvane/log/logging.h"
#include "orvane/log/tagged_log.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/manager/manager.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "vesk/absolute_url.h"

namespace orvane::browser {
namespace {

constexpr std::array<std::string_view, 5> kTabSchemes{"http", "https", "ov", "orvane", "file"};
constexpr std::array<std::string_view, 4> kInDocumentSchemes{"about", "data", "blob", "javascript"};
// Tab schemes and pass-through schemes that no caller outside the browser may
// open: they read the user's files or run script in the tab's document.
constexpr std::array<std::string_view, 4> kOutsideRefusedSchemes{"file", "view-source", "filesystem", "javascript"};
// External schemes a page may hand to the system from a new-window request.
constexpr std::array<std::string_view, 2> kSystemNewWindowSchemes{"mailto", "tel"};

// An exact comparison, so the scheme has to be in lower case, as url_scheme returns it.
template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view scheme) {
    return std::find(list.begin(), list.end(), scheme) != list.end();
}

// Unicode White_Space as it may appear in UTF-8 text.
bool contains_white_space(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto d = static_cast<unsigned char>(text[i + 1]);
            if (d == 0x85 || d == 0xA0) return true;
        }
        if (c == 0xE1 && text.substr(i, 3) == "\xE1\x9A\x80") return true;
        if (c == 0xE2 && i + 2 < text.size()) {
            const auto d = static_cast<unsigned char>(text[i + 1]);
            const auto e = static_cast<unsigned char>(text[i + 2]);
            // E2 80 80 to E2 80 8A are U+2000 to U+200A; A8, A9 and AF as the last byte are
            // U+2028, U+2029 and U+202F.
            if (d == 0x80 && ((e >= 0x80 && e <= 0x8A) || e == 0xA8 || e == 0xA9 || e == 0xAF)) return true;
            if (d == 0x81 && e == 0x9F) return true;
        }
        if (c == 0xE3 && text.substr(i, 3) == "\xE3\x80\x80") return true;
    }
    return false;
}

// The parts of an absolute http(s)-style address that the address forms use.
struct HttpUri {
    std::string scheme;
    std::string host;  // as written, brackets included
    std::optional<std::string> port;
    std::string path_and_query;
};

bool uri_char_ok(unsigned char c) { return c > 0x20 && c < 0x7F && c != '"' && c != '<' && c != '>' && c != '\\'; }

// Parses "scheme://authority/path?query#fragment"; none when it is not that form.
std::optional<HttpUri> parse_http_uri(std::string_view text) {
    const auto scheme = url_scheme(text);
    if (!scheme) return std::nullopt;
    // One space, control character or non-ASCII byte anywhere makes the whole address unparsable,
    // the fragment included.
    for (char c : text)
        if (!uri_char_ok(static_cast<unsigned char>(c))) return std::nullopt;
    auto rest = text.substr(scheme->size() + 1);
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);
    const auto authority_end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, authority_end);
    auto tail = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
    // User information is dropped; the last @ counts, so a@b@host leaves host.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    HttpUri uri;
    uri.scheme = *scheme;
    std::string_view host = authority;
    std::string_view port_text;
    bool has_port = false;
    // Brackets go first because an IPv6 address has colons of its own: [::1]:80 gives host [::1]
    // and port 80.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port_text = after.substr(1);
            has_port = true;
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port_text = authority.substr(colon + 1);
        has_port = true;
    }
    if (has_port) {
        if (!std::all_of(port_text.begin(), port_text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        if (!port_text.empty()) uri.port = std::string(port_text);
    }
    // What followed the scheme as u@Host:80/p?q#f ends as Host, 80 and /p?q.
    uri.host = std::string(host);
    if (const auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
    uri.path_and_query = std::string(tail);
    return uri;
}

// The host with brackets and trailing dots removed, ASCII-lower-cased.
std::string bare_host(std::string_view host) {
    while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
    while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    return base::ascii_lower(host);
}

// inet_pton takes only four dotted decimal numbers, so a short form such as 127.1 is not an
// address here.
std::optional<std::array<unsigned char, 4>> ipv4(const std::string& host) {
    std::array<unsigned char, 4> out{};
    if (inet_pton(AF_INET, host.c_str(), out.data()) != 1) return std::nullopt;
    return out;
}

std::optional<std::array<unsigned char, 16>> ipv6(const std::string& host) {
    std::array<unsigned char, 16> out{};
    if (inet_pton(AF_INET6, host.c_str(), out.data()) != 1) return std::nullopt;
    return out;
}

// Expects the output of bare_host: lower case, without brackets or trailing dots. The dot in the
// suffix keeps notlocalhost out. Names are not resolved.
bool is_loopback_host(const std::string& host) {
    if (host == "localhost" || host.ends_with(".localhost")) return true;
    if (auto v4 = ipv4(host)) return (*v4)[0] == 127;
    if (auto v6 = ipv6(host)) {
        constexpr std::array<unsigned char, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return *v6 == kLoopback;
    }
    return false;
}

bool is_private_host(const std::string& host) {
    if (auto v4 = ipv4(host)) {
        const auto a = (*v4)[0], b = (*v4)[1];
        // The private ranges 10/8, 172.16/12 and 192.168/16 plus link-local 169.254/16; a second
        // byte of 31 after 172 is inside, 32 is not.
        return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) || (a == 169 && b == 254);
    }
    if (auto v6 = ipv6(host)) {
        const auto a = (*v6)[0], b = (*v6)[1];
        // The masks keep the prefix bits: fc00::/7 takes fc and fd, and fe80::/10 takes second
        // bytes 80 to bf, so fec0:: is out.
        return (a & 0xFE) == 0xFC || (a == 0xFE && (b & 0xC0) == 0x80);
    }
    return false;
}

enum class Outcome : std::uint8_t { Allow, System, Deny };

struct Classified {
    Outcome outcome = Outcome::Deny;
    std::string_view reason;
};

// The classification table; `activation` matters only for top-level external schemes.
Classified classify(std::string_view trimmed, bool main_frame, bool activation) {
    if (trimmed.empty()) return {Outcome::Deny, "empty"};
    if (contains_white_space(trimmed)) return {Outcome::Deny, "whitespace_url"};
    const auto scheme = url_scheme(trimmed);
    if (!scheme) return {Outcome::Deny, "missing_scheme"};
    // Only these two exact spellings pass; about:blank#x falls through to the in-document schemes
    // and is denied.
    if (*scheme == "about" && (trimmed == "about:blank" || trimmed == "about:srcdoc")) return {Outcome::Allow, {}};
    // Has to precede the tab scheme test, which would allow ov and orvane in a frame.
    if (!main_frame && (*scheme == "ov" || *scheme == "orvane")) return {Outcome::Deny, "non_main_frame_internal"};
    if (in(kTabSchemes, *scheme)) return {Outcome::Allow, {}};
    if (in(kInDocumentSchemes, *scheme)) return {Outcome::Deny, "non_external_scheme"};
    // A subframe cannot reach the system even with a user gesture.
    if (!main_frame) return {Outcome::Deny, "non_main_frame_external"};
    if (activation) return {Outcome::System, {}};
    return {Outcome::Deny, "gesture_required"};
}

void log_debug(std::string message) { log::emit_tagged(log::LogTag::Browser, log::Level::Debug, std::move(message)); }

std::atomic<std::uint64_t> g_new_window_surfaces{1};

}  // namespace

// The text before the first colon, in lower case. What follows the colon plays no part, so
// localhost:3000 has the scheme localhost; a slash, space or other character before the colon
// means no scheme.
std::optional<std::string> url_scheme(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const auto scheme = url.substr(0, colon);
    for (char c : scheme) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '-' || c == '.';
        if (!ok) return std::nullopt;
    }
    return base::ascii_lower(scheme);
}

std::string cookie_host_key(std::string_view host) {
    host = base::trim_white_space(host);
    while (!host.empty() && host.front() == '[') host.remove_prefix(1);
    while (!host.empty() && host.back() == ']') host.remove_suffix(1);
    return base::ascii_lower(host);
}

std::string normalize_browser_url(std::string_view url, bool development_mode) {
    const auto trimmed = base::trim_white_space(url);
    if (trimmed.size() < 7 || !base::equals_ignore_ascii_case(trimmed.substr(0, 7), "http://"))
        return std::string(trimmed);
    if (auto uri = parse_http_uri(trimmed); uri && !uri->host.empty()) {
        const auto host = bare_host(uri->host);
        if (is_loopback_host(host)) return std::string(trimmed);
        // A host in 192.168/16 stays on http only in development mode, a loopback host in either
        // mode.
        if (development_mode && is_private_host(host)) return std::string(trimmed);
    }
    // Upgrading is the default: an address that cannot be parsed is upgraded too, and an explicit
    // port such as 8080 is kept.
    return "https://" + std::string(trimmed.substr(7));
}

std::string normalize_browser_url(std::string_view url) { return normalize_browser_url(url, ovapp::dev_ws_enabled()); }

namespace {
// Builds a comparison form. The address is normalized first, so the http and https spellings of a
// public host match; user information and fragment are left out. Text that is no http(s) address
// with a host comes back normalized but otherwise as written.
std::string compared_url(std::string_view url, bool keep_query, bool keep_default_port = true) {
    const std::string normalized(base::trim_white_space(normalize_browser_url(url)));
    const auto uri = parse_http_uri(normalized);
    if (!uri || (uri->scheme != "http" && uri->scheme != "https") || uri->host.empty()) return normalized;
    std::string host = base::ascii_lower(uri->host);
    if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
    std::string out = uri->scheme + "://" + host;
    // With keep_default_port off, an https address with :443 and the same one without a port give
    // the same text.
    if (uri->port && (keep_default_port || !surface::is_default_port(uri->scheme, *uri->port))) out += ":" + *uri->port;
    const std::string_view tail = keep_query ? std::string_view(uri->path_and_query)
                                             : std::string_view(uri->path_and_query).substr(0, uri->path_and_query.find('?'));
    // An empty path becomes /, so a bare host matches the same host with a slash.
    out += tail.empty() ? std::string_view("/") : tail;
    return out;
}
}  // namespace

// Host Example.com with the tail /a?b#c ends as example.com/a?b behind its scheme.
std::string canonical_browser_url(std::string_view url) { return compared_url(url, true); }

// Drops the query as well, so /a?b and /a compare equal; an explicit port still tells addresses
// apart.
std::string url_compare_key(std::string_view url) { return compared_url(url, false); }

// The loosest of the three keys: neither the query nor a default port makes a difference.
std::string tab_url_key(std::string_view url) { return compared_url(url, false, false); }

std::expected<std::string, BrowserError> outside_open_address(std::string_view url) {
    const auto refused = [](std::string reason) {
        return std::unexpected(BrowserError::from_app(ovapp::OvAppError::invalid_parameter(std::move(reason))));
    };
    // An empty result is a success: a blank address passes without being parsed.
    if (base::trim_white_space(url).empty()) return std::string();
    const auto parsed = vesk::parse_absolute_url(url);
    if (!parsed) return refused("not a valid URL");
    // Has to come before classify, which allows file for a main frame.
    if (in(kOutsideRefusedSchemes, parsed->scheme))
        return refused(fmt::format("{}: addresses are not opened for callers outside the browser", parsed->scheme));
    const auto classified = classify(parsed->href, true, false);
    // Without activation the outcome is allow or deny.
    if (classified.outcome != Outcome::Allow)
        return refused(fmt::format("the browser does not open {} ({})", parsed->href, classified.reason));
    return parsed->href;
}

bool blocks_file_url(const UrlCallbackRecord& record, std::string_view url) {
    return record.url_callback.load() && url_scheme(url) == "file";
}

// Returns true when the navigation must not load: it was denied, handed to the system or replaced.
// False lets it go on.
bool decide_navigation(const NavigationPolicyContext& context, const NavigationRequest& request) {
    const std::string_view address = request.url;
    if (context.url_callback && blocks_file_url(*context.url_callback, address)) return true;
    // With expected set, the address goes on to classify instead, which allows orvane in the main
    // frame.
    if (request.main_frame && !request.expected && url_scheme(address) == "orvane" && internal_route_name(address)) {
        if (context.env.replace_tab_document) context.env.replace_tab_document(std::string(address), "in-document control page");
        return true;
    }

    Classified classified;
    bool inherited = false;
    {
        // The lock spans reading and changing the deadline and ends before open_url and logging,
        // which then run without the session's mutex.
        std::lock_guard lock(context.session->mutex);
        const auto now = context.env.now();
        auto& deadline = context.session->deadline;
        if (deadline && *deadline <= now) deadline.reset();
        // Copied because the external branch below clears the deadline before it tests it.
        const auto held = deadline;
        bool activation = false;
        const auto trimmed = base::trim_white_space(address);
        if (request.main_frame) {
            const auto scheme = url_scheme(trimmed);
            const bool web = scheme == "http" || scheme == "https";
            const bool external = scheme && !in(kTabSchemes, *scheme) && !in(kInDocumentSchemes, *scheme);
            if (request.user_activation) {
                // A gesture on a web navigation opens a time window, so that a redirect from it to
                // an external scheme still counts as the user's act. Any other main-frame gesture
                // closes the window.
                if (web) deadline = now + kInheritedActivationWindow;
                else deadline.reset();
                activation = true;
            } else if (external) {
                // The grant is spent on first use: after a click on a web link, one jump to mailto
                // inside the window inherits the activation and a second one needs a gesture. Web
                // navigations without a gesture leave the deadline alone.
                deadline.reset();
                activation = held && now < *held;
                inherited = activation;
            }
        }
        classified = classify(trimmed, request.main_frame, activation);
        if (classified.outcome != Outcome::System) inherited = false;
    }

    if (inherited) log_debug(fmt::format("[InternalBrowser] Inherited transient user activation url={}", address));
    switch (classified.outcome) {
        case Outcome::Allow: return false;
        case Outcome::System:
            context.env.open_url(context.app_id, address, context.browser_session_id, OpenUrlTarget::External);
            return true;
        case Outcome::Deny: break;
    }
    log_debug(fmt::format("[InternalBrowser] Denied navigation url={} reason={}", address, classified.reason));
    return true;
}

// Every path returns true, so the request ends here: the address is passed to one of the env's
// openers or dropped.
bool handle_new_window(const NavigationPolicyContext& context, std::string_view url) {
    if (context.url_callback && blocks_file_url(*context.url_callback, url)) return true;
    // Normalizing comes first, so the scheme checks and the openers see the same trimmed and
    // possibly upgraded address.
    const auto normalized = normalize_browser_url(
        url, context.env.development_mode ? context.env.development_mode() : false);

    // A page's window request is classified as its navigations are: nothing
    // in-document, no file page from a web page, and external schemes only
    // through the system's allow-list.
    const auto scheme = url_scheme(normalized);
    if (!scheme || normalized.empty() || contains_white_space(normalized)) return true;
    // The browser's own pages and mini-app pages open only from the browser's
    // controls, never from what a page's script asks for.
    if (*scheme == "ov" || *scheme == "orvane") {
        log_debug(fmt::format("[InternalBrowser] Denied new window url={} reason=internal_page", normalized));
        return true;
    }
    const bool system_only = !in(kTabSchemes, *scheme);
    if (in(kInDocumentSchemes, *scheme)) return true;
    if (system_only && !in(kSystemNewWindowSchemes, *scheme)) return true;
    if (*scheme == "file") {
        // A file address opens only when the requesting tab itself shows a file; an unknown tab or
        // one without a current address counts as no.
        const auto tab = tab_info_by_id(context.tab_id);
        if (!tab || !tab->current_url || url_scheme(*tab->current_url) != "file") return true;
    }

    // With the tab's url_callback flag on, web addresses go External as well.
    if (system_only || (context.url_callback && context.url_callback->url_callback.load())) {
        context.env.open_url(context.app_id, normalized, context.browser_session_id, OpenUrlTarget::External);
        return true;
    }
    // A standalone tab opens the address as a surface of its owner and not as a browser tab;
    // without an owner nothing opens. The counter gives names such as surface-aside-newwin-1.
    if (is_standalone_tab(context.tab_id)) {
        auto owner = tab_owner_appid(context.tab_id);
        if (!owner) return true;
        const auto n = g_new_window_surfaces.fetch_add(1);
        context.env.open_owner_surface(std::move(*owner), fmt::format("surface-aside-newwin-{}", n), normalized);
        return true;
    }
    const auto target = tab_reuse_for_open_url(context.tab_id) ? OpenUrlTarget::Aside : OpenUrlTarget::NewBrowserTab;
    context.env.open_url(context.app_id, normalized, context.browser_session_id, target);
    return true;
}

NavigationPolicyEnv host_navigation_policy_env() {
    NavigationPolicyEnv env;
    // A monotonic clock, so setting the system time cannot stretch or cut the activation window.
    env.now = [] { return std::chrono::steady_clock::now(); };
    env.open_url = [](std::string_view app_id, std::string_view url, std::uint64_t session_id, OpenUrlTarget target) {
        ovapp::OpenUrlRequest request;
        request.app_id = std::string(app_id);
        request.url = std::string(url);
        request.session_id = session_id;
        request.target = static_cast<std::uint8_t>(target);
        ovapp::open_url_externally(request);
    };
    env.open_owner_surface = [](std::string owner, std::string surface_id, std::string url) {
        // The UI thread never waits for the surface service.
        auto open = [owner = std::move(owner), surface_id = std::move(surface_id), url = std::move(url)] {
            // Runs later on a background thread with its own copies of the strings. The app is
            // looked up only then, and if it is gone nothing opens.
            auto app = ovapp::lookup_ovapp(owner);
            if (!app) return;
            ovapp::SurfaceOpenRequest request;
            request.surface_id = surface_id;
            request.content.kind = ovapp::SurfaceContentRequest::Kind::Url;
            request.content.target = url;
            request.role = 1;
            (void)ovapp::open_app_surface_default(app, std::move(request));
        };
        (void)base::background_threads().start({"owner-surface"}, std::move(open));
    };
    env.development_mode = [] { return ovapp::dev_ws_enabled(); };
    return env;
}

}  // namespace orvane::browser
