#include "orvane/host/app_config_loader.h"

#include "orvane/base/text.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "orvane/app_context/app_config_error.h"
#include "orvane/app_context/app_config_reader.h"
#include "orvane/base/asset_reader.h"
#include "orvane/base/json_reader.h"
#include "orvane/log/log_record.h"
#include "orvane/log/logging.h"
#include "orvane/service/ui_surfaces.h"
#include "semver.h"
#include "host_names.h"

namespace orvane::host {
namespace {

using app_context::AppConfig;
using app_context::AppConfigLoadError;
using app_context::PanelContentKind;
using app_context::PanelItem;
using app_context::ThemeStyle;

constexpr std::string_view kUiJson = "ui.json";

void normalize_theme(AppConfig& config) {
    if (!config.theme) return;
    auto& theme = *config.theme;
    if (theme.light == ThemeStyle{}) theme.light.reset();
    if (theme.dark == ThemeStyle{}) theme.dark.reset();
    if (theme.default_appearance == app_context::AppearancePreference::Auto) theme.default_appearance.reset();
    if (!theme.light && !theme.dark && !theme.default_appearance) config.theme.reset();
}

std::expected<void, std::string> check_identity(const AppConfig& config) {
    if (config.product_name.empty()) return std::unexpected("productName is mandatory and cannot be empty");
    if (config.product_version.empty()) return std::unexpected("productVersion is mandatory and cannot be empty");
    if (!detail::is_semantic_version(config.product_version)) {
        return std::unexpected("productVersion must be a semantic version (major.minor.patch)");
    }
    if (config.home_app_id.empty() != config.home_app_version.empty()) {
        return std::unexpected("homeAppId and homeAppVersion must either both be set or both be omitted");
    }
    if (!config.home_app_version.empty() && !detail::is_semantic_version(config.home_app_version)) {
        return std::unexpected("homeAppVersion must be a semantic version (major.minor.patch)");
    }
    return {};
}

std::expected<void, std::string> check_settings_destination(const AppConfig& config) {
    if (!config.settings_destination) return {};
    struct Visitor {
        std::expected<void, HostSetupError> operator()(const app_context::ControlAppPage& d) const {
            if (auto r = require_destination_field("appId", d.app_id); !r) return r;
            if (auto r = require_destination_field("page", d.page); !r) return r;
            return validate_destination_query(d.query);
        }
        std::expected<void, HostSetupError> operator()(const app_context::BrowserControlPage& d) const {
            if (auto r = require_destination_field("route", d.route); !r) return r;
            return validate_destination_query(d.query);
        }
        std::expected<void, HostSetupError> operator()(const app_context::NativeAction& d) const {
            return require_destination_field("actionId", d.action_id);
        }
    };
    if (auto checked = std::visit(Visitor{}, *config.settings_destination); !checked)
        return std::unexpected(checked.error().text);
    return {};
}

std::expected<void, std::string> check_panels(const AppConfig& config) {
    if (!config.panels) return {};
    std::set<std::string> ids;
    std::set<app_context::PanelPosition> positions;
    std::set<std::string> app_ids;
    for (const PanelItem& item : config.panels->items) {
        const bool is_ovapp = item.content.kind == PanelContentKind::Ovapp;
        if (item.id.empty()) return std::unexpected("panels.items[].id cannot be empty");
        if (item.label.empty()) return std::unexpected(fmt::format("panel '{}' label cannot be empty", item.id));
        if (is_ovapp && item.content.app_id.empty()) {
            return std::unexpected(fmt::format("panel '{}' content.appId cannot be empty", item.id));
        }
        if (!ids.insert(item.id).second) return std::unexpected(fmt::format("duplicate panel id '{}'", item.id));
        if (!positions.insert(item.position).second) {
            return std::unexpected(
                fmt::format("only one panel is supported at position '{}'", app_context::to_string(item.position)));
        }
        if (is_ovapp && !app_ids.insert(item.content.app_id).second) {
            return std::unexpected(fmt::format("panel appId '{}' must be unique", item.content.app_id));
        }
    }
    return {};
}

// The reader's error, or the first rule the record breaks.
std::expected<AppConfig, AppConfigLoadError> parse_and_check(std::string_view text) {
    auto parsed = app_context::parse_app_config_text(text);
    if (!parsed) {
        return std::unexpected(AppConfigLoadError::parse("Failed to parse app.json: " + parsed.error().to_string()));
    }
    AppConfig config = std::move(*parsed);
    normalize_theme(config);
    for (auto check : {check_identity, check_settings_destination, check_panels}) {
        if (auto checked = check(config); !checked) {
            return std::unexpected(AppConfigLoadError::invalid(std::move(checked.error())));
        }
    }
    return config;
}

// The accepted surfaces of `ui.json`; empty when it is missing or unusable.
std::vector<PanelItem> read_ui_surfaces(const std::filesystem::path& assets_dir) {
    auto reader = platform::open_asset_reader(assets_dir, kUiJson);
    if (!reader) return {};
    auto text = reader->read_all();
    if (!text) return {};
    // The strict reader keeps the nesting limit every file read by the host has.
    auto document = json::parse_document(*text, [](json::Reader& r) { return r.read_any(); });
    if (!document || !document->is_object()) return {};
    const auto surfaces = document->find("surfaces");
    if (surfaces == document->end() || !surfaces->is_array()) return {};
    service::ActivatorIndex activators;
    if (const auto found = document->find("activators"); found != document->end() && found->is_array()) {
        activators = service::index_activators_by_surface(*found);
    }
    return service::panel_item_from_ui_surface(*surfaces, activators);
}

// `app.json` panels win: a surface whose id is already listed is dropped.
void merge_ui_surfaces(AppConfig& config, std::vector<PanelItem> surfaces) {
    if (surfaces.empty()) return;
    if (!config.panels) {
        config.panels = app_context::PanelsConfig{std::move(surfaces)};
        return;
    }
    auto& items = config.panels->items;
    std::set<std::string> ids;
    for (const PanelItem& item : items) ids.insert(item.id);
    for (PanelItem& item : surfaces) {
        if (ids.insert(item.id).second) items.push_back(std::move(item));
    }
}

}  // namespace

std::optional<AppConfig> load_app_config(const WindowsAppConfig& config) {
    auto reader = platform::open_asset_reader(config.assets_dir, kAppJsonFileName);
    if (!reader) {
        log::error(kBootstrapLogTarget, "failed to initialize app configuration: {}", platform::to_string(reader.error()));
        return std::nullopt;
    }
    auto text = reader->read_all();
    if (!text) {
        log::error(kBootstrapLogTarget, "failed to initialize app configuration: {}", text.error().message());
        return std::nullopt;
    }
    auto loaded = parse_and_check(*text);
    if (!loaded) {
        log::error(kBootstrapLogTarget, "Failed to load app configuration: {}", loaded.error().to_string());
        return std::nullopt;
    }
    merge_ui_surfaces(*loaded, read_ui_surfaces(config.assets_dir));
    return std::move(*loaded);
}

AppConfig dev_default_app_config(std::string_view product_name, std::string_view home_app_id,
                                 std::string_view home_app_version) {
    AppConfig config;
    config.product_name = base::trim_white_space(product_name).empty() ? "Orvane Host" : std::string(product_name);
    config.product_version = "0.30.0";
    config.home_app_id = std::string(home_app_id);
    config.home_app_version = std::string(home_app_version);
    config.env = app_context::ServiceEnv::Dev;
    config.cache_max_size_mb = 1024;
    return config;
}

std::expected<void, HostSetupError> require_destination_field(std::string_view name, std::string_view value) {
    if (base::trim_white_space(value).empty()) {
        return std::unexpected(
            HostSetupError{HostSetupError::Kind::EmptyField, fmt::format("settingsDestination.{} must not be empty", name)});
    }
    return {};
}

std::expected<void, HostSetupError> validate_destination_query(const std::optional<app_context::QueryMap>& query) {
    if (!query) return {};
    for (const auto& [key, value] : *query) {
        if (base::trim_white_space(key).empty()) {
            return std::unexpected(
                HostSetupError{HostSetupError::Kind::EmptyQueryKey, "settingsDestination query keys must not be empty"});
        }
        if (value.is_array() || value.is_object()) {
            return std::unexpected(HostSetupError{
                HostSetupError::Kind::QueryValueNotScalar,
                fmt::format("settingsDestination query value for '{}' must be a string, number, boolean, or null", key)});
        }
    }
    return {};
}

}  // namespace orvane::host
