#include "orvane/service/preference_methods.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orvane/app_context/app_context.h"
#include "orvane/app_context/language_tag.h"
#include "orvane/app_context/utilities.h"
#include "orvane/base/json_record.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/bridge/bridge_routes.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/session/host_appearance.h"
#include "orvane/service/native_runtime.h"
#include "orvane/settings/settings.h"

namespace orvane::service {
namespace {

using ovapp::HostMethodResult;
using ovapp::OvAppError;

constexpr std::string_view kLogTarget = "orvane::host_services";
constexpr std::array<std::string_view, 3> kAppearanceWords = {"auto", "light", "dark"};

// A JSON string's text; replacement keeps bytes that are not UTF-8 from failing.
std::string json_string(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::filesystem::path> data_dir() {
    auto runtime = native_runtime();
    if (!runtime) return std::nullopt;
    return (*runtime)->data_dir;
}

// Reads `SetPreferenceInput`; `read_value` reads the `preference` value.
template <class T, class F>
std::expected<T, OvAppError> read_set_input(const std::optional<std::string>& params, F&& read_value) {
    if (!params) return std::unexpected(OvAppError::invalid_parameter("Missing input"));
    static constexpr json::Field kFields[] = {{"preference", true}};
    static constexpr json::RecordSpec kSpec{"SetPreferenceInput", kFields, json::UnknownKeys::Refuse};
    std::optional<T> value;
    auto read = json::parse_document(*params, [&](json::Reader& r) -> json::Status {
        return json::read_record(r, kSpec, [&](std::size_t) -> json::Status {
            auto v = read_value(r);
            if (!v) return std::unexpected(v.error());
            value = std::move(*v);
            return {};
        });
    });
    if (!read) return std::unexpected(OvAppError::invalid_parameter("Invalid input JSON: " + read.error().to_string()));
    return std::move(*value);
}

// ---- appearance ----------------------------------------------------------

HostMethodResult get_appearance_preference(const std::optional<std::string>&) {
    return json_string(ovapp::appearance_preference_word(ovapp::current_host_appearance().second));
}

// Stored, then applied to the windows, chrome and pages when it changed.
HostMethodResult set_appearance_preference(const std::optional<std::string>& params) {
    auto index = read_set_input<std::uint8_t>(params, [](json::Reader& r) -> json::Result<std::uint8_t> {
        auto found = r.read_enum(kAppearanceWords);
        if (!found) return std::unexpected(found.error());
        return static_cast<std::uint8_t>(*found);
    });
    if (!index) return std::unexpected(index.error());
    auto now = ovapp::set_host_appearance(*index);
    if (!now) return std::unexpected(now.error());
    return json_string(ovapp::appearance_preference_word(now->second));
}

// ---- display language ------------------------------------------------------

HostMethodResult get_display_language_preference(const std::optional<std::string>&) {
    if (auto dir = data_dir()) {
        if (auto settings = settings::load_settings(*dir);
            settings && settings->display_language && !base::is_blank(*settings->display_language)) {
            return json_string(*settings->display_language);
        }
    }
    return json_string("auto");
}

HostMethodResult set_display_language_preference(const std::optional<std::string>& params) {
    auto preference = read_set_input<std::optional<std::string>>(
        params, [](json::Reader& r) -> json::Result<std::optional<std::string>> {
            auto text = r.read_string();
            if (!text) return std::unexpected(text.error());
            auto parsed = app_context::parse_display_language_preference(*text);
            if (!parsed) return std::unexpected(r.error(std::move(parsed.error())));
            return std::move(*parsed);
        });
    if (!preference) return std::unexpected(preference.error());
    // Stored, then taken by the pages, titles and tab bars of the running apps.
    if (auto saved = ovapp::save_display_language_preference(*preference); !saved)
        return std::unexpected(saved.error());
    return json_string(preference->value_or("auto"));
}

void register_route(std::string_view method, ovapp::HostRouteMode mode, ovapp::HostMethodHandler handler) {
    ovapp::register_host_route(ovapp::HostMethodRegistration{
        "app", std::string(method), mode, ovapp::BridgeRouteAudience::ControlAppOrBrowserOnly, std::move(handler)});
}

}  // namespace

void register_appearance_preference_host_methods() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The watch routes have no handler yet: the registry answers "not available".
        register_route("getAppearancePreference", ovapp::HostRouteMode::Call, get_appearance_preference);
        register_route("setAppearancePreference", ovapp::HostRouteMode::Call, set_appearance_preference);
        register_route("watchAppearancePreference", ovapp::HostRouteMode::Stream, nullptr);
    });
}

void register_display_language_preference_host_methods() {
    static std::once_flag once;
    std::call_once(once, [] {
        register_route("getDisplayLanguagePreference", ovapp::HostRouteMode::Call, get_display_language_preference);
        register_route("setDisplayLanguagePreference", ovapp::HostRouteMode::Call, set_display_language_preference);
        register_route("watchDisplayLanguagePreference", ovapp::HostRouteMode::Stream, nullptr);
    });
}

void register_preference_host_methods() {
    register_appearance_preference_host_methods();
    register_display_language_preference_host_methods();
}

}  // namespace orvane::service
