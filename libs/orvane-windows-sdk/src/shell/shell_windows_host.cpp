// The shell's questions to the window host, its chrome pieces and web views.
#include "shell/shell_services_host.h"

#include <fmt/format.h>

#include <ostrel/winsys/clipboard.h>
#include <ostrel/winsys/window_system.h>

#include <orvane/windows/webtag.h>

#include "chrome_ui/chrome_actions_host.h"
#include "chrome_ui/compact_tab_switcher.h"
#include "surfaces/group_main.h"
#include "surfaces/headless_surfaces.h"
#include "host/host_window.h"
#include "host/layout_pass.h"
#include "surfaces/nav_slide_overlay.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/session/surface_panels.h"
#include "orvane/ovapp/session/surface_windows.h"
#include "orvane/shell/runtime/browser_tabs.h"
#include "orvane/shell/runtime/inline_editor.h"
#include "orvane/shell/runtime/layout.h"
#include "orvane/webview/session.h"
#include "orvane/webview/ui_thread.h"
#include "orvane/windows/chrome/chrome_frame.h"
#include "orvane/windows/chrome/sidebar_rows.h"
#include "orvane/windows/chrome/support.h"
#include "surfaces/presentation.h"
#include "chrome_ui/pull_refresh.h"
#include "chrome_ui/shell_notice.h"
#include "chrome_ui/sidebar_peek_window.h"
#include "surfaces/surface_panels_host.h"
#include "chrome_ui/sidebar_width.h"
#include "chrome_ui/tabbar_overflow.h"
#include "chrome_ui/window_appearance.h"
#include "surfaces/window_groups.h"

namespace orvane::windows {
namespace {

// The editor over an address bar (client pixels at the window's scale): 16
// logical pixels high at most, centred in the bar, 12 in from either end;
// none when nothing of it is left.
std::optional<ostrel::winsys::Rect> address_editor_rect(const ostrel::winsys::Rect& bar) {
    // The scaling helper takes no window, so the result depends on the DPI scope in force at the
    // call; open_address_editor holds one around it. Called outside such a scope, the margins
    // could be scaled for another window.
    const auto px = chrome::scale_by_dpi;
    const std::int32_t bar_height = std::max(0, bar.bottom - bar.top);
    // With no scaling, a bar 30 high gives an editor 16 high, set 7 below the bar's top; a bar
    // only 10 high gives the full 10 with no offset. The outer max keeps an inverted bar at height
    // 0, which the check below turns into no editor.
    const std::int32_t height = std::max(0, std::min(bar_height, px(24) - px(8)));
    const std::int32_t top = bar.top + std::max(0, bar_height - height) / 2;
    const std::int32_t left = bar.left + px(12);
    // Right and bottom are held at or past left and top, so a narrow bar yields an empty rectangle
    // and not an inverted one. Unscaled, a bar from 0 to 20 has left 12 and a wanted right of 8,
    // which becomes 12: width 0, hence no editor.
    const ostrel::winsys::Rect editor{left, top, std::max(bar.right - px(12), left), std::max(top + height, top)};
    if (editor.right - editor.left <= 0 || editor.bottom - editor.top <= 0) return std::nullopt;
    return editor;
}

}  // namespace

// The windows:: qualifier matters here and in the other forwarders that share a name with the free
// function they call: without it the name finds this member first and the call recurses without
// end.
void HostShellWindows::relayout_app_surface(std::string_view app_id) { windows::relayout_app_surface(app_id); }

// A main window that exists but is not usable counts as none, so callers need only test for an
// empty result.
std::optional<WindowHandle> HostShellWindows::main_window_if_usable() {
    const auto main = main_window_handle();
    if (main && window_usable(*main)) return main;
    return std::nullopt;
}

// The removal is queued on the window's own tasks and does not run inside the caller's layout
// work. The handle is captured by value, and a post that fails is not reported.
void HostShellWindows::close_tab_switcher_after_layout(WindowHandle window) {
    (void)post_window_task(window, [window] { remove_compact_tab_switcher(window); });
}

// The result tells only whether the task was queued, not whether a switcher came up, because the
// toggle runs later on the window's task queue.
bool HostShellWindows::post_compact_tab_switcher(WindowHandle window,
                                                  std::vector<shell::runtime::CompactSwitcherItem> items) {
    // The items move into the task and out again when it runs; the lambda has to be mutable for
    // that second move, else the list would be copied.
    return post_window_task(window, [window, items = std::move(items)]() mutable {
        toggle_compact_tab_switcher(std::move(items), window);
    });
}

// Gives a width only while a drag is under way. Outside a drag the recorded width is withheld, so
// a caller can't mistake a leftover value for the live one.
std::optional<double> HostShellWindows::live_sidebar_width() {
    const auto drag = sidebar_drag_state();
    if (!drag.dragging) return std::nullopt;
    return drag.width;
}

// The chrome reads the model's footer field as the height of the expanded
// footer band, which the shell's footer actions fill at this width.
std::int32_t HostShellWindows::footer_row_count(std::int32_t width) {
    // Only what the measurement needs is carried over: the id and the value. The other fields keep
    // their defaults, so an action property that should affect the band's height must be copied
    // here too.
    std::vector<chrome::SidebarFooterAction> actions;
    for (auto& action : shell::runtime::placed_sidebar_actions(shell::SidebarPlacement::Footer)) {
        chrome::SidebarFooterAction footer;
        footer.id = std::move(action.id);
        footer.value = std::move(action.value);  // only a value widens a button
        actions.push_back(std::move(footer));
    }
    // The result is a height for this exact width, not a number of rows, so it has to be asked
    // again whenever the sidebar's width changes.
    return chrome::footer_band_height(width, actions);
}

std::uint32_t HostShellWindows::palette_text() { return chrome::chrome_palette().foreground; }

std::uint32_t HostShellWindows::palette_accent() { return chrome::chrome_palette().accent; }

BackendResult HostShellWindows::restore_covered_main_webview() { return backend_restore_main_group(); }

// Both texts are copied into strings before posting, so the caller's views need not outlive this
// call.
void HostShellWindows::show_sidebar_full_notice(WindowHandle window, std::string_view title,
                                                 std::string_view message) {
    windows::post_shell_notice(window, std::string(title), std::string(message));
}

// The owner key is resolved to a window at the time of the call; a key with no window leaves
// nothing to close and is ignored.
void HostShellWindows::dismiss_tabbar_overflow(std::string_view owner_key) {
    const auto window = window_for_key(owner_key);
    if (!window) return;
    // The sheet is the window thread's; from elsewhere the close goes there.
    if (ostrel::winsys::window_thread(to_hwnd(*window)) == ostrel::winsys::current_thread_id())
        close_overflow_sheet(to_hwnd(*window));
    else
        post_window_task(*window, [window = *window] { close_overflow_sheet(to_hwnd(window)); });
}

// Opens directly, with no thread check like the one in dismiss_tabbar_overflow, so the caller must
// already be on the window's thread. The model is taken by value and handed on whole.
void HostShellWindows::open_tabbar_overflow_sheet(WindowHandle window, chrome::SidebarModel model) {
    open_overflow_sheet(to_hwnd(window), std::move(model));
}

// The editor goes over the address bar the chrome last painted in the window
// that shows the tab (else the main window); without one it is not opened.
void HostShellWindows::open_address_editor(std::string_view tab_id, std::string_view initial,
                                           AddressCommitHandler commit) {
    // Each missing piece ends the attempt quietly: no window, no painted address bar, or a bar too
    // small for an editor. In those cases commit is dropped without being called, so callers can't
    // wait on it.
    auto window = shell::runtime::browser_tab_host_window(tab_id);
    if (!window) window = main_window_if_usable();
    if (!window) return;
    const auto hwnd = to_hwnd(*window);
    const auto bar = chrome::address_rect(hwnd);
    if (!bar) return;
    std::optional<ostrel::winsys::Rect> rect;
    {
        // The scope makes address_editor_rect scale for this window, and the braces end it as soon
        // as the rectangle is known, before the task is posted.
        chrome::WindowDpiScope dpi(hwnd);
        rect = address_editor_rect(*bar);
    }
    // From here the work outlives the call, so the task owns a copy of the initial text, the
    // rectangle and the commit handler; the view passed in may be gone when it runs.
    if (!rect) return;
    (void)post_window_task(*window, [hwnd, rect = *rect, initial = std::string(initial),
                                     commit = std::move(commit)]() mutable {
        shell::runtime::open_inline_editor(hwnd, rect, std::move(initial), std::move(commit));
    });
}

void HostShellWindows::run_chrome_action(const shell::runtime::ChromeAction& action) {
    run_host_chrome_action(action);
}

bool HostShellWindows::is_window(WindowHandle handle) { return ostrel::winsys::is_window(to_hwnd(handle)); }

// A minimised window still has its visible style set, so the visibility test alone would accept
// it; the iconic test rules it out.
bool HostShellWindows::is_visible_not_minimised(WindowHandle handle) {
    return ostrel::winsys::is_window_visible(to_hwnd(handle)) && !ostrel::winsys::is_iconic(to_hwnd(handle));
}

std::optional<WindowHandle> HostShellWindows::capture_target_window(std::string_view webtag) {
    auto shown = surface_window_info(webtag);
    if (!shown) return std::nullopt;
    return shown->window;
}

bool HostShellWindows::is_aside_panel_surface(std::string_view key) { return windows::is_aside_panel_surface(key); }

// False means the key has no row in this window's sidebar or the task could not be queued, and
// commit is then never called. True means only that the editor's opening is queued. The row is
// measured now, so the editor opens where the row was at this moment.
bool HostShellWindows::start_inline_surface_rename(WindowHandle window, std::string_view key,
                                                    std::string_view initial,
                                                    shell::runtime::AddressCommitHandler commit) {
    const auto row = chrome::sidebar_row_rect(to_hwnd(window), key);
    if (!row) return false;
    // The editor sits inside the row's rounded background.
    const ostrel::winsys::Rect rect{row->left, row->top + 7, row->right, row->bottom - 7};
    return post_window_task(window, [window, rect, initial = std::string(initial), commit = std::move(commit)]() mutable {
        shell::runtime::open_inline_editor(to_hwnd(window), rect, std::move(initial), std::move(commit));
    });
}

bool HostShellWindows::end_sidebar_peek(WindowHandle window) { return close_sidebar_peek(to_hwnd(window)); }

// The shell's main, always a mini-app page: the surface window registry
// presents it (its group-main presentation, interaction and page visibility).
// A page the shell shows before its session registered it is registered here.
BackendResult HostShellWindows::present_surface(std::string_view webtag) {
    // The result has two layers: an empty optional means the registry has no such surface, while a
    // filled one holds the success or error of presenting it. Only the empty case leads to
    // registration and a second try.
    auto shown = ovapp::present_main_surface_window(webtag);
    if (!shown) {
        // The registration's own result is dropped because the second attempt shows whether it
        // worked. A webtag with no readable instance is registered as instance 0.
        const auto app_id = webtag_app_id(webtag);
        (void)ovapp::register_platform_surface(
            detail::main_surface_request(app_id, webtag, parse_webtag_instance(webtag).value_or(0)), app_id);
        shown = ovapp::present_main_surface_window(webtag);
    }
    // Still unknown to the registry after registering, the page is presented as group main by the
    // backend directly. A known surface that failed does not come here: its error is returned
    // below.
    if (!shown) return backend_present_group_main(webtag);
    if (*shown) return {};
    return std::unexpected(WebViewError::web_view(platform::to_string(shown->error())));
}

BackendResult HostShellWindows::present_group_main_cover(std::string_view webtag) {
    return present_group_main(webtag, GroupMainPolicy::Cover);
}

// The three cover calls belong together: lay the cover, present behind it with
// present_group_main_cover_guarded, then lift it. Laying may yield no cover; the presenting call
// accepts that, but lifting needs a real one, so callers must check first.
std::optional<FirstFrameCover> HostShellWindows::lay_first_frame_cover() { return windows::lay_first_frame_cover(); }

void HostShellWindows::lift_first_frame_cover(FirstFrameCover cover) { windows::lift_first_frame_cover(cover); }

BackendResult HostShellWindows::present_group_main_cover_guarded(std::string_view webtag,
                                                                 std::optional<FirstFrameCover> cover) {
    return present_group_main_behind_cover(webtag, cover);
}

// Without a main window the answer is false and not an error, so a caller can tell nothing to
// restore from a failed restore.
std::expected<bool, windows::WebViewError> HostShellWindows::restore_shell_main_group() {
    const auto main = main_window_handle();
    if (!main) return false;
    auto restore = [window = *main] { return restore_group_main(window); };
    // On the web view UI thread the restore runs in place; from any other thread it is handed to
    // that thread and its result brought back here.
    auto restored = webview::on_webview_ui_thread() ? restore() : on_ui_thread(restore);
    return restored;
}

bool HostShellWindows::has_webview(std::string_view webtag) { return shell::runtime::backend_ops::has_webview(webtag); }

void HostShellWindows::evaluate_readiness(std::string_view webtag, std::string script, std::function<void(bool)> done) {
    shell::runtime::backend_ops::evaluate_readiness(webtag, std::move(script), std::move(done));
}

bool HostShellWindows::withdraw_aside_panel_page(std::string_view app_id) {
    return detail::withdraw_side_panel_page(app_id);
}

void HostShellWindows::restore_aside_panel_page(std::string_view app_id) { detail::restore_side_panel_page(app_id); }

// The presented surface records: a web view's top-or-bottom flag stays clear
// while it lies over the others (overlay); a native surface's follows the edge.
void HostShellWindows::update_aside_panel_edge(std::string_view surface_key, std::uint8_t edge) {
    // Edges use the shell's numbering, 2 top and 3 bottom. For edge 3, an overlaid web view gets a
    // clear flag while a native surface gets a set one; for edge 1 both are clear.
    const bool top_or_bottom = edge == 2 || edge == 3;
    // The record is read, changed and written back whole, as changing the local one alone would
    // leave the registry as it was.
    if (auto surface = presented_surface(surface_key)) {
        surface->edge = edge;
        surface->flag_c = top_or_bottom && !surface->overlay;
        write_presented_surface(surface_key, std::move(*surface));
    }
    // Not an else branch: web view and native records are looked up separately under the same key,
    // and a key found in neither changes nothing.
    if (auto native = presented_native_surface(surface_key)) {
        native->edge = edge;
        native->flag_c = top_or_bottom;
        write_presented_native_surface(surface_key, std::move(*native));
    }
}

// The surface host closes the windows of the app's current session.
std::expected<void, ShellError> HostShellWindows::close_surface_windows_for(std::string_view app_id) {
    // The app must be running, since its live session id selects which windows to close; otherwise
    // the caller gets a not-running error and no window is touched.
    const auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return std::unexpected(ShellError::not_running(std::string(app_id)));
    if (auto closed = ovapp::close_surface_windows_for(app_id, app->session_id()); !closed)
        return std::unexpected(ShellError::failed(platform::to_string(closed.error())));
    return {};
}

// Laid out, then shown, each posted to the window's thread in that order.
void HostShellWindows::show_host_window(WindowHandle window) {
    (void)post_window_task(window, [window] { run_window_layout(window); });
    (void)post_show_window(window);
}

windows::BackendResult HostShellWindows::show_native_panel(std::string_view surface_id, std::string_view title,
                                                                    std::string_view message, std::uint8_t edge) {
    return shell::runtime::backend_ops::show_native_panel(surface_id, title, message, edge);
}

bool HostShellWindows::backend_has_surface(std::string_view surface_id) {
    return shell::runtime::backend_ops::has_surface(surface_id);
}

windows::BackendResult HostShellWindows::backend_close_surface(std::string_view surface_id) {
    return shell::runtime::backend_ops::close_surface(surface_id);
}

bool HostShellWindows::set_pull_to_refresh(std::string_view webtag, bool start) {
    return set_pull_down_refresh(webtag, start);
}

std::vector<std::string> HostShellWindows::list_webview_keys() { return webview::list_webview_keys(); }

// The preference (0 system, 1 light, 2 dark) is the scheme the web view is told.
void HostShellWindows::set_webview_color_scheme(std::string_view webtag, std::uint8_t preference) {
    post_webview_color_scheme(webtag, preference);
}

void HostShellWindows::reapply_window_appearance() { windows::reapply_window_appearance(); }

// The free function needs its qualifier, as this member would also accept the two strings and call
// itself.
void HostShellWindows::post_shell_notice(WindowHandle window, std::string_view title, std::string_view message) {
    windows::post_shell_notice(window, std::string(title), std::string(message));
}

std::optional<std::string> HostShellWindows::current_main_webtag() { return shell::runtime::backend_ops::main_webtag(); }

// The page path is the app's current page, whose web view the entry names.
void HostShellWindows::register_aside_panel_page(std::string_view app_id, std::string_view, std::string_view title) {
    detail::register_side_panel_page(app_id, title);
}

// Only success or failure is passed on; the clipboard's error detail is dropped here.
bool HostShellWindows::write_clipboard_text(std::string_view text) {
    return ostrel::winsys::set_clipboard_text(std::string(text)).has_value();
}

// Placements are keyed by webtag, so the surface id is first resolved through its window record.
// True means that record existed, whether or not a placement was there to forget; the record
// itself is not removed here.
bool HostShellWindows::forget_surface_browser_panel(std::string_view surface_id) {
    const auto record = ovapp::find_surface_window_record(surface_id);
    if (!record) return false;
    (void)backend_forget_surface_placement(record->webtag);
    return true;
}

void HostShellWindows::remove_aside_surface(std::string_view surface_id) { detail::remove_aside_panel_owner(surface_id); }

void HostShellWindows::sync_aside_panel() { ovapp::sync_aside_panel(); }

}  // namespace orvane::windows
