#include "composition/composition_host.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include <ostrel/winsys/window_system.h>

#include "orvane/log/logging.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using webview::WebViewError;


WebViewError failed(std::string_view label, ws::Error error) {
    return WebViewError::web_view(fmt::format("{} failed: {}", label, ws::to_string(error)));
}

std::uint32_t saturate_u32(float v) {
    if (!(v > 0)) return 0;  // NaN too
    if (v >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

std::uint32_t channel(std::uint32_t colour, int shift) { return (colour >> shift) & 0xFF; }

// The content layer as the host's state has it, with the clip radii given.
std::expected<void, WebViewError> commit(CompositionHost& host, std::int32_t w, std::int32_t h,
                                         const CompositionRadii& clip) {
    ws::ContentLayer layer;
    layer.bounds = ws::Rect{0, 0, w, h};
    layer.radii = {double(clip[0]), double(clip[1]), double(clip[2]), double(clip[3])};
    layer.visible = true;
    layer.source = host.content;
    layer.window_input = true;  // the surface window forwards its input itself
    const auto& r = host.radii;
    const ws::Point offsets[4] = {{0, 0}, {w - r[1], 0}, {w - r[2], h - r[2]}, {0, h - r[3]}};
    for (int i = 0; i < 4; ++i)
        if (host.devices.wedges[i]) layer.overlays.push_back({offsets[i], host.devices.wedges[i]});
    if (auto set = ws::set_content_layer(host.surface, kCompositionContentLayer, std::move(layer)); !set)
        return std::unexpected(failed("Commit", set.error()));
    return {};
}

}  // namespace

std::vector<std::uint32_t> wedge_pixels(int corner, std::int32_t radius, std::uint32_t colour) {
    if (radius <= 0) return {};
    const float R = float(radius);
    const float cx = (corner == 0 || corner == 3) ? R : 0.0f;
    const float cy = (corner == 0 || corner == 1) ? R : 0.0f;
    const std::uint32_t A = colour >> 24, Rc = channel(colour, 16), Gc = channel(colour, 8), Bc = channel(colour, 0);
    const bool fill = A == 255;
    static constexpr float kShade[8] = {5, 4, 3, 3, 2, 2, 1, 1};
    std::vector<std::uint32_t> pixels(std::size_t(radius) * std::size_t(radius));
    for (std::int32_t y = 0; y < radius; ++y) {
        for (std::int32_t x = 0; x < radius; ++x) {
            std::uint32_t n = 0;
            for (int m = 0; m < 4; ++m) {
                for (int k = 0; k < 4; ++k) {
                    const float sx = float(x) + (float(k) + 0.5f) * 0.25f - cx;
                    const float sy = float(y) + (float(m) + 0.5f) * 0.25f - cy;
                    const float d2 = sx * sx + sy * sy;
                    if (fill) {
                        n += d2 <= R * R;
                    } else {
                        const float d = std::sqrt(d2);
                        n += d >= R - 2.0f && d <= R;
                    }
                }
            }
            std::uint32_t a, r, g, b;
            if (fill) {
                a = saturate_u32((1.0f - float(n) / 16.0f) * float(A));
                float s = 1.0f;
                const float dx = float(x) + 0.5f - cx, dy = float(y) + 0.5f - (cy + 2.0f);
                const float D = std::sqrt(dx * dx + dy * dy);
                for (int l = 1; l <= 8; ++l)
                    if (D <= R + float(l)) s *= 1.0f - kShade[l - 1] / 255.0f;
                auto shade = [&](std::uint32_t c) {
                    return (std::uint64_t(saturate_u32(s * float(c))) * a + 127) / 255;
                };
                r = std::uint32_t(shade(Rc)), g = std::uint32_t(shade(Gc)), b = std::uint32_t(shade(Bc));
            } else {
                a = (n * A) >> 4;
                r = (a * Rc + 127) / 255, g = (a * Gc + 127) / 255, b = (a * Bc + 127) / 255;
            }
            pixels[std::size_t(y) * std::size_t(radius) + std::size_t(x)] = a << 24 | r << 16 | g << 8 | b;
        }
    }
    return pixels;
}

std::expected<CompositionDevices, WebViewError> create_composition_devices(ws::Hwnd surface) {
    // The window's content layer, empty until the web view's pixels are attached.
    if (auto set = ws::set_content_layer(surface, kCompositionContentLayer, ws::ContentLayer{}); !set)
        return std::unexpected(failed("CreateTargetForHwnd", set.error()));
    return CompositionDevices{};
}

std::expected<std::unique_ptr<CompositionHost>, WebViewError> create_composition_host(
    ws::Hwnd parent, std::shared_ptr<SurfaceController> controller, ContentFactory make_content) {
    const ws::Rect rect = ws::client_rect(parent);
    auto surface = create_surface_window(parent, rect);
    if (!surface) return std::unexpected(surface.error());
    auto devices = create_composition_devices(*surface);
    if (!devices) {
        (void)ws::destroy_window(*surface);
        return std::unexpected(devices.error());
    }
    auto host = std::make_unique<CompositionHost>();
    host->controller = controller;
    host->make_content = std::move(make_content);
    host->content = host->make_content ? host->make_content(*surface) : nullptr;
    host->devices = std::move(*devices);
    host->surface = *surface;
    host->parent = parent;
    host->bounds = rect;
    attach_surface_input(*surface, std::move(controller));
    if (auto committed = commit(*host, rect.width(), rect.height(), {}); !committed) {
        (void)ws::destroy_window(*surface);
        return std::unexpected(committed.error());
    }
    return host;
}

webview::UnitResult update_composition_bounds(CompositionHost& host, const ws::Rect& bounds,
                                              const std::optional<webview::CornerStyle>& style) {
    if (!ws::is_window(host.surface)) {
        // The rebuild applies what is stored.
        host.bounds = bounds;
        if (style) host.radii = style->radii, host.colour = style->colour;
        auto rebuilt = ensure_surface_window(host, host.parent);
        if (!rebuilt) return std::unexpected(rebuilt.error());
        return {};
    }
    const std::int32_t w = std::max(0, bounds.right - bounds.left);
    const std::int32_t h = std::max(0, bounds.bottom - bounds.top);
    const CompositionRadii radii = style ? style->radii : host.radii;
    const std::uint32_t colour = style ? style->colour : host.colour;
    if (auto moved = ws::set_window_pos(host.surface, ws::Hwnd::Null, bounds.left, bounds.top, w, h,
                                       ws::SWP_NOZORDER | ws::SWP_NOACTIVATE);
        !moved)
        return std::unexpected(failed("SetWindowPos", moved.error()));
    host.bounds = bounds;
    host.radii = radii;
    host.colour = colour;

    // A fill colour paints the corners itself; an outline colour needs the clip.
    const std::uint32_t alpha = colour >> 24;
    CompositionRadii clip{};
    if (alpha != 0 && alpha != 255)
        for (int i = 0; i < 4; ++i) clip[i] = std::max(radii[i], 0);

    auto& devices = host.devices;
    if (radii != devices.wedge_radii || colour != devices.wedge_colour) {
        devices.wedge_radii = radii;
        devices.wedge_colour = colour;
        for (int i = 0; i < 4; ++i) {
            devices.wedges[i].reset();
            if (alpha == 0 || radii[i] <= 0) continue;
            auto image = std::make_shared<ws::Image>();
            image->width = image->height = radii[i];
            image->pixels = wedge_pixels(i, radii[i], colour);
            devices.wedges[i] = std::move(image);
        }
    }
    return commit(host, w, h, clip);
}

webview::UnitResult set_composition_visible(CompositionHost& host, bool visible) {
    host.visible = visible;
    if (!visible) {
        ws::show_window(host.surface, ws::SW_HIDE);
        (void)ws::set_timer(host.surface, kSurfaceHideTimer, kSurfaceHideDelayMs);
        pass_focus_from_hidden(host.surface);
        return {};
    }
    ws::kill_timer(host.surface, kSurfaceHideTimer);
    if (host.controller) host.controller->set_visible(true);
    ws::show_window(host.surface, ws::SW_SHOWNA);
    focus_shown_surface(host.surface);
    return {};
}

std::expected<bool, WebViewError> ensure_surface_window(CompositionHost& host, ws::Hwnd parent) {
    if (ws::is_window(host.surface)) return false;
    log::info(kCompositionLogTarget, "composition surface window died with its former host; recreating");
    auto surface = create_surface_window(parent, host.bounds);
    if (!surface) return std::unexpected(surface.error());
    auto devices = create_composition_devices(*surface);
    if (!devices) {
        (void)ws::destroy_window(*surface);
        return std::unexpected(devices.error());
    }
    attach_surface_input(*surface, host.controller);
    host.surface = *surface;
    host.devices = std::move(*devices);
    host.parent = parent;
    host.content = host.make_content ? host.make_content(*surface) : nullptr;
    if (auto applied = update_composition_bounds(host, host.bounds, std::nullopt); !applied)
        return std::unexpected(applied.error());
    if (host.visible) {
        if (auto shown = set_composition_visible(host, true); !shown) return std::unexpected(shown.error());
    }
    return true;
}

webview::UnitResult reparent_composition_surface(CompositionHost& host, ws::Hwnd parent) {
    auto rebuilt = ensure_surface_window(host, parent);
    if (!rebuilt) return std::unexpected(rebuilt.error());
    if (!*rebuilt && parent != host.parent) {
        if (auto moved = ws::set_parent(host.surface, parent); !moved)
            return std::unexpected(failed("SetParent", moved.error()));
    }
    host.parent = parent;
    (void)ws::set_window_pos(host.surface, ws::HWND_BOTTOM, 0, 0, 0, 0,
                             ws::SWP_NOACTIVATE | ws::SWP_NOMOVE | ws::SWP_NOSIZE);
    return {};
}

webview::UnitResult show_composition_surface(CompositionHost& host) {
    auto rebuilt = ensure_surface_window(host, host.parent);
    if (!rebuilt) return std::unexpected(rebuilt.error());
    if (auto raised = ws::set_window_pos(host.surface, ws::HWND_TOP, 0, 0, 0, 0,
                                         ws::SWP_SHOWWINDOW | ws::SWP_NOACTIVATE | ws::SWP_NOMOVE | ws::SWP_NOSIZE);
        !raised)
        return std::unexpected(failed("SetWindowPos", raised.error()));
    focus_shown_surface(host.surface);
    return {};
}

void destroy_composition_host(CompositionHost& host) {
    if (ws::is_window(host.surface)) (void)ws::destroy_window(host.surface);
    host.surface = ws::Hwnd::Null;
    host.content.reset();
}

}  // namespace orvane::windows
