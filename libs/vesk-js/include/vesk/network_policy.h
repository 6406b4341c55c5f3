#pragma once
// The network policy hook of a runtime: the one slot that decides whether a
// script's HTTP request may reach a host.
//
// The HTTP layer calls check_network_request with the host of the request's
// URL before it opens any connection, and again with the host of every
// redirect target before it follows the redirect; a refusal rejects the
// request with the policy's error. Nothing else about the request (scheme,
// port, resolved addresses) reaches the policy: the caller checks those.
//
// Threads: the runtime's thread only, like the runtime's store.
#include <functional>
#include <string_view>

#include "vesk/runtime.h"
#include "vesk/value.h"

namespace vesk {

// Given the host as taken from a URL (possibly with a trailing dot, an IPv6
// literal still in square brackets), success or the error of the refusal.
using NetworkPolicy = std::function<Result<void>(std::string_view host)>;

// Replaces the runtime's policy wholesale (an empty function clears it).
void set_network_policy(Runtime& runtime, NetworkPolicy policy);

// Asks the runtime's policy about `host`. A runtime without a policy refuses
// every host with E_PERMISSION_DENIED "no network policy is installed": a
// runtime nobody configured reaches nothing.
Result<void> check_network_request(Runtime& runtime, std::string_view host);

}  // namespace vesk
