#include "ostrel/cloud/tenant_list.h"

#include <algorithm>
#include <chrono>

#include "orvane/base/text.h"

namespace ostrel::cloud {

const StoredTenant* active_tenant(const AuthStoreData& data) {
    if (!data.active_tenant_id) return nullptr;
    for (const auto& tenant : data.tenants)
        if (tenant.id == *data.active_tenant_id) return &tenant;
    return nullptr;
}

void upsert_tenant(AuthStoreData& data, StoredTenant tenant) {
    for (auto& existing : data.tenants) {
        if (existing.id == tenant.id) {
            existing = std::move(tenant);
            return;
        }
    }
    data.tenants.push_back(std::move(tenant));
}

void remove_tenant(AuthStoreData& data, std::string_view tenant_id) {
    std::erase_if(data.tenants, [&](const StoredTenant& tenant) { return tenant.id == tenant_id; });
    if (data.active_tenant_id && *data.active_tenant_id == tenant_id) {
        if (data.tenants.empty())
            data.active_tenant_id.reset();
        else
            data.active_tenant_id = data.tenants.front().id;
    }
}

void set_active_tenant(AuthStoreData& data, std::optional<std::string> tenant_id) {
    data.active_tenant_id = std::move(tenant_id);
}

bool access_token_is_fresh_at(std::optional<std::uint64_t> expires_at_ms, std::uint64_t now_ms) {
    if (!expires_at_ms) return true;
    const auto threshold = now_ms > UINT64_MAX - kTokenFreshnessMarginMs ? UINT64_MAX : now_ms + kTokenFreshnessMarginMs;
    return *expires_at_ms > threshold;
}

bool access_token_is_fresh(std::optional<std::uint64_t> expires_at_ms) {
    return access_token_is_fresh_at(expires_at_ms, now_unix_millis());
}

std::uint64_t now_unix_millis() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::optional<std::string> non_blank_owned(std::string_view text) {
    const auto trimmed = orvane::base::trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> non_blank_text(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return non_blank_owned(*text);
}

std::optional<std::string> non_blank_quennet_endpoint(const DiscoveryConfig& discovery) {
    return non_blank_text(discovery.quennet_endpoint);
}

}  // namespace ostrel::cloud
