#pragma once
// The record the shell runtime publishes for each decorated web view (under
// its webtag, as the surface state object): the footer actions, the page's
// navigation bar or the presented browser tab's toolbar, and the sidebar.
// The window host lays the window out from it and the chrome paints it; both
// only read it and find it by its type.
//
// Colours are 0xRRGGBB. `height` is in device pixels.
//
// Threads: plain values.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane/windows/chrome/sidebar_model.h"

namespace orvane::windows::chrome {

// The navigation bar of a mini-app page.
struct PageBarRecord {
    std::string title{};  // in the display language
    std::uint32_t background = 0;
    std::uint32_t foreground = 0;
    std::uint32_t height = 0;  // 38 logical pixels at the current DPI
    bool shown = false;
    bool home = false;
    bool back = false;     // never set while not shown
    bool refresh = false;  // pull-down refresh enabled; never set while not shown
    friend bool operator==(const PageBarRecord&, const PageBarRecord&) = default;
};

// The toolbar of the presented browser tab.
struct BrowserBarRecord {
    std::string address;  // empty for a blank or new-tab page
    std::string title;    // as the tab's row shows it; the window showing the tab takes it as its title
    std::uint64_t sibling_tabs = 0;
    std::uint8_t toolbar_shown = 1;
    std::uint8_t close_shown = 1;  // reports "browser.close"
    bool compact_group = false;
    bool can_go_back = false;
    bool can_go_forward = false;
    bool bookmarked = false;
    bool pinned = false;
    bool bookmark_shown = true;
    std::uint8_t pin_shown = 1;
    std::uint8_t page_menu_shown = 1;
    bool web = false;  // an http or https URL
    friend bool operator==(const BrowserBarRecord&, const BrowserBarRecord&) = default;
};

struct ShellWindowRecord {
    std::vector<SidebarFooterAction> footer_actions;
    std::optional<PageBarRecord> page_bar;        // a mini-app page with no browser tab presented
    std::optional<BrowserBarRecord> browser_bar;  // a browser tab is presented
    std::optional<SidebarModel> chrome;           // the sidebar; none for an aside
};

// Field by field, rows and header actions as rows_equal and header_actions_equal.
bool sidebars_equal(const SidebarModel& a, const SidebarModel& b);

// Content equality (image bytes of rows by content, as rows_equal).
bool operator==(const ShellWindowRecord& a, const ShellWindowRecord& b);

}  // namespace orvane::windows::chrome
