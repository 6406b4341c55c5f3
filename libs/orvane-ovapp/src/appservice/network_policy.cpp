#include <orvane/ovapp/appservice/network_policy.h>

#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orvane::ovapp::appservice {

vesk::Error network_permission_denied(std::string detail) {
    nlohmann::json data = nlohmann::json::object();
    data["bizCode"] = kPermissionDeniedBizCode;
    data["detail"] = std::move(detail);
    return vesk::host_error("E_PERMISSION_DENIED", "Permission denied", std::move(data));
}

vesk::NetworkPolicy deny_all_network_policy() {
    return [](std::string_view) -> vesk::Result<void> {
        return std::unexpected(network_permission_denied("network access is denied"));
    };
}

vesk::NetworkPolicy app_network_policy(const InstanceRef& instance) {
    return [weak = std::weak_ptr<LogicInstance>(instance)](std::string_view host) -> vesk::Result<void> {
        auto app = weak.lock();
        if (app && !app->session_terminated() && app->may_reach_host(host)) return {};
        return std::unexpected(
            network_permission_denied(fmt::format("domain '{}' is not allowed by ovapp security policy", host)));
    };
}

}  // namespace orvane::ovapp::appservice
