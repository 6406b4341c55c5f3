#pragma once
// The window host's handlers for what the shell state shows in the chrome:
// the Pins and the resolved sidebar actions. The window host fills each slot
// at start-up; the shell host adapter reads them whenever it pushes a list.
//
// A slot holds at most one handler; filling it again replaces (and releases)
// the earlier one. An empty slot is normal (before the window host starts, or
// in a host without a sidebar): the caller then succeeds without showing
// anything.
//
// Threads: any thread. A slot's lock is held only to copy or replace the
// handler reference, never while a handler runs, so a handler may itself use
// the slots. Handlers must be safe to call from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform {

// One Pin as the chrome draws it.
struct ShellPinItem {
    std::string kind;  // "ovapp" or "bookmark"
    std::string key;   // the app id or the bookmark key
    friend bool operator==(const ShellPinItem&, const ShellPinItem&) = default;
};

// One resolved sidebar action as the chrome draws it.
struct ShellSidebarActionItem {
    std::string id;
    std::string label;
    std::optional<std::string> value;
    std::string icon;              // a local file path
    std::uint64_t generation = 0;  // the shell state generation it was resolved for
    std::string placement;         // "header" or "footer"
    bool disabled = false;
    friend bool operator==(const ShellSidebarActionItem&, const ShellSidebarActionItem&) = default;
};

// A handler answers true when the shell accepted the whole list.
using PinsChangedHandler = std::function<bool(const std::vector<ShellPinItem>& pins)>;
using SidebarActionsHandler = std::function<bool(const std::vector<ShellSidebarActionItem>& actions)>;

// Fill (replace) the slot; an empty function empties it.
void install_pins_changed_hook(PinsChangedHandler handler);
void install_sidebar_actions_hook(SidebarActionsHandler handler);

// The handler in the slot, or null when it is empty. The caller keeps the
// handler alive while it calls it, with the slot unlocked.
std::shared_ptr<const PinsChangedHandler> lock_pins_changed_hook();
std::shared_ptr<const SidebarActionsHandler> lock_sidebar_actions_hook();

}  // namespace orvane::platform
