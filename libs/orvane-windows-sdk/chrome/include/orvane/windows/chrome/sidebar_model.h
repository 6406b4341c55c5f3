#pragma once
// The sidebar's view record: what a host window's sidebar (or its bottom tab
// bar) lists. The shell runtime fills it and republishes it whole; the
// chrome only reads it to lay out, paint and hit-test, and never changes it.
//
// Lengths: `extent` and `footer_height` are device pixels (the shell runtime
// scales them); every other length of the sidebar is logical and scaled at
// use. Colours are 0xRRGGBB.
//
// Threads: plain values; the queries are pure.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::windows::chrome {

// What the shell runtime opens for a row; the sidebar only compares it.
struct SidebarRowTarget {
    std::string text;
    std::vector<std::string> list;
    std::int32_t number = 0;
    friend bool operator==(const SidebarRowTarget&, const SidebarRowTarget&) = default;
};

// One line of the list: a pinned or open mini-app, or a browser tab.
struct SidebarRow {
    std::string key;    // sent as "tab_id": "ovapp:"/"pin:ovapp:" + app id, or a browser tab id
    std::string title{};
    std::string icon{};  // icon file path; may be empty
    std::optional<SidebarRowTarget> target{};
    std::shared_ptr<const std::vector<std::uint8_t>> image{};  // encoded PNG of the row's icon (a favicon)
    bool selected = false;
    bool pinned = false;    // a tile of the pin grid; pinned rows lead the list
    bool closable = false;
};

// One tab-bar page of the main workspace's mini-app.
struct SidebarTabEntry {
    std::string id;  // the builder's own; the sidebar does not read it
    std::string text;
    std::string icon{};
    std::optional<std::string> badge{};  // drawn only when present and not empty
    std::uint64_t index = 0;             // the page's position in the mini-app's tab bar
    bool red_dot = false;                // drawn when there is no badge
    friend bool operator==(const SidebarTabEntry&, const SidebarTabEntry&) = default;
};

// kind 3: a shell sidebar action; any other kind: the built-in Settings entry.
inline constexpr std::uint8_t kShellSidebarActionKind = 3;

struct SidebarHeaderAction {
    std::string id;     // sent as "action_id" and "panel_id"
    std::string label;  // tooltip, shown by the peek
    std::string icon;
    std::uint64_t generation = 0;  // echoed in the click event
    bool disabled = false;
    std::uint8_t kind = 0;
    friend bool operator==(const SidebarHeaderAction&, const SidebarHeaderAction&) = default;
};

// Lives beside the model in the surface's chrome record, shown even without a
// sidebar.
struct SidebarFooterAction {
    std::string id;  // sent as "panel_id"
    std::string label;
    std::string icon{};
    std::optional<std::string> value{};  // status text beside the icon in an expanded sidebar
    std::uint64_t generation = 0;
    bool disabled = false;
    std::uint8_t kind = 0;
    friend bool operator==(const SidebarFooterAction&, const SidebarFooterAction&) = default;
};

struct SidebarModel {
    std::string title;  // of the main-workspace group row; "OvApp" when empty
    std::string icon;
    std::string group_id;     // "group" of tab-bar and group events
    std::string main_tab_id;  // "tab_id" of the main-workspace row
    std::vector<SidebarTabEntry> tab_entries;
    std::vector<SidebarRow> rows;  // pinned rows first
    std::vector<SidebarHeaderAction> header_actions;
    std::uint64_t rows_above_group = 0;  // unpinned rows above the group
    std::uint64_t footer_scroll = 0;     // first footer line (expanded) or action (collapsed)
    std::int32_t extent = 0;             // expanded width, or the bottom bar's height
    std::uint32_t tab_text_color = 0;
    std::uint32_t tab_selected_color = 0;
    std::uint32_t tab_background_color = 0;
    std::uint32_t tab_border_color = 0;
    std::int32_t selected_tab_index = -1;
    std::int32_t tab_more_index = -1;  // bottom bar: entries shown before a more cell
    std::int32_t footer_height = 0;    // 0 or less: no footer band
    std::int32_t list_scroll = 0;      // readers clamp it
    bool enabled = false;
    bool group_selected = false;
    bool group_closable = false;
    bool tab_card = false;
    bool immersive = false;
    bool collapsed = false;
    bool auto_collapsed = false;  // acts exactly as `collapsed`
    bool peek_on_toggle = false;
    bool disclosure_hidden = false;
    bool group_collapsed = false;
    bool show_add = false;
    std::uint8_t edge = 1;  // 0 bottom bar, 1 left, any other value right
};

// The group row's title: `title`, or "OvApp" when it is empty.
std::string_view sidebar_title(const SidebarModel& model);
bool is_collapsed(const SidebarModel& model);  // collapsed or auto-collapsed
bool is_bottom_bar(const SidebarModel& model);  // edge 0
bool is_left_edge(const SidebarModel& model);   // edge 1

// The leading run of pinned rows.
std::size_t pinned_count(const SidebarModel& model);
// Slots of the collapsed column: pinned rows, the unpinned rows above the
// group, the group, the remaining rows, then the add tile.
std::size_t group_slot(const SidebarModel& model);
std::size_t row_slot(const SidebarModel& model, std::size_t row);
std::size_t add_slot(const SidebarModel& model);

// Bottom bar only, with tab_more_index 0 or more: whether it is below the
// number of entries.
bool tab_more(const SidebarModel& model);
// tab_more_index + 1 with a more cell, else the number of entries.
std::size_t tab_cell_count(const SidebarModel& model);
enum class TabCellKind : std::uint8_t { More, Entry, Skip };
TabCellKind tab_cell_kind(const SidebarModel& model, std::size_t cell);

// Equality as the window host compares republished records: rows field by
// field, image bytes by content unless both share one image.
bool rows_equal(const SidebarRow& a, const SidebarRow& b);
bool footer_actions_equal(const std::vector<SidebarFooterAction>& a, const std::vector<SidebarFooterAction>& b);
bool header_actions_equal(const std::vector<SidebarHeaderAction>& a, const std::vector<SidebarHeaderAction>& b);

}  // namespace orvane::windows::chrome
