/*
 * Turns the text typed into an address field into a URL and sends a browser tab there. The text is
 * trimmed, passed through as it is for the orvane and file schemes, and otherwise has to resolve
 * to an http or https address, with https assumed when it holds no "://". Nothing is searched for:
 * text that is no address ends as an error value. Resolving runs on the caller's thread, while the
 * navigation and the relayout after it run as one task on the shared asynchronous runtime.
 */
#include "orvane/shell/runtime/address_input.h"

#include <arpa/inet.h>

#include <asio/post.hpp>

#include <algorithm>
#include <functional>
#include <memory>

#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/shell/runtime/state.h"

namespace orvane::shell::runtime {
namespace {

// The length of the UTF-8 sequence a lead byte starts (1 for stray bytes).
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Steps by whole UTF-8 sequences so that multi-byte blanks can be recognised too; the length is
// capped at the bytes left, so a sequence cut off at the end stays inside the text.
bool has_white_space(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto n = std::min(sequence_length(static_cast<unsigned char>(text[at])), text.size() - at);
        if (base::is_blank(text.substr(at, n))) return true;
        at += n;
    }
    return false;
}

// Empty text does not count as digits, which makes a bare trailing colon, as in "example.com:", an
// invalid port below.
bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// inet_pton needs a terminated string, hence the copy; 16 bytes hold the larger of the two
// results, an IPv6 address.
bool parses_as_ip(std::string_view host) {
    const std::string h(host);
    unsigned char buffer[16];
    return inet_pton(AF_INET, h.c_str(), buffer) == 1 || inet_pton(AF_INET6, h.c_str(), buffer) == 1;
}

}  // namespace

// Takes whatever stands before the first colon, so a result is no proof of a URL: "localhost:3000"
// yields "localhost". The caller compares the lowered name with the schemes it knows.
std::optional<std::string> parse_url_scheme(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const auto scheme = text.substr(0, colon);
    for (const char c : scheme) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '-' || c == '.';
        if (!ok) return std::nullopt;
    }
    return base::ascii_lower(scheme);
}

std::optional<ResolvedAddress> resolve_address_bar_input(std::string_view text, std::string_view default_scheme) {
    if (has_white_space(text)) return std::nullopt;
    ResolvedAddress out;
    std::string candidate;
    if (text.find("://") != std::string_view::npos) {
        candidate = std::string(text);
    } else {
        candidate = std::string(default_scheme) + "://" + std::string(text);
        out.scheme_added = true;
    }
    const auto marker = candidate.find("://");
    const auto scheme = base::ascii_lower(std::string_view(candidate).substr(0, marker));
    const auto rest = std::string_view(candidate).substr(marker + 3);
    if (scheme != "http" && scheme != "https") return std::nullopt;
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') return std::nullopt;

    const auto authority = rest.substr(0, rest.find_first_of("/?#"));
    // The last '@' ends the user part, so only what follows is checked as host and port; the user
    // part still stays in the resulting URL.
    const auto at = authority.rfind('@');
    const auto host_and_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (host_and_port.empty()) return std::nullopt;

    std::string_view host;
    // Brackets keep the colons of an IPv6 address apart from the port: "[::1]:8080" gives the host
    // "::1" and the port "8080". After the bracket only nothing, or a colon with digits, is
    // accepted.
    if (host_and_port.front() == '[') {
        const auto close = host_and_port.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = host_and_port.substr(1, close - 1);
        if (host.empty()) return std::nullopt;
        const auto after = host_and_port.substr(close + 1);
        if (!after.empty() && !(after.front() == ':' && all_digits(after.substr(1)))) return std::nullopt;
    } else if (const auto colon = host_and_port.rfind(':'); colon != std::string_view::npos) {
        host = host_and_port.substr(0, colon);
        if (host.empty() || !all_digits(host_and_port.substr(colon + 1))) return std::nullopt;
    } else {
        host = host_and_port;
    }
    const auto trimmed_host = base::trim_white_space(host);
    if (trimmed_host.empty() || has_white_space(trimmed_host)) return std::nullopt;
    if (out.scheme_added && !base::equals_ignore_ascii_case(trimmed_host, "localhost") &&
        trimmed_host.find('.') == std::string_view::npos && !parses_as_ip(trimmed_host))
        return std::nullopt;

    out.url = scheme + "://" + std::string(rest);
    return out;
}

std::expected<std::string, AddressInputError> resolve_address_input(std::string_view text) {
    const auto trimmed = base::trim_white_space(text);
    if (trimmed.empty()) return std::unexpected(AddressInputError::empty_input());
    // Has to come before the address-bar rules, which refuse white space and every scheme but http
    // and https; a file URL with a blank inside passes only because of this order.
    if (const auto scheme = parse_url_scheme(trimmed); scheme && (*scheme == "orvane" || *scheme == "file"))
        return std::string(trimmed);
    if (auto resolved = resolve_address_bar_input(trimmed, "https")) return std::move(resolved->url);
    if (has_white_space(trimmed)) return std::unexpected(AddressInputError::search_fallback_unavailable());
    if (trimmed.find("://") != std::string_view::npos) return std::unexpected(AddressInputError::invalid_url());
    return std::unexpected(AddressInputError::search_fallback_unavailable());
}

void commit_address_input(std::string owner_app_id, std::string tab_id, std::string text) {
    auto url = resolve_address_input(text);
    if (!url) {
        if (url.error() == AddressInputError::empty_input()) return;
        log::info(kRuntimeLogTarget, "address input did not resolve to a navigation: {}", url.error().message);
        return;
    }
    // The task owns its strings, since the caller's may be gone when it runs. The relayout also
    // follows a failed navigation.
    asio::post(ovapp::shared_runtime(),
               [owner = std::move(owner_app_id), tab = std::move(tab_id), url = std::move(*url)] {
                   auto services = shell_services();
                   if (auto navigated = services->browser->navigate_tab(tab, url); !navigated)
                       log::error(kRuntimeLogTarget, "failed to navigate browser tab {}: {}", tab,
                                  base::redact_url_credentials(to_string(navigated.error())));
                   services->windows->relayout_app_surface(owner);
               });
}

// Each call copies the captured ids, so one shared handler can commit more than once.
AddressCommitHandler make_address_commit_handler(std::string owner_app_id, std::string tab_id) {
    return std::make_shared<const std::function<void(std::string)>>(
        [owner = std::move(owner_app_id), tab = std::move(tab_id)](std::string text) {
            commit_address_input(owner, tab, std::move(text));
        });
}

}  // namespace orvane::shell::runtime
