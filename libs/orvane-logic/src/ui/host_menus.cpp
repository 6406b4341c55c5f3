#include "ui/host_menus.h"

#include <atomic>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <vesk/context.h>

#include "calling_app.h"
#include "context_registries.h"
#include "device/script_args.h"
#include "orvane/base/text.h"
#include "orvane/logic/api_error.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/ovapp/appservice/event_bus.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/platform/tray_hooks.h"
#include "process_state.h"
#include "records/input_records.h"

namespace orvane::logic {

MoreActionHandlerRegistry::~MoreActionHandlerRegistry() {
    // Actions set by this context go with it, unless another set replaced them.
    if (app_id.empty() || generation == 0) return;
    const auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return;
    auto state = app->lock_instance_state();
    if (state->more_actions_stamp != generation) return;
    state->more_actions.clear();
    if (state->more_actions_stamp < std::numeric_limits<std::uint64_t>::max()) ++state->more_actions_stamp;
}

namespace ui {
namespace {

constexpr std::size_t kMoreActionLimit = 7;

std::atomic<std::uint64_t> g_tray_click_listeners{0};
std::atomic<std::uint64_t> g_more_action_generation{1};

std::string tray_menu_event(std::size_t index) { return fmt::format("ov.tray.menu:{}", index); }

std::expected<std::vector<vesk::Value>, ApiError> array_items(const vesk::Value& argument) {
    auto list = convert_list<vesk::Value>(argument, [](const vesk::Value& value) -> Converted<vesk::Value> { return value; });
    if (!list) return std::unexpected(device::conversion_error(list.error()));
    return std::move(*list);
}

template <typename T>
T member_or(const vesk::Value& item, std::string_view name, T fallback) {
    auto value = item.get(name);
    if (!value) return fallback;
    if constexpr (std::is_same_v<T, bool>) {
        if (value->is_bool()) return value->as_bool().value_or(fallback);
    } else {
        if (value->is_string()) return value->as_string().value_or(fallback);
    }
    return fallback;
}

vesk::Result<vesk::Value> set_tray_menu(const vesk::CallInfo& call) {
    const auto& context = call.context;
    auto items = array_items(call.arg(0));
    if (!items) return std::unexpected(std::move(items.error()));
    auto app = ovapp::appservice::ovapp_from_js_context(context);
    if (!app) return std::unexpected(std::move(app.error()));
    if (!*app) return std::unexpected(vesk::host_error("E_INVALID_STATE", "OvApp has been dropped"));
    const std::string app_id = (*app)->app_id();
    std::size_t previous = 0;
    {
        logic::detail::StateRef state;
        auto& menus = state->tray_menus;
        std::lock_guard lock(menus.mutex);
        if (auto found = menus.counts.find(app_id); found != menus.counts.end()) previous = found->second;
    }
    for (std::size_t i = 0; i < previous; ++i) ovapp::appservice::event_bus_off(context, tray_menu_event(i), std::nullopt);

    auto menu = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < items->size(); ++i) {
        const auto& item = (*items)[i];
        if (item.is_object() && member_or(item, "separator", false)) {
            menu.push_back(nlohmann::ordered_json{{"separator", true}});
            continue;
        }
        nlohmann::ordered_json entry;
        const bool object = item.is_object();
        entry["label"] = object ? member_or<std::string>(item, "label", "") : std::string();
        entry["enabled"] = object ? member_or(item, "enabled", true) : true;
        entry["checked"] = object ? member_or(item, "checked", false) : false;
        menu.push_back(std::move(entry));
        if (!object) continue;
        if (auto click = item.get("onClick"); click && click->is_function())
            if (auto subscribed = ovapp::appservice::event_bus_subscribe(context, tray_menu_event(i), *click); !subscribed)
                return std::unexpected(std::move(subscribed.error()));
    }
    {
        logic::detail::StateRef state;
        std::lock_guard lock(state->tray_menus.mutex);
        state->tray_menus.counts.insert_or_assign(app_id, items->size());
    }
    std::string text = "[]";
    try {
        text = menu.dump();
    } catch (const nlohmann::ordered_json::exception&) {
    }
    (void)platform::invoke_tray_menu_handler(text);
    return context.undefined();
}

vesk::Result<vesk::Value> on_tray_click(const vesk::CallInfo& call) {
    const auto& context = call.context;
    auto callback = convert_function(call.arg(0));
    if (!callback) return std::unexpected(device::conversion_error(callback.error()));
    auto subscribed = ovapp::appservice::event_bus_subscribe(context, "ov.tray.click", *callback);
    if (!subscribed) return std::unexpected(std::move(subscribed.error()));
    if (g_tray_click_listeners.fetch_add(1) == 0) platform::invoke_tray_hook(true);
    auto removed = std::make_shared<std::atomic<bool>>(false);
    return context.new_function("", 0, [removed, id = *subscribed](const vesk::CallInfo& inner) -> vesk::Result<vesk::Value> {
        if (!removed->exchange(true)) {
            (void)ovapp::appservice::event_bus_unsubscribe(inner.context, "ov.tray.click", id);
            if (g_tray_click_listeners.fetch_sub(1) == 1) platform::invoke_tray_hook(false);
        }
        return inner.context.undefined();
    });
}

ApiError more_action_error(std::string message) { return vesk::host_error("E_INVALID_ARG", std::move(message)); }

// Code points 0-31 and 127-159.
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) return true;
        if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) return true;
    }
    return false;
}

std::expected<std::string, ApiError> more_action_text(const vesk::Value& item, std::string_view member) {
    auto value = item.get(member);
    if (!value || !value->is_string()) return std::unexpected(more_action_error(fmt::format("More action {} must be a string", member)));
    const std::string text(base::trim_white_space(value->as_string().value_or("")));
    if (text.empty()) return std::unexpected(more_action_error(fmt::format("More action {} must not be empty", member)));
    if (has_control_character(text))
        return std::unexpected(more_action_error(fmt::format("More action {} must not contain control characters", member)));
    return text;
}

struct MoreAction {
    ovapp::MoreActionItem item;
    vesk::Value on_click;
};

std::expected<MoreAction, ApiError> read_more_action(const vesk::Context& context, const ovapp::OvApp& app,
                                                     const vesk::Value& item) {
    static constexpr std::string_view kFields[] = {"icon", "label", "onClick"};
    auto unknown = records::first_unknown_field(context, item, kFields);
    if (!unknown) return std::unexpected(std::move(unknown.error()));
    if (*unknown) return std::unexpected(more_action_error(fmt::format("unknown More action field '{}'", **unknown)));
    auto icon = more_action_text(item, "icon");
    if (!icon) return std::unexpected(std::move(icon.error()));
    auto path = ovapp::resolve_api_path(app, *icon);
    std::error_code ec;
    if (!path || !std::filesystem::is_regular_file(*path, ec))
        return std::unexpected(more_action_error(
            fmt::format("More action icon '{}' must be an ovapp-accessible local resource path", *icon)));
    auto label = more_action_text(item, "label");
    if (!label) return std::unexpected(std::move(label.error()));
    auto on_click = item.get("onClick");
    if (!on_click || !on_click->is_function())
        return std::unexpected(more_action_error("More action onClick must be a function"));
    // The core record keeps the resolved icon path as the action's id.
    return MoreAction{ovapp::MoreActionItem{path->string(), *label}, std::move(*on_click)};
}

std::uint64_t next_more_action_generation() {
    const auto taken = g_more_action_generation.fetch_add(1);
    return taken == 0 ? 1 : taken;
}

vesk::Result<vesk::Value> set_more_actions(const vesk::CallInfo& call) {
    const auto& context = call.context;
    auto items = array_items(call.arg(0));
    if (!items) return std::unexpected(std::move(items.error()));
    if (items->size() > kMoreActionLimit)
        return std::unexpected(more_action_error("setMoreActions accepts at most 7 items"));
    auto app = calling_app(context);
    if (!app) return std::unexpected(std::move(app.error()));
    std::vector<MoreAction> actions;
    for (const auto& item : *items) {
        if (!item.is_object()) return std::unexpected(more_action_error("More action icon must be a string"));
        auto action = read_more_action(context, **app, item);
        if (!action) return std::unexpected(std::move(action.error()));
        actions.push_back(std::move(*action));
    }
    const auto generation = next_more_action_generation();
    for (std::size_t i = 0; i < actions.size(); ++i) {
        auto subscribed = ovapp::appservice::event_bus_subscribe(
            context, fmt::format("ov.moreActions:{}:{}", generation, i), actions[i].on_click);
        if (!subscribed) {
            for (std::size_t k = 0; k <= i; ++k)
                ovapp::appservice::event_bus_off(context, fmt::format("ov.moreActions:{}:{}", generation, k), std::nullopt);
            return std::unexpected(std::move(subscribed.error()));
        }
    }
    {
        auto state = (*app)->lock_instance_state();
        state->more_actions.clear();
        for (const auto& action : actions) state->more_actions.push_back(action.item);
        state->more_actions_stamp = generation;
    }
    if (auto registry = more_action_handler_registry(context)) {
        for (std::size_t k = 0; k < registry->count; ++k)
            ovapp::appservice::event_bus_off(context, fmt::format("ov.moreActions:{}:{}", registry->generation, k),
                                             std::nullopt);
        registry->app_id = (*app)->app_id();
        registry->generation = generation;
        registry->count = actions.size();
    }
    return context.undefined();
}

}  // namespace

std::uint64_t tray_click_listener_count() { return g_tray_click_listeners.load(); }

void register_host_menu_operations() {
    register_ov_operation("tray.setMenu", set_tray_menu);
    register_ov_operation("tray.onClick", on_tray_click);
    register_ov_operation("setMoreActions", set_more_actions);
}

}  // namespace ui
}  // namespace orvane::logic
