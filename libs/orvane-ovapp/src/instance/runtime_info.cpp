#include "orvane/ovapp/instance/runtime_info.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/ovapp/common/shutdown_gate.h"
#include "orvane/ovapp/common/text_values.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/manifest_loading.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/session/ovapps.h"

namespace orvane::ovapp {
namespace {

std::string_view status_text(SessionState state) {
    switch (state) {
        case SessionState::Opening: return "opening";
        case SessionState::Opened: return "opened";
        case SessionState::Closing: return "closing";
        case SessionState::Restarting: return "restarting";
        case SessionState::Closed: break;
    }
    return "closed";
}

std::optional<std::string> non_empty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

OvAppRuntimeTabBarInfo tab_bar_info(const TabBar& bar) {
    OvAppRuntimeTabBarInfo out;
    out.presentation = bar.presentation == TabBarPresentation::Immersive ? "immersive" : "standard";
    out.route_visible = bar.shown;
    switch (bar.visibility_override) {
        case TabBarVisibility::Shown:
            out.visibility = "visible";
            out.effective_visible = true;
            break;
        case TabBarVisibility::Hidden:
            out.visibility = "hidden";
            out.effective_visible = false;
            break;
        case TabBarVisibility::None:
            out.visibility = "auto";
            out.effective_visible = bar.shown;
            break;
    }
    out.selected_index = bar.selected_index;
    for (std::size_t i = 0; i < bar.items.size(); ++i) {
        const auto& item = bar.items[i];
        OvAppRuntimeTabBarItemInfo entry;
        entry.index = static_cast<std::uint32_t>(i);
        entry.text = non_empty(item.display_text);
        const auto& icon = item.current_icon_path ? item.current_icon_path : item.icon_path;
        if (icon) entry.icon_path = non_empty(*icon);
        entry.badge = item.badge;
        entry.red_dot = item.red_dot;
        out.items.push_back(std::move(entry));
    }
    return out;
}

std::optional<std::string> color_text(const std::optional<ColorRgba>& color) {
    if (!color) return std::nullopt;
    return runtime_color_text(*color);
}

std::optional<OvAppRuntimeNavigationBarInfo> navigation_bar_info(const OvApp& app) {
    auto current = current_page_instance(app);
    if (!current || !*current) return std::nullopt;
    const auto& page = **current;
    LocalizedText title{std::string()};
    NavigationBarStyle style;
    bool home_visible = false;
    auto home_button = HomeButtonVisibility::Auto;
    {
        std::lock_guard lock(page.state_mutex);
        title = page.state.view_state.title;
        style = page.state.view_state.style;
        home_button = page.state.view_state.home_button;
        home_visible = page.state.home_button;
    }
    OvAppRuntimeNavigationBarInfo out;
    out.title = localized_text_for_language(title, current_display_language());
    out.home_button = std::string(home_button_visibility_text(home_button));
    out.home_button_visible = home_button != HomeButtonVisibility::Hidden && home_visible;
    out.runtime_style.background_color = color_text(style.background_color);
    out.runtime_style.foreground_color = color_text(style.foreground_color);
    out.runtime_style.divider_color = color_text(style.divider_color);
    return out;
}

bool on_app_stack(std::string_view app_id) {
    auto manager = ovapps_manager();
    if (!manager) return false;
    std::lock_guard lock(manager->app_stack.mutex);
    const auto& ids = manager->app_stack.app_ids;
    return std::find(ids.begin(), ids.end(), app_id) != ids.end();
}

std::vector<std::string> page_stack_paths(const OvApp& app) {
    std::vector<std::string> out;
    auto session = app.lock_page_session();
    for (const auto& id : session->page_stack) {
        if (auto page = session->page_table.find(id); page != session->page_table.end() && page->second)
            out.push_back(page->second->path);
    }
    return out;
}

nlohmann::ordered_json optional_json(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string runtime_color_text(ColorRgba color) {
    if (color.is_opaque()) return fmt::format("#{:06X}", color.value >> 8);
    return fmt::format("#{:08X}", color.value);
}

OvAppRuntimeInfo ovapp_runtime_info(const OvApp& app) {
    OvAppRuntimeInfo info;
    auto identity = ovapp_info(app);
    info.app_name = std::move(identity.name);
    info.version = std::move(identity.version);
    info.release_type = std::move(identity.channel);
    {
        auto manifest = app.lock_manifest();
        for (const auto& entry : manifest->manifest.pages) info.page_entries.push_back({entry.name, entry.path});
    }
    if (auto bar = current_tab_bar(app)) info.tab_bar = tab_bar_info(*bar);
    info.navigation_bar = navigation_bar_info(app);
    info.in_stack = on_app_stack(app.app_id());
    info.appid = app.app_id();
    info.session_id = app.session_id();
    info.status = std::string(status_text(app.session_state()));
    info.is_home = app.is_home();
    info.current_page = current_page_path(app);
    info.initial_route = info.page_entries.empty() ? std::string() : info.page_entries.front().path;
    info.pages_count = info.page_entries.size();
    info.page_stack = page_stack_paths(app);
    info.ovapp_dir = ovapp_active_bundle_dir(app).value_or(app.bundle_dir()).string();
    info.data_dir = app.user_data_dir().string();
    info.cache_dir = app.user_cache_dir().string();
    const auto features = app.context_features();
    info.logic_features = {features.begin(), features.end()};
    return info;
}

std::vector<OvAppRuntimeInfo> collect_running_ovapps() {
    std::vector<OvAppRuntimeInfo> out;
    if (!ovapps_manager()) return out;
    for (const auto& app : running_instances()) {
        if (app->app_id() == kHostSurfaceOwner) continue;
        out.push_back(ovapp_runtime_info(*app));
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.appid < b.appid; });
    return out;
}

std::string runtime_info_json(const OvAppRuntimeInfo& info) {
    using Json = nlohmann::ordered_json;
    Json out;
    out["appid"] = info.appid;
    out["app_name"] = info.app_name;
    out["version"] = info.version;
    out["release_type"] = info.release_type;
    out["session_id"] = info.session_id;
    out["status"] = info.status;
    out["in_stack"] = info.in_stack;
    out["is_home"] = info.is_home;
    out["current_page"] = optional_json(info.current_page);
    out["initial_route"] = info.initial_route;
    out["pages_count"] = info.pages_count;
    out["page_entries"] = Json::array();
    for (const auto& entry : info.page_entries) out["page_entries"].push_back(Json{{"name", entry.name}, {"path", entry.path}});
    out["page_stack"] = info.page_stack;
    if (const auto& bar = info.tab_bar) {
        Json tab{{"presentation", bar->presentation},       {"visibility", bar->visibility},
                 {"route_visible", bar->route_visible},     {"effective_visible", bar->effective_visible},
                 {"selected_index", bar->selected_index},   {"items", Json::array()}};
        for (const auto& item : bar->items) {
            tab["items"].push_back(Json{{"index", item.index},
                                        {"text", optional_json(item.text)},
                                        {"icon_path", optional_json(item.icon_path)},
                                        {"badge", optional_json(item.badge)},
                                        {"red_dot", item.red_dot}});
        }
        out["tab_bar"] = std::move(tab);
    } else {
        out["tab_bar"] = nullptr;
    }
    if (const auto& nav = info.navigation_bar) {
        const auto& style = nav->runtime_style;
        out["navigation_bar"] = Json{{"title", nav->title},
                                     {"home_button", nav->home_button},
                                     {"home_button_visible", nav->home_button_visible},
                                     {"runtime_style", Json{{"background_color", optional_json(style.background_color)},
                                                            {"foreground_color", optional_json(style.foreground_color)},
                                                            {"divider_color", optional_json(style.divider_color)}}}};
    } else {
        out["navigation_bar"] = nullptr;
    }
    out["ovapp_dir"] = info.ovapp_dir;
    out["data_dir"] = info.data_dir;
    out["cache_dir"] = info.cache_dir;
    out["logic_features"] = Json::object();
    for (const auto& [name, keys] : info.logic_features) out["logic_features"][name] = keys;
    return out.dump();
}

}  // namespace orvane::ovapp
