/*
 * Turns an index picked in a tab entry menu or a pinned bookmark menu into closes, moves, pin
 * toggles, clipboard copies or page opens. Workspace entries travel as keys: a surface carries the
 * `surface:` prefix, an app key is one that rows::ovapp_key_app recognises, and what remains is
 * handled as a browser tab id. Ids drop the surface prefix, so closing by id first looks the key
 * up again to learn which close applies. No tab state is kept here; it is read from last_tab_strip
 * and the shell services on each call.
 */
#include "orvane/shell/runtime/tab_entry_menus.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "chrome_rows.h"
#include "orvane/logic/builtin_text.h"
#include "orvane/shell/runtime/browser_tabs.h"
#include "orvane/shell/runtime/layout.h"
#include "orvane/shell/runtime/pins.h"
#include "orvane/shell/runtime/popup_menu.h"
#include "orvane/shell/runtime/services.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/shell/runtime/succession.h"
#include "orvane/shell/runtime/tab_move.h"
#include "orvane/shell/surface_menu.h"
#include "orvane/windows/chrome/support.h"

namespace orvane::shell::runtime {
namespace {


constexpr std::string_view kSurfaceEntryPrefix = "surface:";

// The current main: the presented browser tab, else the owner's main surface.
std::optional<std::string> current_main_id(std::string_view owner) {
    if (auto tab = presented_browser_tab_id()) return tab;
    auto services = shell_services();
    // A presented browser tab wins even when the owner is not running; from here on a stopped
    // owner has no current main.
    if (!services->ovapps->find_running_ovapp(owner)) return std::nullopt;
    // The service returns its list by value, so the id can be moved out of the matching entry.
    for (auto& entry : services->ovapps->app_surface_entries(owner))
        if (entry.main_area && entry.current) return std::move(entry.surface_id);
    return std::nullopt;
}

}  // namespace

std::vector<WorkspaceEntry> main_workspace_entries() {
    std::vector<WorkspaceEntry> entries;
    for (auto& [key, flag] : last_tab_strip()) entries.emplace_back(std::move(key), flag ? 1 : 0);
    return entries;
}

std::string_view surface_id_of_key(std::string_view key) {
    // `surface:notes` yields `notes`, while a bare `surface:` fails the size check and comes back
    // whole, so a prefixed key does not turn into an empty id. The result is a view into `key` and
    // must not outlive it.
    if (key.starts_with(kSurfaceEntryPrefix) && key.size() > kSurfaceEntryPrefix.size())
        return key.substr(kSurfaceEntryPrefix.size());
    return key;
}

// Compares with the prefix removed but returns the full key: `notes` finds `surface:notes`,
// whereas passing `surface:notes` itself would not match that entry. The first match wins, and the
// key is a copy independent of `entries`.
std::optional<std::string> find_workspace_entry_key(const std::vector<WorkspaceEntry>& entries,
                                                    std::string_view entry_id) {
    for (const auto& [key, flag] : entries)
        if (surface_id_of_key(key) == entry_id) return key;
    return std::nullopt;
}

// Works on one snapshot of the strip, taken before the first close, so the chosen targets and the
// final key lookups agree although the strip may change meanwhile. `key` is compared with
// unprefixed ids, so a surface has to be passed without its prefix.
void close_main_entries_beside(std::string_view owner_app_id, std::string_view key, bool below) {
    const auto entries = main_workspace_entries();
    std::vector<SurfaceMenuItem> siblings;
    for (const auto& [entry_key, flag] : entries) siblings.push_back({std::string(surface_id_of_key(entry_key)), flag != 0});
    auto chosen = close_targets(siblings, key);
    if (!chosen) return;
    const auto targets = below ? std::move(chosen->below) : std::move(chosen->others);
    if (targets.empty()) return;
    // Has to be read before the loop, since closing the presented tab or the current surface can
    // change the answer.
    const auto current = current_main_id(owner_app_id);

    for (const auto& target : targets) {
        const auto target_key = find_workspace_entry_key(entries, target);
        if (!target_key) continue;
        if (target_key->starts_with(kSurfaceEntryPrefix)) {
            close_main_surface_tab(owner_app_id, target);
        } else if (const auto app = rows::ovapp_key_app(*target_key)) {
            close_sidebar_ovapp(owner_app_id, *app);
        } else {
            close_browser_tab_entry(owner_app_id, target);
        }
    }

    // The main that was showing stays if it survived; otherwise the entry whose menu was used
    // takes over. With entries A, B, C, the menu on A and C showing, closing those below removes B
    // and C, so A is shown.
    const bool current_kept = current && std::ranges::find(targets, *current) == targets.end();
    const std::string shown = current_kept ? *current : std::string(key);
    const auto shown_key = find_workspace_entry_key(entries, shown);
    if (!shown_key) return;
    // A surface is activated by its bare id and a tab is selected by its key. An app entry falls
    // through both branches and is not activated.
    if (shown_key->starts_with(kSurfaceEntryPrefix)) {
        activate_main_surface(owner_app_id, surface_id_of_key(*shown_key));
    } else if (!rows::ovapp_key_app(*shown_key)) {
        select_browser_tab(owner_app_id, *shown_key);
    }
}

// Makes at most two attempts, and the wait between them blocks the calling thread. A second
// failure is dropped, so the caller cannot tell whether the text was copied.
void copy_text_to_clipboard(std::string_view text) {
    auto services = shell_services();
    if (services->windows->write_clipboard_text(text)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // another program may hold the clipboard
    (void)services->windows->write_clipboard_text(text);
}

void on_tab_entry_menu_choice(const TabEntryMenuContext& context, std::size_t index) {
    if (index >= context.items.size()) return;
    const auto& action = context.items[index];
    using Kind = SurfaceMenuAction::Kind;
    if (action.kind == Kind::Tab) {
        // The sub-kind selects the action: 2 and 3 both close this entry, 4 closes the others and
        // 5 those below.
        switch (action.sub_kind) {
            case 2:
            case 3:
                close_browser_tab_entry(context.owner, context.key);
                break;
            case 4:
                close_main_entries_beside(context.owner, context.key, false);
                break;
            case 5:
                close_main_entries_beside(context.owner, context.key, true);
                break;
            default:
                break;  // rename and reset name belong to the surface menu
        }
    } else if (action.kind == Kind::Link) {
        // The move needs just the key, so it returns before the entry lookup that pinning and
        // copying depend on. Below 3, values up to 1 toggle the pin and 2 copies the URL, provided
        // there is one.
        if (action.sub_kind >= 3) {
            move_browser_tab_to_side_panel(context.owner, context.key);
            return;
        }
        const auto entry = browser_tab_entry_by_id(context.key);
        if (!entry) return;
        if (action.sub_kind <= 1) {
            toggle_page_pin(context.owner, *entry);
        } else if (entry->url && !entry->url->empty()) {
            copy_text_to_clipboard(*entry->url);
        }
    }
}

void open_browser_page_from_menu(std::string_view owner_app_id, std::uint64_t owner_session_id, std::string_view url) {
    open_browser_page(owner_app_id, owner_session_id, url, true);
}

// The indexes follow the order of `texts` in sidebar_bookmark_context_menu: 0 is unpin, 1 is the
// manage page. Reordering that list without changing this function would swap the actions. Other
// indexes do nothing.
void on_pinned_bookmark_menu_choice(const PinnedBookmarkMenuContext& context, std::size_t index) {
    auto services = shell_services();
    if (index == 0) {
        const nlohmann::ordered_json command{{"op", "setPinned"}, {"id", context.bookmark_id}, {"pinned", false}};
        services->browser->handle_bookmarks_command(command.dump());  // the command logs its own failures
    } else if (index == 1) {
        // The app is looked up at the time of the choice to get its present session id; if it has
        // stopped meanwhile, no page opens.
        if (const auto owner = services->ovapps->find_running_ovapp(context.owner))
            open_browser_page_from_menu(context.owner, owner->session_id, "orvane://bookmarks");
    }
}

namespace rows {

// False means the key is not a bookmark row. Once the prefix matches the result is true, even when
// the bookmark or the window is gone and no menu appears.
bool sidebar_bookmark_context_menu(const RowContext& c, std::string_view key) {
    if (!key.starts_with("bookmark:")) return false;
    const auto bookmark = find_bookmark_by_key(key);
    if (!bookmark) return true;
    const auto window = shell_host_window(c.owner);
    if (!window) return true;
    using logic::BuiltinTextKey;
    const std::vector<std::string> texts{
        rows::menu_text(BuiltinTextKey::Unpin),
        rows::menu_text(shell_services()->host->bookmarks_enabled() ? BuiltinTextKey::ManageBookmarks
                                                   : BuiltinTextKey::ManagePinnedSites)};
    // Missing coordinates fall back to 0. The callback owns its context, with the owner copied
    // into a string, so it does not depend on `c` still existing when the choice arrives.
    show_chrome_popup_menu(*window, chrome_payload_i32(c.event, "screen_x").value_or(0),
                           chrome_payload_i32(c.event, "screen_y").value_or(0), texts,
                           [context = PinnedBookmarkMenuContext{bookmark->id, std::string(c.owner)}](std::size_t i) {
                               on_pinned_bookmark_menu_choice(context, i);
                           });
    return true;
}

}  // namespace rows
}  // namespace orvane::shell::runtime
