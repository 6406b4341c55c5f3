#include "device/location_member.h"

#include <cmath>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "calling_app.h"
#include "device/pooled_promise.h"
#include "device/script_args.h"
#include "orvane/logic/api_error.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/platform/location.h"

namespace orvane::logic::device {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kAxis = 6378245.0;
constexpr double kEe = 0.00669342162296594323;

using LocationOutcome = std::expected<std::string, platform::PlatformError>;

Converted<std::string> strict_text(const vesk::Value& value) {
    if (auto text = value.as_string(); text && value.is_string()) return std::move(*text);
    return std::unexpected(ConversionError{"TypeError", "E_TYPE",
                                           fmt::format("Expected JSValue to be type string, but got {}",
                                                       value_kind_name(value)),
                                           std::nullopt});
}

vesk::Result<vesk::Value> result_object(const vesk::Context& context, const std::string& coordinate_system,
                                        const std::string& payload) {
    const auto json = nlohmann::json::parse(payload, nullptr, false);
    if (json.is_discarded())
        return std::unexpected(js_error_internal("getLocation invalid payload: the text is not JSON"));
    const auto number = [&](const char* key) -> std::optional<double> {
        if (!json.is_object()) return std::nullopt;
        const auto it = json.find(key);
        if (it == json.end() || !it->is_number()) return std::nullopt;
        return it->get<double>();
    };
    auto latitude = number("latitude");
    if (!latitude) return std::unexpected(js_error_internal("getLocation payload missing numeric `latitude`"));
    auto longitude = number("longitude");
    if (!longitude) return std::unexpected(js_error_internal("getLocation payload missing numeric `longitude`"));
    if (coordinate_system == "gcj02" && inside_gcj02_bounds(*latitude, *longitude))
        std::tie(*latitude, *longitude) = wgs84_to_gcj02(*latitude, *longitude);
    auto object = context.new_object();
    (void)object.set("latitude", context.number(*latitude));
    (void)object.set("longitude", context.number(*longitude));
    const std::pair<const char*, const char*> rest[] = {{"speed", "speed"},
                                                       {"accuracy", "accuracy"},
                                                       {"altitude", "altitude"},
                                                       {"vertical_accuracy", "verticalAccuracy"},
                                                       {"horizontal_accuracy", "horizontalAccuracy"}};
    for (const auto& [key, name] : rest)
        if (const auto value = number(key)) (void)object.set(name, context.number(*value));
    return object;
}

// A time limit of milliseconds that a 32-bit count holds: a negative or
// non-finite number would otherwise wrap to a limit nobody asked for.
bool time_limit_out_of_range(const vesk::Value& options) {
    if (!options.is_object()) return false;
    const auto value = options.get("timeoutMs");
    if (!value || !value->is_number()) return false;
    const double ms = value->as_number().value_or(0);
    return !std::isfinite(ms) || ms < 0 || ms > 4294967295.0;
}

vesk::Result<vesk::Value> get_location(const vesk::CallInfo& call) {
    std::optional<std::string> coordinate_type;
    std::optional<bool> altitude, high_accuracy;
    std::optional<std::uint32_t> time_limit;
    const auto options = call.arg(0);
    if (!options.is_undefined() && !options.is_null()) {
        auto object = convert_object(options);
        if (!object) return std::unexpected(conversion_error(object.error()));
        RecordReader reader(*object);
        reader.optional("coordinateSystem", "coordinate_type", coordinate_type, Converter<std::string>(strict_text))
            .optional("altitude", "altitude", altitude, Converter<bool>(convert_bool))
            .optional("isHighAccuracy", "is_high_accuracy", high_accuracy, Converter<bool>(convert_bool))
            .optional("timeoutMs", "high_accuracy_expire_time", time_limit, Converter<std::uint32_t>(convert_u32));
        if (auto read = reader.finish(); !read) return std::unexpected(std::move(read.error()));
    }
    auto capability = call.context.new_promise();
    if (!capability) return std::unexpected(std::move(capability.error()));
    const vesk::Value promise = capability->promise;
    if (auto app = calling_app(call.context); !app) {
        (void)capability->reject(app.error());
        return promise;
    }
    const std::string system = coordinate_type.value_or("wgs84");
    if (system != "wgs84" && system != "gcj02") {
        (void)capability->reject(js_error_invalid_arg("getLocation invalid coordinateSystem: " + system));
        return promise;
    }
    if (time_limit_out_of_range(options)) {
        (void)capability->reject(js_error_invalid_arg("getLocation timeoutMs must be from 0 to 4294967295"));
        return promise;
    }
    platform::LocationRequest request;
    if (time_limit && *time_limit > 0) request.time_limit = std::chrono::milliseconds(*time_limit);
    request.is_high_accuracy = high_accuracy.value_or(false);
    request.altitude = altitude.value_or(false);
    run_pooled<LocationOutcome>(
        call.context, *capability, [request] { return platform::get_location(request); },
        [system](const vesk::Context& context, LocationOutcome outcome) -> vesk::Result<vesk::Value> {
            if (!outcome) return std::unexpected(platform_error_to_js_error(outcome.error()));
            return result_object(context, system, *outcome);
        });
    return promise;
}

}  // namespace

std::pair<double, double> wgs84_to_gcj02(double latitude, double longitude) {
    const double x = longitude - 105.0;
    const double y = latitude - 35.0;
    double d_lat = -100.0 + 2.0 * x + 3.0 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * std::sqrt(std::abs(x)) +
                   (20.0 * std::sin(6.0 * x * kPi) + 20.0 * std::sin(2.0 * x * kPi)) * 2.0 / 3.0 +
                   (20.0 * std::sin(y * kPi) + 40.0 * std::sin(y / 3.0 * kPi)) * 2.0 / 3.0 +
                   (160.0 * std::sin(y / 12.0 * kPi) + 320.0 * std::sin(y * kPi / 30.0)) * 2.0 / 3.0;
    double d_lng = 300.0 + x + 2.0 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * std::sqrt(std::abs(x)) +
                   (20.0 * std::sin(6.0 * x * kPi) + 20.0 * std::sin(2.0 * x * kPi)) * 2.0 / 3.0 +
                   (20.0 * std::sin(x * kPi) + 40.0 * std::sin(x / 3.0 * kPi)) * 2.0 / 3.0 +
                   (150.0 * std::sin(x / 12.0 * kPi) + 300.0 * std::sin(x / 30.0 * kPi)) * 2.0 / 3.0;
    const double rad_lat = latitude / 180.0 * kPi;
    const double magic = 1 - kEe * std::sin(rad_lat) * std::sin(rad_lat);
    const double sqrt_magic = std::sqrt(magic);
    d_lat = d_lat * 180.0 / ((kAxis * (1 - kEe)) / (magic * sqrt_magic) * kPi);
    d_lng = d_lng * 180.0 / (kAxis / sqrt_magic * std::cos(rad_lat) * kPi);
    return {latitude + d_lat, longitude + d_lng};
}

bool inside_gcj02_bounds(double latitude, double longitude) {
    return longitude >= 72.004 && longitude <= 137.8347 && latitude >= 0.8293 && latitude <= 55.8271;
}

void register_location_operation() { register_ov_operation("getLocation", get_location); }

}  // namespace orvane::logic::device
