/*
 * Works out where each web view belongs in a host window and sends it there, skipping the scale
 * and bounds commands when nothing changed. A PlacementFrame gathers what is read from the window.
 * surface_rect_in_window turns it into a rectangle, webview_frame_decoration adds corner radii and
 * a background, and apply_webview_placement compares the result with the record kept in the
 * HostWindow before it sends anything. A placement that did change also updates the owning app's
 * size class, which sits in a mutex-guarded table held by the window host.
 */
#include "host/placement.h"
#include "host/refresh_bar.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include <ostrel/winsys/window_system.h>

#include <orvane/windows/contract_registries.h>
#include <orvane/windows/webtag.h>

#include "host/chrome_frame.h"
#include "host/host_window.h"
#include "host/layout_pass.h"
#include "host/message_window.h"
#include "host/native_view_host.h"
#include "host/window_host.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/session/platform_surfaces.h"
#include "orvane/webview/command_bridge.h"
#include "orvane/webview/session.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/theme.h"
#include "host/surface_registries.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

constexpr ws::Rect kUnreadableClientFallback{0, 0, 1024, 768};
// Both radii are in logical pixels and go through scale_by_dpi before use.
constexpr std::int32_t kCornerRadiusLimit = 10;
constexpr std::int32_t kDetachedCornerRadius = 14;
constexpr std::int32_t kTabStripHeight = 38;
constexpr std::int32_t kNavigationStripHeight = 28;
constexpr double kRegularWidth = 600;
constexpr double kRegularBand = 24;

// The last placement sent to each web view placed in a window, kept in its
// HostWindow. A web view is placed in one window at a time, so at most one
// window holds an entry for a webtag.
struct PlacementRecord {
    std::map<std::string, PlacementCacheEntry, std::less<>> by_webtag;
};

struct LayoutSizes {
    std::mutex mutex;
    std::map<std::string, LayoutSizeRecord, std::less<>> by_app;
};
std::shared_ptr<LayoutSizes> layout_sizes() { return window_host()->own<LayoutSizes>(); }

std::optional<ws::Rect> readable_client(WindowHandle window) {
    const auto h = to_hwnd(window);
    if (!ws::is_window(h)) return std::nullopt;
    return ws::client_rect(h);
}

// An inverted rectangle collapses onto its left or top edge: left 10 with right 4 becomes right
// 10, so the width is 0 and never negative.
ws::Rect normalised(ws::Rect r) {
    r.right = std::max(r.left, r.right);
    r.bottom = std::max(r.top, r.bottom);
    return r;
}

// Device pixels per logical pixel, so 144 dpi gives 1.5. A DPI reading of 0 counts as 1.0, which
// keeps the scale usable as a divisor in publish_layout_size.
double window_scale(WindowHandle window) {
    const auto dpi = ws::dpi_for_window(to_hwnd(window));
    return dpi == 0 ? 1.0 : dpi / 96.0;
}

// Records true when the cache already held exactly this placement.
bool cache_matches_or_store(const PlacementFrame& frame, std::string_view webtag, const PlacementCacheEntry& entry) {
    const auto host = window_host();
    const ws::Hwnd target = to_hwnd(entry.window);
    // Keeps the object alive to the end of the function when the frame has no host and the window
    // is looked up here; `own` is only a plain pointer into it.
    std::shared_ptr<HostWindow> made;
    HostWindow* own = frame.host;
    if (!own) own = (made = host->window(target)).get();
    const bool same = own->with<PlacementRecord>([&](PlacementRecord& r) {
        const auto it = r.by_webtag.find(webtag);
        if (it != r.by_webtag.end() && it->second == entry) return true;
        r.by_webtag.insert_or_assign(std::string(webtag), entry);
        return false;
    });
    // An entry that matches was stored by an earlier call, which already cleared the other
    // windows, so the sweep below is needed only after a store.
    if (same) return true;
    // A web view moved from another window leaves that window's record.
    for (const auto& w : host->windows()) {
        if (w.get() == own) continue;
        w->with_existing<PlacementRecord>([&](PlacementRecord& r) {
            if (const auto it = r.by_webtag.find(webtag); it != r.by_webtag.end()) r.by_webtag.erase(it);
        });
    }
    return false;
}

// Converts the placed size to logical pixels and records it for the running app: 900 device pixels
// at scale 1.5 are 600 logical. A webtag without an app id, an app that is not found, and a size
// that is not finite and positive all leave the record as it was.
void publish_layout_size(std::string_view webtag, std::int32_t width, std::int32_t height, double scale) {
    const auto app_id = webtag_app_id(webtag);
    if (app_id.empty()) return;
    const auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return;
    const double w = width / scale, h = height / scale;
    if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0) return;
    // The hook runs after update_layout_size has released its lock, so it may read
    // layout_size_record without a deadlock.
    if (update_layout_size(app_id, app->session_id(), w, h)) ovapp::run_surface_context_change_hook(app);
}

}  // namespace

std::optional<PlacementCacheEntry> placement_cache_entry(std::string_view webtag) {
    std::optional<PlacementCacheEntry> found;
    for (const auto& w : window_host()->windows()) {
        w->with_existing<PlacementRecord>([&](const PlacementRecord& r) {
            if (const auto it = r.by_webtag.find(webtag); it != r.by_webtag.end()) found = it->second;
        });
        // At most one window holds the webtag, so the first hit is the answer.
        if (found) break;
    }
    return found;
}

void forget_window_placements(WindowHandle window) { (void)window_host()->take<PlacementRecord>(to_hwnd(window)); }
void forget_window_placements(HostWindow& window) { (void)window.take<PlacementRecord>(); }

// Borrows the HostWindow from the message and leaves held_ empty, so this frame must not outlive
// the window object. The client rectangle comes from the message too, but is left out once the
// window is gone, which makes surface_rect_in_window take its fallback.
PlacementFrame placement_frame(const MessageWindow& window, std::shared_ptr<const chrome::WindowLayout> layout) {
    PlacementFrame frame;
    frame.window = to_handle(window.handle());
    frame.host = &window.host;
    frame.owner_key = window.owner_key;
    if (ws::is_window(window.handle())) frame.client = window.client;
    frame.scale = window_scale(frame.window);
    frame.layout = std::move(layout);
    return frame;
}

PlacementFrame placement_frame(const MessageWindow& window) {
    std::shared_ptr<const chrome::WindowLayout> layout;
    if (window.owner_key)
        if (auto built = build_window_layout(*window.owner_key, window.client))
            layout = std::make_shared<const chrome::WindowLayout>(std::move(*built));
    return placement_frame(window, std::move(layout));
}

PlacementFrame placement_frame(WindowHandle window) {
    PlacementFrame frame;
    frame.window = window;
    // The frame shares ownership here, so the plain `host` pointer stays valid for as long as the
    // frame or a copy of it lives.
    frame.held_ = window_host()->find(to_hwnd(window));
    frame.host = frame.held_.get();
    // A window without an object has no owner key either.
    if (frame.host) frame.owner_key = window_owner_key(*frame.host);
    frame.client = readable_client(window);
    frame.scale = window_scale(window);
    if (frame.owner_key && frame.client)
        if (auto built = build_window_layout(*frame.owner_key, *frame.client))
            frame.layout = std::make_shared<const chrome::WindowLayout>(std::move(*built));
    return frame;
}

void sync_webview_into_window(const PlacementFrame& frame, std::string_view key) {
    apply_webview_placement(frame, key, surface_rect_in_window(frame, key));
}

void sync_webview_into_window(WindowHandle window, std::string_view key) {
    sync_webview_into_window(placement_frame(window), key);
}

// Stacks the strips under the header. With the header's bottom at 40, both strips present and no
// DPI scaling, the tab strip ends at 78 and the navigation strip at 106. With `bottom` at 90 the
// second stops at 90. Without a header there are no strips and `top` comes back unchanged.
std::int32_t content_top_below_strips(std::string_view surface_id, std::int32_t top, std::int32_t bottom,
                                      const std::optional<ws::Rect>& header) {
    auto strip_bottom = [&](std::int32_t from, std::int32_t height) {
        return std::max(from, std::min(bottom, from + chrome::scale_by_dpi(height)));
    };
    std::optional<std::int32_t> tab_strip, navigation_strip;
    if (header && panel_tabs(surface_id)) tab_strip = strip_bottom(header->bottom, kTabStripHeight);
    const std::optional<std::int32_t> base = tab_strip ? tab_strip : header ? std::optional(header->bottom) : std::nullopt;
    if (base && panel_header(surface_id)) navigation_strip = strip_bottom(*base, kNavigationStripHeight);
    const auto b = navigation_strip ? navigation_strip : base;
    if (!b) return top;
    // The inner max keeps the clamp's upper bound from falling below its lower one when the
    // surface is inverted, which std::clamp does not allow.
    return std::clamp(*b, top, std::max(top, bottom));
}

ws::Rect surface_rect_in_window(WindowHandle window, std::string_view key) {
    return surface_rect_in_window(placement_frame(window), key);
}

// Tries the sources in order: the fallback for an unreadable client, the whole client while no
// panel ops are installed, the layout's content rectangle for the window's owner, and a placed
// surface's rectangle below its strips. A key that matches none of these gets the client adjusted
// by its own surface state, or the whole client if it has no state.
ws::Rect surface_rect_in_window(const PlacementFrame& frame, std::string_view key) {
    const auto& client = frame.client;
    if (!client) return kUnreadableClientFallback;
    const auto ops = chrome::installed_panel_ops();
    if (!ops) return *client;
    if (const auto& owner = frame.owner_key) {
        if (const auto& layout = frame.layout) {
            if (key == *owner) return layout->content_rect;
            for (const auto& p : layout->placements) {
                if (p.webtag != key) continue;
                const auto t = content_top_below_strips(p.id, p.rect.top, p.rect.bottom, p.header);
                return {p.rect.left, t, std::max(p.rect.left, p.rect.right), std::max(t, p.rect.bottom)};
            }
        }
    }
    // No placed surfaces: the same chrome layout as with them.
    const auto sink = lookup_surface_state_object(key);
    return normalised(sink ? ops->adjust_content_rect(*client, *sink) : *client);
}

ws::Rect first_surface_rect(WindowHandle own, std::string_view key) {
    const auto main = main_window_handle();
    if (!main || *main == own || !ws::is_window(to_hwnd(*main)) || ws::is_iconic(to_hwnd(*main)))
        return surface_rect_in_window(own, key);
    // Lives until the function returns, so the frame, any layout built below and the final
    // rectangle are all computed inside the main window's DPI scope.
    const chrome::WindowDpiScope dpi(to_hwnd(*main));
    auto frame = placement_frame(*main);
    if (!frame.owner_key || !frame.client) return surface_rect_in_window(own, key);
    // A surface the window lays out already (its web view made again) goes to its place there.
    const bool placed = frame.layout && std::ranges::any_of(frame.layout->placements,
                                                            [&](const auto& p) { return p.webtag == key; });
    // A surface that is not placed yet but has its own state is laid out as if it owned the main
    // window. Only this local frame changes; the window keeps its real owner. The old layout must
    // go, because it belongs to the previous owner key.
    if (!placed && *frame.owner_key != key && lookup_surface_state_object(key)) {
        frame.owner_key = std::string(key);
        frame.layout.reset();
        if (auto built = build_window_layout(key, *frame.client))
            frame.layout = std::make_shared<const chrome::WindowLayout>(std::move(*built));
    }
    // A placed surface asks for its own rectangle. Otherwise the owner key is used, which is `key`
    // after the swap above and the main's own key when there was no swap. An empty result gives
    // way to the rectangle in `own`.
    const auto rect = surface_rect_in_window(frame, placed ? key : *frame.owner_key);
    return rect.width() > 0 && rect.height() > 0 ? rect : surface_rect_in_window(own, key);
}

// With a limit of 10, a rectangle of 0,0 to 800,600 that equals its container gets 10 at all four
// corners. If its top moves down to 40 it no longer touches the container's top edge, and the
// result is 0, 0, 10, 10. An empty rectangle gets no radii.
CornerRadii corner_radii_for_rect(const ws::Rect& rect, const ws::Rect& c, std::int32_t limit) {
    const auto r = normalised(rect);
    const std::int32_t w = r.width(), h = r.height();
    if (w <= 0 || h <= 0) return {};
    const std::int32_t radius = std::max(0, std::min({w / 2, limit, h / 2}));
    const bool left = r.left == c.left, top = r.top == c.top, right = r.right == c.right, bottom = r.bottom == c.bottom;
    return {left && top ? radius : 0, right && top ? radius : 0, right && bottom ? radius : 0,
            left && bottom ? radius : 0};
}

// Picks what the corners are measured against. A web view in the window's layout uses its frame or
// placement rectangle, and a presented surface without flag_c gets one radius at every corner
// without comparing edges. The remaining case uses the owner's content rectangle. An undecorated
// webtag gets an all-zero record, background included.
WebViewDecoration webview_frame_decoration(const PlacementFrame& frame, std::string_view webtag, const ws::Rect& rect) {
    if (!chrome::installed_panel_ops() || is_undecorated(webtag)) return {};
    WebViewDecoration d;
    // Forces the alpha byte to FF, so a palette value of 0x00202020 becomes 0xFF202020.
    d.background = 0xFF000000u | (chrome::chrome_palette().window_background & 0xFFFFFFu);
    const auto& client = frame.client;
    if (!client) return {};
    const auto& owner = frame.owner_key;
    if (owner) {
        if (const auto& layout = frame.layout) {
            std::optional<ws::Rect> container;
            if (webtag == *owner) container = layout->frame_rect;
            // The first match wins, and the owner's frame rectangle set above takes precedence
            // over any placement with the same webtag.
            for (const auto& p : layout->placements)
                if (!container && p.webtag == webtag) container = p.rect;
            if (container) {
                d.corner_radii = corner_radii_for_rect(rect, *container, chrome::scale_by_dpi(kCornerRadiusLimit));
                return d;
            }
        }
    }
    if (const auto id = surface_id_for_webtag(webtag)) {
        if (const auto s = presented_surface(*id); s && !s->flag_c) {
            d.corner_radii.fill(chrome::scale_by_dpi(kDetachedCornerRadius));
            return d;
        }
    }
    const auto sink = owner ? lookup_surface_state_object(*owner) : std::nullopt;
    if (!chrome::chrome_model_of(sink ? &*sink : nullptr)) return {};
    const auto content = chrome::installed_panel_ops()->adjust_content_rect(*client, *sink);
    d.corner_radii = corner_radii_for_rect(rect, content, chrome::scale_by_dpi(kCornerRadiusLimit));
    return d;
}

void apply_webview_placement(WindowHandle window, std::string_view webtag, const ws::Rect& rect) {
    apply_webview_placement(placement_frame(window), webtag, rect);
}

// Brings one web view to `rect`. A retired parent takes no placements, and a webtag without a web
// view ends the call before anything is sent or cached. Parent, refresh bar and the final move
// notice are handled on every call; scale, layout size and bounds only when the cache entry
// differs.
void apply_webview_placement(const PlacementFrame& frame, std::string_view webtag, const ws::Rect& rect) {
    const auto window = frame.window;
    if (frame.host && is_retired_parent(*frame.host)) return;
    const std::int32_t width = std::max(0, rect.right - rect.left);
    const std::int32_t height = std::max(0, rect.bottom - rect.top);
    const auto decoration = webview_frame_decoration(frame, webtag, rect);
    const double scale = frame.scale;
    // The scale is cached in whole thousandths, 1.25 as 1250, so cache entries compare integers
    // and not floating-point values.
    const auto scale_milli = static_cast<std::uint32_t>(
        std::clamp(std::round(scale * 1000.0), 0.0, double(std::numeric_limits<std::uint32_t>::max())));
    const auto view = webview::find_webview(webtag);
    if (!view) return;
    const auto address = view->address();

    if (!view->parent() || view->parent()->get() != window) {
        if (auto parented = webview::webview_set_parent(address, window); !parented)
            log::debug(kWindowHostTarget, "Failed to set Windows WebView parent for {}: {}", webtag,
                       to_string(parented.error()));
    }
    // Sits ahead of the cache check because a refresh bar can have been added while the web view's
    // own placement stayed the same.
    place_refresh_bar(window, webtag, rect, decoration.corner_radii[0], decoration.corner_radii[1]);

    const PlacementCacheEntry entry{decoration.corner_radii, window, rect.left,  rect.top,
                                    width,                   height, decoration.background,
                                    scale_milli,             view->native_identity()};
    if (!cache_matches_or_store(frame, webtag, entry)) {
        if (auto scaled = webview::webview_set_rasterization_scale(address, scale); !scaled)
            log::debug(kWindowHostTarget, "Failed to set WebView rasterization scale: {}", to_string(scaled.error()));
        // An empty rectangle publishes nothing, so the app keeps its last size class while its web
        // view is collapsed.
        if (rect.right - rect.left > 0 && rect.bottom - rect.top > 0) publish_layout_size(webtag, width, height, scale);
        const webview::WebViewBounds bounds{rect.left, rect.top, rect.left + width, rect.top + height};
        log::debug(kWindowHostTarget, "placing web view {} in window {} at {},{} {}x{}", webtag,
                   static_cast<std::uint64_t>(window), rect.left, rect.top, width, height);
        if (auto bounded = webview::webview_set_bounds(address, bounds, webview::CornerStyle{decoration.corner_radii, decoration.background}); !bounded)
            log::debug(kWindowHostTarget, "Failed to sync Windows WebView content bounds: {}", to_string(bounded.error()));
        invalidate_and_update_window(window);
    }
    (void)webview::notify_webview_parent_moved(address);
}

std::optional<LayoutSizeRecord> layout_size_record(std::string_view app_id) {
    const auto s = layout_sizes();
    std::lock_guard lock(s->mutex);
    if (auto it = s->by_app.find(app_id); it != s->by_app.end()) return it->second;
    return std::nullopt;
}

// Coming from compact, 610 stays compact because it is only 10 from the threshold, and 624 turns
// regular. Going back, 580 stays regular and 576 turns compact. A new instance has no history, so
// its first width decides alone and 610 is regular at once.
bool update_layout_size(std::string_view app_id, std::uint64_t instance, double width, double height) {
    const auto s = layout_sizes();
    std::lock_guard lock(s->mutex);
    const bool wide = width >= kRegularWidth;
    LayoutSizeRecord next{instance, width, height, wide};
    auto it = s->by_app.find(app_id);
    if (it != s->by_app.end() && it->second.instance == instance) {
        const bool previous = it->second.regular;
        next.regular = (previous != wide && std::abs(width - kRegularWidth) >= kRegularBand) ? wide : previous;
        // The whole record is compared, so a new width or height returns true even when the class
        // stays the same.
        if (it->second == next) return false;
        it->second = next;
        return true;
    }
    s->by_app.insert_or_assign(std::string(app_id), next);
    return true;
}

}  // namespace orvane::windows
