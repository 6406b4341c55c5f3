#pragma once
// The sidebar buttons a mini-app declares, and what the shell host makes of
// them before they reach the window chrome. Kept only in memory.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/shell/shell_error.h"

namespace orvane::shell {

enum class SidebarPlacement : std::uint8_t { Header, Footer };  // "header", "footer"

// One declared button, as the script gave it.
struct SidebarAction {
    std::string id;
    std::string label;
    std::string icon;                  // a resource path inside the mini-app
    std::optional<std::string> value;  // footer actions only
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

}  // namespace orvane::shell
