#include "ostrel/cloud/discovery.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "client/cloud_http.h"
#include "client/json_fields.h"
#include "client/runtime_state.h"
#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_reader.h"
#include "orvane/base/json_record.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "ostrel/cloud/auth_store.h"

namespace ostrel::cloud {

namespace json = orvane::json;

namespace {

constexpr std::string_view kModePrefix = "orvane.cloud.auth.mode.v1";

json::Result<DiscoveryMqttConfig> read_mqtt(json::Reader& r) {
    static constexpr json::Field kFields[] = {{"urls"}, {"server_name"}, {"ca_cert_pem"}};
    static constexpr json::RecordSpec kSpec{"DiscoveryMqttConfig", kFields};
    DiscoveryMqttConfig mqtt;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
        switch (i) {
            case 0: return json::read_into(mqtt.urls, json::read_string_list(r));
            case 1: return read_optional_text(r, mqtt.server_name);
            default: return read_optional_text(r, mqtt.ca_cert_pem);
        }
    });
    if (!st) return std::unexpected(st.error());
    return mqtt;
}

ApiError cannot_reach() { return ApiError::make("E_NETWORK", "Cannot reach the cloud service."); }

}  // namespace

std::expected<DiscoveryConfig, CloudClientError> parse_discovery_config(std::string_view body) {
    static constexpr json::Field kFields[] = {{"authorization_endpoint"}, {"token_endpoint"}, {"revocation_endpoint"},
                                              {"idinfo_endpoint"},        {"quennet_endpoint"}, {"mqtt"}};
    static constexpr json::RecordSpec kSpec{"DiscoveryConfig", kFields};
    auto parsed = json::parse_document(body, [](json::Reader& r) -> json::Result<DiscoveryConfig> {
        DiscoveryConfig config;
        auto st = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
            switch (i) {
                case 0: return read_optional_text(r, config.authorization_endpoint);
                case 1: return read_optional_text(r, config.token_endpoint);
                case 2: return read_optional_text(r, config.revocation_endpoint);
                case 3: return read_optional_text(r, config.idinfo_endpoint);
                case 4: return read_optional_text(r, config.quennet_endpoint);
                default: return json::read_optional(r, config.mqtt, [&] { return read_mqtt(r); });
            }
        });
        if (!st) return std::unexpected(st.error());
        return config;
    });
    if (!parsed) return std::unexpected(malformed(parsed.error().to_string()));
    return std::move(*parsed);
}

std::string normalized_server_url(const std::optional<std::string>& server_url) {
    if (!server_url) return {};
    std::string_view text = orvane::base::trim_white_space(*server_url);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

asio::awaitable<CloudResult<DiscoveryConfig>> fetch_discovery(CloudAppContext context) {
    if (!context.server || orvane::base::is_blank(*context.server))
        co_return std::unexpected(ApiError::make("E_NOT_FOUND", "Cloud service is unavailable."));
    const std::string base = normalized_server_url(context.server);
    if (base.empty()) co_return std::unexpected(cannot_reach());
    std::string body;
    try {
        body = nlohmann::json{{"orvaneId", context.scope_key}}.dump(-1, ' ', false,
                                                                    nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        co_return std::unexpected(cannot_reach());
    }
    HttpHeaders headers = {{"Content-Type", "application/json"},
                           {"Accept", "application/json"},
                           {"User-Agent", cloud_user_agent()}};
    std::string url = base + "/api/v1/discovery";
    auto answer = co_await cloud_post(std::move(url), std::move(headers), std::move(body));
    if (!answer) co_return std::unexpected(cannot_reach());
    auto config = parse_discovery_config(answer->body);
    if (!config) co_return std::unexpected(cannot_reach());
    if (answer->status >= 200 && answer->status <= 299) co_return std::move(*config);
    if (answer->status >= 500 && answer->status <= 599)
        co_return std::unexpected(ApiError::make("E_NETWORK", "Cloud service is unavailable during discovery."));
    co_return std::unexpected(ApiError::make("E_NETWORK", "Cloud service rejected the discovery request."));
}

std::optional<DiscoveryConfig> cached_discovery(const CloudRuntime& runtime, std::string_view orvane_id) {
    auto& state = runtime.state();
    std::lock_guard lock(state.discovery_mutex);
    if (!state.discovery || state.discovery->first != orvane_id) return std::nullopt;
    return state.discovery->second;
}

void store_discovery(const CloudRuntime& runtime, const CloudAppContext& context, const DiscoveryConfig& config) {
    persist_auth_mode(context, config);
    auto& state = runtime.state();
    std::lock_guard lock(state.discovery_mutex);
    state.discovery = std::pair(context.scope_key, config);
}

std::string auth_mode_key(const CloudAppContext& context) {
    const std::string server = normalized_server_url(context.server);
    const std::string_view parts[] = {context.scope_key, server};
    return fmt::format("{}.{}", kModePrefix, scope_digest(parts));
}

void persist_auth_mode(const CloudAppContext& context, const DiscoveryConfig& config) {
    const std::string_view mode = non_blank_text(config.authorization_endpoint) ? "interactive" : "device";
    if (auto written = context.adapter->set_secret(auth_mode_key(context), mode); !written)
        orvane::log::warn(kRuntimeTarget, "[orvane-cloud] persist auth mode failed: {}", to_string(written.error()));
}

AuthMode read_auth_mode(CloudHostAdapter& host, std::string_view key) {
    auto stored = host.get_secret(key);
    if (!stored || !*stored) return AuthMode::Undetermined;
    if (**stored == "interactive") return AuthMode::Interactive;
    if (**stored == "device") return AuthMode::Device;
    return AuthMode::Undetermined;
}

bool discovery_retry_persistent(const CloudRuntime& runtime, const CloudAppContext& context) {
    const auto& config = runtime.config();
    AuthMode mode = AuthMode::Undetermined;
    if (config.sign_in_mode_override) {
        mode = *config.sign_in_mode_override == SignInMode::Interactive ? AuthMode::Interactive : AuthMode::Device;
    } else if (auto cached = cached_discovery(runtime, context.scope_key)) {
        mode = non_blank_text(cached->authorization_endpoint) ? AuthMode::Interactive : AuthMode::Device;
    } else {
        mode = read_auth_mode(*context.adapter, auth_mode_key(context));
        if (mode == AuthMode::Undetermined &&
            normalized_server_url(config.build_server_url) == normalized_server_url(context.server))
            mode = read_auth_mode(*context.adapter, fmt::format("{}.{}", kModePrefix, context.scope_key));
    }
    return mode != AuthMode::Interactive && config.persistent_retry;
}

void prefetch_discovery(std::shared_ptr<const CloudRuntime> runtime, CloudAppContext context) {
    if (!runtime || cached_discovery(*runtime, context.scope_key)) return;
    asio::co_spawn(
        orvane::ovapp::shared_runtime(),
        [runtime = std::move(runtime), context = std::move(context)]() -> asio::awaitable<void> {
            auto config = co_await fetch_discovery(context);
            if (!config) co_return;
            co_await store_discovery_off_runtime(runtime, context, *config);
        },
        asio::detached);
}

}  // namespace ostrel::cloud
