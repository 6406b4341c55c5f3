/*
 * Turns events from the platform side, such as closed surfaces, panel buttons and appearance
 * changes, into calls on the shell services and on the runtime's layout, tab and aside functions.
 * Several hooks first look up the home control app, which they treat as the shell's owner, and do
 * nothing or report failure when there is none. Hooks that receive new sidebar data store it first
 * and then lay the owner out again. Shell services must be installed before these hooks run.
 */
#include "orvane/shell/runtime/shell_hooks.h"

#include <algorithm>
#include <array>
#include <utility>

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <orvane/windows/contract_registries.h>

#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/logic/builtin_text.h"
#include "orvane/messaging/async_receive.h"
#include "orvane/messaging/channel.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/shell/runtime/asides.h"
#include "orvane/shell/runtime/browser_tabs.h"
#include "orvane/shell/runtime/host_hooks.h"
#include "orvane/shell/runtime/layout.h"
#include "orvane/shell/runtime/open_preparation.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/shell/runtime/succession.h"
#include "orvane/shell/runtime/surface_reconcile.h"
#include "orvane/webview/app_color_schemes.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/webtag.h"

namespace orvane::shell::runtime {
namespace {

// The UI event kinds of run_capsule_action.
constexpr std::uint8_t kTabBarClick = 0;
constexpr std::uint8_t kNavigationClick = 2;

// The shell owner when it runs.
std::optional<RunningOvapp> running_owner() {
    // Empty both when no home control app is named and when the named one is not running; callers
    // treat the two alike.
    const auto owner = windows::chrome::home_control_app_id();
    if (!owner) return std::nullopt;
    return shell_services()->ovapps->find_running_ovapp(*owner);
}

std::string_view layer_of(std::string_view panel_id) {
    return panel_id == windows::kAsidePanelSurfaceId ? "panel" : "native";
}

// The mini-app the aside panel shows.
std::optional<std::string> aside_panel_ovapp(std::string_view owner) {
    const auto presentation = shell_services()->ovapps->app_surface_presentation(owner);
    if (!presentation) return std::nullopt;
    return presentation->aside_app_id;
}

}  // namespace

std::optional<std::string> page_menu_refresh_label(std::string_view webtag) {
    const auto app_id = windows::webtag_app_id(webtag);
    const auto colon = webtag.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto path = webtag.substr(colon + 1);
    // Drops the part from '#' on: after the colon, "pages/list#7" becomes "pages/list". Without a
    // '#', find gives npos and substr keeps the whole path.
    path = path.substr(0, path.find('#'));
    auto services = shell_services();
    if (!services->ovapps->find_running_ovapp(app_id)) return std::nullopt;
    const auto page = services->ovapps->page_view(app_id, path);
    if (!page || !page->refresh_enabled) return std::nullopt;
    return "Refresh";  // the built-in table holds no entry for it yet
}

// Nobody waits for the outcome, so it is dropped on purpose.
void page_menu_refresh_action(std::string_view webtag) { (void)shell_services()->windows->set_pull_to_refresh(webtag, true); }

bool control_pull_down_refresh(std::string_view webtag, bool start) {
    return shell_services()->windows->set_pull_to_refresh(webtag, start);
}

void handle_appearance_change() {
    auto services = shell_services();
    // Values above 2 count as 2. The recorded web-view value is one higher, so 0, 1 and 2 are
    // stored as 1, 2 and 3, while the live web views below receive the unshifted number.
    const auto preference = std::min<std::uint8_t>(services->host->current_host_appearance(), 2);
    // The web-view host keeps the value for the web views it creates later.
    webview::record_applied_host_appearance(static_cast<webview::HostAppearance>(preference + 1));
    // The keys are a list made beforehand, so each is looked up again in case its web view has
    // gone since.
    for (const auto& key : services->windows->list_webview_keys())
        if (services->windows->has_webview(key)) services->windows->set_webview_color_scheme(key, preference);
    services->windows->reapply_window_appearance();
}

// Gives the recorded value, which is one above the host preference: after a change to preference 2
// this returns 3.
std::uint8_t webview_color_scheme() { return static_cast<std::uint8_t>(webview::applied_host_appearance()); }

std::uint8_t close_reason_code(std::string_view reason) {
    const auto lower = base::ascii_lower(reason);
    // The position is the code, so the order must not change.
    constexpr std::array<std::string_view, 5> kReasons{"user", "programmatic", "owner_closed", "app_closed",
                                                       "reclaimed"};
    // An unknown reason leaves the iterator at the end, which gives 5. "Owner_Closed" is lowered
    // first and gives 2.
    const auto it = std::ranges::find(kReasons, lower);
    return static_cast<std::uint8_t>(it - kReasons.begin());
}

void handle_page_surface_closed(std::string_view page_instance_id, std::string_view reason) {
    shell_services()->ovapps->notify_page_surface_closed(page_instance_id, close_reason_code(reason));
}

bool handle_page_visibility(std::string_view page_instance_id, bool visible) {
    auto delivered = shell_services()->ovapps->notify_page_visibility(page_instance_id, visible);
    if (delivered) return true;
    // A failed delivery is logged at debug level only, and the false result tells the caller that
    // the notice was not taken.
    log::debug(kRuntimeLogTarget, "Windows surface page visibility deferred for {} visible={}: {}", page_instance_id,
               visible, to_string(delivered.error()));
    return false;
}

void handle_surface_closed(std::string_view surface_id, std::string_view reason) {
    auto services = shell_services();
    // The close is recorded as "user" whatever the reason was; the event below carries the real
    // one.
    if (const auto active = services->ovapps->active_ovapp_id(); active && services->ovapps->find_running_ovapp(*active))
        (void)services->ovapps->close_app_surface_for_reason(*active, surface_id, "user");
    // Sent even when no app is active or the close above failed.
    services->ovapps->dispatch_surface_closed_event(surface_id, reason);
}

void handle_aside_panel_event(const AsidePanelEvent& event) {
    auto services = shell_services();
    const auto owner = running_owner();
    const auto layer = layer_of(event.panel_id);
    const bool app_panel = event.panel_id == windows::kAsidePanelSurfaceId;
    // Button presses go to the app shown in the aside panel, not to the owner, and those from any
    // other panel are ignored.
    auto press = [&](std::uint8_t kind, std::string_view argument) {
        if (!app_panel || !owner) return;
        if (const auto app = aside_panel_ovapp(owner->app_id)) (void)services->ovapps->run_capsule_action(*app, kind, argument);
    };
    switch (event.kind) {
        case 0:
            if (owner && event.surface_id) services->ovapps->focus_app_surface(owner->app_id, *event.surface_id);
            break;
        case 1:
            // Closing needs no running owner, unlike the layer changes below.
            if (event.surface_id) close_aside(*event.surface_id);
            break;
        case 2:
        case 4:
            // Two kinds share this call: 2 collapses the layer and 4 opens it again.
            if (owner) services->ovapps->set_layer_collapsed(owner->app_id, layer, event.kind == 2);
            break;
        case 3:
            // Kind 3 is a toggle, so the present state is read and its opposite is set.
            if (owner) services->ovapps->set_layer_maximized(owner->app_id, layer, !services->ovapps->layer_maximized(owner->app_id, layer));
            break;
        case 5: press(kNavigationClick, "home"); break;
        case 6: press(kNavigationClick, "refresh"); break;
        case 8: press(kNavigationClick, "back"); break;
        case 7: press(kTabBarClick, std::to_string(event.index)); break;
        default: break;  // forward and reload: the platform answers them
    }
}

void present_ui_update(std::string app_id, std::function<void(bool)> confirm) {
    // The work is posted, so the caller returns before the layout is done. The lambda owns the id
    // and the callback for that reason, and confirm runs only after the layout call has returned.
    asio::post(ovapp::shared_runtime(), [app_id = std::move(app_id), confirm = std::move(confirm)] {
        sync_shell_layout_for(app_id);
        if (confirm) confirm(true);
    });
}

void relayout_shell_owner() {
    if (const auto owner = windows::chrome::home_control_app_id()) shell_services()->windows->relayout_app_surface(*owner);
}

void handle_browser_tab_selected(std::string_view tab_id) {
    if (const auto owner = windows::chrome::home_control_app_id()) activate_browser_tab(*owner, tab_id, false);
}

bool handle_close_browser_tab(std::string_view tab_id) {
    const auto owner = windows::chrome::home_control_app_id();
    if (!owner) return false;
    const auto tabs = shell_services()->browser->list_browser_tabs();
    const auto tab = std::ranges::find(tabs, tab_id, &BrowserTabChromeEntry::tab_id);
    // The end check must come first. A tab that is not in the list takes the ordinary close path,
    // so the true below means that an owner existed, not that a tab was closed.
    if (tab != tabs.end() && tab->compact_group)
        close_compact_browser_tab(*owner, tab_id);
    else
        close_browser_tab_entry(*owner, tab_id);
    return true;
}

bool refuse_managed_native_surface(std::string_view, std::string_view native_name, std::string_view,
                                   PlatformCompletion completion) {
    // The refusal travels through the completion; the return value is true either way.
    if (completion)
        completion(std::unexpected(platform::PlatformError::asset_not_found("unsupported managed native surface: " +
                                                                            std::string(native_name))));
    return true;
}

bool handle_sidebar_actions(std::vector<SidebarAction> actions) {
    // Stored before the new layout, which could otherwise be built from the old actions.
    set_resolved_sidebar_actions(std::move(actions));
    relayout_shell_owner();
    return true;
}

bool handle_pins_changed(std::vector<ShellPinTarget> pins) {
    // The same order as for the sidebar actions: first the copy, then the layout.
    set_pins_copy(std::move(pins));
    relayout_shell_owner();
    return true;
}

bool open_downloads_page() {
    // The page opens in the owner's session, so the owner must be running, not merely configured.
    const auto owner = running_owner();
    if (!owner) return false;
    open_browser_page(owner->app_id, owner->session_id, "orvane://downloads", true);
    return true;
}

void show_registry_status_notice(std::uint8_t status) {
    using logic::BuiltinTextKey;
    BuiltinTextKey message;
    // Only 2 and 4 have a message; for any other status no notice appears.
    if (status == 2)
        message = BuiltinTextKey::UnderMaintenance;
    else if (status == 4)
        message = BuiltinTextKey::NoLongerAvailableApp;
    else
        return;
    // The home id comes from the open ports. Until the host installs them the refusing set gives
    // none, and the notice is skipped.
    const auto home = open_preparation_ports().host->configured_home_app_id();
    if (!home) return;
    if (const auto window = shell_host_window(*home))
        shell_services()->windows->post_shell_notice(
            *window, windows::chrome::chrome_builtin_text(std::to_underlying(BuiltinTextKey::CannotOpenApp)),
            windows::chrome::chrome_builtin_text(std::to_underlying(message)));
}

bool move_ovapp_between_main_and_aside(std::string_view app_id, bool to_main, std::string_view) {
    // Demoting a main into the side panel is not built yet.
    if (!to_main) return false;
    // The app id serves as the surface id unless the app runs and names a current surface, which
    // then takes its place.
    std::string surface(app_id);
    if (const auto app = shell_services()->ovapps->find_running_ovapp(app_id); app && app->current_surface_id)
        surface = *app->current_surface_id;
    return promote_aside_to_main(surface);
}

asio::awaitable<std::expected<void, platform::PlatformError>> present_browser_tab_for_script(std::string tab_id) {
    using Result = std::expected<void, platform::PlatformError>;
    const auto owner = windows::chrome::home_control_app_id();
    if (!owner) co_return std::unexpected(platform::PlatformError::not_supported("browser tab"));
    auto [sender, receiver] = messaging::oneshot<Result>();
    // Dropping the completion uncalled drops the sender: the receive sees the channel closed.
    auto shared = std::make_shared<messaging::OneshotSender<Result>>(std::move(sender));
    reactivate_browser_tab(*owner, tab_id, false, std::nullopt,
                           [shared](Result result) { (void)shared->send(std::move(result)); });
    auto received = co_await messaging::async_receive(receiver, asio::use_awaitable);
    if (!received) co_return std::unexpected(platform::PlatformError::platform("browser presentation was cancelled"));
    co_return std::move(*received);
}

void handle_app_windows_closed(std::string_view app_id, std::uint64_t owner_token) {
    // Asked ahead of the running check, so it also happens for an app that has already stopped.
    if (take_role_change_marker(app_id))
        log::debug(kRuntimeLogTarget, "dropped ovapp main activation for hidden {}", app_id);
    auto services = shell_services();
    if (!services->ovapps->find_running_ovapp(app_id)) return;
    // Read before the release and the restore below, which may change which app is the main. While
    // a browser tab is presented, no app counts as the main here.
    const bool was_main = !presented_browser_tab_id() && services->ovapps->current_main_ovapp_id() == app_id;
    // The hidden event follows only when the release for this owner token succeeds.
    if (services->ovapps->release_hidden_presentation(app_id, owner_token)) services->ovapps->fire_app_hidden(app_id);
    if (!was_main) return;
    // The app that went back showed the main: the main it covered comes back
    // (and its page is shown again), else the home app's.
    if (auto restored = services->windows->restore_shell_main_group(); restored && *restored) return;
    // Reached when the restore failed or had nothing to bring back. The home app is skipped when
    // it is the one whose windows closed, since it would come straight back.
    if (const auto owner = windows::chrome::home_control_app_id(); owner && *owner != app_id)
        (void)present_current_ovapp_main(*owner);
}

}  // namespace orvane::shell::runtime
