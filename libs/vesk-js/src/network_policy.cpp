#include "vesk/network_policy.h"

#include <memory>
#include <utility>

namespace vesk {
namespace {

struct PolicySlot {
    NetworkPolicy policy;
};

}  // namespace

void set_network_policy(Runtime& runtime, NetworkPolicy policy) {
    runtime.store().insert(std::make_shared<PolicySlot>(PolicySlot{std::move(policy)}));
}

Result<void> check_network_request(Runtime& runtime, std::string_view host) {
    auto slot = runtime.store().get<PolicySlot>();
    if (!slot || !slot->policy) {
        return std::unexpected(host_error("E_PERMISSION_DENIED", "no network policy is installed"));
    }
    // A copy: the policy may replace the slot while it runs.
    auto policy = slot->policy;
    return policy(host);
}

}  // namespace vesk
