/*
 * Turns a page path into the JSON file that configures the page, reads it strictly and derives the
 * page's starting view state. page_config_for_path first matches the path against the manifest,
 * then relies on parse_page_config, which finds the file, rejects removed keys, drops a bad
 * orientation and only then runs the typed readers. The readers nest as the JSON does: page, bar,
 * style, colour. A page without a config file is normal and gets the defaults, while a file that
 * is present but wrong is an error.
 */
#include "orvane/ovapp/core/page_config.h"

#include <fmt/format.h>

#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_record.h"
#include "orvane/base/text.h"
#include "orvane/ovapp/core/bundle_files.h"
#include "orvane/ovapp/core/ovapp.h"
#include "common/log_line.h"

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
        // The case numbers are positions in kFields, so reordering that table without this switch
        // would put colours in the wrong members.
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
        // Index 0 is title and index 1 is style, as listed in kFields.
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
    // Gives a type error that names the struct when the file holds, say, an array or a bare string
    // at the top level.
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

// Keys that are no longer accepted, each with the path that replaces it. parse_page_config looks
// for them before the strict read so that the error can name the replacement.
constexpr std::pair<std::string_view, std::string_view> kLegacyKeys[] = {
    {"navigationBarTitleText", "navigationBar.title"},
    {"navigationBarBackgroundColor", "navigationBar.style.backgroundColor"},
    {"navigationBarTextStyle", "navigationBar.style.foregroundColor"},
};

// A misspelt orientation is dropped with a warning rather than failing the
// page; the strict read still wants the exact word.
bool loose_orientation(const nlohmann::json& value) {
    if (!value.is_string()) return false;
    // Only this test trims and lowers the word; the JSON tree keeps the spelling it came with.
    const auto word = base::ascii_lower(base::trim_white_space(value.get_ref<const std::string&>()));
    return word == "auto" || word == "portrait" || word == "landscape";
}

}  // namespace

// Falls back to the default config when parsing fails, so a caller that needs the error must use
// parse_page_config. The path in the result stays as it was asked for, even when the manifest
// spells it differently.
ResolvedPageConfig page_config_for_path(const OvApp& app, std::string_view page_path) {
    std::vector<OvAppPageEntry> entries;
    {
        // The entries are copied so that the manifest lock is not held while the config file is
        // read.
        auto state = app.lock_manifest();
        entries = state->manifest.pages;
    }
    auto without_slashes = [](std::string_view text) {
        while (text.starts_with('/')) text.remove_prefix(1);
        return text;
    };
    ResolvedPageConfig resolved{std::string(page_path), std::nullopt, PageConfig{}};
    std::string_view read_path = page_path;
    for (const auto& entry : entries) {
        // Leading slashes are ignored on both sides, so "/pages/a" finds the entry "pages/a". The
        // first match wins, and its own spelling is used to read the file.
        if (without_slashes(entry.path) == without_slashes(page_path)) {
            resolved.name = entry.name;
            // This view points into the local copy of the entries, which outlives the read below.
            read_path = entry.path;
            break;
        }
    }
    if (auto config = parse_page_config(app, read_path)) resolved.config = std::move(*config);
    return resolved;
}

std::optional<std::string> page_config_file_name(std::string_view page_path) {
    return page_file_name(page_path, "json");
}

// Swaps the extension of the last path segment: "/pages/a/b.html" with "json" gives
// "pages/a/b.json". A blank path has no file, while one made only of slashes means the index page
// and gives "pages/index/index.json".
std::optional<std::string> page_file_name(std::string_view page_path, std::string_view extension) {
    if (base::is_blank(page_path)) return std::nullopt;
    while (page_path.starts_with('/')) page_path.remove_prefix(1);
    if (page_path.empty()) page_path = kIndexPage;
    const auto slash = page_path.rfind('/');
    // A dot counts as the start of an extension only after the last slash. In "pages/v1.2/home" it
    // belongs to a directory, so the result is "pages/v1.2/home.json" and not "pages/v1.json".
    const auto dot = page_path.rfind('.');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
        page_path = page_path.substr(0, dot);
    return fmt::format("{}.{}", page_path, extension);
}

std::expected<PageConfig, OvAppError> parse_page_config(const OvApp& app, std::string_view page_path) {
    auto file = page_config_file_name(page_path);
    if (!file) return PageConfig{};
    auto value = read_app_json_file(app, *file);
    if (!value) {
        // Only a missing file means defaults; other read errors go back to the caller.
        if (value.error().kind == OvAppError::Kind::ResourceNotFound) return PageConfig{};
        return std::unexpected(value.error());
    }
    if (value->is_object()) {
        for (const auto& [key, replacement] : kLegacyKeys) {
            if (value->contains(key))
                return std::unexpected(
                    OvAppError::invalid_json_file(fmt::format("{}.{}: removed; use {}", *file, key, replacement)));
        }
        if (value->contains("backgroundColor"))
            return std::unexpected(OvAppError::invalid_json_file(
                fmt::format("{}.backgroundColor: removed; page background is host-owned", *file)));
        if (auto found = value->find("pageOrientation"); found != value->end() && !loose_orientation(*found)) {
            // The warning prints the value through the iterator, so it has to come before the
            // erase that invalidates it.
            detail::log_event(log::Level::Warn, {app.app_id()}, "Ignoring invalid pageOrientation for {}: {}", *file,
                              found->dump());
            value->erase(found);
        }
    }
    Reader r(Reader::tree_value, *value);
    auto config = read_page_config(r);
    if (!config) {
        auto message = config.error().to_string();
        // Adds the file name unless the message already starts with it, so that it is not printed
        // twice.
        if (!message.starts_with(*file)) message = fmt::format("{}: {}", *file, message);
        return std::unexpected(OvAppError::invalid_json_file(std::move(message)));
    }
    // Only the bar's background and foreground must be opaque; dividerColor is not listed and may
    // carry transparency. A colour that is not set passes.
    const std::pair<std::string_view, const std::optional<ColorRgba>*> opaque[] = {
        {"navigationBar.style.backgroundColor", &config->navigation_bar.style.background_color},
        {"navigationBar.style.foregroundColor", &config->navigation_bar.style.foreground_color}};
    for (const auto& [key, color] : opaque) {
        if (*color && !(*color)->is_opaque())
            return std::unexpected(OvAppError::invalid_json_file(fmt::format("{}.{}: expected opaque #RRGGBB", *file, key)));
    }
    return std::move(*config);
}

// The match is exact and case-sensitive: "Auto" gives nullopt, which leaves the caller to decide
// what an unknown word means.
std::optional<HomeButtonVisibility> parse_home_button_visibility(std::string_view text) {
    if (text == "auto") return HomeButtonVisibility::Auto;
    if (text == "hidden") return HomeButtonVisibility::Hidden;
    return std::nullopt;
}

std::string_view home_button_visibility_text(HomeButtonVisibility visibility) {
    return visibility == HomeButtonVisibility::Hidden ? "hidden" : "auto";
}

// Copies the values a page starts with into the state that may change later, leaving the config as
// it was read. The home button setting has no counterpart in the config and keeps its default.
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
