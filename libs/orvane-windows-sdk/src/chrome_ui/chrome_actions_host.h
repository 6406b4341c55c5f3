#pragma once
// The chrome-event rows the window host carries out for the shell runtime:
// the compact tab switcher's tab list ("browser.tabs.cycle"), the app menu
// ("app-menu.click": About and Exit), the browser page menu's commands, the
// sidebar actions ("sidebar-footer-action.click", "sidebar.action": the click
// goes to the shell state with its generation, a refusal is a warning, the
// owner is laid out again either way), the browser panel's close button, the
// aside panel's tab-bar menu and the sidebar menus the dispatcher leaves over
// (a browser tab of the list, an app entry that a shown surface displays).
//
// Threads: the reporting window's thread; the switcher opens on its owner's
// thread and menu choices are run on the menu window's thread.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <orvane/windows/host_backend.h>

#include "orvane/shell/runtime/browser_events.h"
#include "orvane/shell/runtime/services.h"

namespace orvane::windows {

// Runs one forwarded chrome-event row; rows the host does not carry out are ignored.
void run_host_chrome_action(const shell::runtime::ChromeAction& action);

// The switcher's rows: the main browser's tabs of the presented tab's group
// (the compact group when the presented tab is in it, else the ordinary tabs),
// in order, with their display titles.
std::vector<shell::runtime::CompactSwitcherItem> compact_switcher_items(
    const std::vector<shell::runtime::BrowserTabChromeEntry>& tabs, const std::optional<std::string>& presented);

// What the app menu's About shows and over which window.
struct AboutData {
    std::string window_title;  // the "About" text
    std::string app_title;
    std::string version_text;  // "Version" and the product version
    std::optional<std::filesystem::path> icon_path;
    WindowHandle window = WindowHandle::Null;
    friend bool operator==(const AboutData&, const AboutData&) = default;
};

// The About data of the owner's app menu shown over `window`.
AboutData app_menu_about_data(std::string_view owner, WindowHandle window);

// Position 0 shows the About box over the window (modal, on its thread),
// position 1 asks the host to quit; any other does nothing.
void run_app_menu_action(const AboutData& about, std::size_t index);

// One page-menu command (see PageMenuChoice) for the owner's tab; commands
// that need a web page do nothing for other addresses, copying needs a
// copyable one, and opening anything needs the owner to run.
void run_browser_page_menu_action(const shell::runtime::PageMenuChoice& choice);

// Installs the page-menu handler and the app menu's step for every new host
// window. Once per process; later calls do nothing.
void install_host_chrome_actions();

}  // namespace orvane::windows
