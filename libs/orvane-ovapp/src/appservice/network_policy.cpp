#include <orvane/ovapp/appservice/network_policy.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <asio/ip/address.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <vesk/network_policy.h>

#include "common/log_line.h"

namespace orvane::ovapp::appservice {
namespace {

// Whether `host` (as a URL gives it, an IPv6 literal in brackets) is a
// loopback or private address literal.
bool is_private_literal(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    std::error_code ec;
    const auto address = asio::ip::make_address(std::string(host), ec);
    return !ec && !vesk::is_public_address(address);
}

// What a developer can do about a refused host; the refusal itself keeps the
// fixed error of the policy.
std::string refusal_hint(const LogicInstance& app, std::string_view host) {
    if (is_private_literal(host) && !app.private_addresses_allowed())
        return "loopback and private addresses are reached only in a development run (ORVANE_DEV_WS_URL set), "
               "by an app whose grant holds '*' or the address";
    return "the app's grant does not name it; grants come from the registry, while the home app and every app of "
           "a host without a registry hold every domain";
}

// The hosts already explained for one app: each is logged once, and no more
// than this many, so that an app asking many hosts cannot flood the log.
constexpr std::size_t kMaxExplainedHosts = 64;
struct ExplainedHosts {
    std::mutex mutex;
    std::set<std::string, std::less<>> hosts;
};

}  // namespace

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
    return [weak = std::weak_ptr<LogicInstance>(instance),
            explained = std::make_shared<ExplainedHosts>()](std::string_view host) -> vesk::Result<void> {
        auto app = weak.lock();
        if (app && !app->session_terminated() && app->may_reach_host(host)) return {};
        if (app && !app->session_terminated()) {
            std::lock_guard lock(explained->mutex);
            if (explained->hosts.size() < kMaxExplainedHosts && explained->hosts.emplace(host).second)
                ovapp::detail::log_service_event(log::Level::Warn, {app->app_id()}, "network access to '{}' refused: {}", host,
                                          refusal_hint(*app, host));
        }
        return std::unexpected(
            network_permission_denied(fmt::format("domain '{}' is not allowed by ovapp security policy", host)));
    };
}

}  // namespace orvane::ovapp::appservice
