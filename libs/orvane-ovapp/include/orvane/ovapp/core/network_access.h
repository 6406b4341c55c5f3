#pragma once
// Which hosts a mini-app may reach: the decision for one host against the
// app's granted domain patterns, and the classification of IP addresses.
//
// Granted patterns (normalised, grant_names.h): "*" every host; "*.name" every
// name below `name` but not `name` itself; otherwise one exact lower-case host
// name or IPv4 address.
//
// Hosts are given as a URL parser serialises them (WHATWG host: IPv4 in
// dotted-quad form, IPv6 in square brackets), possibly with a trailing dot.
//
// Threads: any thread; check_network_access takes the read side of the app's
// grant lock for one check.
#include <set>
#include <string>
#include <string_view>

#include <asio/ip/address.hpp>

namespace orvane::ovapp {

class OvApp;

// The script runtime's classification (vesk::is_public_address), which its
// HTTP layer also applies to every resolved address it connects to.
bool is_public_ip(const asio::ip::address& address);

// The decision for `host` given the granted patterns and whether a
// development endpoint is configured:
// - literal IP addresses: public ones go on to the pattern match; private ones
//   are refused unless `dev`, and then pass with "*" or an entry equal to the
//   normalised host (so a bracketed IPv6 literal passes only through "*");
// - names without a "." (localhost) are refused;
// - names whose last label is a number but that are not dotted-quad IPv4
//   ("127.1", "0x7f.1") are refused: URL parsers read them as addresses;
// - otherwise "*", the exact normalised name, or a "*.base" pattern whose
//   ".base" ends the name.
bool host_allowed(const std::set<std::string>& patterns, std::string_view host, bool dev);

// host_allowed against the app's current grants (read afresh every call) and
// dev_ws_enabled(). An app whose grants are not known yet reaches nothing.
bool check_network_access(const OvApp& app, std::string_view host);

}  // namespace orvane::ovapp
