/*
 * Makes one web view the main content of a shell host window and puts the views it displaces away.
 * present_group_main moves to the web-view UI thread, where present_on_ui_thread picks a window,
 * retires the competing views, registers the target, lays the window out and shows it. The
 * key-to-window registrations, the visibility records, the current group key and the covered-main
 * record are shared state and have to change together with the windows. Registration comes before
 * layout, and the current group key is written after the view was shown. The rest chooses host
 * windows, sets their style and runs the replaceable hooks around a presentation.
 */
#include "surfaces/window_groups.h"

#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include <ostrel/winsys/window_system.h>

#include <orvane/windows/contract_registries.h>
#include <orvane/windows/webtag.h>

#include "host/app_window_frame.h"
#include "host/chrome_frame.h"
#include "host/edge_resize.h"
#include "surfaces/group_main.h"
#include "host/group_registry.h"
#include "host/host_window.h"
#include "host/layout_pass.h"
#include "host/window_host.h"
#include "orvane/log/logging.h"
#include "orvane/shell/runtime/layout.h"
#include "orvane/shell/runtime/services.h"
#include "orvane/webview/command_bridge.h"
#include "orvane/webview/session.h"
#include "orvane/webview/ui_thread.h"
#include "surfaces/presentation.h"
#include "host/surface_registries.h"
#include "host/visibility_worker.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

constexpr std::uint32_t kGroupWindowStyle = 0x800B0000;  // popup, system menu, min, max
// These bits describe the window's present state rather than its kind, so set_window_style_bits
// carries them over from the old style.
constexpr std::uint32_t kGroupKeptBits = 0x31000000;     // visible, minimised, maximised
constexpr std::uint32_t kGroupHideFlags = ws::SWP_HIDEWINDOW | ws::SWP_NOACTIVATE | ws::SWP_NOZORDER | ws::SWP_NOMOVE |
                                     ws::SWP_NOSIZE;

std::uintptr_t number(WindowHandle w) { return static_cast<std::uintptr_t>(w); }

bool visible(WindowHandle w) { return ws::is_window_visible(to_hwnd(w)); }

// A key with no visibility record counts as hidden.
bool shown(std::string_view key) { return surface_visibility_recorded(key).value_or(false); }

// Shows the window without moving it, brought to the top and the foreground.
BackendResult show_and_activate(WindowHandle w) {
    const auto h = to_hwnd(w);
    // This is the one step whose failure is returned; raising the window and taking the foreground
    // are best effort.
    if (auto shown = ws::set_window_pos(h, ws::HWND_TOP, 0, 0, 0, 0, ws::SWP_SHOWWINDOW | ws::SWP_NOMOVE | ws::SWP_NOSIZE);
        !shown)
        return std::unexpected(set_window_pos_failed(shown.error()));
    (void)ws::bring_window_to_top(h);
    // Windows may refuse the foreground to a process that does not hold it, so the window can end
    // up shown but not focused.
    ws::set_foreground_window(h);
    return {};
}

// The mutex covers replacing the hooks and copying one out. It is not held while a hook runs.
struct Hooks {
    std::mutex mutex;
    PresentationHooks hooks;
};
std::shared_ptr<Hooks> hooks() { return window_host()->own<Hooks>(); }

// The webtag's page path: after the app id, before the first "#".
std::string_view page_path_of(std::string_view webtag) {
    // For "app1:pages/home#2" the result is "pages/home". Without a "#" the rest of the webtag is
    // taken, and without a colon the path is empty.
    const auto colon = webtag.find(':');
    if (colon == std::string_view::npos) return {};
    const auto page = webtag.substr(colon + 1);
    return page.substr(0, page.find('#'));
}

// Takes one of three routes: no host window, so the view's own window becomes the group main; the
// target already shown in the host, so the window is just refreshed; or a real change of main.
// Needs the web-view UI thread.
BackendResult present_on_ui_thread(std::string_view target, GroupMainPolicy policy) {
    auto view = webview::find_webview(target);
    if (!view) return std::unexpected(WebViewError::web_view(fmt::format("WebView handler not found for {}", target)));
    const auto home = view->host_window();
    const auto host = group_host_window();
    // Called at the successful end of each route, so a presentation that fails keeps the host's
    // covered-main record even under Replace.
    auto finish = [&](WindowHandle w) {
        if (policy == GroupMainPolicy::Replace) forget_group_restore(w);
    };

    // With no host window the view stays where it is. Its own window is made a standalone group
    // window, registered under the target, and shown with an empty title.
    if (!host) {
        if (auto prepared = prepare_standalone_group_window(home); !prepared) return prepared;
        register_group_main_host(target, home);
        register_host_group_key(home, target);
        if (auto shown_view = webview::set_webview_visible(view->address(), true); !shown_view) return shown_view;
        if (auto shown_window = show_group_window(home, "", true); !shown_window) return shown_window;
        // The group key and the visibility record are written after both show steps succeeded, so
        // a failed show does not make the target the current group.
        set_current_group_key(std::string(target));
        set_surface_visibility(target, true);
        finish(home);
        return {};
    }

    const auto previous = window_owner_key(*host);
    // Both parts are needed: the host can still be owned by the target while the target's view is
    // recorded hidden, and then the full route below has to run.
    const bool already_active = previous == target && shown(target);
    log::debug(kWindowHostTarget, "Windows group-main present host={} target={} policy={} previous={} already_active={}",
               number(*host), target, shell::runtime::to_string(policy), previous.value_or("none"), already_active);

    if (already_active) {
        // Even with the target in place, other views may still be registered to this host, so they
        // are retired again before the layout.
        retire_competing_group_mains(*host, target, {});
        if (auto shown_view = webview::set_webview_visible(view->address(), true); !shown_view) return shown_view;
        run_window_layout_pass(*host);
        layout_host_window(*host);
        if (!visible(*host)) {
            if (auto shown_window = show_and_activate(*host); !shown_window) return shown_window;
        }
        // Shown already (its window opened with it), it is still the group presented now.
        set_current_group_key(std::string(target));
        hide_duplicate_workspace_windows(*host);
        finish(*host);
        return {};
    }

    // An aside panel's state object is left out, so that a new main does not inherit it below.
    std::optional<SurfaceStateObject> previous_sink;
    if (previous && !is_aside_panel_surface(*previous)) previous_sink = lookup_surface_state_object(*previous);
    const auto target_sink = lookup_surface_state_object(target);

    if (policy == GroupMainPolicy::Cover) {
        // Decided before the registry's lock: the rule asks the shell services.
        const bool ordinary =
            previous && *previous != target && shell::runtime::is_ordinary_group_key(*previous);
        update_covered_main(*host, [&](std::optional<CoveredMain> covered) -> std::optional<CoveredMain> {
            // The record crosses two types: target and covering of CoveredMain travel as previous
            // and current of GroupRestoreEntry, and are mapped back in the same order.
            std::optional<shell::runtime::GroupRestoreEntry> entry;
            if (covered) entry = shell::runtime::GroupRestoreEntry{covered->target, covered->covering};
            auto next = shell::runtime::group_restore_after_cover(std::move(entry), previous, target, ordinary);
            if (!next) return std::nullopt;
            return CoveredMain{std::move(next->previous), std::move(next->current)};
        });
    }

    std::vector<std::string> extra;
    // The former main is named outright, by its webtag, so its retirement does not depend on
    // window_for_key still giving this host for it.
    if (previous && *previous != target) {
        if (auto previous_view = webview::find_webview(*previous)) extra.push_back(previous_view->webtag());
    }
    retire_competing_group_mains(*host, target, std::move(extra));

    // A target recorded as shown, but not as this host's owner, is hidden while the window is
    // rearranged; it is shown again after the layout.
    if (shown(target)) {
        if (auto hidden = webview::set_webview_visible(view->address(), false); !hidden) return hidden;
    }
    // From here the host counts as the target's window, which the layout pass and the second
    // retirement below work from.
    register_group_main_host(target, *host);
    register_host_group_key(*host, target);

    // A target without a state object of its own takes over the one the former main used; an
    // existing one is never replaced here.
    if (!target_sink && previous_sink) register_surface_state_object(target, *previous_sink);
    // Laid out here even when that registration laid a window out: the backend
    // lays out the current group's window, still the previous main's own window
    // once it is parked there, and the target would stay in its own hidden one.
    run_window_layout_pass(*host);
    // The saved frame is applied before the window is shown, so a hidden host appears at its saved
    // place.
    apply_saved_frame(*host);
    invalidate_and_update_window(*host);
    if (!visible(*host)) {
        if (auto shown_window = show_and_activate(*host); !shown_window) return shown_window;
    }

    if (auto shown_view = webview::set_webview_visible(view->address(), true); !shown_view) return shown_view;
    // Views whose own window is this host cannot be parked elsewhere and stay registered to it, so
    // this pass finds and hides them again.
    retire_competing_group_mains(*host, target, {});
    set_current_group_key(std::string(target));
    set_surface_visibility(target, true);
    invalidate_and_update_window(*host);
    // The target has left its own window, which would otherwise remain as an empty one. When that
    // window is the host itself, hiding it would hide what was just presented.
    if (home != *host) hide_window(home);
    hide_duplicate_workspace_windows(*host);
    finish(*host);
    return {};
}

}  // namespace

BackendResult present_group_main(std::string_view target, GroupMainPolicy policy) {
    // The lambda may capture by reference because the caller waits for the result.
    if (!webview::on_webview_ui_thread()) return on_ui_thread([&] { return present_on_ui_thread(target, policy); });
    return present_on_ui_thread(target, policy);
}

// Collects the tags first and acts afterwards, because parking a view rewrites the registrations
// that window_for_key reads.
void retire_competing_group_mains(WindowHandle host, std::string_view active, std::vector<std::string> extra) {
    auto retire = std::move(extra);
    auto keys = webview::list_webview_keys();
    // Sorting gives a fixed order of retirement, whatever order the views are listed in.
    std::ranges::sort(keys);
    for (auto& key : keys) {
        if (key == active || is_aside_panel_surface(key) || window_for_key(key) != host) continue;
        if (std::ranges::find(retire, key) == retire.end()) retire.push_back(std::move(key));
    }
    for (const auto& tag : retire) {
        // Entries that came in through extra have not passed the filter above, so the active view
        // and the aside panel are excluded here too.
        if (tag == active || is_aside_panel_surface(tag)) continue;
        log::debug(kWindowHostTarget, "retiring competing Windows group-main controller host={} active={} hidden={}",
                   number(host), active, tag);
        if (auto view = webview::find_webview(tag)) {
            (void)webview::set_webview_visible(view->address(), false);
            const auto home = view->host_window();
            // A view whose own window is the host has nowhere to be parked; hiding it is enough.
            if (home != host) {
                if (auto parked = webview::webview_set_parent(view->address(), home); !parked)
                    log::debug(kWindowHostTarget, "Failed to park hidden Windows WebView {}: {}", tag,
                               to_string(parked.error()));
                // Registering the view to its own window keeps it from being found as a competitor
                // in the host next time.
                register_group_main_host(tag, home);
                if (visible(home)) hide_window(home);
            }
        }
        // Recorded even when no view was found for the tag, so a view that is gone does not stay
        // marked as shown.
        set_surface_visibility(tag, false);
    }
}

std::vector<WindowHandle> group_main_windows() {
    std::vector<WindowHandle> out;
    for (const auto w : registered_key_windows()) {
        const auto h = to_hwnd(w);
        if (!ws::is_window(h) || ws::parent(h) != ws::Hwnd::Null) continue;
        // Several keys can be registered to one window, so repeats are dropped; the first
        // occurrence sets the order.
        if (std::ranges::find(out, w) == out.end()) out.push_back(w);
    }
    return out;
}

std::optional<WindowHandle> first_visible_group_main_window(bool exclude, WindowHandle given) {
    for (const auto w : group_main_windows()) {
        if (exclude && w == given) continue;
        // Windows reports a minimised window as visible, hence the separate iconic test.
        if (visible(w) && !ws::is_iconic(to_hwnd(w)) && is_shell_host_window(w)) return w;
    }
    return std::nullopt;
}

std::optional<WindowHandle> group_host_window() {
    const auto main = main_window_handle();
    const bool main_fits = main && window_usable(*main) && is_shell_host_window(*main);
    if (main_fits && visible(*main)) return main;
    // A visible window outside the host registry, such as one released by
    // prepare_standalone_group_window, comes before a hidden main window. A registered one does
    // not, and then the hidden main is used.
    if (const auto first = first_visible_group_main_window(false, WindowHandle::Null);
        first && !is_registered_host_window(*first))
        return first;
    if (main_fits) return main;
    return std::nullopt;
}

void hide_duplicate_workspace_windows(WindowHandle host) {
    for (const auto w : group_main_windows()) {
        if (w == host || !visible(w)) continue;
        // A registered shell host window is spared when it has no owner key, when that key has no
        // window, or when the key leads back to it. If window A is owned by key "x" but "x" is
        // registered to window B, A is hidden. Other visible group-main windows are hidden without
        // this check.
        if (is_registered_host_window(w) && is_shell_host_window(w)) {
            const auto key = window_owner_key(w);
            if (!key) continue;
            const auto main = window_for_key(*key);
            if (!main || *main == w) continue;
        }
        log::info(kWindowHostTarget, "hiding duplicate shell workspace window {}", number(w));
        hide_window(w);
    }
}

BackendResult set_window_style_bits(WindowHandle window, std::uint32_t bits) {
    const auto h = to_hwnd(window);
    const auto old = ws::style(h);
    // For example, an old style of 0x11CF0000 (visible and maximised) with bits 0x800B0000 gives
    // 0x910B0000: the state bits survive and the rest is replaced.
    const auto next = bits | (old & kGroupKeptBits);
    if (next == old) return {};
    (void)ws::set_style(h, next);
    // Windows caches the frame, so a new style takes effect on it after a position call with
    // SWP_FRAMECHANGED; the other flags leave place, size and order alone.
    if (auto changed = ws::set_window_pos(h, ws::Hwnd::Null, 0, 0, 0, 0,
                                          ws::SWP_FRAMECHANGED | ws::SWP_NOACTIVATE | ws::SWP_NOZORDER |
                                              ws::SWP_NOMOVE | ws::SWP_NOSIZE);
        !changed)
        return std::unexpected(set_window_pos_failed(changed.error()));
    return {};
}

BackendResult apply_custom_chrome_frame(WindowHandle window) {
    if (auto styled = set_window_style_bits(window, kGroupWindowStyle); !styled) return styled;
    const auto h = to_hwnd(window);
    (void)ws::set_window_frame_attributes(h, {.corners = ws::CornerPreference::Round, .border = ws::FrameColor::none()});
    // The desktop's resizes stop where the frame's own edge drag does.
    const std::int32_t least = minimum_window_extent(ws::dpi_for_window(h));
    (void)ws::set_window_min_size(h, {least, least});
    return {};
}

BackendResult prepare_standalone_group_window(WindowHandle window) {
    // Leaving the registry is what lets group_host_window pick this window while it is visible.
    set_host_window_registered(window, false);
    // Without the custom chrome the window keeps the style it has, and that counts as success.
    if (!installed_chrome_panel_ops()) return {};
    return apply_custom_chrome_frame(window);
}

BackendResult show_group_window(WindowHandle window, std::string_view title, bool activate) {
    const auto h = to_hwnd(window);
    (void)ws::set_window_text(h, std::string(title));
    // Without activation the window is still raised to the top of its order, but the focus stays
    // where it was.
    const std::uint32_t flags =
        ws::SWP_SHOWWINDOW | ws::SWP_NOMOVE | ws::SWP_NOSIZE | (activate ? 0u : std::uint32_t(ws::SWP_NOACTIVATE));
    if (auto shown_window = ws::set_window_pos(h, ws::HWND_TOP, 0, 0, 0, 0, flags); !shown_window)
        return std::unexpected(set_window_pos_failed(shown_window.error()));
    if (activate) {
        (void)ws::bring_window_to_top(h);
        ws::set_foreground_window(h);
    }
    // Runs last, so the layout works on a window that is already shown.
    run_window_layout_pass(window);
    return {};
}

void hide_window(WindowHandle window) {
    const auto h = to_hwnd(window);
    // The flags keep the place, size and order, so a later show brings the window back where it
    // was. A handle that is no longer a window is skipped.
    if (ws::is_window(h)) (void)ws::set_window_pos(h, ws::Hwnd::Null, 0, 0, 0, 0, kGroupHideFlags);
}

// Taking the record out removes it, and the result is dropped.
void forget_group_restore(WindowHandle window) { (void)take_covered_main(window); }

// ---------------------------------------------------------------- host windows

std::optional<WindowHandle> fallback_host_window(bool exclude, WindowHandle given) {
    if (auto first = first_visible_group_main_window(exclude, given)) return first;
    // This second search does not ask for visibility, so a usable host window that is hidden can
    // still be chosen.
    for (const auto w : host_windows())
        if (!(exclude && w == given) && window_usable(w) && is_shell_host_window(w)) return w;
    return std::nullopt;
}

bool is_attached_panel_key(std::string_view key) {
    const auto id = surface_id_for_webtag(key);
    return id && is_surface_attached(*id);
}

bool is_aside_panel_surface(std::string_view key) {
    // The surface id matches even when no aside is presented; a webtag matches only while the
    // presented aside shows it.
    if (key == kAsidePanelSurfaceId) return true;
    const auto aside = presented_surface(kAsidePanelSurfaceId);
    return aside && aside->webtag == key;
}

// ---------------------------------------------------------------- presentation hooks

void install_presentation_hooks(PresentationHooks next) {
    const auto h = hooks();
    std::lock_guard lock(h->mutex);
    // The whole set is replaced, so a member left null here also removes an earlier hook.
    h->hooks = std::move(next);
}

void refresh_group_registration(WindowHandle window) {
    std::function<void(WindowHandle)> hook;
    {
        const auto h = hooks();
        std::lock_guard lock(h->mutex);
        // The hook is copied under the lock and called after it is released, so it may itself
        // install hooks or call back in here without a deadlock.
        hook = h->hooks.refresh_group_registration;
    }
    if (hook) hook(window);
}

void end_presentation(WindowHandle window) {
    std::function<void(WindowHandle)> hook;
    {
        const auto h = hooks();
        std::lock_guard lock(h->mutex);
        hook = h->hooks.end_presentation;
    }
    // An installed hook takes the place of the default, so it has to see to duplicate workspace
    // windows itself.
    if (hook) hook(window);
    else hide_duplicate_workspace_windows(window);
}

void prime_shell_layout(std::string_view webtag, WindowHandle) {
    const auto app_id = webtag_app_id(webtag);
    const auto path = page_path_of(webtag);
    // Both an app id and a page path are needed, so a bare app id is not primed.
    if (app_id.empty() || path.empty() || app_id == webtag) return;
    const auto app = shell::runtime::shell_services()->ovapps->find_running_ovapp(app_id);
    if (!app) return;
    shell::runtime::register_layout_owner(webtag, std::string(app_id));
    shell::runtime::publish_shell_window_record(webtag, shell::runtime::build_shell_window_record(*app, path));
    log::debug(kWindowHostTarget, "primed Windows ovapp shell layout before presentation appid={} path={} webtag={}",
               app_id, path, webtag);
}

}  // namespace orvane::windows
