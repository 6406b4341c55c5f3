#pragma once
// The context menu of a tab-like item of the window shell (a browser tab, a
// surface row): which built-in tab commands it offers, in which sections
// together with the caller's own entries, and which siblings a close command
// closes. Data only; presenting the menu and running a command are the caller's.
//
// Threads: pure functions over values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::shell {

// Built-in tab commands; the presenter shows "Rename Tab", "Reset Tab Name",
// "Close Tab", "Close", "Close Others" and "Close Below".
enum class SurfaceTabAction : std::uint8_t { Rename, ResetName, CloseTab, Close, CloseOthers, CloseBelow };

struct SurfaceMenuContext {
    std::string key;
    std::uint64_t token = 0;
    bool closable = false;
    bool renamable = false;
    bool custom_name = false;
    bool close_others = false;  // another closable item exists
    bool close_above = false;   // a closable item exists before this one
    bool close_below = false;   // a closable item exists after this one
    friend bool operator==(const SurfaceMenuContext&, const SurfaceMenuContext&) = default;
};

// One sibling, in display order.
struct SurfaceMenuItem {
    std::string key;
    bool closable = false;
    friend bool operator==(const SurfaceMenuItem&, const SurfaceMenuItem&) = default;
};

struct SurfaceMenuCommand {
    struct None {
        friend bool operator==(const None&, const None&) = default;
    };
    struct Tab {
        SurfaceTabAction action;
        friend bool operator==(const Tab&, const Tab&) = default;
    };
    // 0 Pin to Sidebar, 1 Unpin, 2 Open in Side Panel, 3 Restart, 4 Clear cache, 5 Uninstall.
    struct Ovapp {
        std::uint8_t code;
        friend bool operator==(const Ovapp&, const Ovapp&) = default;
    };
    // 0 Pin to Sidebar, 1 Unpin, 2 Copy Link, 3 Open in Side Panel.
    struct Page {
        std::uint8_t code;
        friend bool operator==(const Page&, const Page&) = default;
    };
    struct Custom {
        std::string first;
        std::string second;
        std::uint64_t number = 0;
        friend bool operator==(const Custom&, const Custom&) = default;
    };
    // The same codes as Ovapp, for an app shown in another surface.
    struct OtherOvapp {
        std::uint8_t code;
        friend bool operator==(const OtherOvapp&, const OtherOvapp&) = default;
    };
    std::variant<None, Tab, Ovapp, Page, Custom, OtherOvapp> value;
    friend bool operator==(const SurfaceMenuCommand&, const SurfaceMenuCommand&) = default;
};

struct SurfaceMenuEntry {
    std::optional<std::string> label;  // the text of an entry without a built-in command
    std::optional<std::string> secondary;
    SurfaceMenuCommand command;
    bool enabled = true;
    friend bool operator==(const SurfaceMenuEntry&, const SurfaceMenuEntry&) = default;
};

struct SurfaceMenuSection {
    enum class Kind : std::uint8_t { Leading = 0, Rename = 1, App = 2, Close = 3, Trailing = 4 };
    std::vector<SurfaceMenuEntry> entries;
    Kind kind = Kind::Leading;
    friend bool operator==(const SurfaceMenuSection&, const SurfaceMenuSection&) = default;
};

// What the caller adds besides the context.
struct SurfaceMenuGroups {
    std::vector<std::vector<SurfaceMenuEntry>> leading;
    std::vector<SurfaceMenuEntry> app;
    std::vector<SurfaceMenuEntry> trailing;
    std::uint8_t close_label = 0;  // 0 CloseTab, 1 Close
};

struct SurfaceMenu {
    std::string key;
    std::vector<SurfaceMenuSection> sections;
    std::uint64_t token = 0;
    friend bool operator==(const SurfaceMenu&, const SurfaceMenu&) = default;
};

// The context with close_others, close_above and close_below recomputed from
// the siblings; unchanged when its key is not among them.
SurfaceMenuContext refine_surface_menu_context(SurfaceMenuContext context, const std::vector<SurfaceMenuItem>& siblings);

// Leading groups (each its own section), rename (Rename, then ResetName for a
// custom name), the app entries, close (the close entry, CloseOthers,
// CloseBelow), the trailing entries; empty sections are left out.
SurfaceMenu build_surface_menu(SurfaceMenuContext context, SurfaceMenuGroups groups);

struct SurfaceCloseTargets {
    std::vector<std::string> others;  // every other closable sibling
    std::vector<std::string> below;   // every closable sibling after the key
    friend bool operator==(const SurfaceCloseTargets&, const SurfaceCloseTargets&) = default;
};
// None when no sibling has the key.
std::optional<SurfaceCloseTargets> close_targets(const std::vector<SurfaceMenuItem>& siblings, std::string_view key);

}  // namespace orvane::shell
