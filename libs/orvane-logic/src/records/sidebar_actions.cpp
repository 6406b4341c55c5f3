#include "records/sidebar_actions.h"

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/logic/converters.h"
#include "records/input_records.h"

namespace orvane::logic::records {
namespace {

ApiError sidebar_error(std::string message) { return vesk::host_error("E_INVALID_ARG", std::move(message)); }

std::expected<DeclaredSidebarAction, ApiError> read_sidebar_action(const vesk::Context& context,
                                                                   const vesk::Value& object) {
    static constexpr std::string_view kFields[] = {"id",    "placement", "label",     "icon",
                                                   "value", "disabled",  "onActivate"};
    if (auto checked = check_sidebar_fields(context, object, kFields); !checked)
        return std::unexpected(std::move(checked.error()));
    auto id = read_sidebar_text(object, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    auto placement_text = read_sidebar_text(object, "placement");
    if (!placement_text) return std::unexpected(std::move(placement_text.error()));
    shell::SidebarPlacement placement = shell::SidebarPlacement::Footer;
    if (*placement_text == "header") placement = shell::SidebarPlacement::Header;
    else if (*placement_text != "footer")
        return std::unexpected(
            sidebar_error(fmt::format("unknown shell sidebar action placement '{}'", *placement_text)));
    auto label = read_sidebar_text(object, "label");
    if (!label) return std::unexpected(std::move(label.error()));
    auto icon = read_sidebar_text(object, "icon");
    if (!icon) return std::unexpected(std::move(icon.error()));
    auto value = read_sidebar_value(object);
    if (!value) return std::unexpected(std::move(value.error()));
    auto disabled = read_sidebar_disabled(object);
    if (!disabled) return std::unexpected(std::move(disabled.error()));
    auto on_activate = object.get("onActivate");
    if (!on_activate || !on_activate->is_function())
        return std::unexpected(sidebar_error("shell sidebar action onActivate must be a function"));
    auto action = shell::new_sidebar_action(*id, placement, *label, *icon, *value, disabled->value_or(false));
    if (!action) return std::unexpected(shell_error_to_js_error(action.error()));
    return DeclaredSidebarAction{std::move(*action), std::move(*on_activate)};
}

}  // namespace

std::expected<void, ApiError> check_sidebar_fields(const vesk::Context& context, const vesk::Value& object,
                                                   std::span<const std::string_view> allowed) {
    auto unknown = first_unknown_field(context, object, allowed);
    if (!unknown) return std::unexpected(std::move(unknown.error()));
    if (*unknown) return std::unexpected(sidebar_error(fmt::format("unknown shell sidebar action field '{}'", **unknown)));
    return {};
}

std::expected<std::string, ApiError> read_sidebar_text(const vesk::Value& object, std::string_view name) {
    auto text = read_trimmed_text(object, name);
    if (!text)
        return std::unexpected(sidebar_error(fmt::format(
            "shell sidebar action {} must {}", name, text.error() == TextFault::Empty ? "not be empty" : "be a string")));
    return std::move(*text);
}

std::expected<std::optional<std::string>, ApiError> read_sidebar_value(const vesk::Value& object) {
    auto value = object.get("value");
    if (!value || value->is_nullish()) return std::nullopt;
    auto text = convert_text(*value);
    if (!text) return std::unexpected(sidebar_error("shell sidebar action value must be a string"));
    const auto trimmed = base::trim_white_space(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::expected<std::optional<bool>, ApiError> read_sidebar_disabled(const vesk::Value& object) {
    auto value = object.get("disabled");
    if (value && value->is_nullish()) return std::nullopt;
    const auto flag = value ? value->as_bool() : std::nullopt;
    if (!flag) return std::unexpected(sidebar_error("shell sidebar action disabled must be a boolean"));
    return flag;
}

std::expected<std::vector<DeclaredSidebarAction>, ApiError> read_sidebar_actions(const vesk::Context& context,
                                                                                 std::span<const vesk::Value> list) {
    std::vector<DeclaredSidebarAction> actions;
    actions.reserve(list.size());
    for (const auto& object : list) {
        auto action = read_sidebar_action(context, object);
        if (!action) return std::unexpected(std::move(action.error()));
        actions.push_back(std::move(*action));
    }
    return actions;
}

std::expected<SidebarActionPatch, ApiError> read_sidebar_patch(const vesk::Context& context, const vesk::Value& object) {
    static constexpr std::string_view kFields[] = {"label", "icon", "value", "disabled"};
    if (auto checked = check_sidebar_fields(context, object, kFields); !checked)
        return std::unexpected(std::move(checked.error()));
    SidebarActionPatch patch;
    for (const auto& [name, out] : {std::pair{"label", &patch.label}, std::pair{"icon", &patch.icon}}) {
        auto given = object.get(name);
        if (given && given->is_nullish()) continue;
        auto text = read_sidebar_text(object, name);
        if (!text) return std::unexpected(std::move(text.error()));
        *out = std::move(*text);
    }
    auto value = read_sidebar_value(object);
    if (!value) return std::unexpected(std::move(value.error()));
    patch.value = std::move(*value);
    auto disabled = read_sidebar_disabled(object);
    if (!disabled) return std::unexpected(std::move(disabled.error()));
    patch.disabled = *disabled;
    return patch;
}

}  // namespace orvane::logic::records
