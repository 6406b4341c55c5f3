/*
 * Carries out chrome events by name and builds what they open: the tab switcher, popup menus, the
 * About box and the page commands. run_host_chrome_action picks the handler, and the handler looks
 * up the shell services at the time of the call. A menu choice arrives later, so what it needs is
 * captured when the menu is built, and the chosen position must match the order of the labels. The
 * popup app menu and the menu bar both end in run_app_menu_action, and install_host_chrome_actions
 * connects the page menu, the menu bar and new host windows to this code.
 */
#include "chrome_ui/chrome_actions_host.h"

#include <mutex>

#include <fmt/format.h>

#include "host/about_box.h"
#include "host/app_icon.h"
#include "chrome_ui/app_menu.h"
#include "chrome_ui/app_menu_bar.h"
#include "host/app_window_icon.h"
#include "host/host_window.h"
#include "orvane/app_context/app_context.h"
#include "orvane/base/text.h"
#include "orvane/host/shell_host.h"
#include "orvane/log/logging.h"
#include "orvane/logic/builtin_text.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/shell/runtime/aside_panel_menus.h"
#include "orvane/shell/runtime/browser_events.h"
#include "orvane/shell/runtime/browser_tabs.h"
#include "orvane/shell/runtime/layout.h"
#include "orvane/shell/runtime/pins.h"
#include "orvane/shell/runtime/shell_hooks.h"
#include "orvane/shell/runtime/popup_menu.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/shell/runtime/surface_menu.h"
#include "orvane/shell/runtime/tab_entry_menus.h"
#include "orvane/shell/shell_runtime.h"
#include "orvane/windows/chrome/keys.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/contract_registries.h"
#include "host/layout_pass.h"
#include "host/surface_registries.h"

namespace orvane::windows {
namespace {

namespace rt = shell::runtime;
using logic::BuiltinTextKey;
using logic::localized_builtin_text;

constexpr std::uint32_t kAboutIconPixels = 64;

// Formats a handle for the log in lower-case hex, so handle 0x1A2B reads "WindowHandle(0x1a2b)".
std::string handle_text(WindowHandle window) {
    return fmt::format("WindowHandle({:#x})", static_cast<std::uintptr_t>(window));
}

// ---- browser.tabs.cycle ----------------------------------------------------------

void toggle_tab_switcher(const rt::ChromeAction& action) {
    auto services = rt::shell_services();
    const auto presented = rt::presented_browser_tab_id();
    auto items = compact_switcher_items(rt::browser_tab_entries(), presented);
    // With no tabs to list, the event ends here silently; the warning below is kept for a list
    // that has no window to open over.
    if (items.empty()) return;

    std::optional<WindowHandle> window;
    // Keeps the first usable candidate. The order below is the preference: the window that
    // reported the event, the main window, the owner's shell window, then the window that hosts
    // the presented tab.
    const auto consider = [&](std::optional<WindowHandle> candidate) {
        if (!window && rt::window_usable_for_tab_switcher(candidate)) window = candidate;
    };
    if (action.source_window != WindowHandle::Null) consider(action.source_window);
    if (!window) consider(services->windows->main_window_if_usable());
    if (!window) consider(rt::shell_host_window(action.owner));
    if (!window && presented) consider(rt::browser_tab_host_window(*presented));
    if (!window) {
        log::warn(rt::kRuntimeLogTarget, "compact browser tab switcher has no owner window for {}", action.owner);
        return;
    }
    // The count is taken now because the list is moved into the post below, and the failure
    // message still needs it.
    const std::size_t count = items.size();
    log::debug(rt::kRuntimeLogTarget, "toggling compact browser tab switcher owner={} appid={} presented={} tabs={}",
               handle_text(*window), action.owner, presented ? fmt::format("\"{}\"", *presented) : "none", count);
    if (!services->windows->post_compact_tab_switcher(*window, std::move(items)))
        log::warn(kWindowHostTarget, "failed to post compact browser tab switcher to owner={} tabs={}",
                  handle_text(*window), count);
}

// ---- app-menu.click --------------------------------------------------------------

void show_app_menu(const rt::ChromeAction& action) {
    const auto window = rt::shell_host_window(action.owner);
    if (!window) return;
    // The About data is collected before the menu opens and moved into the callback, so the later
    // choice doesn't depend on the action, which is only a reference here.
    auto about = app_menu_about_data(action.owner, *window);
    // The label order is a contract with run_app_menu_action: position 0 is About and position 1
    // is Exit. A label inserted before either one would shift the commands.
    rt::show_chrome_popup_menu(*window, action.screen_x, action.screen_y,
                               {localized_builtin_text(BuiltinTextKey::About),
                                localized_builtin_text(BuiltinTextKey::Exit)},
                               [about = std::move(about)](std::size_t index) { run_app_menu_action(about, index); });
}

// Loads the image and then makes an icon of the About size from it. A failure in either step gives
// no icon, which lets the caller fall back to the host's own.
std::optional<ostrel::winsys::Image> about_icon(const std::filesystem::path& path) {
    auto image = load_app_icon_image(path);
    if (!image) return std::nullopt;
    auto icon = make_app_icon(*image, kAboutIconPixels, path);
    if (!icon) return std::nullopt;
    return std::move(*icon);
}

// ---- sidebar-footer-action.click and sidebar.action ------------------------------

void run_sidebar_action(const rt::ChromeAction& action) {
    // Both the action's text and its generation number are required; without either, nothing runs
    // and the owner isn't laid out again.
    if (!action.text || !action.number) return;
    const auto generation = static_cast<std::uint64_t>(*action.number);
    if (auto ran = shell::activate_sidebar_action(*action.text, generation); !ran)
        log::warn(rt::kRuntimeLogTarget, "shell sidebar action '{}' failed: {}", *action.text,
                  shell::to_string(ran.error()));
    rt::shell_services()->windows->relayout_app_surface(action.owner);
}

// ---- browser-panel.close ---------------------------------------------------------

// The panel's window closes on its own thread; a panel without a window only
// leaves the records.
void close_browser_panel(const rt::ChromeAction& action) {
    // A missing text or an unknown surface gives no panel; the steps inside are then skipped, but
    // the owner's relayout at the end still runs.
    const auto panel = action.text ? presented_surface(*action.text) : std::nullopt;
    if (panel) {
        // The order matters: the placement is forgotten only when no close handler ran for the
        // surface, and the panel is marked closed only when forgetting reports success. When a
        // handler did run, the open flag is left alone here.
        if (!chrome::run_surface_close_handler(panel->webtag) && backend_forget_surface_placement(panel->webtag))
            rt::set_panel_open(*action.text, false);
        if (const auto main = chrome::main_host_window(); main != ostrel::winsys::Hwnd::Null)
            run_window_layout(to_handle(main));
    }
    rt::shell_services()->windows->relayout_app_surface(action.owner);
}

// ---- aside-panel.tabbar.menu -----------------------------------------------------

void show_aside_tabbar_menu(const rt::ChromeAction& action) {
    if (!action.text) return;
    const auto bar = panel_tabs(*action.text);
    if (!bar) return;
    const auto window = rt::shell_host_window(action.owner);
    if (!window) return;
    // This value is compared with tab ids below; it isn't a position in the list.
    const std::int32_t selected = bar->values[4];
    std::vector<std::string> labels;
    std::vector<std::int32_t> ids;
    std::optional<std::size_t> checked;
    // Labels and ids grow together, so a position in the menu is also the position of the tab's
    // id.
    for (const auto& tab : bar->tabs) {
        const auto id = static_cast<std::int32_t>(tab.id);
        // The menu wants a position, and the size of ids before the push is this tab's position.
        // With ids 7, 9, 12 and 9 selected, the list holds one id when 9 is reached, so checked
        // becomes 1. The first match wins, and with no match nothing is checked.
        if (id == selected && !checked) checked = ids.size();
        labels.push_back(tab.title);
        ids.push_back(id);
    }
    // The callback owns copies of the panel name and the ids, so the choice is resolved against
    // the tabs the menu listed, even when the tabs have changed while it was open.
    rt::show_chrome_popup_menu(
        *window, action.screen_x, action.screen_y, labels,
        [panel = *action.text, ids](std::size_t position) { rt::on_aside_tabbar_menu_choice({panel, ids, position}); },
        checked);
}

// ---- sidebar.auxiliary.context-menu ----------------------------------------------

// An app entry that a shown surface of the owner displays gets that surface's menu.
void show_app_surface_menu(const rt::ChromeAction& action, std::string_view app_id) {
    // Walks the owner's surface entries and opens the menu of the first one that has kind 0,
    // carries this app id and can still be found as a surface. Without a running owner or such an
    // entry, no menu appears.
    auto services = rt::shell_services();
    if (!services->ovapps->find_running_ovapp(action.owner)) return;
    for (const auto& entry : services->ovapps->app_surface_entries(action.owner)) {
        if (entry.kind != 0 || entry.app_id != app_id || !services->ovapps->find_app_surface(action.owner, entry.surface_id))
            continue;
        std::optional<WindowHandle> source;
        // The Null handle is turned into an empty optional, so the menu code sees "no source
        // window" and not a handle value.
        if (action.source_window != WindowHandle::Null) source = action.source_window;
        rt::show_surface_context_menu(action.owner, entry.surface_id, source, action.screen_x, action.screen_y);
        return;
    }
}

using MenuKind = rt::SurfaceMenuAction::Kind;

// Maps a command pair to its text and icon. For Link, sub_kind indexes kLink directly, so it must
// be 0 to 3, and a new link command needs its row at the matching index. For other kinds, 4 is
// Close Others, 5 is Close Below and the rest, such as the 2 used below, fall back to Close Tab.
rt::PopupMenuItem tab_menu_item(MenuKind kind, std::uint8_t sub_kind) {
    struct Row {
        BuiltinTextKey text;
        std::uint8_t icon;
    };
    // Pin to Sidebar, Unpin, Copy Link, Open in Side Panel.
    static constexpr Row kLink[] = {{BuiltinTextKey::PinToSidebar, 8},
                                    {BuiltinTextKey::Unpin, 10},
                                    {BuiltinTextKey::CopyLink, 11},
                                    {BuiltinTextKey::OpenInSidePanel, 34}};
    Row row{BuiltinTextKey::CloseTab, 22};
    if (kind == MenuKind::Link) row = kLink[sub_kind];
    else if (sub_kind == 4) row = {BuiltinTextKey::CloseOthers, 14};
    else if (sub_kind == 5) row = {BuiltinTextKey::CloseBelow, 15};
    return {chrome::chrome_builtin_text(std::to_underlying(row.text)), true, false, false, row.icon};
}

// A missing address counts as no web address, so a true result also means that the optional holds
// a value and may be dereferenced.
bool is_web_url(const std::optional<std::string>& url) { return url && rt::is_web_url(*url); }

// A browser tab of the sidebar's list: its page commands, the side panel and
// the close commands, each section behind a separator.
void show_browser_tab_menu(const rt::ChromeAction& action, const std::string& tab_id) {
    const auto entries = rt::main_workspace_entries();
    // The entries are keyed, so the surface id is taken out of each key before it is compared with
    // the tab id. An id that isn't in the list ends the handler without a menu.
    const auto row = std::ranges::find_if(entries, [&](const auto& e) { return rt::surface_id_of_key(e.first) == tab_id; });
    if (row == entries.end()) return;
    const auto position = static_cast<std::size_t>(row - entries.begin());
    bool others = false;
    bool below = false;
    // Finds out which bulk close commands have something to act on; entries whose second value is
    // 0 and the tab itself don't count. With the tab at position 1 and one counted entry at
    // position 0, others is true and below stays false; a counted entry at position 3 sets both.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].second == 0 || rt::surface_id_of_key(entries[i].first) == tab_id) continue;
        others = true;
        below = below || i > position;
    }

    auto services = rt::shell_services();
    // The tab may be in the workspace list but not among the browser's tabs. It then has no
    // address, and the menu holds just the close commands.
    std::optional<rt::BrowserTabChromeEntry> tab;
    for (auto& t : services->browser->list_browser_tabs())
        if (t.tab_id == tab_id) {
            tab = std::move(t);
            break;
        }
    const std::optional<std::string> url = tab ? tab->url : std::nullopt;
    using Section = std::vector<std::pair<MenuKind, std::uint8_t>>;
    std::vector<Section> sections;
    if (is_web_url(url)) {
        // Sub kind 1 is Unpin and 0 is Pin to Sidebar, so a single row switches with the
        // bookmark's state; 2 is Copy Link.
        sections.push_back({{MenuKind::Link, rt::pinned_bookmark_for_url(*url) ? 1 : 0}, {MenuKind::Link, 2}});
        // The side panel is offered only for a tab that is neither standalone nor bound to its
        // opener.
        if (!services->browser->is_standalone_tab(tab_id) && !services->browser->tab_bound_to_its_opener(tab_id))
            sections.push_back({{MenuKind::Link, 3}});
    }
    // This section is added whatever the address is, so the menu has at least Close Tab.
    Section close{{MenuKind::Tab, 2}};
    if (others) close.push_back({MenuKind::Tab, 4});
    if (below) close.push_back({MenuKind::Tab, 5});
    sections.push_back(std::move(close));

    const auto window = rt::shell_host_window(action.owner);
    if (!window) return;
    // The context is shared with the callback because it must outlive this call: the choice is
    // looked up in it later.
    auto context = std::make_shared<rt::TabEntryMenuContext>();
    context->owner = action.owner;
    context->key = tab_id;
    std::vector<rt::PopupMenuItem> items;
    for (const auto& section : sections) {
        // Each separator gets an empty context entry, so one index addresses both lists. For an
        // unpinned web tab with all commands, the rows are Pin 0, Copy 1, separator 2, Side Panel
        // 3, separator 4, Close 5, Others 6, Below 7, and index 6 finds the pair Tab, 4. Without
        // the blank entries, every choice after the first separator would run the wrong command.
        if (!items.empty()) {
            items.push_back(rt::popup_separator());
            context->items.emplace_back();
        }
        for (const auto& [kind, sub_kind] : section) {
            items.push_back(tab_menu_item(kind, sub_kind));
            context->items.push_back({kind, sub_kind});
        }
    }
    rt::show_popup_menu({*window, action.screen_x, action.screen_y, std::move(items),
                         [context](std::size_t index) { rt::on_tab_entry_menu_choice(*context, index); }});
}

// The dispatcher builds the menus of app entries that no surface shows and of
// bookmark Pins; the rest come here.
void show_sidebar_item_menu(const rt::ChromeAction& action) {
    if (!action.text) return;
    const auto& key = *action.text;
    // Both forms lead to the same app id: "pin:ovapp:mail" and "ovapp:mail" each leave "mail". The
    // view points into the action's text, which stays alive for the whole call.
    for (const std::string_view prefix : {"pin:ovapp:", "ovapp:"})
        if (key.starts_with(prefix)) return show_app_surface_menu(action, std::string_view(key).substr(prefix.size()));
    // These keys get no menu here. What remains is taken as a browser tab id, and a key that isn't
    // one is dropped when the workspace entries are searched.
    if (key.starts_with("bookmark:") || key.starts_with("surface:")) return;
    show_browser_tab_menu(action, key);
}

// ---- the page menu ---------------------------------------------------------------

void open_internal_page(const rt::PageMenuChoice& choice, std::string_view url) {
    // The page opens in the owner's session, so the session id is read from the running app; an
    // owner that isn't running opens nothing.
    const auto owner = rt::shell_services()->ovapps->find_running_ovapp(choice.owner);
    if (!owner) return;
    rt::open_browser_page_from_menu(choice.owner, owner->session_id, url);
}

void page_menu_handler(rt::PageMenuChoice choice) { run_browser_page_menu_action(choice); }

}  // namespace

// Works in two passes: the first finds the group of the presented tab, the second keeps the tabs
// of that group. With A and C compact, B ordinary and C presented, the result is A and C with C
// marked as current. With nothing presented, it is B with no mark.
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
        // The view refers to the address inside the tabs argument, so it costs no copy and stays
        // valid while the title is worked out.
        std::optional<std::string_view> url;
        if (tab.url) url = *tab.url;
        items.push_back({tab.tab_id, chrome::browser_tab_title(tab.title.value_or(""), url),
                         presented && *presented == tab.tab_id});
    }
    return items;
}

void run_host_chrome_action(const rt::ChromeAction& action) {
    if (action.name == "browser.tabs.cycle") {
        toggle_tab_switcher(action);
    } else if (action.name == "app-menu.click") {
        show_app_menu(action);
    } else if (action.name == "sidebar-footer-action.click" || action.name == "sidebar.action") {
        run_sidebar_action(action);
    } else if (action.name == "browser-panel.close") {
        close_browser_panel(action);
    } else if (action.name == "aside-panel.tabbar.menu") {
        show_aside_tabbar_menu(action);
    } else if (action.name == "sidebar.auxiliary.context-menu") {
        show_sidebar_item_menu(action);
    }
}

// Gathers texts and an icon path without showing anything, so it can run before the About box is
// wanted and on another thread than the window's.
AboutData app_menu_about_data(std::string_view owner, WindowHandle window) {
    auto services = rt::shell_services();
    AboutData about;
    about.window = window;
    about.window_title = localized_builtin_text(BuiltinTextKey::About);
    // The title falls back in steps: the localized product name, the app's display name, and last
    // the owner id itself.
    if (auto name = app_context::localized_product_name(); name && !name->empty())
        about.app_title = std::move(*name);
    else
        about.app_title = services->ovapps->lookup_app_display_name(owner).value_or(std::string(owner));
    // A missing product version leaves the label and its trailing space, not an error.
    about.version_text =
        localized_builtin_text(BuiltinTextKey::Version) + " " + app_context::product_version().value_or("");
    // The host's configured icon wins over the app's own. When both paths are empty, icon_path
    // stays unset and the About box looks for another icon.
    if (const auto icon = chrome::host_app_icon_path(); icon && !icon->path.empty()) {
        about.icon_path = icon->path;
    } else if (auto path = services->ovapps->app_icon_path(owner); !path.empty()) {
        about.icon_path = std::filesystem::path(std::move(path));
    }
    return about;
}

// The position is the one in the popup's label list, and the menu bar passes the same numbers by
// hand. Only position 0 reads the About data, so a caller that wants to quit may pass an empty
// one.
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
        // Logged before the call because the box is modal: the line after it is reached only once
        // the box has closed.
        log::info(rt::kRuntimeLogTarget, "About box shown: {} | {}", content.instruction, content.content);
        if (show_about_box(to_hwnd(about.window), content))  // logs its own failure
            log::info(rt::kRuntimeLogTarget, "About box closed");
    } else if (index == 1) {
        if (auto quit = host::quit_host(); !quit)
            log::warn(rt::kRuntimeLogTarget, "failed to exit from Windows app menu: {}", to_string(quit.error()));
    }
}

void run_browser_page_menu_action(const rt::PageMenuChoice& choice) {
    // Tested once for the commands that need a web page; those return early when it is false,
    // which is what allows them to dereference choice.url.
    const bool web = is_web_url(choice.url);
    auto services = rt::shell_services();
    switch (choice.command) {
        case 0:
            if (!web) return;
            // The relayout is skipped on failure because the bookmark wasn't changed. The error
            // text may contain the address, so credentials in it are redacted before it is logged.
            if (auto toggled = services->browser->toggle_bookmark(*choice.url, choice.title); !toggled) {
                log::warn(rt::kRuntimeLogTarget, "failed to toggle the bookmark of tab {}: {}", choice.tab_id,
                          base::redact_url_credentials(to_string(toggled.error())));
                return;
            }
            services->windows->relayout_app_surface(choice.owner);
            return;
        case 1: {
            if (!web) return;
            // When the tab has no entry of its own, one is made from the id, title and address the
            // menu was opened with, so the pin can still be toggled.
            auto tab = rt::browser_tab_entry_by_id(choice.tab_id);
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
            // Copying has its own test and doesn't look at the web flag, because the two rules
            // needn't accept the same addresses.
            if (rt::page_url_copyable(choice.url)) rt::copy_text_to_clipboard(*choice.url);
            return;
        case 3: {
            if (!web) return;
            // The request carries the owner's session id, so a page is handed outside only while
            // the owner runs.
            const auto owner = services->ovapps->find_running_ovapp(choice.owner);
            if (!owner) return;
            ovapp::OpenUrlRequest request;
            request.app_id = choice.owner;
            request.url = *choice.url;
            request.session_id = owner->session_id;
            ovapp::open_url_externally(request);
            return;
        }
        // Commands 4 to 7 open fixed internal pages and work whatever the current address is.
        case 4: return open_internal_page(choice, "orvane://downloads");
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
    // The flag is shared by all callers, and a concurrent caller waits until the first
    // installation has finished.
    static std::once_flag once;
    std::call_once(once, [] {
        rt::install_page_menu_handler(std::make_shared<const rt::PageMenuHandler>(page_menu_handler));
        // The menu bar's menus: About goes over the window it was chosen in, on that window's thread.
        // The bar covers the caption strip's start; the strip's toolbar begins after it.
        const auto take_menus = [] {
            // The model must be set first: the reserve is the width of the bar laid out from that
            // model, and it changes with the length of the menu texts.
            set_app_menu_model(host_app_menus());
            chrome::set_caption_leading_reserve(app_menu_bar_layout(app_menu_model()).size.width);
        };
        // Run once now for the current language; the callback below repeats the same two steps and
        // then lays the shell owner out again, since the new width moves what follows the bar.
        take_menus();
        // The menus speak the display language: a change redraws the bar in the new one.
        ovapp::add_display_language_callback([take_menus](const std::string&) {
            take_menus();
            rt::relayout_shell_owner();
        });
        set_app_menu_command_handler(std::make_shared<const AppMenuCommandHandler>([](std::uint32_t command) {
            // Both commands need a window on record, Exit included; without one the command is
            // dropped.
            const auto window = last_app_menu_window();
            if (!window) return;
            if (command == kAppMenuExitCommand) {
                run_app_menu_action({}, 1);
            } else if (command == kAppMenuAboutCommand) {
                // The data is built on the calling thread and moved into the task, so the box can
                // open on the window's thread without keeping this handler waiting.
                auto about = app_menu_about_data("", *window);
                (void)post_window_task(*window, [about = std::move(about)] { run_app_menu_action(about, 0); });
            }
        }));
        // Every new host window gets the app menu's keys and commands and the
        // application icons.
        add_host_window_listener([](WindowHandle window) {
            install_app_menu(window);
            apply_app_icon(window);
        });
    });
}

}  // namespace orvane::windows
