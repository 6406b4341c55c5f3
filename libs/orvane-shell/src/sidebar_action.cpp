/*
 * Trims sidebar actions and checks them, first one by one and then as a list.
 * normalize_sidebar_action holds the rules for a single action; new_sidebar_action and
 * validate_sidebar_actions both go through it. The first failure ends the work as a ShellError, so
 * a caller gets a fully checked result or none. warn_shared_footer_icons only logs, and it
 * compares icons exactly as they are stored.
 */
#include "orvane/shell/sidebar_action.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/log/logging.h"

namespace orvane::shell {

// Checks run in the order id, label, icon, value, so an action with a blank id and a blank label
// reports EmptyActionId.
std::expected<SidebarAction, ShellError> normalize_sidebar_action(SidebarAction action) {
    action.id = base::trim_white_space(action.id);
    if (action.id.empty()) return std::unexpected(ShellError{ShellError::Kind::EmptyActionId, {}, 0, 0});
    action.label = base::trim_white_space(action.label);
    if (action.label.empty()) return std::unexpected(ShellError{ShellError::Kind::EmptyActionField, "label", 0, 0});
    action.icon = base::trim_white_space(action.icon);
    if (action.icon.empty()) return std::unexpected(ShellError{ShellError::Kind::EmptyActionField, "icon", 0, 0});
    // A value of only white space counts as no value. This must come before the placement check: a
    // header action with value "  " passes, one with " 3 " is refused.
    if (action.value) {
        action.value = std::string(base::trim_white_space(*action.value));
        if (action.value->empty()) action.value.reset();
    }
    if (action.value && action.placement == SidebarPlacement::Header)
        return std::unexpected(ShellError{ShellError::Kind::ValueFooterOnly, action.id, 0, 0});
    return action;
}

std::expected<SidebarAction, ShellError> new_sidebar_action(std::string_view id, SidebarPlacement placement,
                                                            std::string_view label, std::string_view icon,
                                                            std::optional<std::string_view> value, bool disabled) {
    SidebarAction action{std::string(id), std::string(label), std::string(icon),
                         value ? std::optional<std::string>(*value) : std::nullopt, placement, disabled};
    return normalize_sidebar_action(std::move(action));
}

std::expected<std::vector<SidebarAction>, ShellError> validate_sidebar_actions(std::vector<SidebarAction> actions) {
    std::vector<SidebarAction> out;
    out.reserve(actions.size());
    for (auto& action : actions) {
        auto normal = normalize_sidebar_action(std::move(action));
        if (!normal) return std::unexpected(normal.error());
        // Both sides are trimmed by now, so "a" and " a " collide.
        if (std::ranges::find(out, normal->id, &SidebarAction::id) != out.end())
            return std::unexpected(ShellError{ShellError::Kind::DuplicateActionId, normal->id, 0, 0});
        out.push_back(std::move(*normal));
    }
    // The limits need the whole list, so a bad or duplicate action is reported ahead of an
    // exceeded limit.
    const auto headers = std::ranges::count(out, SidebarPlacement::Header, &SidebarAction::placement);
    if (static_cast<std::size_t>(headers) > kMaxHeaderActions)
        return std::unexpected(ShellError{ShellError::Kind::HeaderLimit, {}, kMaxHeaderActions, 0});
    // These views point into out, which must stay unchanged until the error text is joined.
    std::vector<std::string_view> valued;
    for (const auto& action : out)
        if (action.value) valued.push_back(action.id);
    if (valued.size() > kMaxValuedActions)
        return std::unexpected(ShellError{ShellError::Kind::FooterValueLimit, fmt::format("{}", fmt::join(valued, ", ")),
                                          kMaxValuedActions, valued.size()});
    return out;
}

void warn_shared_footer_icons(const std::vector<SidebarAction>& actions) {
    std::vector<std::pair<std::string_view, std::string_view>> seen;  // (id, icon)
    for (const auto& action : actions) {
        if (action.placement != SidebarPlacement::Footer || action.value) continue;
        const auto earlier = std::ranges::find(seen, std::string_view(action.icon), &std::pair<std::string_view, std::string_view>::second);
        if (earlier == seen.end()) {
            // Only the first holder of an icon is kept: if a, b and c share one, the warnings pair
            // a with b and a with c.
            seen.emplace_back(action.id, action.icon);
            continue;
        }
        log::warn("orvane_shell::sidebar_action",
                  "sidebar actions '{}' and '{}' share icon '{}' and look identical in the footer; give each a "
                  "distinct icon",
                  earlier->first, action.id, action.icon);
    }
}

// An absent value is fine and stays absent, but a blank one is an error, unlike an action's value,
// which is dropped when blank.
std::expected<std::optional<std::string>, ShellError> trim_optional_field(std::optional<std::string_view> value,
                                                                          std::string_view field) {
    if (!value) return std::optional<std::string>{};
    const auto trimmed = base::trim_white_space(*value);
    if (trimmed.empty()) return std::unexpected(ShellError{ShellError::Kind::EmptyActionField, std::string(field), 0, 0});
    return std::optional<std::string>(std::string(trimmed));
}

}  // namespace orvane::shell
