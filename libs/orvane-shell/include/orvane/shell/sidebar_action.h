#pragma once
// The sidebar buttons a mini-app declares, and what the shell host makes of
// them before they reach the window chrome. Kept only in memory.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/shell/shell_error.h"

namespace orvane::shell {

enum class SidebarPlacement : std::uint8_t { Header, Footer };  // "header", "footer"

// One declared button, as the script gave it.
struct SidebarAction {
    std::string id;
    std::string label;
    std::string icon;                    // a resource path inside the mini-app
    std::optional<std::string> value{};  // footer actions only
    SidebarPlacement placement = SidebarPlacement::Footer;
    bool disabled = false;
    friend bool operator==(const SidebarAction&, const SidebarAction&) = default;
};

// A button ready to draw: its icon resolved to a local file path, stamped with
// the state generation it was resolved for.
struct ResolvedSidebarAction {
    std::string id;
    std::string label;
    std::optional<std::string> value;
    std::string icon;
    std::uint64_t generation = 0;
    SidebarPlacement placement = SidebarPlacement::Footer;
    bool disabled = false;
    friend bool operator==(const ResolvedSidebarAction&, const ResolvedSidebarAction&) = default;
};

// Builds a declared button: id, label, icon and value trimmed of white space,
// an empty value dropped. Errors: EmptyActionId; EmptyActionField naming
// "label" or "icon"; ValueFooterOnly (the id) for a value on a header button.
std::expected<SidebarAction, ShellError> new_sidebar_action(std::string_view id, SidebarPlacement placement,
                                                            std::string_view label, std::string_view icon,
                                                            std::optional<std::string_view> value, bool disabled);

// At most this many header actions, and this many actions carrying a value.
inline constexpr std::size_t kMaxHeaderActions = 2;
inline constexpr std::size_t kMaxValuedActions = 2;

// The action with id, label, icon and value trimmed and a blank value dropped.
// Errors, in this order: EmptyActionId; EmptyActionField "label", then "icon";
// ValueFooterOnly (the id) for a value on a header action.
std::expected<SidebarAction, ShellError> normalize_sidebar_action(SidebarAction action);

// Every action normalised, in order (the first error ends the walk); then
// DuplicateActionId for an id seen before, HeaderLimit (2) and
// FooterValueLimit (2, the count, the valued ids joined by ", ").
std::expected<std::vector<SidebarAction>, ShellError> validate_sidebar_actions(std::vector<SidebarAction> actions);

// Logs a warning under "orvane_shell::sidebar_action" for each footer action
// without a value whose icon an earlier such action already uses, naming the
// first one; the list is not changed.
void warn_shared_footer_icons(const std::vector<SidebarAction>& actions);

// For a partial update: an absent field stays absent, a present one is
// trimmed and must not be blank (EmptyActionField with `field`).
std::expected<std::optional<std::string>, ShellError> trim_optional_field(std::optional<std::string_view> value,
                                                                          std::string_view field);

}  // namespace orvane::shell
