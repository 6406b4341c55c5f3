#include "ui/tab_bar.h"

#include "ui/page_chrome_update.h"

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "calling_app.h"
#include "orvane/logic/api_error.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "surface/open_surface.h"

namespace orvane::logic::ui {
namespace {

using Settled = std::expected<vesk::Value, ApiError>;
using ovapp::OvAppError;

// ---- the patch -------------------------------------------------------------------

struct ItemPatch {
    std::int32_t index = 0;
    std::optional<std::optional<std::string>> text;       // null: the declared text
    std::optional<std::optional<std::string>> icon_path;  // null: the declared icon
    std::optional<std::optional<std::string>> badge;      // null: removed
    std::optional<bool> red_dot;
};

struct TabBarPatch {
    std::optional<ovapp::TabBarVisibility> visibility;
    std::vector<ItemPatch> items;
};


std::expected<std::optional<std::optional<std::string>>, std::string> nullable_text(const nlohmann::json& object,
                                                                                   const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    if (found->is_null()) return std::optional<std::optional<std::string>>(std::optional<std::string>());
    if (!found->is_string()) return std::unexpected(fmt::format("invalid type for `{}`: expected a string", key));
    return std::optional<std::optional<std::string>>(found->get<std::string>());
}

std::expected<TabBarPatch, std::string> read_tab_bar_patch(const nlohmann::json& json) {
    if (!json.is_object()) return std::unexpected("invalid type: expected struct TabBarPatch");
    if (auto keys = reject_unknown_keys(json, {"visibility", "items"}); !keys) return std::unexpected(keys.error());
    TabBarPatch patch;
    if (const auto visibility = json.find("visibility"); visibility != json.end() && !visibility->is_null()) {
        const auto word = visibility->is_string() ? visibility->get<std::string>() : std::string();
        if (word == "auto") patch.visibility = ovapp::TabBarVisibility::None;
        else if (word == "hidden") patch.visibility = ovapp::TabBarVisibility::Hidden;
        else if (word == "visible") patch.visibility = ovapp::TabBarVisibility::Shown;
        else return std::unexpected("unknown variant for `visibility`, expected one of `auto`, `hidden`, `visible`");
    }
    if (const auto items = json.find("items"); items != json.end()) {
        if (!items->is_array()) return std::unexpected("invalid type for `items`: expected a sequence");
        for (const auto& item : *items) {
            if (!item.is_object()) return std::unexpected("invalid type: expected struct TabBarItemPatch");
            if (auto keys = reject_unknown_keys(item, {"index", "text", "iconPath", "badge", "redDot"}); !keys)
                return std::unexpected(keys.error());
            ItemPatch read;
            const auto index = item.find("index");
            if (index == item.end() || index->is_null()) return std::unexpected("missing field `index`");
            if (!index->is_number_integer() || index->get<std::int64_t>() < INT32_MIN || index->get<std::int64_t>() > INT32_MAX)
                return std::unexpected("invalid type for `index`: expected i32");
            read.index = static_cast<std::int32_t>(index->get<std::int64_t>());
            for (auto [key, out] : {std::pair{"text", &read.text}, {"iconPath", &read.icon_path}, {"badge", &read.badge}}) {
                auto value = nullable_text(item, key);
                if (!value) return std::unexpected(value.error());
                *out = std::move(*value);
            }
            if (const auto dot = item.find("redDot"); dot != item.end() && !dot->is_null()) {
                if (!dot->is_boolean()) return std::unexpected("invalid type for `redDot`: expected a boolean");
                read.red_dot = dot->get<bool>();
            }
            patch.items.push_back(std::move(read));
        }
    }
    return patch;
}

// The patch applied to a copy of the app's tab bar; the first failing item ends it.
std::expected<ovapp::TabBar, OvAppError> patched(const ovapp::OvApp& app, ovapp::TabBar bar, const TabBarPatch& patch) {
    if (patch.visibility) bar.visibility_override = *patch.visibility;
    std::set<std::int32_t> seen;
    for (std::size_t i = 0; i < patch.items.size(); ++i) {
        const auto& item = patch.items[i];
        const auto prefix = fmt::format("tabBar.items[{}]", i);
        if (item.index < 0 || static_cast<std::size_t>(item.index) >= bar.items.size())
            return std::unexpected(OvAppError::invalid_parameter(
                fmt::format("{}.index: index {} is out of range", prefix, item.index)));
        if (!seen.insert(item.index).second)
            return std::unexpected(
                OvAppError::invalid_parameter(fmt::format("{}.index: duplicate index {}", prefix, item.index)));
        const bool badge_given = item.badge && *item.badge && !(*item.badge)->empty();
        if (badge_given && item.red_dot == true)
            return std::unexpected(
                OvAppError::invalid_parameter(fmt::format("{}: badge and redDot true are mutually exclusive", prefix)));
        auto& target = bar.items[static_cast<std::size_t>(item.index)];
        if (item.text) target.text_override = *item.text;
        if (item.icon_path) {
            if (*item.icon_path) {
                auto resolved = ovapp::resolve_api_path(app, **item.icon_path);
                if (!resolved) {
                    auto error = resolved.error();
                    error.message = fmt::format("{}.iconPath: {}", prefix, error.message);
                    return std::unexpected(std::move(error));
                }
                target.current_icon_path = resolved->string();
            } else {
                target.current_icon_path = target.icon_path;
            }
        }
        if (item.badge) {
            if (*item.badge && !(*item.badge)->empty()) {
                target.badge = **item.badge;
                target.red_dot = false;
            } else {
                target.badge.reset();
            }
        }
        if (item.red_dot) {
            target.red_dot = *item.red_dot;
            if (*item.red_dot) target.badge.reset();
        }
    }
    return bar;
}

asio::awaitable<Settled> update_tab_bar(vesk::Context context, TabBarPatch patch) {
    auto app = calling_app(context);
    if (!app) co_return std::unexpected(std::move(app.error()));
    auto guard = co_await take_chrome_lock((*app)->app_id());
    auto page = ovapp::current_page_instance(**app);
    if (!page) co_return std::unexpected(chrome_error(OvAppError::resource_not_found("active page")));
    {
        auto state = (*app)->lock_instance_state();
        if (!state->tab_bar || state->tab_bar->items.size() < 2 || state->tab_bar->items.size() > 10)
            co_return std::unexpected(chrome_error(OvAppError::resource_not_found("declared tabbar")));
        auto next = patched(**app, *state->tab_bar, patch);
        if (!next) co_return std::unexpected(chrome_error(next.error()));
        if (*next == *state->tab_bar) co_return context.undefined();
        state->tab_bar = std::move(*next);
    }
    auto pushing = push_page_chrome_change(*app, *page);
    if (auto pushed = co_await std::move(pushing); !pushed) co_return std::unexpected(std::move(pushed.error()));
    co_return context.undefined();
}

vesk::Result<vesk::Value> tab_bar_update_member(const vesk::CallInfo& call) {
    return chrome_patch_call<TabBarPatch>(call, "tabBar", read_tab_bar_patch, update_tab_bar);
}

}  // namespace

void register_tab_bar_operations() { register_ov_operation("tabBar.update", tab_bar_update_member); }

}  // namespace orvane::logic::ui
