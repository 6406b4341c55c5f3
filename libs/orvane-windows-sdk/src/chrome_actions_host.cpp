/*
 * Carries out the chrome's actions that need the window host: the compact tab switcher, the app
 * menu with its about box and exit, and the commands of the browser page menu. Chrome actions
 * arrive by name in `run_host_chrome_action`, while page menu choices arrive through the handler
 * that `install_host_chrome_actions` registers. Both paths read tabs, apps and windows from the
 * shell runtime at the time of the action, so a tab, app or window that has gone usually ends the
 * action quietly or with a logged warning. The app menu differs in that its about data is gathered
 * when the menu opens and travels with the callback until an entry is chosen.
 */
#include "chrome_actions_host.h"

#include <mutex>

#include <fmt/format.h>

#include "about_box.h"
#include "app_icon.h"
#include "app_menu.h"
#include "host_window.h"
#include "orvane/app_context/app_context.h"
#include "orvane/base/text.h"
#include "orvane/host/shell_host.h"
#include "orvane/log/logging.h"
#include "orvane/logic/builtin_text.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/shell/runtime/browser_tabs.h"
#include "orvane/shell/runtime/layout.h"
#include "orvane/shell/runtime/pins.h"
#include "orvane/shell/runtime/popup_menu.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/shell/runtime/tab_entry_menus.h"
#include "orvane/windows/chrome/keys.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/contract_registries.h"

namespace orvane::windows {
namespace {

namespace rt = shell::runtime;
using logic::BuiltinTextKey;
using logic::localized_builtin_text;

constexpr std::string_view kWindowHostLog = "orvane_windows_sdk::window_host";
constexpr std::uint32_t kAboutIconPixels = 64;

std::string handle_text(WindowHandle window) {
    return fmt::format("WindowHandle({:#x})", static_cast<std::uintptr_t>(window));
}

// ---- browser.tabs.cycle ----------------------------------------------------------

void toggle_tab_switcher(const rt::ChromeAction& action) {
    // The items come first, since without any there is nothing to show and no window is needed.
    // The owner window is then the first usable one of four: the action's source, the main window,
    // the owner's shell window, and the window hosting the presented tab.
    auto services = rt::shell_services();
    const auto presented = rt::presented_browser_tab_id();
    auto items = compact_switcher_items(rt::browser_tab_entries(), presented);
    if (items.empty()) return;

    std::optional<WindowHandle> window;
    // Keeps the first usable candidate and ignores the rest. The checks on `window` outside it
    // only spare the later lookups.
    const auto consider = [&](std::optional<WindowHandle> candidate) {
        if (!window && rt::window_usable_for_tab_switcher(candidate)) window = candidate;
    };
    if (action.source_window != WindowHandle::Null) consider(action.source_window);
    if (!window) consider(services->main_window_if_usable());
    if (!window) consider(rt::shell_host_window(action.owner));
    if (!window && presented) consider(rt::browser_tab_host_window(*presented));
    if (!window) {
        log::warn(rt::kRuntimeLogTarget, "compact browser tab switcher has no owner window for {}", action.owner);
        return;
    }
    // Taken before `items` is moved into the post, because the failure warning still reports the
    // number.
    const std::size_t count = items.size();
    log::debug(rt::kRuntimeLogTarget, "toggling compact browser tab switcher owner={} appid={} presented={} tabs={}",
               handle_text(*window), action.owner, presented ? fmt::format("\"{}\"", *presented) : "none", count);
    if (!services->post_compact_tab_switcher(*window, std::move(items)))
        log::warn(kWindowHostLog, "failed to post compact browser tab switcher to owner={} tabs={}",
                  handle_text(*window), count);
}

// ---- app-menu.click --------------------------------------------------------------

void show_app_menu(const rt::ChromeAction& action) {
    const auto window = rt::shell_host_window(action.owner);
    if (!window) return;
    auto about = app_menu_about_data(action.owner, *window);
    // The order of the labels is a contract with `run_app_menu_action`: index 0 is About and index
    // 1 is Exit. The callback owns its about data, so it does not depend on this call's locals.
    rt::show_chrome_popup_menu(*window, action.screen_x, action.screen_y,
                               {localized_builtin_text(BuiltinTextKey::About),
                                localized_builtin_text(BuiltinTextKey::Exit)},
                               [about = std::move(about)](std::size_t index) { run_app_menu_action(about, index); });
}

// Gives nothing when the file cannot be loaded or turned into an icon; the caller then falls back
// to the configured icon.
std::optional<ostrel::winsys::Image> about_icon(const std::filesystem::path& path) {
    auto image = load_app_icon_image(path);
    if (!image) return std::nullopt;
    auto icon = make_app_icon(*image, kAboutIconPixels, path);
    if (!icon) return std::nullopt;
    return std::move(*icon);
}

// ---- the page menu ---------------------------------------------------------------

bool is_web_url(const std::optional<std::string>& url) {
    // The match is case-sensitive and a missing address gives false, so a true result also means
    // that `url` holds a value.
    return url && (url->starts_with("http://") || url->starts_with("https://"));
}

// The page opens in the session the owner has now, looked up by app id; if the app no longer runs,
// the choice is dropped.
void open_internal_page(const rt::PageMenuChoice& choice, std::string_view url) {
    const auto owner = rt::shell_services()->find_running_ovapp(choice.owner);
    if (!owner) return;
    rt::open_browser_page_from_menu(choice.owner, owner->session_id, url);
}

void page_menu_handler(rt::PageMenuChoice choice) { run_browser_page_menu_action(choice); }

}  // namespace

// Lists only the tabs in the same group as the presented one, in their given order. With A and C
// compact and B not, presenting A gives A and C with A marked; presenting nothing gives B alone,
// unmarked.
std::vector<rt::CompactSwitcherItem> compact_switcher_items(const std::vector<rt::BrowserTabChromeEntry>& tabs,
                                                            const std::optional<std::string>& presented) {
    // An unknown presented tab counts as an ordinary one.
    bool compact = false;
    if (presented)
        for (const auto& tab : tabs)
            if (tab.tab_id == *presented) compact = tab.compact_group;
    std::vector<rt::CompactSwitcherItem> items;
    for (const auto& tab : tabs) {
        if (tab.compact_group != compact) continue;
        std::optional<std::string_view> url;
        if (tab.url) url = *tab.url;
        items.push_back({tab.tab_id, chrome::browser_tab_title(tab.title.value_or(""), url),
                         presented && *presented == tab.tab_id});
    }
    return items;
}

// Names other than these two are ignored without a log line.
void run_host_chrome_action(const rt::ChromeAction& action) {
    if (action.name == "browser.tabs.cycle") {
        toggle_tab_switcher(action);
    } else if (action.name == "app-menu.click") {
        show_app_menu(action);
    }
}

AboutData app_menu_about_data(std::string_view owner, WindowHandle window) {
    auto services = rt::shell_services();
    AboutData about;
    about.window = window;
    about.window_title = localized_builtin_text(BuiltinTextKey::About);
    // The title falls back in steps: a non-empty localized product name, then the app's display
    // name, then the owner id itself, so a missing name still leaves something to show.
    if (auto name = app_context::localized_product_name(); name && !name->empty())
        about.app_title = std::move(*name);
    else
        about.app_title = services->lookup_app_display_name(owner).value_or(std::string(owner));
    about.version_text =
        localized_builtin_text(BuiltinTextKey::Version) + " " + app_context::product_version().value_or("");
    // The host's own icon wins over the app's. When neither has a path, `icon_path` stays unset
    // and the about box uses the configured icon.
    if (const auto icon = chrome::host_app_icon_path(); icon && !icon->path.empty()) {
        about.icon_path = icon->path;
    } else if (auto path = services->app_icon_path(owner); !path.empty()) {
        about.icon_path = std::filesystem::path(std::move(path));
    }
    return about;
}

void run_app_menu_action(const AboutData& about, std::size_t index) {
    if (index == 0) {
        AboutContent content;
        content.title = about.window_title;
        content.instruction = about.app_title;
        content.content = about.version_text;
        if (about.icon_path && !base::is_blank(about.icon_path->string()))
            content.icon = about_icon(*about.icon_path);
        // Else the host's own application icon, when it has one.
        if (!content.icon) content.icon = configured_about_content().icon;
        (void)show_about_box(to_hwnd(about.window), content);  // logs its own failure
    } else if (index == 1) {
        if (auto quit = host::quit_host(); !quit)
            log::warn(rt::kRuntimeLogTarget, "failed to exit from Windows app menu: {}", to_string(quit.error()));
    }
}

// The command numbers must match the entries of the page menu. `web` guards the commands that
// dereference `choice.url` as a web address; 4 and other unlisted numbers do nothing.
void run_browser_page_menu_action(const rt::PageMenuChoice& choice) {
    const bool web = is_web_url(choice.url);
    auto services = rt::shell_services();
    switch (choice.command) {
        case 0:
            if (!web) return;
            if (auto toggled = services->toggle_bookmark(*choice.url, choice.title); !toggled) {
                // The error text may quote the page's address, so credentials in it are redacted
                // before it reaches the log.
                log::warn(rt::kRuntimeLogTarget, "failed to toggle the bookmark of tab {}: {}", choice.tab_id,
                          base::redact_url_credentials(toggled.error()));
                return;
            }
            // Reached only after a successful toggle, so that the owner's surface is laid out
            // again with the new bookmark state.
            services->relayout_app_surface(choice.owner);
            return;
        case 1: {
            if (!web) return;
            auto tab = rt::browser_tab_entry_by_id(choice.tab_id);
            // The tab may have closed while the menu was open. The choice carries its id, title
            // and address, which are enough to build an entry for the pin toggle.
            if (!tab) {
                tab.emplace();
                tab->tab_id = choice.tab_id;
                tab->title = choice.title;
                tab->url = choice.url;
            }
            rt::toggle_page_pin(choice.owner, *tab);
            return;
        }
        case 2:
            // Copying has its own rule in place of `web`, so whether an address outside http and
            // https can be copied is decided there.
            if (rt::page_url_copyable(choice.url)) rt::copy_text_to_clipboard(*choice.url);
            return;
        case 3: {
            if (!web) return;
            const auto owner = services->find_running_ovapp(choice.owner);
            if (!owner) return;
            ovapp::OpenUrlRequest request;
            request.app_id = choice.owner;
            request.url = *choice.url;
            request.session_id = owner->session_id;
            ovapp::open_url_externally(request);
            return;
        }
        case 5: return open_internal_page(choice, "orvane://bookmarks");
        case 6: return open_internal_page(choice, "orvane://history");
        case 7: return open_internal_page(choice, "orvane://settings");
        case 8:
            if (!web) return;
            return open_internal_page(choice, choice.tab_id.empty()
                                                  ? std::string("orvane://settings")
                                                  : "orvane://settings#clear-site-data?tabId=" + choice.tab_id);
        default: return;
    }
}

void install_host_chrome_actions() {
    // Listeners are added, not replaced, so a second run without the flag would install the app
    // menu twice on each new window.
    static std::once_flag once;
    std::call_once(once, [] {
        rt::install_page_menu_handler(std::make_shared<const rt::PageMenuHandler>(page_menu_handler));
        // Every new host window gets the app menu's keys and commands. The
        // window system has no window icon, so there is no icon step.
        add_host_window_listener([](WindowHandle window) { install_app_menu(window); });
    });
}

}  // namespace orvane::windows
