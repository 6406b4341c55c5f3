#pragma once
// ov.getNetworkInfo and ov.onNetworkChange over the platform's network status
// service, and the normalisation of its records into what scripts see.
//
// Threads: the members run on the calling context's worker; the report
// handler on whichever thread the platform publishes from.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>
#include <vesk/context.h>

#include "app/listener_unsubscribe.h"
#include "orvane/base/platform_error.h"
#include "orvane/messaging/messaging_registry.h"

namespace orvane::logic::device {

// Any JSON value to the compact record {"isConnected","networkType","ipv4",
// "ipv6"}: known types only (else "unknown"), loopback, unspecified,
// multicast and IPv6 link-local addresses dropped, lists sorted without
// duplicates; a disconnected record is "none" with empty lists.
nlohmann::ordered_json normalize_network_info(const nlohmann::json& value);

using PlatformWatchAdd = std::function<std::expected<void, platform::PlatformError>(std::uint64_t)>;
using WatchReport = std::function<void(const std::string& app_id, const messaging::MessagePayload&)>;

// The subscribing member of a shared platform watch (onNetworkChange,
// onWifiConnected): adds the listener (argument 0) to the event bus; the
// context's first listener also registers one messaging subscription with
// the platform (`add`), whose reports `report` turns into app events. Answers
// the unsubscribe function; a failed registration removes what it added.
vesk::Result<vesk::Value> subscribe_platform_watch(const vesk::CallInfo& call, SharedWatch watch,
                                                   const PlatformWatchAdd& add, WatchReport report);

void register_network_operations();

}  // namespace orvane::logic::device
