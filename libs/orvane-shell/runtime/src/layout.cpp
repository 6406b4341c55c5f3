/*
 * Builds the records from which a shell window's chrome is drawn and publishes them under the web
 * tag of the page or tab on show. A layout pass starts at `sync_shell_layout`: it refreshes the
 * aside panel, gathers the sidebar, browser bar, page bar and footer from the services, registers
 * the event handler for the tag and stores the finished record as that surface's state object. The
 * row order, last tab strip and current layout app are kept in shared runtime state, so building a
 * sidebar also updates what is remembered for the next one.
 */
#include "orvane/shell/runtime/layout.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/logic/builtin_text.h"
#include "orvane/shell/runtime/chrome_events.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/shell/shell_runtime.h"
#include "orvane/windows/chrome/keys.h"
#include "orvane/windows/chrome/panel_registries.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/contract_registries.h"
#include "orvane/windows/webtag.h"
#include "runtime_internal.h"

namespace orvane::shell::runtime {
namespace {

namespace chrome = windows::chrome;
using chrome::SidebarFooterAction;
using chrome::SidebarHeaderAction;
using chrome::SidebarRow;
using chrome::SidebarTabEntry;

// Reserved for the built-in Settings entry: `placed_sidebar_actions` filters out a configured
// action with this id, so the header cannot show it twice.
constexpr std::string_view kSettingsEntryId = "orvane:static-settings";
// The limits apply before DPI scaling; `sidebar_width` clamps first and scales afterwards.
constexpr std::int32_t kMinSidebarWidth = 148;
constexpr std::int32_t kMaxSidebarWidth = 400;
constexpr std::int32_t kPageBarHeight = 38;

using detail::browser_tab_display_title;
using detail::tab_webtag;

std::optional<windows::WindowHandle> window_showing(std::string_view tag) {
    auto target = windows::backend_surface_window_info(tag);
    // A surface that is known but has a null window is treated like an unknown one, so callers
    // need to test just the optional.
    if (!target || target->window == windows::WindowHandle::Null) return std::nullopt;
    return target->window;
}

void close_tab_switcher_for(std::optional<windows::WindowHandle> window) {
    if (window) shell_services()->windows->close_tab_switcher_after_layout(*window);
}

// With the parts "design" and "icon_globe.png" the result is the assets folder followed by
// icons/design/icon_globe.png. The file is not checked for existence.
std::string icons_path(std::string_view assets, std::initializer_list<std::string_view> parts) {
    std::filesystem::path path(assets);
    path /= "icons";
    for (const auto part : parts) path /= std::string(part);
    return path.string();
}

// The icon of a home surface entry by its content.
std::string surface_entry_icon(const SurfaceEntryInfo& entry, const ShellServices& services) {
    // Kinds 0 and 1 take the app's icon and kind 3 goes by capability; the rest resolve their own
    // content icon. An empty string means no icon, as for the "browser" capability or an icon that
    // does not resolve.
    switch (entry.kind) {
        case 0:
        case 1:
            return services.ovapps->app_icon_path(entry.app_id);
        case 3:
            if (entry.capability == "terminal")
                return icons_path(services.host->assets_dir(), {"design", "icon_terminal.png"});
            if (entry.capability == "browser") return {};
            return icons_path(services.host->assets_dir(), {"design", "icon_globe.png"});
        default:
            break;
    }
    if (!entry.content_icon) return {};
    const auto resolved = chrome::resolve_icon_path(services.host->assets_dir(), *entry.content_icon);
    return resolved ? resolved->string() : std::string();
}

std::string display_name_or(const ShellServices& services, std::string_view app_id, std::string fallback) {
    if (auto name = services.ovapps->lookup_app_display_name(app_id)) return *name;
    return fallback;
}

bool is_open_status(std::string_view status) { return status == "opening" || status == "opened"; }

std::uint64_t action_generation() {
    auto runtime = active_shell_runtime();
    // Actions are stamped with this snapshot generation when a record is built; without an active
    // runtime the stamp is 0.
    return runtime ? (*runtime)->snapshot().generation : 0;
}

// The remembered order: keys of closed entries forgotten, new keys appended;
// sorts `strip` by it and records the last tab strip. Gives the focus position.
// A new focus key is remembered too, ahead of the strip's new keys: left out,
// it stood first until another group's record happened to add it, so an app
// opened after Home was listed above Home or below it by timing alone.
std::uint64_t apply_remembered_order(std::vector<SidebarRow>& strip, const std::string& focus_key, bool shown_in_home) {
    const auto order = detail::remember_order([&](std::vector<std::string>& keys) {
        std::erase_if(keys, [&](const std::string& key) {
            // The focus key has no row in `strip`, so it is spared here; otherwise each pass would
            // forget it and lose its place.
            return key != focus_key &&
                   std::ranges::none_of(strip, [&](const SidebarRow& row) { return row.key == key; });
        });
        if (std::ranges::find(keys, focus_key) == keys.end()) keys.push_back(focus_key);
        for (const auto& row : strip) {
            if (std::ranges::find(keys, row.key) == keys.end()) keys.push_back(row.key);
        }
    });
    std::map<std::string, std::size_t, std::less<>> position;
    for (std::size_t i = 0; i < order.size(); ++i) position.emplace(order[i], i);
    const auto focus = position.find(focus_key);
    const std::uint64_t focus_position = focus == position.end() ? 0 : focus->second;
    // Rows are ranked by their place in the remembered list, and a key not found there ranks
    // behind the rest. The stable sort keeps the incoming order among equal ranks.
    std::ranges::stable_sort(strip, {}, [&](const SidebarRow& row) {
        const auto it = position.find(row.key);
        return it == position.end() ? order.size() : it->second;
    });
    std::vector<std::pair<std::string, bool>> last;
    for (const auto& row : strip) last.emplace_back(row.key, row.closable);
    // The focus entry is put back at its place for the stored strip. With the order A, Home, B and
    // the rows B, A, sorting gives A, B and position 1 stores A, Home, B. The clamp keeps the
    // insertion point inside the list.
    const auto at = std::min<std::size_t>(focus_position, last.size());
    last.insert(last.begin() + static_cast<std::ptrdiff_t>(at), {focus_key, shown_in_home});
    detail::store_last_tab_strip(std::move(last));
    return focus_position;
}

std::vector<SidebarHeaderAction> header_entries(std::string_view home_id, const ShellServices& services) {
    std::vector<SidebarHeaderAction> out;
    const auto generation = action_generation();
    for (const auto& action : placed_sidebar_actions(SidebarPlacement::Header)) {
        out.push_back({action.id, action.label, services.ovapps->resolve_action_icon(home_id, action.icon), generation,
                       action.disabled, chrome::kShellSidebarActionKind});
    }
    const auto kind = settings_entry_kind();
    // Kind 3 means no Settings entry, so the slot limit below does not apply and the placed
    // actions are returned in full.
    if (kind == 3) return out;
    if (out.size() >= 2) {
        // One slot is left beside Settings; the overflow is logged once until it changes.
        std::string dropped;
        // With actions A, B and C, A is kept and "B, C" becomes the dropped text.
        for (std::size_t i = 1; i < out.size(); ++i) dropped += (i > 1 ? ", " : "") + out[i].label;
        out.resize(1);
        // The home id is part of the compared text, so the same overflow under another home counts
        // as a change.
        if (detail::header_overflow_changed(std::string(home_id) + ":" + dropped))
            log::warn(kRuntimeLogTarget, "header sidebar actions exceed the slots left beside Settings; dropping {}",
                      dropped);
    }
    // Settings goes in front of the remaining action, with generation 0 because it does not come
    // from the runtime's snapshot.
    out.insert(out.begin(),
               SidebarHeaderAction{
                   std::string(kSettingsEntryId), chrome::chrome_builtin_text(logic::kBuiltinTextSettings),
                   icons_path(services.host->assets_dir(), {"design", "icon_browser_settings.png"}), 0, false, kind});
    return out;
}

std::int32_t sidebar_width(const ShellServices& services) {
    double width = 0;
    // A live width wins over the saved one. With neither, the width stays 0 and ends up at the
    // minimum of 148.
    if (const auto live = services.windows->live_sidebar_width()) {
        width = *live;
    } else if (auto runtime = active_shell_runtime()) {
        width = (*runtime)->window_state().sidebar.expanded_width;
    }
    // NaN has to be replaced before the clamp, which would let it through to an integer conversion
    // with undefined behaviour. A width of 420.6 rounds to 421 and is clamped to 400.
    const double rounded = std::isnan(width) ? 0.0 : std::round(width);
    const auto clamped =
        static_cast<std::int32_t>(std::clamp(rounded, double{kMinSidebarWidth}, double{kMaxSidebarWidth}));
    return chrome::scale_by_dpi(clamped);
}

// Puts `next` in place of `old` (removing the entry when there is no `next`);
// true when the registry changed.
template <class T, class Remove, class Set>
bool replace_panel_entry(const std::optional<T>& old, const std::optional<T>& next, Remove remove, Set set) {
    // An equal entry is left untouched and reported as unchanged, which spares the caller a layout
    // and a repaint.
    if (old == next) return false;
    if (next) {
        set(*next);
    } else {
        remove();
    }
    return true;
}

}  // namespace

// ---- queries ---------------------------------------------------------------

std::vector<BrowserTabChromeEntry> browser_tab_entries() {
    auto services = shell_services();
    auto tabs = services->browser->list_browser_tabs();
    // Standalone tabs are dropped here, so lookups by id, tab strips and sibling counts built on
    // this list do not see them either.
    std::erase_if(tabs, [&](const BrowserTabChromeEntry& tab) { return services->browser->is_standalone_tab(tab.tab_id); });
    return tabs;
}

std::optional<BrowserTabChromeEntry> browser_tab_entry_by_id(std::string_view tab_id) {
    for (auto& tab : browser_tab_entries()) {
        // The list is a fresh copy owned by this loop, so the match can be moved out. A standalone
        // tab's id finds nothing.
        if (tab.tab_id == tab_id) return std::move(tab);
    }
    return std::nullopt;
}

std::vector<SidebarRow> browser_tab_strip_entries(const std::vector<BrowserTabChromeEntry>& tabs) {
    const auto presented = presented_browser_tab_id();
    std::vector<SidebarRow> rows;
    for (const auto& tab : tabs) {
        SidebarRow row;
        row.key = tab.tab_id;
        row.title = browser_tab_display_title(tab);
        row.image = tab.tab_handle;
        // Comparing with the one presented id leaves the rows unselected when no tab is presented.
        row.selected = presented && *presented == tab.tab_id;
        row.closable = true;
        rows.push_back(std::move(row));
    }
    return rows;
}

bool is_blank_or_new_tab_url(std::string_view url) {
    auto text = base::ascii_lower(base::trim_white_space(url));
    if (const auto cut = text.find_first_of("?#"); cut != std::string::npos) text.resize(cut);
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text == "about:blank" || text == "orvane://newtab" || text == "orvane:";
}

std::optional<BookmarkEntry> pinned_bookmark_for_url(std::string_view url) {
    auto services = shell_services();
    // Both sides are normalised before comparison, so two spellings that normalise alike match. If
    // several pinned bookmarks match, the first in bookmark order is returned, not the first in
    // pin order.
    const auto wanted = services->browser->normalised_url(url);
    std::vector<std::string> keys;
    for (const auto& pin : pins_copy()) {
        if (pin.kind == ShellPinTarget::Kind::Bookmark) keys.push_back(pin.key);
    }
    for (auto& bookmark : services->browser->bookmarks_snapshot()) {
        if (std::ranges::find(keys, bookmark.id) != keys.end() && services->browser->normalised_url(bookmark.url) == wanted)
            return std::move(bookmark);
    }
    return std::nullopt;
}

std::vector<SidebarAction> placed_sidebar_actions(SidebarPlacement placement) {
    auto actions = resolved_sidebar_actions();
    // Without an active shell state the copy cannot be checked, so nothing shows.
    if (!actions || !active_shell_runtime()) return {};
    std::erase_if(*actions, [&](const SidebarAction& action) {
        return action.placement != placement || action.id == kSettingsEntryId;
    });
    return std::move(*actions);
}

std::uint8_t home_sidebar_mode(std::optional<std::string_view> app_id) {
    auto services = shell_services();
    // The running home app decides first, then the app passed in, and 2 is the answer when neither
    // has a presentation. A home app that is not running is passed over.
    if (const auto home = chrome::home_control_app_id(); home && services->ovapps->find_running_ovapp(*home)) {
        if (const auto presentation = services->ovapps->app_surface_presentation(*home)) return presentation->sidebar_mode;
    }
    if (app_id) {
        if (const auto presentation = services->ovapps->app_surface_presentation(*app_id)) return presentation->sidebar_mode;
    }
    return 2;
}

std::optional<BrowserBarRecord> browser_bar_record() {
    const auto tab_id = presented_browser_tab_id();
    if (!tab_id) return std::nullopt;
    // The presented tab can be missing from the list, for instance when it is a standalone tab;
    // there is then no browser bar.
    const auto tab = browser_tab_entry_by_id(*tab_id);
    if (!tab) return std::nullopt;
    auto services = shell_services();
    BrowserBarRecord bar;
    bar.compact_group = tab->compact_group;
    bar.can_go_back = tab->can_go_back;
    bar.can_go_forward = tab->can_go_forward;
    // The bookmark, pin and web flags depend on a URL, so a tab without one keeps the record's
    // defaults.
    if (tab->url) {
        bar.bookmarked = services->browser->is_bookmarked(*tab->url);
        bar.pinned = pinned_bookmark_for_url(*tab->url).has_value();
        bar.web = tab->url->starts_with("http://") || tab->url->starts_with("https://");
    }
    for (const auto& other : browser_tab_entries()) {
        // The presented tab is in this list as well and counts itself.
        if (other.compact_group == bar.compact_group) ++bar.sibling_tabs;
    }
    const auto trimmed = tab->url ? base::trim_white_space(*tab->url) : std::string_view();
    bar.title = browser_tab_display_title(*tab);
    // A tab without a usable URL shows its title as the address. The blank-page test comes after
    // that choice, so a title such as "about:blank" is cleared as well.
    bar.address = trimmed.empty() ? bar.title : std::string(trimmed);
    if (is_blank_or_new_tab_url(bar.address)) bar.address.clear();
    bar.bookmark_shown = services->host->bookmarks_enabled();
    return bar;
}

PageBarRecord page_bar_record(std::string_view app_id, std::string_view page_path) {
    const auto view = shell_services()->ovapps->page_view(app_id, page_path);
    // An unknown page falls back to a default `PageView`, so a record is still returned; the
    // `view.has_value()` test below keeps its refresh button off.
    const PageView page = view.value_or(PageView{});
    PageBarRecord bar;
    bar.title = page.title;
    // The mask drops the top byte: 0xFF112233 becomes 0x112233.
    bar.background = page.background & 0xFFFFFF;
    bar.foreground = page.foreground & 0xFFFFFF;
    bar.height = static_cast<std::uint32_t>(std::max(0, chrome::scale_by_dpi(kPageBarHeight)));
    bar.shown = page.bar_shown;
    bar.home = page.home;
    // Back and refresh depend on the bar being shown, whereas `home` is copied as it is, so
    // readers have to test `shown` themselves.
    bar.back = bar.shown && page.back && !page.back_suppressed;
    bar.refresh = bar.shown && view.has_value() && page.refresh_enabled;
    return bar;
}

std::vector<SidebarFooterAction> footer_action_entries(std::string_view app_id) {
    auto services = shell_services();
    // Read once before the loop, so the actions of one footer carry the same generation.
    const auto generation = action_generation();
    std::vector<SidebarFooterAction> out;
    for (const auto& action : placed_sidebar_actions(SidebarPlacement::Footer)) {
        out.push_back({action.id, action.label, services->ovapps->resolve_action_icon(app_id, action.icon), action.value,
                       generation, action.disabled, chrome::kShellSidebarActionKind});
    }
    return out;
}

std::optional<windows::WindowHandle> shell_host_window(std::string_view app_id) {
    auto services = shell_services();
    const auto app = services->ovapps->find_running_ovapp(app_id);
    if (!app) return std::nullopt;
    std::optional<PageView> page;
    if (app->current_page_path) page = services->ovapps->page_view(app_id, *app->current_page_path);
    // If the current page has no view, the initial page stands in, and the main window is the last
    // resort when that page's surface has no window yet.
    if (!page) page = services->ovapps->page_view(app_id, app->initial_page_path);
    if (!page) return std::nullopt;
    auto target = windows::backend_surface_window_info(page->webtag);
    if (target && target->window != windows::WindowHandle::Null) return target->window;
    if (auto main = services->windows->main_window_if_usable()) return main;
    const auto error = target ? std::string("no window") : windows::to_string(target.error());
    // This app id gets a debug line for a window that is not ready, while other apps get a
    // warning.
    if (app_id == "app.orvane.host-surface-owner") {
        log::debug(kRuntimeLogTarget, "native host shell window is not ready: {}", error);
    } else {
        log::warn(kRuntimeLogTarget, "no shell window handle for {}: {}", app_id, error);
    }
    return std::nullopt;
}

// ---- the sidebar record ------------------------------------------------------

std::optional<SidebarModel> build_chrome_entry_record(std::string_view subject_id) {
    auto services = shell_services();
    const auto subject = services->ovapps->find_running_ovapp(subject_id);
    // There is no sidebar for an app that does not run or has placement 1; callers then leave
    // `chrome` empty.
    if (!subject || subject->placement == 1) return std::nullopt;

    // Tab bar and its selection.
    const auto tab_bar = services->ovapps->current_tab_bar(subject_id);
    const std::string current_path = subject->current_page_path.value_or(subject->initial_page_path);
    // Stays -1 when the app has no tab bar, meaning that no tab is selected.
    std::int32_t selected_index = -1;
    if (tab_bar) {
        std::vector<std::string> paths;
        for (const auto& item : tab_bar->items) paths.push_back(item.page_path);
        selected_index = chrome::selected_tab_index(paths, current_path);
    }

    // The home app stands in for the subject when the home control mini-app does not run.
    std::string home_id(subject_id);
    // From here two apps are in play: the home app supplies the surfaces, mode and scroll state,
    // while the subject supplies the group, the tab bar and the title.
    if (const auto home = chrome::home_control_app_id(); home && services->ovapps->find_running_ovapp(*home)) home_id = *home;
    const auto home_view = chrome_view_state(home_id);
    const auto subject_view = chrome_view_state(subject_id);
    const auto mode = home_sidebar_mode(home_id);
    const auto presentation = services->ovapps->app_surface_presentation(home_id);

    const auto entries = services->ovapps->app_surface_entries(home_id);
    // Looks for the home surface that hosts the subject itself. Kinds 0 and 1 are the ones with
    // app content, so another kind does not match even if it bears the same app id.
    const auto own = std::ranges::find_if(
        entries, [&](const SurfaceEntryInfo& e) { return (e.kind == 0 || e.kind == 1) && e.app_id == subject_id; });
    const bool has_own = own != entries.end();
    const auto presented = presented_browser_tab_id();
    const auto current_main = services->ovapps->current_main_ovapp_id();

    bool is_main = false;
    // A presented browser tab takes the selection away from the group. Without one, the subject's
    // own surface decides, or the current main app if it has no surface.
    if (!presented) is_main = has_own ? own->current : (current_main && *current_main == subject_id);

    SidebarModel model;
    model.group_id = std::string(subject_id);
    // The prefix keeps surface and app keys apart in the remembered order. The group's key changes
    // from "ovapp:" to "surface:" once the home app has a surface for it.
    model.main_tab_id = has_own ? "surface:" + own->surface_id : "ovapp:" + std::string(subject_id);
    const std::string& focus_key = model.main_tab_id;

    // Tab bar items, when the subject's own surface is the focused one.
    bool focused_elsewhere = false;
    if (presentation && presentation->focused_surface) {
        // A focused surface counts only if it is still among the home's entries; a stale id does
        // not hide the tab bar items.
        focused_elsewhere = std::ranges::any_of(
            entries, [&](const SurfaceEntryInfo& e) { return e.surface_id == *presentation->focused_surface; });
    }
    if (tab_bar && (has_own || !focused_elsewhere)) {
        for (std::size_t i = 0; i < tab_bar->items.size(); ++i) {
            const auto& item = tab_bar->items[i];
            if (!item.shown_on_desktop) continue;
            // The item's original index is stored, not its place among the shown ones: with item 1
            // of three hidden, the entries carry 0 and 2.
            model.tab_entries.push_back({item.page_path, item.text.value_or(""), item.icon_path.value_or(""),
                                         item.badge, static_cast<std::uint64_t>(i), item.red_dot});
        }
    }

    // A browser main is listed by its surface's row; one whose surface the app
    // never opened (a main the launch declares) keeps its tab's row.
    auto browser_tabs = browser_tab_entries();
    std::vector<std::string> main_tabs;
    for (auto& [surface, tab] : browser_main_tab_pairs())
        if (std::ranges::any_of(entries, [&](const SurfaceEntryInfo& e) { return e.surface_id == surface; }))
            main_tabs.push_back(std::move(tab));
    // Done before the pinned rows are built, so a tab already listed as a surface does not lend
    // its handle to a bookmark row either.
    std::erase_if(browser_tabs, [&](const BrowserTabChromeEntry& t) {
        return std::ranges::find(main_tabs, t.tab_id) != main_tabs.end();
    });

    // Pinned entries.
    std::vector<SidebarRow> pinned;
    std::optional<std::string> presented_url;
    if (presented) {
        if (const auto tab = browser_tab_entry_by_id(*presented); tab && tab->url) presented_url = tab->url;
    }
    const auto bookmarks = services->browser->bookmarks_snapshot();
    for (const auto& pin : pins_copy()) {
        SidebarRow row;
        row.pinned = true;
        if (pin.kind == ShellPinTarget::Kind::Bookmark) {
            const auto bookmark =
                std::ranges::find_if(bookmarks, [&](const BookmarkEntry& b) { return b.id == pin.key; });
            // A pin can outlive its bookmark; such a pin is skipped and gets no row.
            if (bookmark == bookmarks.end()) continue;
            const auto normalised = services->browser->normalised_url(bookmark->url);
            row.key = "bookmark:" + pin.key;
            row.title = bookmark->title;
            // Selected when the presented tab's address matches the bookmark's after normalising,
            // whichever way that tab was opened.
            row.selected = presented_url && services->browser->normalised_url(*presented_url) == normalised;
            for (const auto& tab : browser_tabs) {
                if (tab.url && services->browser->normalised_url(*tab.url) == normalised) {
                    // The first open tab at the bookmark's address supplies the image; with none
                    // open, the row has just its cached favicon.
                    row.image = tab.tab_handle;
                    break;
                }
            }
            row.icon = services->browser->cached_favicon(bookmark->url);
        } else {
            row.key = "pin:ovapp:" + pin.key;
            row.title = display_name_or(*services, pin.key, pin.key);
            row.icon = services->ovapps->app_icon_path(pin.key);
            // An app without a pinned surface is looked up among the visible slots by its own id.
            const auto slot = services->ovapps->pinned_ovapp_surface_id(pin.key).value_or(pin.key);
            const bool visible = presentation && std::ranges::find(presentation->visible_slots, slot) !=
                                                     presentation->visible_slots.end();
            // Visibility in a slot is enough for selection even while a browser tab is presented;
            // being the main app is not.
            row.selected = visible || (!presented && current_main && *current_main == pin.key);
        }
        pinned.push_back(std::move(row));
    }

    // Tab strip: home surfaces, open mini-apps, browser tabs.
    std::vector<SidebarRow> strip;
    for (const auto& e : entries) {
        // The focus surface is drawn as the group itself, so a row here would list it twice.
        if ("surface:" + e.surface_id == focus_key) continue;
        SidebarRow row;
        row.key = "surface:" + e.surface_id;
        const bool app_content = e.kind == 0 || e.kind == 1;
        // An unnamed app surface shows the app's display name; other surfaces show their own name.
        // Either falls back to the surface id when there is nothing to show.
        if (app_content && !e.named) {
            row.title = display_name_or(*services, e.app_id, e.surface_id);
        } else {
            row.title = base::is_blank(e.name) ? e.surface_id : e.name;
        }
        row.icon = surface_entry_icon(e, *services);
        if (app_content) row.target = services->ovapps->app_tab_group(e.app_id);
        row.selected = e.current;
        row.closable = e.main_area;
        strip.push_back(std::move(row));
    }
    for (const auto& app : services->ovapps->collect_running_ovapps()) {
        // The subject is already the group and the browser app is represented by its tabs, so
        // neither gets an app row. Apps that are not opening or opened, or have a placement other
        // than 0, are left out as well.
        if (app.app_id == subject_id || app.app_id == kBrowserAppId || !is_open_status(app.status) ||
            app.placement != 0)
            continue;
        const bool shown_in_surface = std::ranges::any_of(
            entries, [&](const SurfaceEntryInfo& e) { return (e.kind == 0 || e.kind == 1) && e.app_id == app.app_id; });
        // The app already has a surface row from the loop above; a second row would show it twice.
        if (shown_in_surface) continue;
        SidebarRow row;
        row.key = "ovapp:" + app.app_id;
        row.title = app.display_name ? *app.display_name : (app.runtime_name.empty() ? app.app_id : app.runtime_name);
        row.icon = app.icon_path;
        row.target = services->ovapps->app_tab_group(app.app_id);
        row.selected = !presented && current_main && *current_main == app.app_id;
        row.closable = std::ranges::any_of(
            entries, [&](const SurfaceEntryInfo& e) { return e.main_area && e.app_id == app.app_id; });
        strip.push_back(std::move(row));
    }
    for (auto& row : browser_tab_strip_entries(browser_tabs)) strip.push_back(std::move(row));

    const bool shown_in_home = has_own && own->main_area;
    // Called with the strip alone, before the pinned rows join, so pins keep their own order and
    // are not entered in the remembered one. The returned focus position becomes the number of
    // rows above the group.
    model.rows_above_group = apply_remembered_order(strip, focus_key, shown_in_home);
    model.rows = std::move(pinned);
    for (auto& row : strip) model.rows.push_back(std::move(row));

    model.header_actions = header_entries(home_id, *services);
    detail::store_header_logo_path(icons_path(services->host->assets_dir(), {"orvane.png"}));

    // Geometry, colours, title and icon.
    model.extent = sidebar_width(*services);
    // The footer is measured against the final width, so the extent has to be set first.
    model.footer_height = services->windows->footer_row_count(model.extent);
    model.footer_scroll = home_view.footer_first_row;
    model.list_scroll = home_view.scroll_offset;
    const std::uint8_t flags = tab_bar ? tab_bar->colour_flags : 0;
    // Bit 1 of the flags marks a text colour and bit 2 a selected colour. With flags of 2, the
    // selected colour comes from the tab bar and the text colour from the palette.
    model.tab_text_color = tab_bar && (flags & 1) ? tab_bar->text_colour : services->windows->palette_text();
    model.tab_selected_color = tab_bar && (flags & 2) ? tab_bar->selected_colour : services->windows->palette_accent();
    // Without a tab bar, or with an immersive one, the background and border keep the model's
    // defaults.
    if (tab_bar && !tab_bar->immersive) {
        model.tab_background_color = tab_bar->background;
        model.tab_border_color = tab_bar->divider;
    }
    model.selected_tab_index = selected_index;
    std::size_t shown_items = model.tab_entries.size();
    // With six or more entries the index is 4; with five or fewer it is -1. Hidden items are not
    // counted, since they were left out above.
    model.tab_more_index = shown_items >= 6 ? 4 : -1;

    const std::string own_icon = has_own ? surface_entry_icon(*own, *services) : std::string();
    // The title is the surface's own name, then the app's looked-up name, then the running app's
    // display name, and its runtime name last.
    if (has_own && !base::is_blank(own->name)) {
        model.title = own->name;
    } else if (auto name = services->ovapps->lookup_app_display_name(subject_id)) {
        model.title = *name;
    } else {
        model.title = subject->display_name.value_or(subject->runtime_name);
    }
    const std::string& display_icon = subject->icon_path;
    // The configured home prefers the host app's icon and another home app prefers its own app
    // icon. Other subjects take the surface's icon first and the app's when that is empty.
    if (subject->is_configured_home) {
        if (const auto host_icon = chrome::host_app_icon_path()) {
            model.icon = host_icon->path.string();
        } else {
            model.icon = !own_icon.empty() ? own_icon : display_icon;
        }
    } else if (!display_icon.empty() && chrome::is_home_ovapp(subject_id)) {
        model.icon = display_icon;
    } else {
        model.icon = !own_icon.empty() ? own_icon : display_icon;
    }

    // Mode 0 is compact throughout and mode 1 until it is opened on demand; a collapsed view makes
    // the sidebar compact in the remaining modes too.
    bool compact = mode == 0 || (mode == 1 && !home_view.on_demand_open);
    compact = compact || home_view.collapsed;
    const bool tab_bar_hidden = tab_bar && tab_bar->visibility == 2;
    model.enabled = true;
    model.group_selected = is_main;
    model.group_closable = shown_in_home;
    model.tab_card = false;
    model.immersive = tab_bar && tab_bar->immersive;
    // The transient open state goes into `collapsed` and the computed compact state into
    // `auto_collapsed`, so go by these assignments and not by the field names.
    // `build_shell_window_record` tests both.
    model.collapsed = home_view.transient_open;
    model.auto_collapsed = compact;
    model.peek_on_toggle = mode == 0;
    model.disclosure_hidden = tab_bar_hidden;
    model.group_collapsed = tab_bar_hidden || subject_view.group_collapsed;
    model.show_add = true;
    model.edge = 1;
    return model;
}

// ---- window records -----------------------------------------------------------

ShellWindowRecord build_shell_window_record(const RunningOvapp& app, std::string_view page_path) {
    auto services = shell_services();
    std::string subject = app.app_id;
    // The sidebar describes the main app if it is running, and otherwise the app being laid out;
    // the page bar below still belongs to the app being laid out.
    if (const auto main = services->ovapps->current_main_ovapp_id(); main && services->ovapps->find_running_ovapp(*main))
        subject = *main;

    ShellWindowRecord record;
    record.browser_bar = browser_bar_record();
    // A window has one bar or the other: a presented browser tab replaces the page bar.
    if (!record.browser_bar) record.page_bar = page_bar_record(app.app_id, page_path);

    std::string chrome_owner = app.app_id;
    // The home app, when it runs, supplies the footer actions in place of the laid-out app.
    if (const auto home = chrome::home_control_app_id();
        home && *home != app.app_id && services->ovapps->find_running_ovapp(*home))
        chrome_owner = *home;
    record.footer_actions = footer_action_entries(chrome_owner);
    (void)shell_host_window(chrome_owner);  // only its log line matters here

    record.chrome = build_chrome_entry_record(subject);
    if (record.chrome && (record.chrome->collapsed || record.chrome->auto_collapsed)) {
        // A collapsed sidebar has no header row: its actions move to the footer.
        std::vector<SidebarFooterAction> moved;
        for (const auto& h : record.chrome->header_actions)
            moved.push_back({h.id, h.label, h.icon, std::nullopt, h.generation, h.disabled, h.kind});
        // The moved header actions go in front of the footer's own and keep their order, so
        // Settings stays first if it was there.
        record.footer_actions.insert(record.footer_actions.begin(), moved.begin(), moved.end());
    }
    return record;
}

ShellWindowRecord build_initial_page_window_record(const RunningOvapp& app) {
    // Builds the full record first and then takes out the page bar, the tab entries and the tab
    // selection, which belong to a page on show.
    auto record = build_shell_window_record(app, app.initial_page_path);
    record.page_bar.reset();
    if (record.chrome) {
        record.chrome->tab_entries.clear();
        record.chrome->selected_tab_index = -1;
    }
    return record;
}

ShellWindowRecord build_browser_only_window_record(std::string_view tag) {
    (void)tag;
    ShellWindowRecord record;
    record.browser_bar = browser_bar_record();
    // The bar is the usual one with its close, bookmark, pin and page menu controls switched off.
    if (record.browser_bar) {
        record.browser_bar->close_shown = 0;
        record.browser_bar->bookmark_shown = false;
        record.browser_bar->pin_shown = 0;
        record.browser_bar->page_menu_shown = 0;
    }
    bool compact_presented = false;
    if (const auto presented = presented_browser_tab_id()) {
        if (const auto tab = browser_tab_entry_by_id(*presented)) compact_presented = tab->compact_group;
    }
    // A tab of a compact group gets a record without a sidebar; `sync_shell_layout` then also
    // leaves the tab switcher alone.
    if (compact_presented) return record;

    const auto view = chrome_view_state(kBrowserAppId);
    auto tabs = browser_tab_entries();
    std::erase_if(tabs, [](const BrowserTabChromeEntry& t) { return t.compact_group; });
    const auto startup = startup_browser_tab_id();
    std::string title = "New Tab";
    // The startup tab is shown as the group itself: it lends its title and is then taken out of
    // the rows so that it does not appear twice. If it is not in the list, the title stays "New
    // Tab".
    if (startup) {
        const auto it =
            std::ranges::find_if(tabs, [&](const BrowserTabChromeEntry& t) { return t.tab_id == *startup; });
        if (it != tabs.end()) title = browser_tab_display_title(*it);
        std::erase_if(tabs, [&](const BrowserTabChromeEntry& t) { return t.tab_id == *startup; });
    }

    SidebarModel model;
    model.title = std::move(title);
    model.group_id = std::string(kBrowserAppId);
    model.main_tab_id = "ovapp:" + std::string(kBrowserAppId);
    model.rows = browser_tab_strip_entries(tabs);
    model.extent = kMinSidebarWidth;
    model.tab_text_color = 0x666666;
    model.tab_selected_color = 0x1677FF;
    model.tab_background_color = 0xFFFFFF;
    model.tab_border_color = 0xF0F0F0;
    model.selected_tab_index = -1;
    model.tab_more_index = -1;
    model.footer_height = 0;
    model.list_scroll = view.scroll_offset;
    model.enabled = true;
    model.group_selected = true;
    model.immersive = true;
    model.collapsed = view.transient_open;
    model.auto_collapsed = view.collapsed;
    // There is no app to ask about here, so the home app's mode counts, or the default of 2, which
    // gives false.
    model.peek_on_toggle = home_sidebar_mode(std::nullopt) == 0;
    model.show_add = true;
    model.edge = 1;
    record.chrome = std::move(model);
    return record;
}

void register_layout_owner(std::string_view tag, std::string owner_app_id) {
    // The handler is bound to the owner's app id, not to the tag, so events on a browser tab's
    // surface reach the app that was laid out for it.
    windows::register_chrome_event_handler(tag, make_chrome_event_handler(std::move(owner_app_id)));
}

void publish_shell_window_record(std::string_view tag, ShellWindowRecord record) {
    // The record moves into a new shared object, so a later change needs another publish; altering
    // the caller's copy has no effect on it.
    windows::register_surface_state_object(tag, std::make_shared<ShellWindowRecord>(std::move(record)));
}

std::optional<ShellWindowRecord> published_shell_window_record(std::string_view tag) {
    const auto object = windows::lookup_surface_state_object(tag);
    if (!object) return std::nullopt;
    const auto record = object->as<ShellWindowRecord>();
    if (!record) return std::nullopt;
    // Gives back a copy. A tag without an object and an object of another type both yield nothing.
    return *record;
}

void sync_shell_layout(std::string_view app_id) {
    // Runs before the early returns below, so the aside panel is refreshed even if the given app
    // turns out not to be running.
    sync_aside_panel_chrome();
    auto services = shell_services();

    // In browser-only mode the browser app has its own path: the presented tab gets the reduced
    // record, and without such a tab nothing is published.
    if (browser_only_mode() && app_id == kBrowserAppId) {
        const auto tab_id = presented_browser_tab_id();
        if (!tab_id) return;
        const auto tab = browser_tab_entry_by_id(*tab_id);
        if (!tab) return;
        const auto tag = tab_webtag(*tab);
        register_layout_owner(tag, std::string(kBrowserAppId));
        auto record = build_browser_only_window_record(tag);
        // Read before the record is moved away on the next line.
        const bool has_chrome = record.chrome.has_value();
        publish_shell_window_record(tag, std::move(record));
        if (has_chrome) close_tab_switcher_for(window_showing(tag));
        return;
    }

    const auto app = services->ovapps->find_running_ovapp(app_id);
    if (!app) return;
    // Whatever this layout changes concerns this app's sidebar.
    struct LayoutAppScope {
        // The member initialiser saves the previous app before the constructor body replaces it,
        // and the destructor restores it on each way out, so nested layouts end in the right
        // order.
        std::optional<std::string> previous = current_layout_app();
        explicit LayoutAppScope(std::string id) { set_current_layout_app(std::move(id)); }
        ~LayoutAppScope() { set_current_layout_app(std::move(previous)); }
    } layout_app_scope(app->app_id);

    // The current page's record serves its own web view and a presented tab.
    std::optional<ShellWindowRecord> page_record;
    if (app->current_page_path) {
        if (const auto page = services->ovapps->page_view(app_id, *app->current_page_path)) {
            const auto main_key = windows::backend_main_window_owner_key();
            // The tab switcher is closed for this page only if the main window is showing it; a
            // page laid out in the background leaves it open.
            const bool main_shows_page = main_key && *main_key == page->webtag;
            page_record = build_shell_window_record(*app, *app->current_page_path);
            register_layout_owner(page->webtag, app->app_id);
            // Published as a copy, because the same record may be reused for a presented tab
            // below.
            publish_shell_window_record(page->webtag, *page_record);
            if (main_shows_page) close_tab_switcher_for(shell_host_window(app_id));
        }
    }

    if (const auto tab_id = presented_browser_tab_id()) {
        if (const auto tab = browser_tab_entry_by_id(*tab_id)) {
            const auto tag = tab_webtag(*tab);
            register_layout_owner(tag, app->app_id);
            // Without a current page the tab gets the initial-page record. Otherwise the page's
            // record is moved in if one was built, which saves gathering it again, and a fresh one
            // is built when the page had no view.
            auto record = !app->current_page_path || app->current_page_path->empty()
                              ? build_initial_page_window_record(*app)
                          : page_record ? std::move(*page_record)
                                        : build_shell_window_record(*app, *app->current_page_path);
            publish_shell_window_record(tag, std::move(record));
            close_tab_switcher_for(window_showing(tag));
        }
    }
}

// ---- the aside panel ------------------------------------------------------------

std::optional<PanelTitle> next_panel_title(std::span<const PanelPageEntry> entries, std::size_t from,
                                           const std::function<bool(const PanelPageEntry&)>& matches,
                                           const std::function<std::string(std::string_view)>& url_title) {
    for (std::size_t i = from; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        // Entries that do not match are skipped but still counted, so the returned index refers to
        // the full list. An empty `matches` accepts every entry.
        if (matches && !matches(entry)) continue;
        // A title must be non-empty, valid UTF-8 to be used. Next comes the title found for the
        // URL, then the last part of the path, so the first matching entry ends the search.
        if (entry.title && !entry.title->empty() && base::is_valid_utf8(*entry.title)) return PanelTitle{i, *entry.title};
        if (entry.url && url_title) {
            if (auto title = url_title(*entry.url); !base::is_blank(title)) return PanelTitle{i, std::move(title)};
        }
        return PanelTitle{i, chrome::last_path_segment(entry.path)};
    }
    return std::nullopt;
}

void sync_aside_panel_chrome() {
    auto services = shell_services();
    std::optional<RunningOvapp> aside;
    // A web page in the aside has its own bar: the app's page bar and tabs
    // belong to the app's own page only.
    const auto tabs_shown = windows::chrome::aside_tabs(windows::kAsidePanelSurfaceId);
    const bool web_page_shown = std::ranges::any_of(tabs_shown, [](const auto& t) { return t.active && t.is_browser; });
    if (const auto app_id = services->ovapps->home_surface_app(); app_id && !web_page_shown)
        aside = services->ovapps->find_running_ovapp(*app_id);

    // These stay empty when there is nothing to show, and the replacement step below then removes
    // the registered entry.
    std::optional<windows::PanelHeader> header;
    std::optional<windows::PanelTabs> tabs;
    if (aside) {
        if (aside->current_page_path) {
            const auto bar = page_bar_record(aside->app_id, *aside->current_page_path);
            // A bar that is shown but has no home, back or refresh button gets no header. When
            // both home and back are set, home wins and back is passed as 0.
            if (bar.shown && (bar.home || bar.back || bar.refresh)) {
                header = windows::PanelHeader{bar.title,
                                              {bar.home, static_cast<std::uint8_t>(bar.back && !bar.home), bar.refresh},
                                              bar.background,
                                              bar.foreground};
            }
        }
        if (const auto tab_bar = services->ovapps->current_tab_bar(aside->app_id)) {
            // Visibility 1 shows the tabs, 0 leaves it to the tab bar's default, and other values
            // hide them.
            const bool shown = tab_bar->visibility == 1 || (tab_bar->visibility == 0 && tab_bar->default_shown);
            windows::PanelTabs entry;
            std::vector<std::string> paths;
            std::vector<PanelPageEntry> pages;
            for (const auto& item : tab_bar->items) {
                paths.push_back(item.page_path);
                std::optional<std::string> url;
                if (!item.page_path.empty()) url = item.page_path;
                pages.push_back({item.page_path, std::move(url), item.text});
            }
            const auto shown_here = [&](const PanelPageEntry& page) {
                // The index comes from the entry's address, so `page` must refer to an element of
                // `pages` itself. `next_panel_title` keeps to this by passing references into the
                // span; a copy would give a meaningless index.
                return tab_bar->items[std::size_t(&page - pages.data())].shown_on_desktop;
            };
            const auto url_title = [&](std::string_view url) { return services->ovapps->page_title(aside->app_id, url); };
            // Each search starts one past the last hit. With items 0 and 2 shown and 1 hidden, it
            // yields indices 0 and 2 and then nothing.
            for (auto next = next_panel_title(pages, 0, shown_here, url_title); next;
                 next = next_panel_title(pages, next->index + 1, shown_here, url_title))
                entry.tabs.push_back({static_cast<std::uint64_t>(next->index), std::move(next->title)});
            // A single tab offers no choice, so the strip needs at least two.
            if (shown && entry.tabs.size() >= 2) {
                const auto current = aside->current_page_path.value_or(aside->initial_page_path);
                const bool colours = tab_bar->has_colours;
                // The values are a flag and colour for the text, the same for the selected tab,
                // and the selected index. That index counts hidden items too, because `paths`
                // holds them all, and so matches the indices stored with the tabs.
                entry.values = {
                    colours && (tab_bar->colour_flags & 1) ? 1 : 0, static_cast<std::int32_t>(tab_bar->text_colour),
                    colours && (tab_bar->colour_flags & 2) ? 1 : 0, static_cast<std::int32_t>(tab_bar->selected_colour),
                    chrome::selected_tab_index(paths, current)};
                tabs = std::move(entry);
            }
        }
    }

    const auto id = windows::kAsidePanelSurfaceId;
    bool changed = replace_panel_entry(
        windows::panel_tabs(id), tabs, [&] { windows::remove_panel_tabs(id); },
        [&](const windows::PanelTabs& t) { windows::set_panel_tabs(id, t); });
    // The `|=` runs this replacement whatever the first one returned; a short-circuiting `||`
    // would leave the header stale whenever the tabs had changed.
    changed |= replace_panel_entry(
        windows::panel_header(id), header, [&] { windows::remove_panel_header(id); },
        [&](const windows::PanelHeader& h) { windows::set_panel_header(id, h); });
    // Layout and repaint are requested once for both entries, and not at all when neither changed.
    if (changed) {
        chrome::request_main_window_layout();
        windows::backend_repaint_surface_header(id);
    }
}

namespace detail {
std::string browser_tab_display_title(const BrowserTabChromeEntry& tab) {
    std::optional<std::string_view> url;
    // The view points into `tab.url`, which outlives the call below.
    if (tab.url) url = *tab.url;
    return windows::chrome::browser_tab_title(tab.title.value_or(""), url);
}

std::string tab_webtag(const BrowserTabChromeEntry& tab) {
    return windows::format_webtag(kBrowserAppId, tab.page_path, tab.instance);
}
}  // namespace detail

}  // namespace orvane::shell::runtime
