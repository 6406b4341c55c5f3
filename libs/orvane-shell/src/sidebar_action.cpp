#include "orvane/shell/sidebar_action.h"

#include "orvane/base/text.h"

namespace orvane::shell {

std::expected<SidebarAction, ShellError> new_sidebar_action(std::string_view id, SidebarPlacement placement,
                                                            std::string_view label, std::string_view icon,
                                                            std::optional<std::string_view> value, bool disabled) {
    SidebarAction action;
    action.id = base::trim_white_space(id);
    if (action.id.empty()) return std::unexpected(ShellError{ShellError::Kind::EmptyActionId, {}, 0, 0});
    action.label = base::trim_white_space(label);
    if (action.label.empty()) return std::unexpected(ShellError{ShellError::Kind::EmptyActionField, "label", 0, 0});
    action.icon = base::trim_white_space(icon);
    if (action.icon.empty()) return std::unexpected(ShellError{ShellError::Kind::EmptyActionField, "icon", 0, 0});
    if (value && !base::is_blank(*value)) {
        if (placement == SidebarPlacement::Header)
            return std::unexpected(ShellError{ShellError::Kind::ValueFooterOnly, action.id, 0, 0});
        action.value = std::string(base::trim_white_space(*value));
    }
    action.placement = placement;
    action.disabled = disabled;
    return action;
}

}  // namespace orvane::shell
