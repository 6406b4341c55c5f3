/*
 * Parses https links into an AppLink and hands them to the one installed handler. handle_app_link
 * runs the whole path: it picks an extra origin for scanned text, calls parse_app_link, then
 * open_app_link, and folds the result into an integer. Parsing settles scheme and host before it
 * judges path and query, so a foreign URL comes back as NotAppLink while a broken link on an
 * accepted host comes back as Malformed. Accepted hosts come from the app configuration. The
 * handler lives in the process state and must be installed before a link can be opened.
 */
#include "orvane/service/app_link.h"

#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "orvane/app_context/app_context.h"
#include "orvane/app_context/service_env.h"
#include "orvane/base/json_text.h"
#include "orvane/base/text.h"
#include "orvane/ovapp/manifest/manifest.h"
#include "orvane/windows/hook_slot.h"
#include "process_state.h"

namespace orvane::service {
namespace {

constexpr std::string_view kScheme = "https://";
constexpr std::string_view kOpenPath = "/ovapp/open";

AppLinkParseError not_app_link() { return {AppLinkParseError::Kind::NotAppLink, {}}; }
AppLinkParseError malformed(std::string message) { return {AppLinkParseError::Kind::Malformed, std::move(message)}; }

// A "%" needs two hexadecimal digits and the result must be UTF-8; "+" stays "+".
std::expected<std::string, AppLinkParseError> decode_percent(std::string_view component) {
    auto decoded = base::percent_decode_strict(component);
    // The UTF-8 test is separate because "%FF" is a well-formed escape whose byte is still not
    // text.
    if (!decoded || !base::is_valid_utf8(*decoded))
        return std::unexpected(malformed(fmt::format("invalid percent encoding in {}", json::debug_quote(component))));
    return std::move(*decoded);
}

// The parts of an https URL the origin rule compares.
struct HttpsOrigin {
    // Only `host` owns its text. `port` and `path` are views into the URL given to https_origin,
    // which must outlive this struct.
    std::string host;  // lower case
    std::string_view port;
    bool user_info = false;
    std::string_view path;
};

std::optional<HttpsOrigin> https_origin(std::string_view url) {
    url = base::trim_white_space(url);
    if (url.size() < kScheme.size() || !base::equals_ignore_ascii_case(url.substr(0, kScheme.size()), kScheme))
        return std::nullopt;
    const auto after = url.substr(kScheme.size());
    const auto end = after.find_first_of("/?#");
    auto authority = after.substr(0, end);
    HttpsOrigin origin;
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        origin.user_info = true;
        authority.remove_prefix(at + 1);
    }
    // The first colon splits host and port, so an IPv6 literal such as "[::1]" leaves non-digits
    // in the port and gives no origin.
    const auto colon = authority.find(':');
    const auto host = authority.substr(0, colon);
    if (host.empty()) return std::nullopt;
    origin.port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
    // A missing port, an empty one ("host:") and "443" become the same text, because
    // same_origin_open_link compares ports as strings.
    if (origin.port.empty() || origin.port == "443") origin.port = "443";
    else if (origin.port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    for (char c : host) origin.host.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    if (end != std::string_view::npos) {
        auto rest = after.substr(end);
        origin.path = rest.substr(0, rest.find_first_of("?#"));
    }
    return origin;
}

// A scanned code may point at the cloud server itself, which is no
// configured App Link host.
bool same_origin_open_link(std::string_view url, std::string_view extra_origin) {
    // Both URLs must parse, and the link's path must be exactly "/ovapp/open" before decoding. The
    // path form /ovapp/<appId> is not accepted through the extra origin, and user info on either
    // side refuses the match.
    const auto link = https_origin(url);
    const auto origin = https_origin(extra_origin);
    return link && origin && link->path == kOpenPath && link->host == origin->host && link->port == origin->port &&
           !link->user_info && !origin->user_info;
}

bool host_accepted(std::string_view host, std::string_view url, std::optional<std::string_view> extra_origin) {
    // Without an installed configuration there is no host list to compare with, so any host
    // passes.
    if (!app_context::installed_app_config()) return true;
    const auto hosts = app_context::app_link_hosts();
    // A non-empty host list decides first and ORVANE_RUNNER is then not consulted. With an empty
    // list, a non-blank ORVANE_RUNNER accepts any host. Whatever is still undecided falls through
    // to the extra origin.
    if (!hosts.empty()) {
        for (const auto& entry : hosts) {
            if (base::equals_ignore_ascii_case(entry, host)) return true;
        }
    } else if (const char* runner = std::getenv("ORVANE_RUNNER"); runner && !base::is_blank(runner)) {
        return true;
    }
    return extra_origin && same_origin_open_link(url, *extra_origin);
}

}  // namespace

std::string to_string(const AppLinkParseError& error) {
    if (error.kind == AppLinkParseError::Kind::NotAppLink) return "not an App Link";
    return error.message;
}

std::expected<AppLink, AppLinkParseError> parse_app_link(std::string_view text,
                                                         std::optional<std::string_view> extra_origin) {
    const auto url = base::trim_white_space(text);
    if (!url.starts_with(kScheme)) return std::unexpected(not_app_link());

    const auto after_scheme = url.substr(kScheme.size());
    const auto authority_end = after_scheme.find_first_of("/?#");
    auto authority = after_scheme.substr(0, authority_end);
    std::string_view rest = authority_end == std::string_view::npos ? std::string_view("/") : after_scheme.substr(authority_end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    const auto host = base::trim_white_space(authority.substr(0, authority.find(':')));
    if (host.empty()) return std::unexpected(malformed("missing host"));
    // This comes before any path check, so the errors below are reported only for accepted hosts.
    if (!host_accepted(host, url, extra_origin)) return std::unexpected(not_app_link());

    // The fragment is cut from path and query only; link.url keeps the whole trimmed text.
    rest = rest.substr(0, rest.find('#'));
    const auto question = rest.find('?');
    const auto path = rest.substr(0, question);
    const bool has_query = question != std::string_view::npos;
    const auto query = has_query ? rest.substr(question + 1) : std::string_view();

    AppLink link;
    link.url = std::string(url);
    constexpr std::string_view kOvappPrefix = "/ovapp/";
    // Other paths on an accepted host are still a successful parse. Their query is copied
    // undecoded, including a `channel` key if there is one.
    if (!path.starts_with(kOvappPrefix)) {
        link.query = std::string(query);
        link.is_ovapp_link = false;
        return link;
    }
    // Without this test "/ovapp/open/x" would be read as the path form, with "open" as the appId.
    if (path.starts_with("/ovapp/open/")) return std::unexpected(malformed("unsupported /ovapp/open subpath"));
    // Path form: /ovapp/<appId>[/<page path>]; the query keeps all but `channel`.
    const bool path_form = path != kOpenPath;
    // Example: "/ovapp/notes/a/b%20c?x=1&channel=draft&y=2" gives app_id "notes", path "a/b c",
    // channel Draft and query "x=1&y=2". The split at "/" is done before decoding, so an escaped
    // slash stays inside its segment.
    if (path_form) {
        const auto ovapp_rest = path.substr(kOvappPrefix.size());
        const auto slash = ovapp_rest.find('/');
        const auto id_segment = ovapp_rest.substr(0, slash);
        if (id_segment.empty()) return std::unexpected(malformed("missing ovapp appId"));
        auto id = decode_percent(id_segment);
        if (!id) return std::unexpected(id.error());
        link.app_id = std::move(*id);
        // A trailing slash as in "/ovapp/notes/" names no page and leaves link.path as it was
        // constructed.
        if (slash != std::string_view::npos && slash + 1 < ovapp_rest.size()) {
            auto page = decode_percent(ovapp_rest.substr(slash + 1));
            if (!page) return std::unexpected(page.error());
            link.path = std::move(*page);
        }
    }
    // Holds views into `text`, still percent-encoded, so kept parameters reach link.query exactly
    // as written.
    std::vector<std::string_view> kept;
    std::string_view segments = query;
    // has_query does not change in the loop; the break after the last segment ends it.
    while (has_query) {
        const auto amp = segments.find('&');
        const auto segment = segments.substr(0, amp);
        if (!segment.empty()) {
            const auto eq = segment.find('=');
            const auto raw_key = segment.substr(0, eq);
            const auto raw_value = eq == std::string_view::npos ? std::string_view() : segment.substr(eq + 1);
            // Keys are decoded before they are compared, so "%63hannel" counts as "channel". A bad
            // escape in a key fails the whole link, even for a parameter that would only be kept.
            auto key = decode_percent(raw_key);
            if (!key) return std::unexpected(key.error());
            if (*key == "channel") {
                auto value = decode_percent(raw_value);
                if (!value) return std::unexpected(value.error());
                const auto word = base::trim_white_space(*value);
                // The word is trimmed but case-sensitive, and "channel=" with no value is
                // malformed. Of several valid channels the last one wins.
                if (word == "release") link.channel = update::ReleaseType::Release;
                else if (word == "draft") link.channel = update::ReleaseType::Draft;
                else return std::unexpected(malformed(fmt::format("invalid channel: {}", *value)));
            } else if (path_form) {
                // In the path form the appId and page come from the path, so "appId" and "path" in
                // the query are ordinary page parameters.
                kept.push_back(segment);
            } else if (*key == "appId" || *key == "appid") {
                auto value = decode_percent(raw_value);
                if (!value) return std::unexpected(value.error());
                link.app_id = std::move(*value);
            } else if (*key == "path") {
                auto value = decode_percent(raw_value);
                if (!value) return std::unexpected(value.error());
                link.path = std::move(*value);
            } else {
                kept.push_back(segment);
            }
        }
        if (amp == std::string_view::npos) break;
        segments.remove_prefix(amp + 1);
    }
    // Empty segments were skipped above, so "a=1&&b=2" is joined again as "a=1&b=2".
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) link.query += '&';
        link.query += kept[i];
    }
    return link;
}

namespace {


}  // namespace

bool install_app_link_handler(AppLinkHandler handler) {
    // An empty std::function would throw when open_app_link calls it, so it is refused before it
    // can take the slot.
    if (!handler) return false;
    return detail::StateRef()->installed.set_once(&detail::Installed::app_link_handler,
                                                  std::make_shared<const AppLinkHandler>(std::move(handler)));
}

std::expected<AppLinkOutcome, NavigationError> open_app_link(const AppLink& link) {
    const auto handler = detail::StateRef()->installed.get(&detail::Installed::app_link_handler);
    if (!handler) return std::unexpected(NavigationError::unavailable("no App Link handler is installed"));
    return (*handler)(link);
}

// Gives 0 when the text is no App Link, or was scanned and lies outside /ovapp/; -1 when the link
// is malformed or opening it fails; otherwise the numeric value of the handler's outcome.
int handle_app_link(std::string_view text, bool scanned) {
    std::optional<std::string> server;
    // Only scanned text gets the server as an extra origin. A blank server URL counts as none.
    if (scanned) server = app_context::service_server_url();
    if (server && base::is_blank(*server)) server.reset();
    auto link = parse_app_link(text, server ? std::optional<std::string_view>(*server) : std::nullopt);
    if (!link) return link.error().kind == AppLinkParseError::Kind::NotAppLink ? 0 : -1;
    if (scanned && !link->is_ovapp_link) return 0;
    auto opened = open_app_link(*link);
    if (!opened) return -1;
    return static_cast<int>(*opened);
}

int open_app_link_url(std::string_view text) { return handle_app_link(text, false); }

std::expected<void, ovapp::OvAppError> check_app_link_app_id(std::string_view app_id) {
    // The id arrives percent-decoded, so it can hold a slash or a NUL that the raw link showed
    // only as "%2F" or "%00".
    if (ovapp::is_safe_path_component(app_id) && app_id.find('\0') == std::string_view::npos) return {};
    return std::unexpected(ovapp::OvAppError::invalid_parameter(
        "App Link appId is not a single path component: " + json::debug_quote(app_id)));
}

}  // namespace orvane::service
