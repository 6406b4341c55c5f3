#include "device/network_members.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/listener_unsubscribe.h"
#include "calling_app.h"
#include "device/script_args.h"
#include "orvane/log/logging.h"
#include "orvane/logic/api_error.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/messaging/messaging_registry.h"
#include "orvane/ovapp/appservice/event_bus.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/update/update_check.h"
#include "orvane/platform/network_status.h"

namespace orvane::logic::device {
namespace {

constexpr std::string_view kNetworkLogTarget = "Native";
constexpr std::string_view kNetworkEvent = "NetworkChange";

std::string trim_network_text(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return std::string(text.substr(first, last - first + 1));
}

std::string network_type(const nlohmann::json& value) {
    const auto it = value.is_object() ? value.find("networkType") : value.end();
    if (!value.is_object() || it == value.end() || !it->is_string()) return "unknown";
    std::string type = trim_network_text(it->get<std::string>());
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* known : {"wifi", "2g", "3g", "4g", "5g", "ethernet", "none"})
        if (type == known) return type;
    return "unknown";
}

// The addresses of `key` that parse in `family` and pass `keep`, rewritten in
// their standard form.
template <typename Keep>
nlohmann::json addresses(const nlohmann::json& value, const char* key, int family, Keep keep) {
    std::set<std::string> kept;
    const auto it = value.is_object() ? value.find(key) : value.end();
    if (value.is_object() && it != value.end() && it->is_array()) {
        for (const auto& entry : *it) {
            if (!entry.is_string()) continue;
            const std::string text = trim_network_text(entry.get<std::string>());
            unsigned char bytes[16] = {};
            if (text.empty() || inet_pton(family, text.c_str(), bytes) != 1 || !keep(bytes)) continue;
            char out[INET6_ADDRSTRLEN] = {};
            if (inet_ntop(family, bytes, out, sizeof out)) kept.insert(out);
        }
    }
    return nlohmann::json(std::vector<std::string>(kept.begin(), kept.end()));
}

void network_report(const std::string& app_id, const messaging::MessagePayload& message) {
    if (message.is_error_code()) return;  // failures stay with the platform
    std::string payload;
    const auto value = nlohmann::json::parse(message.json, nullptr, false);
    if (!value.is_discarded()) payload = normalize_network_info(value).dump();
    if (!ovapp::publish_app_event(app_id, kNetworkEvent, payload))
        log::warn(kNetworkLogTarget, "NetworkChange publish_app_event failed appid={}", app_id);
}

vesk::Result<vesk::Value> get_network_info(const vesk::CallInfo& call) {
    auto capability = call.context.new_promise();
    if (!capability) return std::unexpected(std::move(capability.error()));
    const vesk::Value promise = capability->promise;
    auto app = calling_app(call.context);
    if (!app) {
        (void)capability->reject(app.error());
        return promise;
    }
    auto snapshot = platform::network_info_snapshot();
    if (!snapshot) {
        (void)capability->reject(platform_error_to_js_error(snapshot.error()));
        return promise;
    }
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(*snapshot);
    } catch (const nlohmann::json::exception& error) {
        (void)capability->reject(js_error_internal(std::string("Failed to parse network info: ") + error.what()));
        return promise;
    }
    auto object = call.context.from_json(normalize_network_info(value));
    if (!object) (void)capability->reject(object.error());
    else (void)capability->resolve(*object);
    return promise;
}

vesk::Result<vesk::Value> on_network_change(const vesk::CallInfo& call) {
    return subscribe_platform_watch(call, SharedWatch::NetworkChange, platform::add_network_status_listener, network_report);
}

}  // namespace

vesk::Result<vesk::Value> subscribe_platform_watch(const vesk::CallInfo& call, SharedWatch watch,
                                                   const PlatformWatchAdd& add, WatchReport report) {
    const std::string_view event = watch == SharedWatch::NetworkChange ? "NetworkChange" : "WifiConnected";
    auto listener = convert_function(call.arg(0));
    if (!listener) return std::unexpected(conversion_error(listener.error()));
    auto id = ovapp::appservice::event_bus_subscribe(call.context, event, *listener);
    if (!id) return std::unexpected(std::move(id.error()));
    const auto slot = watch_registration(call.context, watch);
    if (slot && !slot->subscription_id) {
        auto app = calling_app(call.context);
        if (!app) {
            (void)ovapp::appservice::event_bus_unsubscribe(call.context, event, *id);
            return std::unexpected(std::move(app.error()));
        }
        const std::string app_id = (*app)->app_id();
        const auto subscription = messaging::messaging_subscribe_callback(
            [app_id, report](messaging::MessagePayload message) { report(app_id, message); });
        if (auto added = add(subscription); !added) {
            messaging::messaging_unsubscribe(subscription);
            (void)ovapp::appservice::event_bus_unsubscribe(call.context, event, *id);
            return std::unexpected(platform_error_to_js_error(added.error()));
        }
        log::info(kNetworkLogTarget, "{} callback registered appid={} callback_id={}", event, app_id, subscription);
        slot->subscription_id = subscription;
    }
    return new_shared_watch_unsubscribe(call.context, watch, *id);
}

nlohmann::ordered_json normalize_network_info(const nlohmann::json& value) {
    std::string type = network_type(value);
    const auto connected_key = value.is_object() ? value.find("isConnected") : value.end();
    const bool connected = value.is_object() && connected_key != value.end() && connected_key->is_boolean()
                               ? connected_key->get<bool>()
                               : type != "none";
    nlohmann::json v4 = nlohmann::json::array(), v6 = nlohmann::json::array();
    if (connected) {
        v4 = addresses(value, "ipv4", AF_INET, [](const unsigned char* b) {
            return !(b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) && b[0] != 127;
        });
        v6 = addresses(value, "ipv6", AF_INET6, [](const unsigned char* b) {
            static const unsigned char zero[16] = {};
            static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
            const bool link_local = b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
            return std::memcmp(b, zero, 16) != 0 && std::memcmp(b, loopback, 16) != 0 && b[0] != 0xff && !link_local;
        });
    } else {
        type = "none";
    }
    nlohmann::ordered_json record;
    record["isConnected"] = connected;
    record["networkType"] = type;
    record["ipv4"] = std::move(v4);
    record["ipv6"] = std::move(v6);
    return record;
}

void register_network_operations() {
    register_ov_operation("getNetworkInfo", get_network_info);
    register_ov_operation("onNetworkChange", on_network_change);
}

}  // namespace orvane::logic::device
