#include "orvane/ovapp/core/manifest_loading.h"

#include <fmt/format.h>

#include "orvane/base/limits.h"
#include "orvane/base/text.h"
#include "orvane/ovapp/core/appearance.h"
#include "orvane/ovapp/core/bundle_files.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/core/page_chrome.h"
#include "orvane/platform/webview_appearance.h"
#include "common/lossy_text.h"
#include "common/log_line.h"

namespace orvane::ovapp {
namespace {

bool all_alpha(std::string_view s) {
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

bool all_digit(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

ParsedLanguageTag parse_language_tag(std::string_view tag) {
    ParsedLanguageTag parsed;
    bool first = true;
    std::size_t start = 0;
    while (start <= tag.size()) {
        const auto end = tag.find_first_of("-_", start);
        const auto piece = tag.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? tag.size() + 1 : end + 1;
        if (piece.empty()) continue;
        if (first) {
            parsed.language = base::ascii_lower(piece);
            first = false;
        } else if (parsed.region) {
            continue;
        } else if (!parsed.script && piece.size() == 4 && all_alpha(piece)) {
            parsed.script = base::ascii_lower(piece);
        } else if ((piece.size() == 2 && all_alpha(piece)) || (piece.size() == 3 && all_digit(piece))) {
            parsed.region = base::ascii_lower(piece);
        }
    }
    return parsed;
}

std::optional<std::string> implied_script(const ParsedLanguageTag& tag) {
    if (tag.script) return tag.script;
    if (!tag.region || tag.language != "zh") return std::nullopt;
    if (*tag.region == "tw" || *tag.region == "hk" || *tag.region == "mo") return "hant";
    if (*tag.region == "cn" || *tag.region == "sg" || *tag.region == "my") return "hans";
    return std::nullopt;
}

std::string localized_text_for_language(const LocalizedText& text, std::string_view language) {
    if (const auto* plain = std::get_if<std::string>(&text.value)) return *plain;
    const auto& map = std::get<LanguageMap>(text.value);
    const auto wanted = parse_language_tag(language);
    const auto wanted_script = implied_script(wanted);
    const std::string* best = nullptr;
    int best_score = 0;
    for (const auto& [tag, value] : map.entries) {
        const auto entry = parse_language_tag(tag);
        if (entry.language != wanted.language) continue;
        if (entry.script == wanted.script && entry.region == wanted.region) return value;
        int score = 1;
        if (const auto entry_script = implied_script(entry); wanted_script && entry_script)
            score = *wanted_script == *entry_script ? 5 : -3;
        if (wanted.region && entry.region == wanted.region) score |= 2;
        if (!best || score > best_score) {
            best = &value;
            best_score = score;
        }
    }
    return best ? *best : map.default_text;
}

void resolve_item_text(TabBarItem& item, std::string_view language) {
    if (item.text_override) {
        item.display_text = *item.text_override;
    } else if (item.text) {
        item.display_text = localized_text_for_language(*item.text, language);
    } else {
        item.display_text.clear();
    }
}

std::optional<std::size_t> tabbar_page_index(std::span<const TabBarItem> items, std::string_view path) {
    if (path.empty()) return std::nullopt;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].page_path == path) return i;
    return std::nullopt;
}

bool contains_tabbar_page(std::span<const TabBarItem> items, std::string_view path) {
    return tabbar_page_index(items, path).has_value();
}

std::expected<void, OvAppError> load_ovapp_config(OvApp& app, bool first_load) {
    const auto dir = ovapp_active_bundle_dir(app).value_or(app.bundle_dir());
    const auto& app_id = app.app_id();
    detail::log_event(log::Level::Info, {app_id}, " [{}] Loading ovapp.json from: {}", app_id,
                      detail::lossy_path_text(dir / "ovapp.json"));

    auto value = read_app_json_file(app, "ovapp.json", base::kMaxManifestBytes);
    if (!value) return std::unexpected(value.error());
    auto config = parse_ovapp_config(*value);
    if (!config) return std::unexpected(OvAppError::invalid_json_file(fmt::format("ovapp.json: {}", config.error().message)));
    if (!config->app_id.empty() && config->app_id != app_id) {
        return std::unexpected(OvAppError::invalid_json_file(fmt::format(
            "ovapp.json appId '{}' does not match the host-selected application '{}'", config->app_id, app_id)));
    }
    if (auto floor = check_runtime_floor(*config, app_id); !floor) {
        detail::log_event(log::Level::Error, {app_id}, "Loading despite runtime floor: {}", to_string(floor.error()));
    }

    std::optional<TabBar> prepared;
    if (config->tab_bar) {
        prepared = *config->tab_bar;
        const auto language = current_display_language();
        for (auto& item : prepared->items) {
            if (item.icon_path && !base::is_blank(*item.icon_path)) {
                item.icon_path = detail::lossy_path_text(dir / *item.icon_path);
            } else {
                item.icon_path = std::string();
            }
            item.text_override.reset();
            resolve_item_text(item, language);
            item.current_icon_path = item.icon_path;
            item.badge.reset();
            item.red_dot = false;
        }
        prepared->selected_index = 0;
        prepared->shown = true;
        prepared->visibility_override = TabBarVisibility::None;
        if (!first_load) {
            if (auto page = current_page_path(app)) {
                auto index = tabbar_page_index(prepared->items, *page);
                prepared->selected_index = index ? static_cast<std::int32_t>(*index) : -1;
            } else if (auto earlier = current_tab_bar(app)) {
                const auto selected = earlier->selected_index;
                if (selected < 0) {
                    prepared->selected_index = -1;
                } else if (static_cast<std::size_t>(selected) < prepared->items.size()) {
                    prepared->selected_index = selected;
                }
            }
        }
    }

    const bool dark = appearance_is_dark(config->appearance);
    const auto mode = config->appearance;

    app.lock_manifest()->manifest = std::move(*config);
    {
        auto chrome = app.lock_instance_state();
        chrome->tab_bar = std::move(prepared);
        if (first_load) chrome->appearance.revision = 0;
        chrome->appearance.mode = mode;
        chrome->appearance.dark = dark;
    }
    platform::apply_appearance_to_webviews(app_id, dark);

    if (first_load) {
        const auto layout = serialize_page_chrome_layout(EffectivePageChromeLayout{});
        app.append_document_start_script(
            page_chrome_bootstrap_script(layout ? *layout : std::string("{}"), scheme_json(dark)));
    }
    return {};
}

}  // namespace orvane::ovapp
