/*
 * Drives the platform windows that show app pages and aside panels. A show or navigation takes a
 * token for its window key and waits for the page; the task then acts if its token is still the
 * latest. Publications take another route: Main and Aside commands are collected until an
 * AsidePanel command ends the batch, rebuilds the panel state, places the lanes and moves the
 * focus. The shared tables live in the session state under separate mutexes, and calls to the host
 * are made after those locks are released.
 */
#include "orvane/ovapp/session/surface_panels.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include <orvane/windows/contract_registries.h>
#include <orvane/windows/host_backend.h>
#include <orvane/windows/webtag.h>

#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/session/surface_publish.h"
#include "session/process_state.h"

namespace orvane::ovapp {

namespace {

constexpr std::string_view kPanelLogTarget = "orvane_platform::windows::surface";

// Without installed services, none: a page-ready task may ask after they went.
std::shared_ptr<const SurfacePanelServices> panel_services() {
    auto installed = detail::SessionStateRef()->installed.get(&detail::SessionInstalled::panel_services);
    // An empty object instead of null lets callers test a single service without testing the
    // pointer first.
    return installed ? installed : std::make_shared<const SurfacePanelServices>();
}

std::shared_ptr<windows::WindowsHostBackend> panel_backend() {
    // A backend given with the services goes before the process-wide one. The result is null when
    // there is neither, so callers check it.
    if (auto own = panel_services()->backend) return own;
    auto installed = windows::host_backend();
    return installed ? *installed : nullptr;
}

std::string panel_backend_error(const windows::BackendResult& result) {
    return result ? std::string() : windows::to_string(result.error());
}

std::string panel_missing_backend_text() {
    auto installed = windows::host_backend();
    return installed ? std::string() : windows::to_string(installed.error());
}

bool panel_webview_live(std::string_view webtag) {
    const auto s = panel_services();
    // Without a webview_live service no page counts as live, and the show and navigate tasks stop
    // there.
    return s->webview_live && s->webview_live(webtag);
}

void hide_panel_window(std::string_view webtag) {
    if (auto host = panel_backend()) (void)host->hide_surface_window(webtag);
}


// Makes the latest request for a window key win. If a show takes token 7 and a navigation of the
// same window then takes 8, the task holding 7 finds 8 stored and does nothing, even if its page
// becomes ready last.
std::uint64_t take_panel_token(const std::string& key) {
    // Declared before the lock, so the lock on the mutex inside the state is released while this
    // reference still stands.
    const detail::SessionStateRef owned;
    auto& t = owned->panel_tokens;
    const auto token = t.next.fetch_add(1);
    std::lock_guard lock(t.mutex);
    t.latest.insert_or_assign(key, token);
    return token;
}

// A key with no stored token is not current either, which is how drop_panel_token cancels tasks
// that still wait for their page.
bool panel_token_current(std::string_view key, std::uint64_t token) {
    const detail::SessionStateRef owned;
    auto& t = owned->panel_tokens;
    std::lock_guard lock(t.mutex);
    const auto found = t.latest.find(key);
    return found != t.latest.end() && found->second == token;
}

void drop_panel_token(std::string_view key) {
    const detail::SessionStateRef owned;
    auto& t = owned->panel_tokens;
    std::lock_guard lock(t.mutex);
    if (auto found = t.latest.find(key); found != t.latest.end()) t.latest.erase(found);
}

// Without a page_ready service the task runs at once inside this call, so callers must not hold a
// lock that the task takes, such as the one on the panel entries.
void when_panel_page_ready(std::string_view webtag, std::function<void()> task) {
    const auto s = panel_services();
    if (s->page_ready) s->page_ready(webtag, std::move(task));
    else task();
}

void panel_close_action(std::string_view webtag, std::function<void()> action) {
    if (const auto s = panel_services(); s->register_close_action) s->register_close_action(webtag, std::move(action));
}

// The same app and instance number; a webtag without a number matches only one without.
bool panel_same_session(std::string_view a, std::string_view b) {
    return windows::webtag_app_id(a) == windows::webtag_app_id(b) &&
           windows::parse_webtag_instance(a) == windows::parse_webtag_instance(b);
}

// A webtag without an instance number matches no session here, not even session 0, because an
// empty optional differs from every number.
bool panel_in_session(std::string_view webtag, std::string_view app_id, std::uint64_t session) {
    return windows::webtag_app_id(webtag) == app_id && windows::parse_webtag_instance(webtag) == session;
}

void register_panel_close(std::string_view webtag) {
    // The tag is copied into the action, which can run long after the caller's view has ended.
    panel_close_action(webtag, [tag = std::string(webtag)] { hide_panel_window(tag); });
}

// A panel window with a held presentation is placed by the panel when a lane
// lists it; without one it is shown under its own id at the edge the shell
// records for it.
void show_panel(std::string_view webtag, std::string_view panel_text, std::string_view panel_surface_id) {
    // A held presentation has the last word: a panel that no uncollapsed lane lists is not shown
    // now, and its recorded entry waits for a later placement.
    if (const auto held = held_surface_presentation()) {
        const bool listed = std::ranges::any_of(held->lanes, [&](const surface::AsideLane& lane) {
            return !lane.collapsed && std::ranges::find(lane.ids, panel_surface_id) != lane.ids.end();
        });
        // Places the whole presentation and not just this window, so that the chrome and the other
        // lanes stay in step with it.
        if (listed) (void)place_aside_panel(*held);
        return;
    }
    auto host = panel_backend();
    const auto shown = host ? host->present_declared_surface(webtag, panel_text, panel_surface_id)
                            : windows::BackendResult(std::unexpected(windows::WebViewError::web_view(panel_missing_backend_text())));
    if (!shown) log::warn(kPanelLogTarget, "Failed to show Linux WebView window {}: {}", webtag, panel_backend_error(shown));
    else log::debug(kPanelLogTarget, "panel {} shows {}", panel_surface_id, webtag);
}

}  // namespace

// ---- panel entries --------------------------------------------------------------

void record_panel_entry(std::string panel_surface_id, PanelEntry entry) {
    std::optional<PanelEntry> replaced;  // released after the lock
    const detail::SessionStateRef owned;
    auto& table = owned->panel_entries;
    std::lock_guard lock(table.mutex);
    auto& slot = table.entries[std::move(panel_surface_id)];
    replaced = std::exchange(slot, std::move(entry));
}

std::optional<PanelEntry> find_panel_entry(std::string_view panel_surface_id) {
    const detail::SessionStateRef owned;
    auto& table = owned->panel_entries;
    std::lock_guard lock(table.mutex);
    const auto found = table.entries.find(panel_surface_id);
    if (found == table.entries.end()) return std::nullopt;
    return found->second;
}

// Returns a snapshot, so callers can call the host while walking it without holding the table's
// lock. Entries may change in the meantime.
std::vector<std::pair<std::string, PanelEntry>> panel_entries() {
    const detail::SessionStateRef owned;
    auto& table = owned->panel_entries;
    std::lock_guard lock(table.mutex);
    return {table.entries.begin(), table.entries.end()};
}

std::optional<PanelEntry> take_panel_entry(std::string_view panel_surface_id) {
    std::optional<PanelEntry> taken;
    {
        const detail::SessionStateRef owned;
        auto& table = owned->panel_entries;
        std::lock_guard lock(table.mutex);
        auto found = table.entries.find(panel_surface_id);
        if (found == table.entries.end()) return std::nullopt;
        taken = std::move(found->second);
        table.entries.erase(found);
    }
    // Dropping the token keeps a waiting task from showing the panel again. This runs after the
    // table lock is released, so the two locks are not nested.
    drop_panel_token(panel_window_key(panel_surface_id));
    if (auto host = panel_backend()) (void)host->forget_surface_placement(taken->webtag);
    return taken;
}

// ---- the aside panel's chrome ---------------------------------------------------

void set_aside_panel_items(const std::vector<AsidePanelItem>& items) {
    std::vector<windows::PanelEntry> entries;
    // The flags are bits: 1 for the active item and 2 for one with a web record, so an active URL
    // aside gets 3.
    for (const auto& item : items)
        entries.push_back({item.surface_id, item.label,
                           static_cast<std::uint16_t>((item.active ? 1 : 0) | (item.record ? 2 : 0))});
    windows::set_aside_panel_entries(std::move(entries));
}

void mark_aside_panel(bool marked) { windows::set_aside_panel_present(marked); }

// A panel entry's text goes first, then the host part of a web record's group key. Where these are
// missing or blank the surface id stands in, so that a tab has a label.
std::string aside_panel_item_label(std::string_view surface_id, const std::optional<PanelEntry>& entry,
                                   const std::optional<SurfaceWindowRecord>& record) {
    if (entry) return base::is_blank(entry->panel_text) ? std::string(surface_id) : entry->panel_text;
    if (!record || !record->web) return std::string(surface_id);
    const auto scheme = record->group_key.find("://");
    if (scheme == std::string::npos) return std::string(surface_id);
    auto host = std::string_view(record->group_key).substr(scheme + 3);
    host = host.substr(0, host.find_first_of("/?#"));
    if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    return base::is_blank(host) ? std::string(surface_id) : std::string(host);
}

namespace {

// What the panel's chrome should say for one presentation. `edge` stays kNoAsideEdge unless the
// active aside is off screen or the main has the focus.
struct PanelChrome {
    std::vector<AsidePanelItem> items;
    bool marked = false;
    std::uint8_t edge = kNoAsideEdge;
};

std::uint8_t edge_byte(const std::optional<surface::SurfaceEdge>& edge) {
    return edge ? static_cast<std::uint8_t>(*edge) : kNoAsideEdge;
}

// The panel shows the asides of the first panel lane that lists any; a
// collapsed lane is not on screen, so it keeps its edge for the chrome to
// restore it from.
PanelChrome derive_panel_chrome(const surface::SurfacePresentation& presentation) {
    bool main_focused = false;
    std::optional<std::string> focused_aside;
    {
        // Reads the focus of the last finished batch, not the one still being collected, because a
        // page-ready task may place the panel between two commands.
        const detail::SessionStateRef owned;
        auto& collected = owned->collected_asides;
        std::lock_guard lock(collected.mutex);
        main_focused = collected.published_main_focused;
        focused_aside = collected.published_focused_aside;
    }
    const auto lane = std::ranges::find_if(presentation.lanes, [](const surface::AsideLane& l) {
        return l.layer == surface::AsideLayer::Panel && !l.ids.empty();
    });
    PanelChrome chrome;
    if (lane == presentation.lanes.end()) return chrome;
    const bool shown = lane->shown && !lane->collapsed;
    const bool aside_focused = focused_aside && std::ranges::find(lane->ids, *focused_aside) != lane->ids.end();
    // Marked means that the panel is on screen and the focus is on one of the asides in its lane.
    chrome.marked = shown && aside_focused;
    // The lane's own edge goes first, then that of its active aside, then right. A lane without an
    // edge whose active aside has none either ends up with 1.
    if (lane->active && (!shown || main_focused)) {
        chrome.edge = edge_byte(lane->edge);
        if (chrome.edge == kNoAsideEdge) {
            const auto entry = std::ranges::find(presentation.asides, *lane->active, &surface::AsideEntry::id);
            chrome.edge = entry == presentation.asides.end() ? kNoAsideEdge : edge_byte(entry->edge);
            if (chrome.edge == kNoAsideEdge) chrome.edge = 1;  // right
        }
    }
    for (const auto& id : lane->ids) {
        const auto record = find_surface_window_record(id);
        const bool url = record && record->web;
        // The id is compared with an optional, so a lane without an active aside yields no active
        // item.
        chrome.items.push_back({id, aside_panel_item_label(id, find_panel_entry(id), record), id == lane->active, url});
    }
    return chrome;
}

// Logged when it changes, so that a run shows what the panel's chrome said.
void write_panel_chrome(const PanelChrome& chrome) {
    // The old values must be read before the three writes below, or a change could not be seen.
    // The items are read back afterwards and compared in the registry's own form.
    const auto edges = windows::panel_edges();
    const auto stored_edge = std::ranges::find(edges, kAsidePanelSurfaceId, &std::pair<std::string, std::uint8_t>::first);
    const std::uint8_t was_edge = stored_edge == edges.end() ? kNoAsideEdge : stored_edge->second;
    const bool was_marked = windows::contract_id_set_contains(kAsidePanelSurfaceId);
    const auto was_items = windows::panel_entries(kAsidePanelSurfaceId);
    set_aside_panel_items(chrome.items);
    mark_aside_panel(chrome.marked);
    windows::set_aside_panel_edge(chrome.edge);
    if (was_items == windows::panel_entries(kAsidePanelSurfaceId) && was_marked == chrome.marked && was_edge == chrome.edge)
        return;
    std::string tabs;
    for (const auto& item : chrome.items)
        tabs += fmt::format("{}{}={}{}{}", tabs.empty() ? "" : " ", item.surface_id, item.label, item.active ? " active" : "",
                            item.record ? " url" : "");
    log::debug(kPanelLogTarget, "aside panel chrome: tabs=[{}] marked={} edge={}", tabs, chrome.marked, chrome.edge);
}

}  // namespace

// ---- the aside panel state ------------------------------------------------------

AsidePanelStateLock lock_aside_panel_state() {
    // Callers let go of this lock before they call sync_aside_panel, which takes it again.
    const detail::SessionStateRef owned;
    return {owned->aside_panel.mutex, owned->aside_panel.state};
}

// Brings the windows of the panel's owners in line with the state: the current owner gets its
// window and the others are hidden. It works on a copy, so the lock is not held during host calls.
// An owner without a window record is skipped.
void sync_aside_panel() {
    AsidePanelState copy;
    {
        auto state = lock_aside_panel_state();
        copy = *state;
    }
    auto host = panel_backend();
    for (const auto& id : copy.owners) {
        const auto record = find_surface_window_record(id);
        if (!record) continue;
        if (id != copy.current) {
            if (host) (void)host->hide_surface_window(record->webtag);
            continue;
        }
        AsidePanelPlacement placement;
        // An owner without a stored placement uses the default one.
        if (auto found = copy.placements.find(id); found != copy.placements.end()) placement = found->second;
        SurfacePlacementHint hint;
        hint.in_panel = true;
        hint.edge = placement.edge;
        // In edge-only mode the panel's own surface is closed first and the hint carries no width;
        // otherwise the window is sized to the stored width.
        if (copy.edge_only) {
            if (host) (void)host->close_surface(kAsidePanelSurfaceId);
            hint.kind = SurfacePlacementHint::Kind::AtEdge;
        } else {
            hint.kind = SurfacePlacementHint::Kind::Sized;
            hint.width = placement.width;
        }
        ensure_surface_window(record->webtag, id, hint);
    }
    if (host) (void)host->repaint_chrome_item(kAsidePanelSurfaceId);
}

// Page windows are hidden and their entries stay in the table, so a later presentation can show
// them again.
void tear_down_aside_panel() {
    auto host = panel_backend();
    if (!host) return;
    (void)host->close_surface(kAsidePanelSurfaceId);
    for (const auto& [id, entry] : panel_entries()) (void)host->hide_surface_window(entry.webtag);
}

// Each lane of this host's window is an aside area of its own, so every lane
// that is not collapsed places its active entry.
bool place_aside_panel(const surface::SurfacePresentation& presentation) {
    // Written before the check for empty lanes, since a collapsed lane still needs its edge in the
    // chrome and a presentation without panel asides has to clear the old tabs.
    write_panel_chrome(derive_panel_chrome(presentation));
    std::vector<const surface::AsideLane*> lanes;
    for (const auto& lane : presentation.lanes)
        if (!lane.collapsed && !lane.ids.empty()) lanes.push_back(&lane);
    if (lanes.empty()) {
        {
            // Unset, so that the next panel follows the main's focus whatever it was.
            const detail::SessionStateRef owned;
            auto& memory = owned->panel_focus;
            std::lock_guard lock(memory.mutex);
            memory.main = 2;
        }
        tear_down_aside_panel();
        // False tells follow_surface_window_command that no lane was placed and that it should
        // leave the focus alone.
        return false;
    }
    auto host = panel_backend();
    std::vector<std::string> kept;  // active ids that keep their windows
    bool url_owner = false;
    for (const auto* lane : lanes) {
        if (!lane->active) continue;
        const auto record = find_surface_window_record(*lane->active);
        const bool url = record && record->web;
        // A shown URL aside keeps the panel surface open; without one it is closed at the end.
        url_owner |= url && lane->shown;
        bool presented = false;
        // An entry whose page is not live yet is passed over without a warning, because its
        // page-ready task comes back here through show_panel.
        if (const auto entry = find_panel_entry(*lane->active);
            lane->shown && entry && panel_webview_live(entry->webtag)) {
            const auto shown = host ? host->present_declared_surface(entry->webtag, entry->panel_text, *lane->active)
                                    : windows::BackendResult(std::unexpected(
                                          windows::WebViewError::web_view(panel_missing_backend_text())));
            presented = shown.has_value();
            if (presented) log::debug(kPanelLogTarget, "panel {} shows {}", *lane->active, entry->webtag);
            else log::warn(kPanelLogTarget, "Failed to present ovapp aside {}: {}", entry->webtag, panel_backend_error(shown));
        }
        // A panel that could not be presented is left out, so the loop below hides its window. A
        // shown URL aside is kept even without a panel entry.
        if (presented || (url && lane->shown)) kept.push_back(*lane->active);
    }
    // Hiding comes after presenting, so the new page is up before the previous one goes away.
    for (const auto& [id, entry] : panel_entries()) {
        if (std::ranges::find(kept, id) != kept.end()) continue;
        if (host) (void)host->hide_surface_window(entry.webtag);
    }
    if (host) {
        if (!url_owner) (void)host->close_surface(kAsidePanelSurfaceId);
        (void)host->repaint_chrome_item(kAsidePanelSurfaceId);
    }
    return true;
}

// ---- page windows of sessions ---------------------------------------------------

void install_surface_panel_services(std::shared_ptr<const SurfacePanelServices> s) {
    // A null pointer takes the services away; panel_services then answers with an empty set.
    detail::SessionStateRef()->installed.replace(&detail::SessionInstalled::panel_services, std::move(s));
}

// An app id "x" with instance 3 gives "main:x#3", and a webtag without a number uses 0.
// close_session_surface_windows builds the same text itself, so a change of format must be made in
// both places.
std::string main_window_key(std::string_view webtag) {
    return fmt::format("main:{}#{}", windows::webtag_app_id(webtag), windows::parse_webtag_instance(webtag).value_or(0));
}

std::string panel_window_key(std::string_view panel_surface_id) { return fmt::format("panel:{}", panel_surface_id); }

void show_surface_window(std::string_view page_url, const SurfaceShowRequest& request) {
    if (!request.is_panel) post_ui_update(request.app_id);
    // A panel request with a blank surface id has no key for the table and is shown along the main
    // window's path.
    const bool panel = request.is_panel && !base::is_blank(request.panel_surface_id);
    if (panel) record_panel_entry(request.panel_surface_id, {request.webtag, request.panel_text});
    const auto key = panel ? panel_window_key(request.panel_surface_id) : main_window_key(request.webtag);
    // Taken now and not when the page is ready, so the order of the requests decides and not the
    // order in which their pages load.
    const auto token = take_panel_token(key);
    when_panel_page_ready(request.webtag, [key, token, request, panel, url = std::string(page_url)] {
        // Checked before the page itself, so an outdated task ends quietly instead of logging an
        // error for a page that was since replaced.
        if (!panel_token_current(key, token)) return;
        if (!panel_webview_live(request.webtag)) {
            log::error(kPanelLogTarget, "No Linux WebView for {}", request.webtag);
            return;
        }
        if (panel) {
            register_panel_close(request.webtag);
            show_panel(request.webtag, request.panel_text, request.panel_surface_id);
            return;
        }
        // Closing the main window asks the host to exit, while closing a panel hides its page.
        panel_close_action(request.webtag, [] {
            if (const auto s = panel_services(); s->request_host_exit) s->request_host_exit();
        });
        auto host = panel_backend();
        // Starts out as the missing-backend error, so one warning below covers both a missing host
        // and a failed call.
        windows::BackendResult shown =
            std::unexpected(windows::WebViewError::web_view(panel_missing_backend_text()));
        if (host) {
            shown = host->group_main_preferred() ? host->present_group_main(request.webtag)
                                                 : host->present_in_host_window(request.webtag, url, true);
        }
        if (!shown) log::warn(kPanelLogTarget, "Failed to show Linux WebView window {}: {}", request.webtag, panel_backend_error(shown));
    });
}

void navigate_surface(std::string_view page_url, std::string_view app_id, std::string_view webtag,
                      std::uint8_t transition) {
    post_ui_update(app_id);
    std::optional<std::pair<std::string, PanelEntry>> panel;  // id, entry before the change
    {
        const detail::SessionStateRef owned;
        auto& table = owned->panel_entries;
        std::lock_guard lock(table.mutex);
        for (auto& [id, entry] : table.entries) {
            if (!panel_same_session(entry.webtag, webtag)) continue;
            // Copied before the webtag changes, because the task needs the old webtag to hide the
            // page that is being left.
            panel.emplace(id, entry);
            // Updated at once and not in the task, so a placement that runs in the meantime
            // already looks for the new page.
            entry.webtag = std::string(webtag);
            break;
        }
    }
    // A session with a panel entry navigates in its panel; one without moves its main window.
    const auto key = panel ? panel_window_key(panel->first) : main_window_key(webtag);
    const auto token = take_panel_token(key);
    when_panel_page_ready(webtag, [key, token, panel, tag = std::string(webtag), url = std::string(page_url), transition] {
        if (!panel_token_current(key, token)) return;
        if (!panel_webview_live(tag)) {
            if (panel) log::error(kPanelLogTarget, "No Linux WebView for aside navigation to {}", tag);
            else log::error(kPanelLogTarget, "No Linux WebView for navigation to {}", tag);
            return;
        }
        if (!panel) {
            auto host = panel_backend();
            windows::BackendResult moved =
                std::unexpected(windows::WebViewError::web_view(panel_missing_backend_text()));
            if (host) moved = host->navigate_with_slide(tag, url, false, transition);
            if (!moved) log::warn(kPanelLogTarget, "Failed to navigate Linux WebView window {}: {}", tag, panel_backend_error(moved));
            return;
        }
        register_panel_close(tag);
        show_panel(tag, panel->second.panel_text, panel->first);
        // The old page is hidden after the new one is shown. With an unchanged webtag this would
        // hide the page just shown, hence the test.
        if (panel->second.webtag != tag) hide_panel_window(panel->second.webtag);
    });
}

// Takes down what one session has on screen. Its main token goes first, so a waiting show or
// navigation cannot bring the main window back; then come its panel entries, its main records and
// its live pages.
void close_session_surface_windows(std::string_view app_id, std::uint64_t session) {
    drop_panel_token(fmt::format("main:{}#{}", app_id, session));
    std::vector<std::string> removed;
    {
        const detail::SessionStateRef owned;
        auto& table = owned->panel_entries;
        std::lock_guard lock(table.mutex);
        for (auto it = table.entries.begin(); it != table.entries.end();) {
            if (!panel_in_session(it->second.webtag, app_id, session)) {
                ++it;
                continue;
            }
            removed.push_back(it->first);
            it = table.entries.erase(it);
        }
    }
    // Done after the table lock is released. Without it, a waiting task could still show a panel
    // whose entry is gone.
    for (const auto& id : removed) drop_panel_token(panel_window_key(id));
    // The session's main records go with it; the session's close disposes of its pages.
    for (const auto& [id, record] : surface_window_records()) {
        // Web records, asides and the records of other sessions are left in place.
        if (record.role != SurfaceWindowRole::Main || record.web || !panel_in_session(record.webtag, app_id, session))
            continue;
        // A window still pending under this id is cancelled before its record is taken away.
        cancel_pending_window(id);
        (void)take_surface_window_record(id);
    }
    const auto s = panel_services();
    // Covers live pages that had neither a panel entry nor a main record. The pages are hidden
    // here, not destroyed.
    if (s->live_webtags) {
        auto host = panel_backend();
        for (const auto& tag : s->live_webtags())
            if (host && panel_in_session(tag, app_id, session)) (void)host->hide_surface_window(tag);
    }
}

namespace {
// Focus moves with the publication's focus: onto the window's main when the
// main gains it, onto the panel's URL aside when the main loses it or the
// aside gains it, and back to the main when the aside loses it.
void follow_panel_focus(bool main_focus, bool aside_focus, const std::optional<std::string>& presented) {
    // 2 stands for not known yet. From 2 a focused main still gets the focus, since 2 is not 1,
    // but a focused aside moves nothing, because that branch asks for a known 0.
    std::uint8_t was_main = 2;
    std::uint8_t was_aside = 2;
    {
        const detail::SessionStateRef owned;
        auto& memory = owned->panel_focus;
        std::lock_guard lock(memory.mutex);
        // The memory is updated before the host is checked, so it follows the publications even
        // while there is no backend.
        was_main = std::exchange(memory.main, main_focus ? 1 : 0);
        was_aside = std::exchange(memory.aside, aside_focus ? 1 : 0);
    }
    auto host = panel_backend();
    if (!host) return;
    if (main_focus) {
        // A main that already had the focus in the previous publication does not get it again.
        if (was_main != 1) host->focus_main_window_webview();
        return;
    }
    // When the focus goes from main to aside, main turns from 1 to 0 and aside from 0 to 1.
    // Returning here keeps the aside branch below from focusing the same page twice.
    if (was_main == 1) {
        if (presented) host->focus_surface_webview(*presented);
        return;
    }
    if (aside_focus && was_aside == 0 && presented) host->focus_surface_webview(*presented);
    else if (!aside_focus && was_aside == 1) host->focus_main_window_webview();
}
}  // namespace

void follow_surface_window_command(const SurfaceWindowCommand& command) {
    using Kind = SurfaceWindowCommand::Kind;
    // A Main command just notes that the main is selected; the focus itself moves when the batch
    // ends.
    if (command.kind == Kind::Main) {
        if (!command.selected) return;
        const detail::SessionStateRef owned;
        auto& collected = owned->collected_asides;
        std::lock_guard lock(collected.mutex);
        collected.main_focused = true;
        return;
    }
    if (command.kind == Kind::Aside && command.selected) {
        const detail::SessionStateRef owned;
        auto& collected = owned->collected_asides;
        std::lock_guard lock(collected.mutex);
        collected.focused_aside = command.surface_id;
    }
    if (command.kind == Kind::Aside) {
        const auto record = find_surface_window_record(command.surface_id);
        // An aside without a window record, or one whose record has another role, gets no window.
        if (!record || record->role != SurfaceWindowRole::Aside) return;
        // URL asides share the panel and wait for the AsidePanel command; other asides get their
        // window right away.
        if (record->web) {
            const detail::SessionStateRef owned;
            auto& collected = owned->collected_asides;
            std::lock_guard lock(collected.mutex);
            collected.url_asides.emplace_back(command.surface_id, AsidePanelPlacement{command.edge, command.width});
            return;
        }
        ensure_surface_window(record->webtag, command.surface_id,
                              {SurfacePlacementHint::Kind::Sized, command.width, false, command.edge});
        return;
    }
    if (command.kind != Kind::AsidePanel) return;
    std::vector<std::pair<std::string, AsidePanelPlacement>> url_asides;
    bool main_focused = false;
    std::optional<std::string> focused_aside;
    {
        const detail::SessionStateRef owned;
        auto& collected = owned->collected_asides;
        std::lock_guard lock(collected.mutex);
        // Swapped for empty values under the lock, so the next batch starts from nothing. The
        // published copies stay behind for derive_panel_chrome.
        url_asides = std::exchange(collected.url_asides, {});
        main_focused = std::exchange(collected.main_focused, false);
        focused_aside = std::exchange(collected.focused_aside, std::nullopt);
        collected.published_main_focused = main_focused;
        collected.published_focused_aside = focused_aside;
    }
    // Asides that this batch no longer lists are hidden before the remaining ones are placed.
    for (const auto& [id, record] : surface_window_records()) {
        if (record.role == SurfaceWindowRole::Aside && std::ranges::find(command.asides, id) == command.asides.end())
            (void)hide_platform_surface(id);
    }
    {
        auto state = lock_aside_panel_state();
        // Rebuilt from the collected URL asides instead of merged, so owners of an earlier batch
        // drop out. If command.surface_id is not among them there is no current owner, and
        // sync_aside_panel hides the windows of the owners.
        state->owners.clear();
        state->placements.clear();
        state->current.reset();
        state->edge_only = false;
        for (auto& [id, placement] : url_asides) {
            if (id == command.surface_id) state->current = id;
            state->owners.push_back(id);
            state->placements.insert_or_assign(id, placement);
        }
    }
    std::optional<std::string> current;
    {
        auto state = lock_aside_panel_state();
        current = state->current;
    }
    // The URL windows come first; place_aside_panel then presents the declared panels and closes
    // the panel surface if no lane shows a URL aside.
    sync_aside_panel();
    const auto held = held_surface_presentation();
    // Without a held presentation or a lane to place, the focus and its memory are not updated
    // from this batch.
    if (!held || !place_aside_panel(*held)) return;
    const auto shown = current ? find_surface_window_record(*current) : std::nullopt;
    // Two empty optionals compare equal, so `shown` is tested first; otherwise no focused aside
    // and no current owner would count as a focused aside.
    follow_panel_focus(main_focused, shown && focused_aside == current,
                       shown ? std::optional<std::string>(shown->webtag) : std::nullopt);
}

// Handles an event from the panel's chrome and returns whether it was taken. Kind 1 ends the
// session of the named owner; kinds 8 to 10 go to the current owner's page history.
bool navigate_aside_browser(const AsidePanelChromeEvent& event) {
    if (event.target != kAsidePanelSurfaceId) return false;
    if (event.kind == 1) {
        {
            auto state = lock_aside_panel_state();
            const auto owner = std::ranges::find(state->owners, event.id);
            if (owner == state->owners.end()) return false;
            state->owners.erase(owner);
            // No other owner is made current here, so the sync below hides the remaining ones
            // until a later batch names one.
            if (state->current == event.id) state->current.reset();
        }
        // The record stays: the app's own close of the surface ends it.
        if (const auto record = find_surface_window_record(event.id)) end_surface_session(*record, event.id, "user");
        else invoke_surface_session_hook(event.id, "user");
        // Runs after the state lock above is released, since it takes that lock itself.
        sync_aside_panel();
        return true;
    }
    if (event.kind < 8 || event.kind > 10) return false;
    std::optional<std::string> current;
    {
        auto state = lock_aside_panel_state();
        // `current` counts only while it is still among the owners; otherwise the event is not
        // taken.
        if (state->current && std::ranges::find(state->owners, *state->current) != state->owners.end())
            current = state->current;
    }
    if (!current) return false;
    const auto record = find_surface_window_record(*current);
    const auto s = panel_services();
    // Still true although nothing moves: the event was meant for this panel, and there is just no
    // live page or history service to act on.
    if (!record || !panel_webview_live(record->webtag) || !s->webview_history) return true;
    if (auto moved = s->webview_history(record->webtag, event.kind); !moved)
        log::warn(kPanelLogTarget, "aside browser navigation failed: {}", windows::to_string(moved.error()));
    return true;
}

}  // namespace orvane::ovapp
