#include "chrome_frame.h"

#include <algorithm>
#include <map>
#include <mutex>

#include <ostrel/winsys/window_system.h>

#include <orvane/windows/contract_registries.h>

#include "host_window.h"
#include "layout_pass.h"
#include "orvane/windows/chrome/support.h"
#include "surface_registries.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using chrome::ChromeFrame;
using chrome::WindowLayout;

struct Snapshots {
    std::mutex mutex;
    std::map<std::uintptr_t, ChromeSnapshot> by_window;
};
Snapshots& snapshots() {
    static auto* s = new Snapshots();
    return *s;
}

bool placements_equal(const chrome::SurfacePlacement& a, const chrome::SurfacePlacement& b) {
    return a.state == b.state && a.id == b.id && a.webtag == b.webtag && a.rect == b.rect && a.header == b.header &&
           a.secondary == b.secondary;
}

bool layouts_equal(const std::optional<WindowLayout>& a, const std::optional<WindowLayout>& b) {
    if (!a || !b) return !a && !b;
    return a->frame_rect == b->frame_rect && a->content_rect == b->content_rect &&
           std::ranges::equal(a->placements, b->placements, placements_equal);
}

void add_layout_rects(std::vector<ws::Rect>& out, const WindowLayout& layout) {
    out.push_back(layout.frame_rect);
    for (const auto& p : layout.placements) {
        out.push_back(p.rect);
        if (p.header) out.push_back(*p.header);
        if (p.secondary) out.push_back(*p.secondary);
    }
}

bool outer_regions_equal(const ChromeFrame& a, const ChromeFrame& b) {
    return a.tab_bar == b.tab_bar && a.panel_controls == b.panel_controls && a.frame == b.frame &&
           a.content == b.content;
}

void add_full_repaint(std::vector<ws::Rect>& out, const ChromeSnapshot& now, const ws::Rect& primary_without_layout) {
    const auto& c = now.client;
    const ws::Rect p = now.layout ? now.layout->frame_rect : primary_without_layout;
    out.push_back({c.left, c.top, c.right, p.top});
    out.push_back({c.left, p.top, p.left, p.bottom});
    out.push_back({p.right, p.top, c.right, p.bottom});
    out.push_back({c.left, p.bottom, c.right, c.bottom});
    if (!now.layout) return;
    for (const auto& placement : now.layout->placements)
        if (presented_native_surface(placement.id)) out.push_back(placement.rect);
}

}  // namespace

std::vector<ws::Rect> chrome_repaint_regions(const ChromeSnapshot* before, const ChromeSnapshot& now,
                                             const ws::Rect& primary_without_layout) {
    std::vector<ws::Rect> out;
    if (!before) {
        add_full_repaint(out, now, primary_without_layout);
        return out;
    }
    if (!layouts_equal(before->layout, now.layout)) {
        if (before->layout) add_layout_rects(out, *before->layout);
        if (now.layout) add_layout_rects(out, *now.layout);
        const bool frame_changed = before->layout.has_value() != now.layout.has_value() ||
                                   (now.layout && before->layout->frame_rect != now.layout->frame_rect);
        if (frame_changed) {
            const auto& c = now.client;
            out.push_back({c.left, c.top, c.right, std::min(c.top + chrome::scale_by_dpi(32), c.bottom)});
        }
    }
    if (!before->model || !now.model) {
        add_full_repaint(out, now, primary_without_layout);
        return out;
    }
    const auto& old_model = *before->model;
    const auto& new_model = *now.model;
    if (old_model == new_model) return out;
    const auto old_frame = chrome::compute_chrome_frame(now.client, old_model);
    const auto new_frame = chrome::compute_chrome_frame(now.client, new_model);
    // Row rectangles of the footer actions come with the chrome's own layout,
    // which is not built yet: a changed footer repaints everything.
    if (!outer_regions_equal(old_frame, new_frame) || old_model.notice != new_model.notice ||
        old_model.footer_actions != new_model.footer_actions) {
        add_full_repaint(out, now, primary_without_layout);
        return out;
    }
    if (old_model.panel != new_model.panel) {
        out.push_back(new_frame.toolbar);
        if (new_model.toolbar_flag && new_model.header_flag && new_model.panel && new_model.panel->open &&
            new_frame.panel_controls) {
            const auto& pc = *new_frame.panel_controls;
            out.push_back({pc[0], pc[3], pc[2], pc[1]});
        }
    }
    // Single tab items come with the chrome's own layout too: a changed tab
    // bar repaints the bar.
    if (old_model.tab_bar != new_model.tab_bar) {
        if (new_frame.tab_bar) out.push_back(*new_frame.tab_bar);
    }
    return out;
}

void layout_host_window(WindowHandle window) {
    const auto hwnd = to_hwnd(window);
    chrome::WindowDpiScope dpi(hwnd);
    const auto ops = chrome::installed_panel_ops();
    const auto owner = window_owner_key(window);
    if (!ops || !owner || !ws::is_window(hwnd)) {
        (void)ws::invalidate_rect(hwnd, std::nullopt, false);
        return;
    }
    const auto sink = lookup_surface_state_object(*owner);
    ChromeSnapshot now;
    now.client = ws::client_rect(hwnd);
    now.layout = build_window_layout(*owner, now.client);
    now.model = sink ? sink->as<chrome::ChromeModel>() : nullptr;
    std::optional<ChromeSnapshot> before;
    {
        auto& s = snapshots();
        std::lock_guard lock(s.mutex);
        if (auto it = s.by_window.find(std::uintptr_t(window)); it != s.by_window.end()) {
            before = std::move(it->second);
            it->second = now;
        } else {
            s.by_window.emplace(std::uintptr_t(window), now);
        }
    }
    const auto primary = ops->adjust_rect(now.client, sink ? &*sink : nullptr);
    for (const auto& r : chrome_repaint_regions(before ? &*before : nullptr, now, primary)) invalidate_rect(window, r);
}

void forget_chrome_snapshot(WindowHandle window) {
    auto& s = snapshots();
    std::lock_guard lock(s.mutex);
    s.by_window.erase(std::uintptr_t(window));
}

void invalidate_rect(WindowHandle window, ws::Rect rect) {
    rect.right = std::max(rect.left, rect.right);
    rect.bottom = std::max(rect.top, rect.bottom);
    if (!rect.empty()) (void)ws::invalidate_rect(to_hwnd(window), rect, false);
}

void invalidate_and_update_window(WindowHandle window) {
    (void)ws::invalidate_rect(to_hwnd(window), std::nullopt, false);
    (void)ws::update_window(to_hwnd(window));
}

}  // namespace orvane::windows
