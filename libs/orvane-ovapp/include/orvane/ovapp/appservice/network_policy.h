#pragma once
// The network policies a logic worker's runtime holds (vesk/network_policy.h):
// while a worker sets up an app's logic context it stores
// deny_all_network_policy before the script classes are registered, and
// app_network_policy for that app once they are and the plugin script ran.
// The runtime's HTTP layer asks the policy for the host of every request and
// of every redirect hop; script API code that reaches the network itself asks
// the app (LogicInstance::may_reach_host) directly.
//
// Refusals are script errors {code "E_PERMISSION_DENIED", message
// "Permission denied", data {"bizCode": 3000, "detail": ...}}.
//
// Threads: a policy runs on its worker's thread; the app's grants are read
// under their own lock.
#include <string>
#include <string_view>

#include <orvane/ovapp/appservice/service_message.h>
#include <vesk/network_policy.h>
#include <vesk/value.h>

namespace orvane::ovapp::appservice {

inline constexpr int kPermissionDeniedBizCode = 3000;

// The refusal with `detail`.
vesk::Error network_permission_denied(std::string detail);

// Refuses every host with the detail "network access is denied".
vesk::NetworkPolicy deny_all_network_policy();

// Bound to `instance` (weakly: a departed app reaches nothing): refuses with
// the detail "domain '<host>' is not allowed by ovapp security policy" (the
// host as received) when the app's session was terminated or its grants do
// not allow the host; succeeds otherwise.
vesk::NetworkPolicy app_network_policy(const InstanceRef& instance);

}  // namespace orvane::ovapp::appservice
