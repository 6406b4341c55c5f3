#pragma once
// The sidebar buttons a mini-app declares, and what the shell host makes of
// them before they reach the window chrome. Kept only in memory.
#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace orvane::shell
