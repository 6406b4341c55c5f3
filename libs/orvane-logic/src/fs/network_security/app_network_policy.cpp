/*
 * Decides whether a mini-app may send a request to a URL's host and, later, whether the address
 * actually connected to is acceptable. AppNetworkPolicy gathers the app's grants, the development
 * flag and the resolver into NetworkPolicyInputs, and check_url_against makes the decision from
 * those alone. The domain grant is tested before any lookup, so a host without a grant causes no
 * resolver traffic. Both the early check and the connected check end in the same public-address
 * test, with an exception for address literals in development runs.
 */
#include "fs/network_security/app_network_policy.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

#include <curl/curl.h>

#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/core/network_access.h"

namespace orvane::logic::fs {
namespace {

constexpr std::string_view kDenied = "Network access denied: ";

using Refusal = transfer::NetworkAccessRefusal;

// Puts the common prefix on every refusal, so `rest` must not repeat it.
std::unexpected<Refusal> denied(Refusal::Kind kind, std::string_view rest) {
    return std::unexpected(Refusal{kind, std::string(kDenied) + std::string(rest)});
}

std::string domain_text(std::string_view host) { return "domain '" + std::string(host) + "'"; }

// The host without one leading "[" and one trailing "]".
std::string_view unbracketed(std::string_view host) {
    // libcurl hands back an IPv6 host in brackets, which make_address does not accept: "[::1]"
    // becomes "::1". A host without brackets passes through unchanged.
    if (host.starts_with('[')) host.remove_prefix(1);
    if (host.ends_with(']')) host.remove_suffix(1);
    return host;
}

std::optional<asio::ip::address> address_literal(std::string_view host) {
    std::error_code error;
    auto address = asio::ip::make_address(std::string(unbracketed(host)), error);
    if (error) return std::nullopt;
    return address;
}

std::unexpected<Refusal> non_public(std::string_view host, std::string_view address) {
    return denied(Refusal::Kind::NonPublic, domain_text(host) + " resolves to non-public address " + std::string(address));
}

// Owns the libcurl URL handle. curl_url gives null when out of memory, so users test `url` before
// going on; the clean-up accepts null.
struct UrlHandle {
    CURLU* url = curl_url();
    ~UrlHandle() { curl_url_cleanup(url); }
    std::optional<std::string> part(CURLUPart which, unsigned flags) const {
        char* text = nullptr;
        // libcurl allocates the text, so it is copied and then released with curl_free. A part the
        // URL lacks comes back as nullopt.
        if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
        std::string copy(text);
        curl_free(text);
        return copy;
    }
};

}  // namespace

ResolvedAddresses resolve_with_system(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo would list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const auto service = std::to_string(port);
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        return std::unexpected(std::string(gai_strerror(rc)));
    std::vector<asio::ip::address> addresses;
    for (auto* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            // address_v4 takes a number in host byte order, while the socket structure holds
            // network order.
            addresses.emplace_back(asio::ip::address_v4(ntohl(v4->sin_addr.s_addr)));
        } else if (entry->ai_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
            asio::ip::address_v6::bytes_type bytes;
            // Both sides keep the sixteen bytes in network order, so they are copied as they are.
            // The scope id goes along because a link-local address means little without its
            // interface.
            std::memcpy(bytes.data(), v6->sin6_addr.s6_addr, bytes.size());
            addresses.emplace_back(asio::ip::address_v6(bytes, v6->sin6_scope_id));
        }
    }
    freeaddrinfo(found);
    return addresses;
}

std::optional<UrlHost> url_host(std::string_view url) {
    UrlHandle handle;
    if (handle.url == nullptr) return std::nullopt;
    // The flag lets schemes through that this libcurl cannot transfer; the job here is only to
    // find the host.
    if (curl_url_set(handle.url, CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    auto host = handle.part(CURLUPART_HOST, 0);
    if (!host || host->empty()) return std::nullopt;
    UrlHost out{*host, 0};
    if (auto port = handle.part(CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
        try {
            const auto value = std::stoul(*port);
            if (value <= 65535) out.port = static_cast<std::uint16_t>(value);
        } catch (const std::exception&) {
        }
    }
    return out;
}

std::expected<void, Refusal> check_url_against(std::string_view url, const NetworkPolicyInputs& inputs) {
    const auto parsed = url_host(url);
    if (!parsed) return denied(Refusal::Kind::NotAllowed, "URL has no host");
    const std::string& host = parsed->host;
    // An absent grant function refuses the host, so inputs that were left unset deny access.
    if (!inputs.domain_allowed || !inputs.domain_allowed(host))
        return denied(Refusal::Kind::NotAllowed, domain_text(host) + " is not allowed by ovapp security policy");
    const auto literal = address_literal(host);
    // Comes after the grant test, so even in development a literal address needs its domain grant.
    if (inputs.dev && literal) return {};

    std::vector<asio::ip::address> addresses;
    if (literal) {
        addresses.push_back(*literal);
    } else {
        if (!inputs.resolve) return denied(Refusal::Kind::Unresolved, "failed to resolve " + domain_text(host) + ": no resolver");
        auto resolved = inputs.resolve(std::string(host), parsed->port);
        if (!resolved)
            return denied(Refusal::Kind::Unresolved, "failed to resolve " + domain_text(host) + ": " + resolved.error());
        if (resolved->empty()) return denied(Refusal::Kind::Unresolved, domain_text(host) + " resolved to no addresses");
        addresses = std::move(*resolved);
    }
    // Every address has to be public, because the connection may use any of them: a name with one
    // public and one private address is refused.
    for (const auto& address : addresses)
        if (!ovapp::is_public_ip(address)) return non_public(host, address.to_string());
    return {};
}

std::expected<void, Refusal> connected_address_allowed(std::string_view host, const asio::ip::address& address,
                                                       bool dev) {
    // Development runs reach literal addresses unseen, as check_url lets them;
    // a name is held to public addresses in every run.
    if ((dev && address_literal(host)) || ovapp::is_public_ip(address)) return {};
    return non_public(host, address.to_string());
}

std::expected<void, Refusal> AppNetworkPolicy::check_connected(std::string_view host, std::string_view address) const {
    // The parser also strips brackets, so an IPv6 address is accepted with or without them.
    const auto parsed = address_literal(address);
    if (!parsed) return non_public(host, address);
    return connected_address_allowed(host, *parsed, dev());
}

AppNetworkPolicy::AppNetworkPolicy(std::shared_ptr<ovapp::OvApp> app, HostResolver resolve)
    : app_(std::move(app)), resolve_(std::move(resolve)) {}

bool AppNetworkPolicy::dev() const { return ovapp::dev_ws_enabled(); }

std::expected<void, Refusal> AppNetworkPolicy::check_url(std::string_view url) const {
    const auto* app = app_.get();
    // The plain pointer is enough because the function is used only during this call, while app_
    // holds the app. A null app is granted no domain.
    return check_url_against(url, {.domain_allowed =
                                       [app](std::string_view host) {
                                           return app != nullptr && ovapp::check_network_access(*app, host);
                                       },
                                   .dev = dev(),
                                   .resolve = resolve_});
}

}  // namespace orvane::logic::fs
