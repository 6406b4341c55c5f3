#pragma once
// Browser tabs in the main area: presenting a tab as the main surface (the
// readiness checks and the Cover presentation), reactivating and discarding
// tabs under the live-tab limit, selecting tabs from the tab strip, main
// surface activation, and the browser-close suppression count.
//
// Failures reach callers only through completions; everything else is logged
// under kRuntimeLogTarget.
//
// Threads: the chrome's thread for the entry points; the presentation task
// runs on the shared asynchronous runtime, its waits through the installed
// ShellTimer.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/shell/runtime/services.h"

namespace orvane::shell::runtime {

// ---- time ---------------------------------------------------------------------

// Where the runtime's timed work waits: `task` runs once, `delay` later, on
// the shared asynchronous runtime. Tests install a manual one.
class ShellTimer {
public:
    virtual ~ShellTimer() = default;
    virtual void after(std::chrono::nanoseconds delay, std::function<void()> task) = 0;
};
// Installs the timer (null restores the runtime's own steady timer).
void install_shell_timer(std::shared_ptr<ShellTimer> timer);
std::shared_ptr<ShellTimer> shell_timer();

// ---- presentation -----------------------------------------------------------------

inline constexpr std::uint32_t kPresentationAttempts = 30;
inline constexpr std::chrono::milliseconds kPresentationRetryDelay{100};

// The readiness scripts: the strict one (186 characters) refuses
// "about:blank"; the blank-tolerant one (192) takes it as ready.
std::string_view readiness_script(bool allow_blank);

struct BrowserPresentation {
    std::string tab_id;
    std::string owner_app_id;
    std::optional<std::string> target_surface_id;
    bool allow_blank = false;
    PlatformCompletion completion;
    std::uint64_t generation = 0;
};

// The presentation task: waits (at most 30 attempts, 100 ms apart) until the
// tab's web view exists and shows content, records the tab as presented over
// the covered main, publishes the tab's shell window record and presents its
// web view as the group main (Cover); with a target surface it makes that
// surface the owner's main. Completes exactly once: success, or Platform
// "browser presentation was superseded" / "browser WebView was not ready: {id}"
// / "failed to prime browser shell layout: {id}" / "failed to present browser
// tab {id}: {error}", AssetNotFound "browser tab closed before presentation:
// {id}" / "surface owner closed before presentation: {owner}", InvalidParameter
// "unknown declared browser surface: {id}". Returns at once.
void present_browser_tab(BrowserPresentation presentation);

// Closes, through the backend, the app's native main surfaces other than `kept`.
void hide_inactive_native_mains(std::string_view app_id, std::string_view kept);

// ---- reactivation and discard -------------------------------------------------------

// The live-tab limit for a machine with `total_bytes` of physical memory
// (none: the query failed): 8 unknown, 4 below 5 GiB, else whole GiB up to 16.
std::uint32_t tab_limit_for_memory(std::optional<std::uint64_t> total_bytes);
// The limit of this machine (its total RAM as sysinfo reports it), computed once.
std::uint32_t live_browser_tab_limit();
// Tests: replaces the computed limit (none: compute it again on next use).
void set_live_browser_tab_limit_for_testing(std::optional<std::uint32_t> limit);

// The discard pass: discards the least recently activated live tabs of the
// main browser over the limit, never the current, the presented or `protected_tab`.
void discard_background_browser_tabs(std::optional<std::string> protected_tab);
// The discard bookkeeping: tab ids, least recently activated first, and the discarded ones.
std::vector<std::string> tab_activation_order();
std::vector<std::string> discarded_tab_ids();

// Restores a discarded tab, makes it the active tab, runs the discard pass
// with it protected and starts its presentation. Failures ("tab_id must be a
// valid runtime browser tab id", "browser tab not found", a restore's) are
// logged and given to the completion as Platform errors.
void reactivate_browser_tab(std::string_view owner_app_id, std::string_view tab_id, bool allow_blank,
                            std::optional<std::string> target_surface_id, PlatformCompletion completion);
void activate_browser_tab(std::string_view owner_app_id, std::string_view tab_id, bool allow_blank);

// ---- the tab strip (main-area entries) --------------------------------------------

// A browser tab entry was clicked.
void select_browser_tab(std::string_view owner_app_id, std::string_view tab_id);
// A "surface:" entry was clicked.
void activate_main_surface(std::string_view owner_app_id, std::string_view surface_id);
// An "ovapp:" or "pin:ovapp:" entry was clicked.
void activate_pinned_ovapp(std::string_view app_id);
void relayout_after_main_activation(std::string_view owner_app_id, std::string_view app_id);
// Shows the app's current page in the main area; true when the backend presented it.
bool present_current_ovapp_main(std::string_view app_id);

// Opens `url` for the session `owner_session_id` of the owner, or loads it in
// `tab_id`. Without `native`: loads the given tab (navigate_tab), else opens a
// tab owned by that session. With `native` (through the native browser control
// authority; "native browser runtime authority is not initialized" before it
// is installed, Unavailable): a new tab for the owner, or, with a tab or in
// browser-only mode, the URL loaded in that tab or a new browser-only tab. The
// tab id, or the browser's error.
std::expected<std::string, ShellError> open_or_navigate_browser_page(std::string_view owner_app_id,
                                                                      std::uint64_t owner_session_id,
                                                                      std::string_view url,
                                                                      std::optional<std::string_view> tab_id,
                                                                      bool native);

// Opens `url` in the browser for the owner: selects the first tab showing the
// same page (an internal page by name, a web page by its normalised URL,
// anything else by its text), sending an internal page's tab to a URL with a
// query or fragment; else opens and activates a new tab. The session and the
// flag go unchanged to open_or_navigate_browser_page (the chrome clears the flag).
void open_browser_page(std::string_view owner_app_id, std::uint64_t owner_session_id, std::string_view url,
                       bool native);
// Opens and activates the new-tab page for the owner ("app.orvane.browser" in
// browser-only mode). Fails with Unavailable "native browser runtime
// authority is not initialized" before the browser's authority is installed;
// other failures are logged.
std::expected<void, ShellError> open_new_browser_tab(std::string_view owner_app_id, std::uint64_t owner_session_id);

// The window that shows the web view of the browser tab `key` (a chrome key);
// none for an unknown tab or one no window shows.
std::optional<windows::WindowHandle> browser_tab_host_window(std::string_view key);
// Whether the compact tab switcher may open over `window`: visible and not minimised.
bool window_usable_for_tab_switcher(std::optional<windows::WindowHandle> window);

// The browser's back, forward and reload of a tab; failures are logged.
void browser_tab_back(std::string_view tab_id);
void browser_tab_forward(std::string_view tab_id);
void browser_tab_reload(std::string_view tab_id);

// ---- browser-close suppression ------------------------------------------------------

// Adds one (saturating).
void add_browser_close_suppression();
// Takes one away when above zero; true then.
bool consume_browser_close_suppression();

}  // namespace orvane::shell::runtime
