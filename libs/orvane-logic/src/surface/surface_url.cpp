/*
 * Decides whether a URL given by an ovapp may be opened, and gives back the trimmed text when it
 * may. The entry function refuses ambiguous text first, so the two scheme-specific checks can
 * split the string at plain ASCII marks without asking whether a browser would split it elsewhere.
 * Text starting with "file:" is tested against the app's path rules; other text must be https with
 * a host the network rules allow. The checks keep no state and stop at the first failure.
 */
#include "surface/surface_url.h"

#include <algorithm>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/ovapp/core/network_access.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/log/log_text.h"

namespace orvane::logic::surface {
namespace {

constexpr std::string_view kNotAbsoluteUrl = "url must be an absolute https or file URL";
constexpr std::string_view kBadPercentEncoding = "file URL contains invalid percent encoding";
constexpr std::string_view kOutsideAuthorizedPaths = "file URL is outside this ovapp's host-authorized paths";

std::unexpected<ApiError> url_invalid(std::string_view message) {
    return std::unexpected(surface_error_to_js(SurfaceErrorKind::InvalidArg, std::string(message)));
}

std::unexpected<ApiError> url_denied(std::string message) {
    return std::unexpected(surface_error_to_js(SurfaceErrorKind::Denied, std::move(message)));
}

// The unsigned parameter matters: a UTF-8 byte such as 0xC3 is negative where char is signed and
// would otherwise count as below 0x20.
bool is_ascii_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Browsers drop tabs and newlines, read "\" as "/" and percent-encode spaces,
// so the host they load need not be the host seen in the text.
bool has_ambiguous_characters(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return c == '\\' || c == ' ' || is_ascii_control(static_cast<unsigned char>(c)); });
}

std::expected<void, ApiError> check_file_url(const ovapp::OvApp& app, std::string_view text) {
    auto rest = text.substr(5);
    if (!rest.starts_with("//")) return url_invalid("file URL must use file://");
    rest.remove_prefix(2);
    std::string_view path = rest;
    if (!rest.starts_with('/')) {
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos) return url_invalid("file URL must contain an absolute path");
        const auto authority = rest.substr(0, slash);
        path = rest.substr(slash);
        if (!authority.empty() && !base::equals_ignore_ascii_case(authority, "localhost"))
            return url_denied("remote file URL authorities are not allowed");
    }
    // Tested before decoding, so a literal "?" is refused while "%3F" stays usable as part of a
    // file name.
    if (path.find_first_of("?#") != std::string_view::npos)
        return url_invalid("file URL query and fragment components are not supported");
    const auto decoded = base::percent_decode(path);
    if (!base::is_valid_utf8(decoded)) return url_invalid(kBadPercentEncoding);
    // A decoded NUL would cut the path short where the browser does not.
    if (std::any_of(decoded.begin(), decoded.end(), [](char c) { return is_ascii_control(static_cast<unsigned char>(c)); }))
        return url_invalid(kBadPercentEncoding);
    std::string_view local = decoded;
    // In "/C:/x" the colon is at index 2; dropping the slash leaves "C:/x", which the next check
    // refuses as not absolute.
    if (local.size() >= 3 && local[2] == ':') local.remove_prefix(1);  // "/C:/..." names a drive
    // Linux: absolute means a leading "/"; a drive letter is not a root here.
    if (!local.starts_with('/')) return url_invalid("file URL path must be absolute");
    // resolve_api_path reads a "/" path outside every root as bundle-relative,
    // which would let "file:///etc/passwd" through: the path must lie under a
    // root itself, and resolving it then checks where its links lead.
    if (!ovapp::is_absolute_app_path(app, local) || !ovapp::resolve_api_path(app, local))
        return url_denied(std::string(kOutsideAuthorizedPaths));
    return {};
}

std::expected<void, ApiError> check_network_url(const ovapp::OvApp& app, std::string_view text) {
    const auto marker = text.find("://");
    if (marker == std::string_view::npos) return url_invalid(kNotAbsoluteUrl);
    const auto scheme = base::ascii_lower(text.substr(0, marker));
    auto authority = text.substr(marker + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return url_invalid(kNotAbsoluteUrl);
    auto host = base::trim_white_space(authority);
    // An IPv6 literal holds colons itself, so brackets are handled before a port is cut:
    // "[::1]:8443" gives "::1". A name such as "a.example.:8443" becomes "a.example." here and
    // "a.example" once the trailing dot is gone.
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return url_invalid(kNotAbsoluteUrl);
        host = host.substr(1, close - 1);
    } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    while (host.ends_with('.')) host.remove_suffix(1);
    if (host.empty()) return url_invalid(kNotAbsoluteUrl);
    if (scheme != "https") return url_invalid("url must use https or an authorized file URL");
    if (!ovapp::check_network_access(app, host))
        return url_denied(fmt::format("domain '{}' is not allowed by ovapp security policy", log::echoed_input(host)));
    return {};
}

}  // namespace

std::expected<std::string, ApiError> check_surface_url(const ovapp::OvApp& app, std::string_view url) {
    const auto text = base::trim_white_space(url);
    if (text.empty()) return url_invalid("url must be non-empty");
    if (has_ambiguous_characters(text)) return url_invalid(kNotAbsoluteUrl);
    const bool file = text.size() >= 5 && base::equals_ignore_ascii_case(text.substr(0, 5), "file:");
    auto checked = file ? check_file_url(app, text) : check_network_url(app, text);
    if (!checked) return std::unexpected(std::move(checked.error()));
    return std::string(text);
}

}  // namespace orvane::logic::surface
