#pragma once
// Small operations on a running OvApp for the shell, the in-app browser, the
// control methods and the script API.
//
// Colours are 32-bit RGBA (red in the top byte, alpha in the low byte); a
// theme colour of app.json (24-bit RGB) becomes RGB x 256 + 255.
//
// Threads: any thread; each helper takes the instance state lock briefly
// (ensure_page_instance then the page-session lock, never across a wait).
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/common/startup_options.h"

namespace orvane::ovapp {

class OvApp;
class PageInstance;
struct MoreActionItem;

// Points the open session at another page without reopening it: the named
// page, else `path`, else the current (else entry) page, stored as its route
// key with the given query, URL and scene; then onShow ("switch_back").
// Errors: Runtime "ovapp {app id} is not open; open it instead" before any
// open, ResourceNotFound "page name: {name}".
std::expected<void, OvAppError> retarget_ovapp_session(const std::shared_ptr<OvApp>& app,
                                                       const StartupOptions& options);

// The page instance of `path`, found or created with its web view (made in
// the background; a failure is recorded on the page). Never fails today.
std::expected<std::shared_ptr<PageInstance>, OvAppError> ensure_page_instance(const std::shared_ptr<OvApp>& app,
                                                                              std::string_view path);

// The current page's instance key; none without a current page.
std::optional<std::string> current_page_key(const OvApp& app);

// Empties the app's usercache root (removed and created again; links inside
// are removed, never followed). Errors: IoError "failed to remove {path}:
// {error}", IoError "failed to recreate {path}: {error}".
std::expected<void, OvAppError> clear_app_usercache(const OvApp& app);

// The more actions the script API set, and their stamp.
std::pair<std::vector<MoreActionItem>, std::uint64_t> more_actions_snapshot(const OvApp& app);

// Publishes "ov.moreActions:{stamp}:{index}" to the app when the stamp is the
// current one and the index is in range; the delivery result, or 0.
std::uint64_t dispatch_more_action(const std::shared_ptr<OvApp>& app, std::uint64_t stamp, std::size_t index);

// (rotation, kind); (0, 0 portrait) when not set.
std::pair<std::uint16_t, std::uint8_t> app_orientation(const OvApp& app);

struct NavigationBarColors {
    std::uint32_t background = 0;
    std::uint32_t text = 0;
    std::uint32_t divider = 0;
    friend bool operator==(const NavigationBarColors&, const NavigationBarColors&) = default;
};
// The page's colours, else the theme's, else the light or dark defaults.
NavigationBarColors navigation_bar_colors(const OvApp& app, std::string_view page_url);

struct TabBarColors {
    bool has_background = false;
    std::uint32_t background = 0;
    bool has_border = false;
    std::uint32_t border = 0;
    std::uint32_t color = 0;
    std::uint32_t selected_color = 0;
    friend bool operator==(const TabBarColors&, const TabBarColors&) = default;
};
// None without a tab bar.
std::optional<TabBarColors> tab_bar_colors(const OvApp& app);

// 0 without a tab bar or when the host prefers dark; else the tab bar's base
// value (1) plus 2 for an immersive presentation plus 8 while it is shown.
std::uint32_t tab_bar_chrome_flags(const OvApp& app);

}  // namespace orvane::ovapp
