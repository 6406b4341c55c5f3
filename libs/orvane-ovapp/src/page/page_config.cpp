#include "orvane/ovapp/page_config.h"

#include <fmt/format.h>

#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_record.h"
#include "orvane/base/text.h"
#include "orvane/ovapp/ovapp.h"

namespace orvane::ovapp {
namespace {

using json::Field;
using json::Reader;
using json::RecordSpec;
using json::Result;
using json::Status;

constexpr std::string_view kIndexPage = "pages/index/index";
constexpr std::string_view kNavigationStyles[] = {"default", "custom"};
constexpr std::string_view kOrientations[] = {"portrait", "landscape", "auto"};

Status read_optional_color(Reader& r, std::optional<ColorRgba>& out) {
    return json::read_optional(r, out, [&] { return read_color(r); });
}

Result<NavigationBarStyle> read_bar_style(Reader& r) {
    static constexpr Field kFields[] = {{"backgroundColor"}, {"foregroundColor"}, {"dividerColor"}};
    static constexpr RecordSpec kSpec{"NavigationBarStyle", kFields, json::UnknownKeys::Refuse};
    NavigationBarStyle style;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        switch (i) {
            case 0: return read_optional_color(r, style.background_color);
            case 1: return read_optional_color(r, style.foreground_color);
            default: return read_optional_color(r, style.divider_color);
        }
    });
    if (!st) return std::unexpected(st.error());
    return style;
}

Result<NavigationBarConfig> read_bar(Reader& r) {
    static constexpr Field kFields[] = {{"title"}, {"style"}};
    static constexpr RecordSpec kSpec{"NavigationBarConfig", kFields, json::UnknownKeys::Refuse};
    NavigationBarConfig bar;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        if (i == 0) return json::read_into(bar.title, read_localized_text(r));
        return json::read_into(bar.style, read_bar_style(r));
    });
    if (!st) return std::unexpected(st.error());
    return bar;
}

Result<PageConfig> read_page_config(Reader& r) {
    static constexpr Field kFields[] = {
        {"navigationStyle"}, {"navigationBar"}, {"enablePullDownRefresh"}, {"pageOrientation"}};
    static constexpr RecordSpec kSpec{"PageConfig", kFields, json::UnknownKeys::Refuse};
    PageConfig config;
    if (r.peek() != json::Token::Object) return std::unexpected(r.invalid_type("struct PageConfig"));
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        switch (i) {
            case 0: return json::read_into(config.navigation_style, json::read_word<NavigationStyle>(r, kNavigationStyles));
            case 1: return json::read_into(config.navigation_bar, read_bar(r));
            case 2: return json::read_into(config.enable_pull_down_refresh, r.read_bool());
            default:
                return json::read_optional(r, config.page_orientation,
                                           [&] { return json::read_word<PageOrientation>(r, kOrientations); });
        }
    });
    if (!st) return std::unexpected(st.error());
    return config;
}

}  // namespace

std::optional<std::string> page_config_file_name(std::string_view page_path) {
    return page_file_name(page_path, "json");
}

std::optional<std::string> page_file_name(std::string_view page_path, std::string_view extension) {
    if (base::is_blank(page_path)) return std::nullopt;
    while (page_path.starts_with('/')) page_path.remove_prefix(1);
    if (page_path.empty()) page_path = kIndexPage;
    const auto slash = page_path.rfind('/');
    const auto dot = page_path.rfind('.');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
        page_path = page_path.substr(0, dot);
    return fmt::format("{}.{}", page_path, extension);
}

std::expected<PageConfig, OvAppError> parse_page_config(const OvApp& app, std::string_view page_path) {
    auto file = page_config_file_name(page_path);
    if (!file) return PageConfig{};
    auto value = read_bundle_json(app, *file);
    if (!value) {
        if (value.error().kind == OvAppError::Kind::ResourceNotFound) return PageConfig{};
        return std::unexpected(value.error());
    }
    Reader r(Reader::tree_value, *value);
    auto config = read_page_config(r);
    if (!config) return std::unexpected(OvAppError::invalid_json_file(fmt::format("{}: {}", *file, config.error().to_string())));
    const std::pair<std::string_view, const std::optional<ColorRgba>*> opaque[] = {
        {"navigationBar.style.backgroundColor", &config->navigation_bar.style.background_color},
        {"navigationBar.style.foregroundColor", &config->navigation_bar.style.foreground_color}};
    for (const auto& [key, color] : opaque) {
        if (*color && !(*color)->is_opaque())
            return std::unexpected(OvAppError::invalid_json_file(fmt::format("{}.{}: expected opaque #RRGGBB", *file, key)));
    }
    return std::move(*config);
}

PageViewState page_view_state_from_config(const PageConfig& config) {
    PageViewState state;
    state.custom_navigation = config.navigation_style == NavigationStyle::Custom;
    state.title = config.navigation_bar.title;
    state.style = config.navigation_bar.style;
    state.pull_down_refresh = config.enable_pull_down_refresh;
    state.orientation = config.page_orientation;
    return state;
}

}  // namespace orvane::ovapp
