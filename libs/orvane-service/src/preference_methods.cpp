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

std::string_view stored_appearance_word() {
    if (auto dir = data_dir()) {
        if (auto settings = settings::load_settings(*dir); settings && settings->host_appearance) {
            if (auto parsed = app_context::parse_appearance(*settings->host_appearance))
                return app_context::to_string(*parsed);
        }
    }
    if (const auto* config = app_context::installed_app_config();
        config && config->theme && config->theme->default_appearance) {
        return app_context::to_string(*config->theme->default_appearance);
    }
    return "auto";
}

HostMethodResult get_appearance_preference(const std::optional<std::string>&) {
    return json_string(stored_appearance_word());
}

HostMethodResult set_appearance_preference(const std::optional<std::string>& params) {
    auto word = read_set_input<std::string_view>(params, [](json::Reader& r) -> json::Result<std::string_view> {
        auto index = r.read_enum(kAppearanceWords);
        if (!index) return std::unexpected(index.error());
        return kAppearanceWords[*index];
    });
    if (!word) return std::unexpected(word.error());
    const auto dir = data_dir();
    if (!dir) return std::unexpected(OvAppError::runtime("platform runtime is not initialized"));

    std::scoped_lock lock(settings::settings_store_init());
    auto settings = settings::load_settings(*dir);
    if (!settings) return std::unexpected(OvAppError::runtime(settings.error().to_string()));
    settings->host_appearance = std::string(*word);
    if (auto saved = settings::save_settings(*dir, *settings); !saved)
        return std::unexpected(OvAppError::runtime(saved.error().to_string()));
    return json_string(*word);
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
    const auto dir = data_dir();
    if (!dir) return std::unexpected(OvAppError::runtime("SDK has not been initialized"));
    if (auto saved = settings::save_display_language_setting(*dir, *preference); !saved)
        return std::unexpected(OvAppError::runtime(saved.error().to_string()));
    return json_string(preference->value_or("auto"));
}

void register_route(std::string_view method, ovapp::HostRouteMode mode, ovapp::HostMethodHandler handler) {
    auto added = ovapp::register_host_route(ovapp::HostMethodRegistration{
        "app", std::string(method), mode, ovapp::BridgeRouteAudience::ControlAppOrBrowserOnly, std::move(handler)});
    if (!added) log::error(kLogTarget, "{}", added.error().to_string());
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
