#pragma once
// Menus of the sidebar and the aside panel that the chrome events open: the
// mini-app context menu of a sidebar entry and the aside panel's overflow
// list. Each keeps the action of every entry and hands the chosen one, with
// the state captured when the menu opened, to the handler installed for it.
//
// Threads: built on the reporting window's thread; handlers run where the
// popup menu presenter reports the choice.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::shell::runtime {

// The label naming a mini-app in the shell's menus: the display name (else
// the app id), " · " and the version when there is one, " [DRAFT]" on the
// draft channel.
std::string ovapp_menu_label(std::string_view app_id, const std::optional<std::string>& display_name,
                             const std::optional<std::string>& version, const std::optional<std::string>& channel);

// The id text of a mini-app's own menu entry: "more:{revision}:{position}".
std::string ovapp_menu_entry_id(std::uint64_t revision, std::size_t position);

enum class OvappMenuCommand : std::uint8_t { TogglePin, OpenInSidePanel, Restart, CleanCacheRestart, Uninstall };
// A command, or the id text of one of the mini-app's own entries.
using OvappMenuAction = std::variant<OvappMenuCommand, std::string>;

struct OvappMenuChoice {
    std::string owner;
    std::string app_id;
    OvappMenuAction action;
    bool pinned = false;  // the app's Pin when the menu opened
    friend bool operator==(const OvappMenuChoice&, const OvappMenuChoice&) = default;
};
using OvappMenuHandler = std::function<void(OvappMenuChoice)>;
// The sidebar mini-app menu's handler (null removes it); without one a choice
// is dropped with the warning "ovapp menu command dropped: no handler installed".
void install_ovapp_menu_handler(std::shared_ptr<const OvappMenuHandler> handler);

struct AsideOverflowChoice {
    std::string panel_id;
    std::vector<std::string> surface_ids;
    std::size_t position = 0;
    friend bool operator==(const AsideOverflowChoice&, const AsideOverflowChoice&) = default;
};
using AsideOverflowHandler = std::function<void(AsideOverflowChoice)>;
// The aside overflow list's handler (null removes it); without one a choice
// is dropped with the warning "aside overflow choice dropped: no handler installed".
void install_aside_overflow_handler(std::shared_ptr<const AsideOverflowHandler> handler);

enum class AsideTabCommand : std::uint8_t { OpenInMainArea, TogglePin, CopyLink, Close };
// A command, or the id text of one of the mini-app's own entries.
using AsideTabAction = std::variant<AsideTabCommand, std::string>;

struct AsideTabChoice {
    std::string panel_id;
    std::string surface_id;
    AsideTabAction action;
    friend bool operator==(const AsideTabChoice&, const AsideTabChoice&) = default;
};
using AsideTabMenuHandler = std::function<void(AsideTabChoice)>;
// The aside tab menu's handler (null removes it); without one a choice is
// dropped with the warning "aside tab menu command dropped: no handler installed".
void install_aside_tab_menu_handler(std::shared_ptr<const AsideTabMenuHandler> handler);

}  // namespace orvane::shell::runtime
