#include "orvane/windows/chrome/panel_registries.h"

#include <mutex>

#include <orvane/windows/contract_registries.h>

namespace orvane::windows::chrome {
namespace {

using ::ostrel::winsys::Hwnd;
using ::ostrel::winsys::Rect;

struct Registries {
    std::mutex lock;
    AsideNavigationState navigation;
    std::map<Hwnd, SidebarAnchors> anchors;
    std::map<Hwnd, Rect> rename_editors;
};

Registries& registries() {
    static auto* r = new Registries();  // outlives every window
    return *r;
}

// A copy of the window's entry in one of the maps, taken under the lock.
template <class Value>
std::optional<Value> copy_of(std::map<Hwnd, Value> Registries::*map, Hwnd window) {
    auto& r = registries();
    std::lock_guard guard(r.lock);
    const auto it = (r.*map).find(window);
    if (it == (r.*map).end()) return std::nullopt;
    return it->second;
}

}  // namespace

std::vector<AsideTab> aside_tabs(std::string_view panel_id) {
    std::vector<AsideTab> out;
    for (auto& e : panel_entries(panel_id))
        out.push_back({std::move(e.surface_id), std::move(e.label), (e.flags & kAsideTabActive) != 0,
                       (e.flags & kAsideTabBrowser) != 0});
    return out;
}

bool panel_id_set_contains(std::string_view panel_id) { return contract_id_set_contains(panel_id); }

std::vector<std::pair<std::string, std::uint8_t>> collapsed_panels() { return panel_edges(); }

void set_aside_navigation_state(AsideNavigationState state) {
    auto& r = registries();
    std::lock_guard guard(r.lock);
    r.navigation = state;
}

AsideNavigationState aside_navigation_state() {
    auto& r = registries();
    std::lock_guard guard(r.lock);
    return r.navigation;
}

void set_sidebar_anchors(Hwnd window, SidebarAnchors anchors) {
    auto& r = registries();
    std::lock_guard guard(r.lock);
    r.anchors[window] = std::move(anchors);
}

void remove_sidebar_anchors(Hwnd window) {
    auto& r = registries();
    std::lock_guard guard(r.lock);
    r.anchors.erase(window);
}

std::optional<SidebarAnchors> sidebar_anchors(Hwnd window) { return copy_of(&Registries::anchors, window); }

void set_inline_rename_editor(Hwnd window, std::optional<Rect> rect) {
    auto& r = registries();
    std::lock_guard guard(r.lock);
    if (rect) r.rename_editors[window] = *rect;
    else r.rename_editors.erase(window);
}

std::optional<Rect> inline_rename_editor(Hwnd window) { return copy_of(&Registries::rename_editors, window); }

}  // namespace orvane::windows::chrome
