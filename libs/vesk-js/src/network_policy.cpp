/*
 * Keeps a runtime's network policy and its private-address setting in the runtime's store, and
 * refuses requests and private addresses until the host has set them.
 */
#include "vesk/network_policy.h"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include <orvane/base/public_address.h>

namespace vesk {
namespace {

// Each setting has a type of its own because the store looks entries up by type.
struct PolicySlot {
    NetworkPolicy policy;
};

struct PrivateAddressSlot {
    bool allowed = false;
};

}  // namespace

void set_network_policy(Runtime& runtime, NetworkPolicy policy) {
    runtime.store().insert(std::make_shared<PolicySlot>(PolicySlot{std::move(policy)}));
}

Result<void> check_network_request(Runtime& runtime, std::string_view host) {
    auto slot = runtime.store().get<PolicySlot>();
    // A missing slot and an empty policy function are both refusals, so forgetting to install a
    // policy blocks requests.
    if (!slot || !slot->policy) {
        return std::unexpected(host_error("E_PERMISSION_DENIED", "no network policy is installed"));
    }
    // A copy: the policy may replace the slot while it runs.
    auto policy = slot->policy;
    return policy(host);
}

void set_private_addresses_allowed(Runtime& runtime, bool allowed) {
    runtime.store().insert(std::make_shared<PrivateAddressSlot>(PrivateAddressSlot{allowed}));
}

bool private_addresses_allowed(Runtime& runtime) {
    auto slot = runtime.store().get<PrivateAddressSlot>();
    return slot && slot->allowed;
}

bool is_public_address(const asio::ip::address& address) {
    if (address.is_v4()) return orvane::base::is_public_ipv4(address.to_v4().to_uint());
    return orvane::base::is_public_ipv6(address.to_v6().to_bytes());
}

}  // namespace vesk
