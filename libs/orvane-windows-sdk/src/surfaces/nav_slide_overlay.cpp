/*
 * Lays a layered popup over the place of a host window's page, showing either a picture of that
 * page or the plain window background, so that the page can change behind it. lay_overlay composes
 * the picture on the calling thread; create_overlay makes the popup on the host's thread and
 * stores it as the SlideOverlay record of the host. Later frames show another slice of the stored
 * bitmap, and end_nav_slide takes the record out and destroys the popup. Slides and first-frame
 * covers share that one record per host, so laying either ends the one before, and a cover is
 * lifted only while its own popup is still the recorded one.
 */
#include "surfaces/nav_slide_overlay.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/constants.h>
#include <ostrel/winsys/window_system.h>

#include "host/host_window.h"
#include "orvane/log/logging.h"
#include "orvane/webview/session.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/theme.h"
#include "surfaces/surface_buttons.h"
#include "host/visibility_worker.h"
#include "host/window_host.h"
#include "surfaces/window_groups.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using namespace std::chrono_literals;

constexpr std::string_view kSlideLog = "orvane_windows_sdk::window_host";

// `at` is the popup's top-left corner in screen pixels and stays fixed: the slide moves by showing
// another slice of `bitmap`, not by moving the window.
struct SlideOverlay {
    ws::Hwnd overlay = ws::Hwnd::Null;
    ws::Point at;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool forward = true;
    ws::Image bitmap;  // 2 × width by height
};

// A host's sliding overlay is a record of the host's HostWindow while it lasts.

bool on_window_thread(ws::Hwnd hwnd) { return ws::window_thread(hwnd) == ws::current_thread_id(); }

// The start column is clamped so that the slice stays inside the bitmap. With a bitmap 1600 wide
// and a width of 800, a source_x of 900 reads from column 800 and one of -5 from column 0.
ws::Image bitmap_slice(const ws::Image& bitmap, std::int32_t width, std::int32_t source_x) {
    ws::Image out = ws::Image::blank(width, bitmap.height);
    const std::int32_t from = std::clamp(source_x, 0, std::max(bitmap.width - width, 0));
    for (std::int32_t y = 0; y < bitmap.height; ++y)
        std::copy_n(bitmap.pixels.begin() + std::ptrdiff_t(std::size_t(y) * bitmap.width + from), width,
                    out.pixels.begin() + std::ptrdiff_t(std::size_t(y) * width));
    return out;
}

bool register_slide_class() {
    if (ws::class_registered(kNavSlideOverlayClass)) return true;
    auto registered = ws::register_class({std::string(kNavSlideOverlayClass), 0,
                                          [](ws::Hwnd h, std::uint32_t m, ws::WParam w, ws::LParam l) {
                                              return ws::def_window_proc(h, m, w, l);
                                          },
                                          std::nullopt, ws::CursorId::Arrow});
    // ClassExists means that the class was registered between the check above and this call, which
    // serves just as well.
    return registered || registered.error() == ws::Error::ClassExists;
}

// The popup is owned by the host window and Windows destroys owned windows with their owner, so it
// may be gone before its record is dropped.
void destroy_slide(const SlideOverlay& slide) {
    if (ws::is_window(slide.overlay)) (void)ws::destroy_window(slide.overlay);
}

// On the host's thread: the overlay window, shown over the surface.
bool create_overlay(ws::Hwnd host, ws::Point at, ws::Image bitmap, std::int32_t width, bool forward) {
    if (!register_slide_class()) return false;
    ws::CreateParams params;
    params.class_name = std::string(kNavSlideOverlayClass);
    params.style = ws::WS_POPUP;
    // Layered and transparent together let mouse input through to the windows below; the other two
    // keep the popup from taking the focus and from appearing in the taskbar.
    params.ex_style = ws::WS_EX_NOACTIVATE | ws::WS_EX_LAYERED | ws::WS_EX_TOOLWINDOW | ws::WS_EX_TRANSPARENT;
    params.x = at.x;
    params.y = at.y;
    params.width = width;
    params.height = bitmap.height;
    params.owner = host;
    auto overlay = ws::create_window(params);
    if (!overlay) return false;
    const std::int32_t height = bitmap.height;
    // The first slice shows the whole snapshot in both directions: it starts at column 0 when the
    // snapshot is in the left half and at `width` when it is in the right half. The picture is set
    // before the window is shown, so the popup does not appear empty.
    if (!ws::update_layered_window(*overlay, bitmap_slice(bitmap, width, forward ? 0 : width), at) ||
        !ws::set_window_pos(*overlay, host, 0, 0, 0, 0,
                            ws::SWP_SHOWWINDOW | ws::SWP_NOACTIVATE | ws::SWP_NOMOVE | ws::SWP_NOSIZE)) {
        (void)ws::destroy_window(*overlay);
        return false;
    }
    std::optional<SlideOverlay> replaced;
    // A record can still be here although lay_overlay ended the earlier slide, for instance when
    // two threads lay overlays on one host and their posted tasks interleave. The old popup is
    // destroyed after the callback has returned, not inside it.
    window_host()->window(host)->with<SlideOverlay>([&](SlideOverlay& entry) {
        if (entry.overlay != ws::Hwnd::Null) replaced = std::move(entry);
        entry = SlideOverlay{*overlay, at, width, height, forward, std::move(bitmap)};
    });
    if (replaced) destroy_slide(*replaced);
    return true;
}

class OverlaySlideHost final : public NavSlideHost {
public:
    // Only direction 1 is forward; other values slide the other way. The geometry is read back
    // from the record, so it describes the popup as it was really made, and it is empty when the
    // slide has been ended in the meantime.
    std::optional<NavSlideGeometry> prepare(WindowHandle window, std::uint8_t direction) override {
        const auto key = window_owner_key(window);
        const bool forward = direction == 1;
        if (!key || !start_nav_slide_overlay(window, *key, forward)) return std::nullopt;
        std::optional<NavSlideGeometry> geometry;
        if (const auto host_window = window_host()->find(to_hwnd(window)))
            host_window->with_existing<SlideOverlay>([&](const SlideOverlay& slide) {
                geometry = NavSlideGeometry{slide.at.x, slide.at.y, slide.width, slide.height, forward};
            });
        return geometry;
    }
    // Only the offset is used, since the popup's place and size are fixed in the record when it is
    // made.
    void paint(WindowHandle window, std::int32_t offset, std::int32_t, std::int32_t, std::int32_t,
               std::int32_t) override {
        (void)update_slide_frame(window, offset);
    }
    void finish(WindowHandle window) override { end_nav_slide(window); }
};

}  // namespace

// Works on pixel centres, hence the 0.5 added to x and y. With a radius of 8, pixel (0, 0) lies
// 10.6 from the corner's centre and is cleared, while pixel (2, 2) lies 7.78 from it and keeps
// 184/255 of its value.
ws::Image nav_slide_bitmap(const ws::Image& snapshot, bool forward, const CornerRadii& radii) {
    const std::int32_t w = snapshot.width, h = snapshot.height;
    ws::Image out = ws::Image::blank(2 * w, h);
    const std::int32_t left = forward ? 0 : w;
    const bool rounded = std::ranges::any_of(radii, [](std::int32_t r) { return r > 0; });
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            std::uint32_t p = snapshot.at(x, y);
            if (rounded) {
                // Top-left, top-right, bottom-right, bottom-left, each around its own centre.
                const bool top = 2 * y < h, leftside = 2 * x < w;
                const double r = radii[top ? (leftside ? 0 : 1) : (leftside ? 3 : 2)];
                const double cx = leftside ? r : w - r, cy = top ? r : h - r;
                const bool in_corner = r > 0 && (leftside ? x + 0.5 < cx : x + 0.5 > cx) && (top ? y + 0.5 < cy : y + 0.5 > cy);
                if (in_corner) {
                    const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
                    const auto k = std::uint32_t(std::clamp(r - d + 0.5, 0.0, 1.0) * 255.0);
                    if (k == 0) p = 0;
                    else if (k < 255) {
                        // Alpha is scaled along with the colours because a layered window takes
                        // premultiplied pixels; scaling alpha alone would leave a bright fringe on
                        // the curve. Adding 127 rounds the division to the nearest value.
                        auto ch = [&](int shift) { return ((k * ((p >> shift) & 0xFF) + 127) / 255) << shift; };
                        p = ch(24) | ch(16) | ch(8) | ch(0);
                    }
                }
            }
            out.pixels[std::size_t(y) * std::size_t(out.width) + std::size_t(left + x)] = p;
        }
    }
    return out;
}

namespace {

// The surface's part of the composed window, as it shows now.
ws::Image snapshot_of(const ws::Image& frame, const ws::Rect& in_frame) {
    // lay_overlay has already cut `in_frame` to the frame, so the reads below stay inside its
    // pixels.
    ws::Image snapshot = ws::Image::blank(in_frame.width(), in_frame.height());
    for (std::int32_t y = 0; y < in_frame.height(); ++y)
        for (std::int32_t x = 0; x < in_frame.width(); ++x)
            snapshot.pixels[std::size_t(y) * std::size_t(snapshot.width) + std::size_t(x)] =
                frame.at(in_frame.left + x, in_frame.top + y);
    return snapshot;
}

// The window's background over the surface's place: what a page shows on
// before its first frame.
ws::Image window_background_of(const ws::Image&, const ws::Rect& in_frame) {
    ws::Image cover = ws::Image::blank(in_frame.width(), in_frame.height());
    // The alpha byte is set to opaque by hand, since only the colour's low 24 bits are taken; with
    // alpha 0 the old page would show through.
    std::ranges::fill(cover.pixels, 0xFF000000u | (chrome::chrome_palette().window_background & 0xFFFFFFu));
    return cover;
}

using OverlayPicture = ws::Image (*)(const ws::Image& frame, const ws::Rect& in_frame);

// The shared path of the slide and the cover, which differ only in `picture`. The host's earlier
// overlay is ended first, even when a later step fails.
bool lay_overlay(WindowHandle host_handle, std::string_view surface_key, bool forward, OverlayPicture picture) {
    const ws::Hwnd host = to_hwnd(host_handle);
    end_nav_slide(host_handle);
    const auto view = webview::find_webview(surface_key);
    if (!view || !ws::is_window(host)) return false;
    // The page's picture as the window shows it now.
    const ws::Rect rect = surface_rect_in_window(host_handle, view->webtag());
    auto frame = ws::compose_window(ws::root(host));
    if (!frame) {
        log::debug(kSlideLog, "nav slide: CapturePreview failed, navigating without animation: {}",
                   ws::to_string(frame.error()));
        return false;
    }
    const ws::Point origin = ws::client_to_screen(host, {0, 0});
    const ws::Point root_origin = ws::client_to_screen(ws::root(host), {0, 0});
    // The frame starts at the root window's client origin, so the rectangle is moved from the
    // host's client coordinates into the root's. With the host's origin at (108, 140) on screen
    // and the root's at (100, 100), the shift is (8, 40). The intersection drops what lies outside
    // the frame.
    const ws::Rect in_frame = rect.offset(origin.x - root_origin.x, origin.y - root_origin.y)
                                  .intersect({0, 0, frame->width, frame->height});
    if (in_frame.width() < 1 || in_frame.height() < 1) return false;
    const ws::Image snapshot = picture(*frame, in_frame);
    CornerRadii radii{};
    // Without a placement record the radii stay 0 and the corners are left square.
    if (const auto placed = placement_cache_entry(view->webtag())) radii = placed->corner_radii;
    ws::Image bitmap = nav_slide_bitmap(snapshot, forward, radii);
    const ws::Point at{root_origin.x + in_frame.left, root_origin.y + in_frame.top};
    const std::int32_t width = in_frame.width();

    // On the host's own thread the popup is made directly: waiting here for a task posted to this
    // same thread would block the task being waited for.
    if (on_window_thread(host)) return create_overlay(host, at, std::move(bitmap), width, forward);
    // From another thread: made on the host's thread, waited for at most 5 s; a
    // creation that comes later finds itself abandoned and makes nothing.
    auto answer = std::make_shared<std::promise<bool>>();
    // Shared with the task, like the promise, because the task may run after this function has
    // returned.
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    auto done = answer->get_future();
    const bool posted = post_window_task(host_handle, [=, bitmap = std::move(bitmap)]() mutable {
        answer->set_value(!abandoned->load() && create_overlay(host, at, std::move(bitmap), width, forward));
    });
    if (!posted || done.wait_for(5s) != std::future_status::ready) {
        abandoned->store(true);
        return false;
    }
    return done.get();
}

}  // namespace

bool start_nav_slide_overlay(WindowHandle host, std::string_view surface_key, bool forward) {
    return lay_overlay(host, surface_key, forward, &snapshot_of);
}

bool start_first_frame_cover(WindowHandle host, std::string_view surface_key) {
    return lay_overlay(host, surface_key, true, &window_background_of);
}

std::optional<WindowHandle> nav_slide_overlay_of(WindowHandle host) {
    std::optional<WindowHandle> overlay;
    if (const auto host_window = window_host()->find(to_hwnd(host)))
        host_window->with_existing<SlideOverlay>([&](const SlideOverlay& slide) { overlay = to_handle(slide.overlay); });
    return overlay;
}

// From another thread this returns before the overlay is gone. A host that is no longer a window
// has no thread to post to, so its record is taken out right here. Without a slide the call does
// nothing.
void end_nav_slide(WindowHandle host_handle) {
    const ws::Hwnd host = to_hwnd(host_handle);
    if (ws::is_window(host) && !on_window_thread(host)) {
        (void)post_window_task(host_handle, [host_handle] { end_nav_slide(host_handle); });
        return;
    }
    if (const auto removed = window_host()->take<SlideOverlay>(host)) destroy_slide(*removed);
}

// For a page 800 wide sliding forward, a source_x of 200 shows the page's columns 200 to 799
// followed by 200 transparent ones, so the page seems moved left by 200. The slice is copied
// inside the callback and sent to the window after it.
bool update_slide_frame(WindowHandle host, std::int32_t source_x) {
    ws::Hwnd overlay = ws::Hwnd::Null;
    ws::Point at;
    ws::Image slice;
    const auto host_window = window_host()->find(to_hwnd(host));
    const bool sliding = host_window && host_window->with_existing<SlideOverlay>([&](const SlideOverlay& slide) {
        overlay = slide.overlay;
        at = slide.at;
        slice = bitmap_slice(slide.bitmap, slide.width, source_x);
    });
    if (!sliding) return false;
    return ws::update_layered_window(overlay, slice, at).has_value();
}

// The comparison is made when the task runs, not when it is posted, so a slide laid in between is
// left alone.
void lift_first_frame_cover(FirstFrameCover cover) {
    auto lift = [cover] {
        if (nav_slide_overlay_of(cover.window) == cover.overlay) end_nav_slide(cover.window);
    };
    if (!post_window_task(cover.window, lift)) lift();
}

bool start_first_frame_guard(WindowHandle host, WindowHandle overlay, std::chrono::milliseconds delay) {
    return chrome::spawn_named_thread("orvane-first-frame-guard", [host, overlay, delay] {
        if (chrome::wait_on_named_thread(delay)) lift_first_frame_cover({host, overlay});
    });
}

std::optional<FirstFrameCover> lay_first_frame_cover() {
    const auto main = main_window_handle();
    if (!main) return std::nullopt;
    const auto key = window_owner_key(*main);
    // A surface with no recorded visibility counts as not shown and gets no cover.
    if (!key || is_aside_panel_surface(*key) || !surface_visibility_recorded(*key).value_or(false) ||
        !start_first_frame_cover(*main, *key))
        return std::nullopt;
    const auto overlay = nav_slide_overlay_of(*main);
    if (!overlay) return std::nullopt;
    // On the display before anything of the new surface is recorded: the
    // display takes a window's popups after the window's own change of the
    // same pass, so a bar changed meanwhile would show over the old page first.
    // The owner's composition comes before the popup is sent, so it is the
    // display that is waited for; a loaded machine may take a while to draw it.
    (void)ws::flush_display(std::chrono::seconds(1));
    return FirstFrameCover{*main, *overlay};
}

// The guard is tried only after a successful presentation. The caller gets the presentation's
// result, whatever becomes of the cover.
BackendResult present_group_main_behind_cover(std::string_view webtag, std::optional<FirstFrameCover> cover) {
    auto presented = present_group_main(webtag, GroupMainPolicy::Cover);
    // Without a guard thread the cover goes at once rather than stay.
    if (cover && (!presented || !start_first_frame_guard(cover->window, cover->overlay)))
        lift_first_frame_cover(*cover);
    return presented;
}

// The installed object holds no state of its own; the slides live in the host windows' records.
void install_nav_slide_overlay() { install_nav_slide_host(std::make_shared<OverlaySlideHost>()); }

}  // namespace orvane::windows
