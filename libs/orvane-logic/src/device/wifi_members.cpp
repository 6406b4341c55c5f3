#include "device/wifi_members.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <vesk/async.h>

#include "app/listener_unsubscribe.h"
#include "calling_app.h"
#include "device/network_members.h"
#include "device/script_args.h"
#include "orvane/log/logging.h"
#include "orvane/logic/api_error.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/messaging/async_receive.h"
#include "orvane/messaging/messaging_registry.h"
#include "orvane/ovapp/appservice/event_bus.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/update/update_check.h"
#include "orvane/platform/wifi_status.h"
#include "records/input_records.h"

namespace orvane::logic::device {
namespace {

constexpr std::string_view kWifiLogTarget = "Native";
constexpr std::string_view kWifiEvent = "WifiConnected";

const nlohmann::json* wifi_key(const nlohmann::json& value, const char* name, const char* fallback = nullptr) {
    if (!value.is_object()) return nullptr;
    if (auto it = value.find(name); it != value.end()) return &*it;
    if (fallback)
        if (auto it = value.find(fallback); it != value.end()) return &*it;
    return nullptr;
}

using Ending = std::function<vesk::Result<vesk::Value>(const vesk::Context&, const std::string&)>;

asio::awaitable<void> settle(vesk::PromiseCapability capability, messaging::OnceSubscription once,
                             std::string operation, Ending ending) {
    auto got = co_await messaging::async_receive(once.receiver, asio::use_awaitable);
    const auto context = vesk::Context::from(capability.promise.js_context());
    if (!context) co_return;
    if (!got) {
        (void)capability.reject(js_error_with_code(5002, operation + " callback timed out"));
        co_return;
    }
    if (got->is_error_code()) {
        (void)capability.reject(js_error_with_code(static_cast<BizCode>(got->error_code), ""));
        co_return;
    }
    auto value = ending(context, got->json);
    if (value) (void)capability.resolve(*value);
    else (void)capability.reject(value.error());
}

// The frame of the asynchronous members: the caller's app, a result id, the
// service's operation, then the published result.
vesk::Result<vesk::Value> run(const vesk::CallInfo& call, std::string operation,
                              const std::function<std::expected<void, platform::PlatformError>(std::uint64_t)>& service,
                              Ending ending, bool needs_adapter = false) {
    auto capability = call.context.new_promise();
    if (!capability) return std::unexpected(std::move(capability.error()));
    const vesk::Value promise = capability->promise;
    auto app = calling_app(call.context);
    if (!app) {
        (void)capability->reject(app.error());
        return promise;
    }
    if (needs_adapter && !platform::wifi_adapter_present()) {
        (void)capability->reject(js_error_with_code(12009, ""));
        return promise;
    }
    auto once = messaging::messaging_subscribe_once();
    const auto id = once.id;
    if (auto done = service(id); !done) {
        messaging::messaging_unsubscribe(id);
        (void)capability->reject(platform_error_to_js_error(done.error()));
        return promise;
    }
    if (!vesk::spawn_tracked(call.context, settle(*capability, std::move(once), std::move(operation), std::move(ending))))
        (void)capability->reject(js_error_internal("the script context is closing"));
    return promise;
}

vesk::Result<vesk::Value> undefined_result(const vesk::Context& context, const std::string&) {
    return context.undefined();
}

void wifi_report(const std::string& app_id, const messaging::MessagePayload& message) {
    if (message.is_error_code()) return;
    log::info(kWifiLogTarget, "WifiConnected native callback received: {}", message.json);
    std::string payload;
    const auto value = nlohmann::json::parse(message.json, nullptr, false);
    if (!value.is_discarded()) payload = wifi_connected_payload(value).dump();
    if (!ovapp::publish_app_event(app_id, kWifiEvent, payload))
        log::warn(kWifiLogTarget, "WifiConnected publish_app_event failed appid={}", app_id);
}

vesk::Result<vesk::Value> on_wifi_connected(const vesk::CallInfo& call) {
    log::info(kWifiLogTarget, "onWifiConnected called");
    return subscribe_platform_watch(call, SharedWatch::WifiConnected, platform::add_wifi_status_listener, wifi_report);
}

// The published text as JSON, or 1005 "Failed to parse <what>: <error>".
std::expected<nlohmann::json, ApiError> parse_result(const std::string& text, std::string_view what) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(js_error_internal(fmt::format("Failed to parse {}: {}", what, error.what())));
    }
}

vesk::Result<vesk::Value> connect(const vesk::CallInfo& call) {
    auto object = convert_object(call.arg(0));
    if (!object) return std::unexpected(conversion_error(object.error()));
    std::string ssid;
    std::optional<std::string> password;
    RecordReader reader(*object);
    reader.required("ssid", "ssid", ssid, Converter<std::string>(convert_text))
        .optional("password", "password", password, Converter<std::string>(convert_text));
    if (auto read = reader.finish(); !read) return std::unexpected(std::move(read.error()));
    return run(call, "connect WiFi",
               [ssid, password](std::uint64_t id) {
                   return platform::connect_wifi(id, ssid, password ? std::optional<std::string_view>(*password)
                                                                    : std::nullopt);
               },
               undefined_result);
}

}  // namespace

nlohmann::ordered_json wifi_entry_json(const records::WifiInfo& info) {
    nlohmann::ordered_json entry;
    entry["ssid"] = info.ssid;
    if (info.bssid) entry["bssid"] = *info.bssid;
    entry["secure"] = info.secure;
    entry["signalStrength"] = info.signal_strength;
    if (info.frequency) entry["frequency"] = *info.frequency;
    return entry;
}

nlohmann::ordered_json wifi_connected_payload(const nlohmann::json& value) {
    auto info = records::read_wifi_info(value, 0, false);
    const auto* connected_key = wifi_key(value, "connected");
    const bool connected = connected_key && connected_key->is_boolean() ? connected_key->get<bool>() : !info.ssid.empty();
    info = records::read_wifi_info(value, connected ? 100 : 0, connected);
    const auto* state = wifi_key(value, "state");
    nlohmann::ordered_json payload;
    payload["ssid"] = info.ssid;
    payload["secure"] = info.secure;
    payload["signalStrength"] = info.signal_strength;
    payload["connected"] = connected;
    payload["state"] = state && state->is_string() ? state->get<std::string>()
                                                   : std::string(connected ? "connected" : "disconnected");
    if (info.bssid) payload["bssid"] = *info.bssid;
    if (info.frequency) payload["frequency"] = *info.frequency;
    return payload;
}

void register_wifi_operations() {
    register_ov_operation("startWifi", [](const vesk::CallInfo& call) {
        return run(call, "start WiFi", platform::start_wifi, undefined_result, true);
    });
    register_ov_operation("stopWifi", [](const vesk::CallInfo& call) {
        return run(call, "stop WiFi", platform::stop_wifi, undefined_result);
    });
    register_ov_operation("getWifiList", [](const vesk::CallInfo& call) {
        return run(call, "get WiFi list", platform::get_wifi_list,
                   [](const vesk::Context& context, const std::string& text) -> vesk::Result<vesk::Value> {
                       auto list = parse_result(text, "WiFi list");
                       if (!list) return std::unexpected(std::move(list.error()));
                       if (!list->is_array()) return std::unexpected(js_error_internal("WiFi list is not an array"));
                       nlohmann::ordered_json entries = nlohmann::ordered_json::array();
                       for (const auto& element : *list) entries.push_back(wifi_entry_json(records::read_wifi_info(element, 0, false)));
                       return context.from_json(entries);
                   });
    });
    register_ov_operation("getConnectedWifi", [](const vesk::CallInfo& call) {
        return run(call, "get connected WiFi", platform::get_connected_wifi,
                   [](const vesk::Context& context, const std::string& text) -> vesk::Result<vesk::Value> {
                       auto info = parse_result(text, "WiFi info");
                       if (!info) return std::unexpected(std::move(info.error()));
                       return context.from_json(wifi_entry_json(records::read_wifi_info(*info, 100, true)));
                   });
    });
    register_ov_operation("connectWifi", connect);
    register_ov_operation("onWifiConnected", on_wifi_connected);
}

}  // namespace orvane::logic::device
