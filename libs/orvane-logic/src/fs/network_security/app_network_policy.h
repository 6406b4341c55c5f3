#pragma once
// The network access policy of a script transfer: whether the calling
// mini-app may reach the host of one request URL.
//
// Refusals (every one contains "access denied", which the transfer layer's
// failure classes key on):
//   "Network access denied: URL has no host"
//   "Network access denied: domain '<host>' is not allowed by ovapp security policy"
//   "Network access denied: failed to resolve domain '<host>': <resolver error>"
//   "Network access denied: domain '<host>' resolved to no addresses"
//   "Network access denied: domain '<host>' resolves to non-public address <address>"
// <host> is the URL's host as given (an IPv6 literal keeps its brackets).
//
// The policy is asked about every request and every redirect hop. The address
// test here only sees what the resolver answers now; the transfer checks the
// address it actually connects to as well (connected_address_allowed).
//
// Threads: any; check_url blocks while the resolver works, so call it on a
// blocking pool, never on an async runtime thread. A policy holds no state of
// its own and is shared as an immutable object.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/address.hpp>

#include "orvane/transfer/network_access.h"

namespace orvane::ovapp {
class OvApp;
}

namespace orvane::logic::fs {

// The addresses a host name stands for, in the resolver's order, or the
// resolver's error text.
using ResolvedAddresses = std::expected<std::vector<asio::ip::address>, std::string>;
using HostResolver = std::function<ResolvedAddresses(const std::string& host, std::uint16_t port)>;

// getaddrinfo (any family, stream sockets); errors through gai_strerror. Blocks.
ResolvedAddresses resolve_with_system(const std::string& host, std::uint16_t port);

// What one check is decided from.
struct NetworkPolicyInputs {
    std::function<bool(std::string_view host)> domain_allowed;  // the app's domain grants
    bool dev = false;                                           // development endpoints configured
    HostResolver resolve;
};

// The URL's host (brackets kept) and port (the scheme's default, else 0).
struct UrlHost {
    std::string host;
    std::uint16_t port = 0;
};
// None when the URL does not parse or names no host.
std::optional<UrlHost> url_host(std::string_view url);

// The decision for `url`: success, or the refusal.
std::expected<void, transfer::NetworkAccessRefusal> check_url_against(std::string_view url,
                                                                      const NetworkPolicyInputs& inputs);

// The test of an address a transfer has connected to: it must be public,
// except in development runs for a host that is itself an address literal.
// The refusal names the host and the address as check_url's last refusal does.
std::expected<void, transfer::NetworkAccessRefusal> connected_address_allowed(std::string_view host,
                                                                              const asio::ip::address& address, bool dev);

// The policy of one calling mini-app: its domain grants (asked afresh on every
// check), the process's development setting and the resolver. It is the
// network-access hook a script transfer hands to the HTTP client.
class AppNetworkPolicy final : public transfer::NetworkAccessHook {
public:
    explicit AppNetworkPolicy(std::shared_ptr<ovapp::OvApp> app, HostResolver resolve = resolve_with_system);

    std::expected<void, transfer::NetworkAccessRefusal> check_url(std::string_view url) const override;
    // `address` that does not parse is refused as not public.
    std::expected<void, transfer::NetworkAccessRefusal> check_connected(std::string_view host,
                                                                        std::string_view address) const override;
    bool dev() const;
    const std::shared_ptr<ovapp::OvApp>& app() const { return app_; }

private:
    std::shared_ptr<ovapp::OvApp> app_;
    HostResolver resolve_;
};

}  // namespace orvane::logic::fs
