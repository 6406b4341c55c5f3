// Container windows: placement over the web view, clipping, z-order, showing
// and hiding, the focus handover and destruction.
#include "host_state.h"
#include "swiper.h"
#include "video_component.h"

#include <orvane/log/logging.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane::windows::components {

ws::Region rounded_region(std::int32_t w, std::int32_t h, std::int32_t r) {
    ws::Region out;
    r = std::min({r, w / 2, h / 2});
    if (r <= 0) return {{0, 0, w, h}};
    for (std::int32_t y = 0; y < r; ++y) {
        const double dy = r - y - 0.5;
        const auto inset = std::int32_t(std::lround(r - std::sqrt(std::max(0.0, double(r) * r - dy * dy))));
        out.push_back({inset, y, w - inset, y + 1});
        out.push_back({inset, h - y - 1, w - inset, h - y});
    }
    out.push_back({0, r, w, h - r});
    return out;
}

namespace container_impl {

ws::Region clip_region(const ws::Region& region, const ws::Rect& clip) {
    ws::Region out;
    for (const auto& r : region) {
        const ws::Rect i = r.intersect(clip);
        if (!i.empty()) out.push_back(i);
    }
    return out;
}

ws::LResult container_proc(const std::weak_ptr<HostState>& weak, ws::Hwnd hwnd, std::uint32_t msg, ws::WParam w,
                           ws::LParam l) {
    auto state = weak.lock();
    if (!state) return ws::def_window_proc(hwnd, msg, w, l);
    if (msg == ws::WM_NCDESTROY) {
        {
            std::lock_guard lock(state->container_keys.mutex);
            state->container_keys.value.erase(std::uintptr_t(hwnd));
        }
        return ws::def_window_proc(hwnd, msg, w, l);
    }
    if (auto answer = swiper_container_message(*state, hwnd, msg, w, l)) return *answer;
    if (auto answer = video_container_message(*state, hwnd, msg, w, l)) return *answer;
    if (auto answer = text_container_message(*state, hwnd, msg, w, l)) return *answer;
    return ws::def_window_proc(hwnd, msg, w, l);
}

}  // namespace container_impl

using namespace container_impl;

bool run_on_window_thread(ws::Hwnd window, ws::Task task) {
    const auto owner = ws::window_thread(window);
    if (owner != ws::ThreadId::None && owner == ws::current_thread_id()) {
        task();
        return true;
    }
    return ws::post_task(window, std::move(task));
}

std::int32_t to_device(double css, double scale) {
    const double v = std::round(css * scale);  // std::round rounds halves away from zero
    if (std::isnan(v)) return 0;
    if (v <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (v >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return std::int32_t(v);
}

ws::Hwnd create_component_container(const StatePtr& state, ws::Hwnd host_window, const std::string& id) {
    if (!ws::class_registered(kContainerClass))
        (void)ws::register_class({std::string(kContainerClass), ws::CS_DBLCLKS, ws::def_window_proc,
                                  ws::Color::rgb(0xFFFFFF), ws::CursorId::Arrow});
    ws::CreateParams p;
    p.class_name = std::string(kContainerClass);
    p.style = ws::WS_CHILD | ws::WS_CLIPSIBLINGS | ws::WS_CLIPCHILDREN;
    p.x = 0, p.y = 0, p.width = 16, p.height = 16;
    p.parent = host_window;
    auto created = ws::create_window(p);
    if (!created) {
        orvane::log::warn(kComponentsLog, "failed to create native-component container for {}", id);
        return ws::Hwnd::Null;
    }
    std::weak_ptr<HostState> weak = state;
    (void)ws::set_window_proc(*created, [weak](ws::Hwnd h, std::uint32_t m, ws::WParam w, ws::LParam l) {
        return container_proc(weak, h, m, w, l);
    });
    return *created;
}

void register_component(HostState& state, const std::string& key, NativeComponent component) {
    {
        std::lock_guard lock(state.ready_keys.mutex);
        component.ready = state.ready_keys.value.contains(key);
    }
    const ws::Hwnd container = component.container;
    {
        std::lock_guard lock(state.components.mutex);
        state.components.value.insert_or_assign(key, std::move(component));
    }
    std::lock_guard lock(state.container_keys.mutex);
    state.container_keys.value[std::uintptr_t(container)] = key;
}

std::optional<std::string> container_key(HostState& state, ws::Hwnd container) {
    std::lock_guard lock(state.container_keys.mutex);
    auto it = state.container_keys.value.find(std::uintptr_t(container));
    if (it == state.container_keys.value.end()) return std::nullopt;
    return it->second;
}

double page_scale(HostState& state, std::string_view webtag) {
    std::lock_guard lock(state.page_entries.mutex);
    auto it = state.page_entries.value.find(std::string(webtag));
    if (it == state.page_entries.value.end() || !(it->second.scale > 0)) return 1.0;
    return it->second.scale;
}

void layout_component(HostState& state, const std::string& key) {
    ws::Hwnd container, inner;
    ComponentRect rect;
    NativeComponentPage page;
    bool multiline, swiper;
    std::shared_ptr<VideoState> video;
    double font_size, radius_css;
    {
        std::lock_guard lock(state.components.mutex);
        auto it = state.components.value.find(key);
        if (it == state.components.value.end()) return;
        const auto& c = it->second;
        container = c.container, inner = c.inner, rect = c.rect, page = c.page, multiline = c.multiline;
        swiper = c.swiper != nullptr;
        video = c.video;
        font_size = c.props.font_size.value_or(14.0);
        radius_css = c.props.corner_radius.value_or(0.0);
    }
    NativePageEntry entry;
    {
        std::lock_guard lock(state.page_entries.mutex);
        auto it = state.page_entries.value.find(page.webtag);
        if (it == state.page_entries.value.end()) return;
        entry = it->second;
    }
    bool video_hidden = false;
    ws::Hwnd fullscreen_host = ws::Hwnd::Null;
    if (video) {
        std::lock_guard lock(state.components.mutex);
        video_hidden = video->hidden;
        if (video->fullscreen) fullscreen_host = video->fullscreen_host;
    }
    if (video_hidden || !state.services->page_is_current(page)) {
        ws::show_window(container, ws::SW_HIDE);
        return;
    }
    if (fullscreen_host != ws::Hwnd::Null && ws::is_window(fullscreen_host)) {
        const ws::Rect client = ws::client_rect(fullscreen_host);
        (void)ws::move_window(container, 0, 0, client.width(), client.height());
        (void)ws::set_window_region(container, std::nullopt);
        ws::show_window(container, ws::SW_SHOWNA);
        layout_video(*video, client.width(), client.height());
        return;
    }
    const double s = entry.scale > 0 ? entry.scale : 1.0;
    const std::int64_t page_left = entry.left, page_top = entry.top;
    const std::int64_t page_right = page_left + entry.width, page_bottom = page_top + entry.height;
    const std::int64_t left = page_left + to_device(rect.x - entry.scroll_x, s);
    const std::int64_t top = page_top + to_device(rect.y - entry.scroll_y, s);
    const std::int64_t width = std::max(0, to_device(rect.width, s));
    const std::int64_t height = std::max(0, to_device(rect.height, s));
    const std::int64_t vis_left = std::max(page_left, left), vis_top = std::max(page_top, top);
    const std::int64_t vis_right = std::min(page_right, left + width), vis_bottom = std::min(page_bottom, top + height);
    if (width <= 0 || height <= 0 || vis_right <= vis_left || vis_bottom <= vis_top) {
        ws::show_window(container, ws::SW_HIDE);
        return;
    }
    const auto l32 = std::int32_t(left), t32 = std::int32_t(top), w32 = std::int32_t(width), h32 = std::int32_t(height);
    (void)ws::move_window(container, l32, t32, w32, h32);
    const std::int32_t radius = to_device(radius_css, s);
    const bool inside = left >= page_left && top >= page_top && left + width <= page_right && top + height <= page_bottom;
    if (radius <= 0 && inside) {
        (void)ws::set_window_region(container, std::nullopt);
    } else {
        // The platform's round rectangle is one pixel wider and taller than asked.
        ws::Region region = radius > 0 ? rounded_region(w32 + 1, h32 + 1, radius) : ws::Region{{0, 0, w32, h32}};
        if (!inside)
            region = clip_region(region, {std::int32_t(vis_left - left), std::int32_t(vis_top - top),
                                          std::int32_t(vis_right - left), std::int32_t(vis_bottom - top)});
        (void)ws::set_window_region(container, std::move(region));
    }
    ws::show_window(container, ws::SW_SHOWNA);
    (void)ws::set_window_pos(container, ws::HWND_TOP, 0, 0, 0, 0, ws::SWP_NOSIZE | ws::SWP_NOMOVE | ws::SWP_NOACTIVATE);
    if (swiper) layout_swiper(state, key, w32, h32);
    if (video) layout_video(*video, w32, h32);
    if (inner != ws::Hwnd::Null) {
        const ws::Rect b = text_control_bounds(multiline, font_size, s, w32, h32);
        (void)ws::move_window(inner, b.left, b.top, b.width(), b.height());
    }
}

void relayout_page_components(HostState& state, std::string_view webtag) {
    std::vector<std::string> keys;
    {
        std::lock_guard lock(state.components.mutex);
        for (const auto& [key, c] : state.components.value)
            if (key_belongs_to(key, webtag)) keys.push_back(key);
    }
    for (const auto& key : keys) layout_component(state, key);
}

void hand_focus(ws::Hwnd inner, ws::Hwnd host_window, bool focus) {
    const ws::Hwnd current = ws::focus();
    if (focus && current != inner) ws::set_focus(inner);
    else if (!focus && current == inner) ws::set_focus(host_window);
}

void set_component_visible(HostState& state, const std::string& key, bool visible) {
    ws::Hwnd container, inner, host;
    {
        std::lock_guard lock(state.components.mutex);
        auto it = state.components.value.find(key);
        if (it == state.components.value.end()) return;
        container = it->second.container, inner = it->second.inner, host = it->second.host_window;
    }
    const bool swiper = is_swiper(state, key);
    if (video_of(state, key)) {
        set_video_visible(state, key, visible);
        if (!visible) ws::show_window(container, ws::SW_HIDE);
        return;
    }
    if (visible) {
        layout_component(state, key);
        if (swiper) show_swiper(state, key);
        return;
    }
    if (swiper) hide_swiper(state, key);
    if (inner != ws::Hwnd::Null) hand_focus(inner, host, false);
    ws::show_window(container, ws::SW_HIDE);
}

void forget_component(HostState& state, const std::string& key) {
    std::optional<NativeComponent> gone;
    {
        std::lock_guard lock(state.components.mutex);
        auto it = state.components.value.find(key);
        if (it != state.components.value.end()) {
            gone = std::move(it->second);
            state.components.value.erase(it);
        }
    }
    if (gone) {
        {
            std::lock_guard lock(state.container_keys.mutex);
            state.container_keys.value.erase(std::uintptr_t(gone->container));
        }
        std::lock_guard lock(state.control_keys.mutex);
        state.control_keys.value.erase(std::uintptr_t(gone->inner));
    }
    {
        std::lock_guard lock(state.ready_keys.mutex);
        state.ready_keys.value.erase(key);
    }
    // A stream the script API plays on the video ends with it.
    if (gone && gone->video && state.services)
        state.services->video_player_event(gone->page.app_id, gone->id, R"({"event":"unmount","detail":{}})");
}

void destroy_component_windows(HostState& state, const std::string& key) {
    ws::Hwnd container, fullscreen_host = ws::Hwnd::Null, surface = ws::Hwnd::Null;
    {
        std::lock_guard lock(state.components.mutex);
        auto it = state.components.value.find(key);
        if (it == state.components.value.end()) return;
        container = it->second.container;
        if (const auto& v = it->second.video) fullscreen_host = v->fullscreen_host, surface = v->surface;
    }
    // A video in fullscreen: its container went into the fullscreen window.
    if (fullscreen_host != ws::Hwnd::Null && ws::is_window(fullscreen_host)) (void)ws::destroy_window(fullscreen_host);
    else (void)ws::destroy_window(container);
    if (surface != ws::Hwnd::Null && ws::is_window(surface)) (void)ws::destroy_window(surface);
    // The font goes with the record.
    forget_component(state, key);
}

void unmount_component(HostState& state, const std::string& key) { destroy_component_windows(state, key); }

}  // namespace orvane::windows::components
