#include "orvane/ovapp/core/manifest_loading.h"

#include <fmt/format.h>

#include "orvane/base/limits.h"
#include "orvane/base/text.h"
#include "orvane/ovapp/core/appearance.h"
#include "orvane/ovapp/core/bundle_files.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/core/page_chrome.h"
#include "common/lossy_text.h"
#include "common/log_line.h"

namespace orvane::ovapp {
namespace {

// The subtags of a language tag that weigh in the choice.
struct TagParts {
    std::string language;
    std::string script;
    std::string region;
};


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

TagParts tag_parts(std::string_view tag) {
    TagParts parts;
    std::size_t start = 0;
    bool first = true;
    while (start <= tag.size()) {
        const auto end = tag.find_first_of("-_", start);
        const auto sub = tag.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (first) {
            parts.language = base::ascii_lower(sub);
            first = false;
        } else if (sub.size() == 4 && all_alpha(sub) && parts.script.empty() && parts.region.empty()) {
            parts.script = base::ascii_lower(sub);
        } else if (((sub.size() == 2 && all_alpha(sub)) || (sub.size() == 3 && all_digit(sub))) &&
                   parts.region.empty()) {
            parts.region = base::ascii_lower(sub);
        } else if (sub.size() == 1) {
            break;  // extensions and private use do not weigh
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

}  // namespace

std::string localized_text_for_language(const LocalizedText& text, std::string_view language) {
    if (const auto* plain = std::get_if<std::string>(&text.value)) return *plain;
    const auto& map = std::get<LanguageMap>(text.value);
    for (const auto& [tag, value] : map.entries)
        if (base::equals_ignore_ascii_case(tag, language)) return value;
    const auto wanted = tag_parts(language);
    const std::string* best = nullptr;
    int best_score = -1;
    for (const auto& [tag, value] : map.entries) {
        const auto parts = tag_parts(tag);
        if (parts.language.empty() || parts.language != wanted.language) continue;
        int score = 0;
        if (!parts.script.empty() && parts.script == wanted.script) score += 2;
        if (!parts.region.empty() && parts.region == wanted.region) score += 1;
        if (score > best_score) {
            best_score = score;
            best = &value;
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
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].page_path == path) return i;
    return std::nullopt;
}

std::expected<void, OvAppError> load_ovapp_config(OvApp& app, bool first_load) {
    const auto dir = ovapp_active_bundle_dir(app).value_or(app.bundle_dir());
    const auto& app_id = app.app_id();
    detail::log_event(log::Level::Info, {app_id}, " [{}] Loading ovapp.json from: {}", app_id,
                      detail::lossy_path_text(dir / "ovapp.json"));

    auto value = read_app_json_file(app, "ovapp.json", base::kMaxManifestBytes);
    if (!value) return std::unexpected(value.error());
    auto config = parse_ovapp_config(*value);
    if (!config) return std::unexpected(OvAppError::invalid_json_file(fmt::format("ovapp.json: {}", config.error())));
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
    apply_appearance_to_webviews(app_id, dark);

    if (first_load) {
        const auto layout = serialize_page_chrome_layout(EffectivePageChromeLayout{});
        app.append_document_start_script(
            page_chrome_bootstrap_script(layout ? *layout : std::string("{}"), scheme_json(dark)));
    }
    return {};
}

}  // namespace orvane::ovapp
