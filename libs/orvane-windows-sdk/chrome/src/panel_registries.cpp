/*
 * Gives the chrome its view of panel state from three places: the contract registries for tabs,
 * the id set and the panel edges; one locked record owned by the window host for the aside's
 * navigation state; and records put on each window for its sidebar anchors and inline rename
 * editor.
 */
#include "orvane/windows/chrome/panel_registries.h"

#include <mutex>

#include <orvane/windows/contract_registries.h>

#include "orvane/windows/chrome/window_host.h"

namespace orvane::windows::chrome {
namespace {

using ::ostrel::winsys::Hwnd;
using ::ostrel::winsys::Rect;

struct Registries {
    std::mutex lock;
    AsideNavigationState navigation;
};
// A window's sidebar anchors and its inline rename editor, as records of its HostWindow.
struct AnchorsRecord {
    SidebarAnchors anchors;
};
struct RenameEditorRecord {
    Rect rect;
};

std::shared_ptr<Registries> registries() { return window_host()->own<Registries>(); }

}  // namespace

std::vector<AsideTab> aside_tabs(std::string_view panel_id) {
    std::vector<AsideTab> out;
    // Two bits of the flags word become the two booleans; an entry with both set is the active tab
    // and a browser.
    for (auto& e : panel_entries(panel_id))
        out.push_back({std::move(e.surface_id), std::move(e.label), (e.flags & kAsideTabActive) != 0,
                       (e.flags & kAsideTabBrowser) != 0});
    return out;
}

bool panel_id_set_contains(std::string_view panel_id) { return contract_id_set_contains(panel_id); }

std::vector<std::pair<std::string, std::uint8_t>> collapsed_panels() { return panel_edges(); }

void set_aside_navigation_state(AsideNavigationState state) {
    const auto r = registries();
    std::lock_guard guard(r->lock);
    r->navigation = state;
}

// Before the first set this is a default-constructed state.
AsideNavigationState aside_navigation_state() {
    const auto r = registries();
    std::lock_guard guard(r->lock);
    return r->navigation;
}

void set_sidebar_anchors(Hwnd window, SidebarAnchors anchors) {
    window_host()->put(window, AnchorsRecord{std::move(anchors)});
}

void remove_sidebar_anchors(Hwnd window) { (void)window_host()->take<AnchorsRecord>(window); }

std::optional<SidebarAnchors> sidebar_anchors(Hwnd window) {
    if (auto r = window_host()->copy<AnchorsRecord>(window)) return std::move(r->anchors);
    return std::nullopt;
}

// nullopt ends the editing: the record is taken away, inline_rename_editor then answers nullopt,
// and paint_chrome paints the frame in one piece again.
void set_inline_rename_editor(Hwnd window, std::optional<Rect> rect) {
    if (rect) window_host()->put(window, RenameEditorRecord{*rect});
    else (void)window_host()->take<RenameEditorRecord>(window);
}

std::optional<Rect> inline_rename_editor(Hwnd window) {
    if (const auto r = window_host()->copy<RenameEditorRecord>(window)) return r->rect;
    return std::nullopt;
}

}  // namespace orvane::windows::chrome
