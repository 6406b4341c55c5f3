/*
 * Draws and keeps a small pill window over the bottom-right corner of a host window.
 * update_dev_service_mark drives it: the inputs give a label, the label and DPI give a rectangle,
 * and pixels are drawn only when a new mark window is made. The mark's handle and size are a
 * DevMarkEntry record of the HostWindow, which update writes, dev_service_mark reads and
 * remove_dev_service_mark takes out. Inputs set for tests sit behind a mutex in a registry owned
 * by the WindowHost and replace the configured ones as a whole.
 */
#include "host/dev_mark.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>

#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/window_system.h>

#include "orvane/app_context/app_context.h"
#include "orvane/app_context/utilities.h"
#include "host/window_host.h"
#include "orvane/log/logging.h"

namespace orvane::windows {
namespace ws = ostrel::winsys;

namespace {

constexpr std::string_view kDevMarkLog = "orvane_windows_sdk::dev_service_mark";
constexpr std::int32_t kMinHostSide = 200;

// A host window's mark, as a record of its HostWindow.
struct DevMarkEntry {
    ws::Hwnd mark = ws::Hwnd::Null;
    // The size the pixels were drawn at; update_dev_service_mark keeps the window while the wanted
    // size equals it.
    std::int32_t width = 0, height = 0;
};
struct DevMarkRegistry {
    std::mutex mutex;
    std::optional<DevMarkInputs> test_inputs;
};
std::shared_ptr<DevMarkRegistry> dm_registry() { return window_host()->own<DevMarkRegistry>(); }

// Scales a 96-DPI length to pixels, rounding halves up for lengths of zero or more: 22 at 120 DPI
// is (2640 + 48) / 96 = 28. The product is 64-bit, so a large DPI does not overflow it.
std::int32_t dm_px(std::uint32_t dpi, std::int32_t v) { return std::int32_t((std::int64_t(dpi) * v + 48) / 96); }

ws::LResult dm_mark_proc(ws::Hwnd hwnd, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    // Lets the pointer through: the hit test goes on to the window beneath in the same thread, so
    // the host gets presses made on the pill.
    if (msg == ws::WM_NCHITTEST) return ws::HTTRANSPARENT;
    return ws::def_window_proc(hwnd, msg, w, l);
}

bool dm_ensure_class() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (ws::class_registered(kDevMarkClass)) return true;
    auto r = ws::register_class({std::string(kDevMarkClass), 0, &dm_mark_proc, std::nullopt, ws::CursorId::Arrow});
    // A failed registration still counts as success if the class exists by now, registered outside
    // this mutex.
    if (!r && !ws::class_registered(kDevMarkClass)) {
        log::error(kDevMarkLog, "dev service mark class registration failed: {}", ws::to_string(r.error()));
        return false;
    }
    return true;
}

std::optional<DevMarkEntry> dm_entry_of(HostWindow& host) { return host.copy<DevMarkEntry>(); }

// Rounded to the nearest: channel 198 at alpha 128 gives (25344 + 127) / 255 = 99. The result
// never exceeds alpha, as premultiplied pixels require.
std::uint8_t dm_premultiply(std::uint32_t channel, std::uint32_t a) { return std::uint8_t((channel * a + 127) / 255); }

// Source-over for premultiplied pixels, with one formula for alpha and colour. A white dot pixel
// at alpha 128 over opaque red 198 gives 128 + (198 * 127 + 127) / 255 = 227. The min keeps a sum
// from spilling into the next channel.
std::uint32_t dm_over(std::uint32_t src, std::uint32_t dst) {
    const std::uint32_t inv = 255 - ws::pixel_a(src);
    auto ch = [&](int shift) {
        const std::uint32_t s = (src >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
        return std::min<std::uint32_t>(255, s + (d * inv + 127) / 255) << shift;
    };
    return ch(24) | ch(16) | ch(8) | ch(0);
}

}  // namespace

void set_dev_mark_inputs_for_tests(std::optional<DevMarkInputs> inputs) {
    const auto r = dm_registry();
    std::lock_guard lock(r->mutex);
    r->test_inputs = std::move(inputs);
}

DevMarkInputs current_dev_mark_inputs() {
    {
        // Declared before the lock, so the mutex outlives the unlocking; the block ends the lock
        // before the environment is read.
        const auto r = dm_registry();
        std::lock_guard lock(r->mutex);
        if (r->test_inputs) return *r->test_inputs;
    }
    DevMarkInputs in;
    in.runner = app_context::runner_mode_from_env();
    if (const auto* config = app_context::installed_app_config(); config && config->dev_ws_url) {
        in.url = config->dev_ws_url;
        // The service is in use while a URL is configured; nothing asks to hide the mark yet.
        in.service_in_use = in.url->find_first_not_of(" \t\r\n") != std::string::npos;
    }
    return in;
}

// Takes the scheme off, cuts at the first slash or question mark and reads what follows the first
// colon: host:8081/x gives 8081. The scheme match is case-sensitive.
std::optional<std::uint16_t> dev_service_port(std::string_view url) {
    if (url.starts_with("ws://")) url.remove_prefix(5);
    else if (url.starts_with("wss://")) url.remove_prefix(6);
    else return std::nullopt;
    url = url.substr(0, url.find_first_of("/?"));
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view digits = url.substr(colon + 1);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint16_t port = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // The whole rest must be a number that fits 16 bits: 70000 is out of range and 80a stops
    // before the end, so both give none.
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return port;
}

// The runner switch beats everything. Port 8081 gives "DEV 8081" while the service is in use and
// may be marked, else "8081" alone: unmarked drops the word, not the number.
std::optional<std::string> dev_mark_label(const DevMarkInputs& in) {
    if (in.runner) return std::nullopt;
    const auto port = in.url ? dev_service_port(*in.url) : std::nullopt;
    if (in.service_in_use && !in.unmarked) return port ? "DEV " + std::to_string(*port) : std::string("DEV");
    if (port) return std::to_string(*port);
    return std::nullopt;
}

std::optional<ws::Rect> dev_mark_rect(const ws::Rect& window, std::uint32_t dpi, std::string_view label) {
    if (window.width() < kMinHostSide || window.height() < kMinHostSide) return std::nullopt;
    if (dpi < 1) dpi = 96;
    // Eleven for each character plus 26 for the dot and insets: "DEV 8081" has 8 characters and is
    // 114 wide at 96 DPI. In a window ending at 1000, 800 the mark then starts at 870, 762.
    const std::int32_t width = label == "DEV" ? dm_px(dpi, 58) : dm_px(dpi, 11 * std::int32_t(label.size()) + 26);
    const std::int32_t height = dm_px(dpi, 22);
    const std::int32_t x = window.right - dm_px(dpi, 16) - width;
    const std::int32_t y = window.bottom - dm_px(dpi, 16) - height;
    return ws::Rect{x, y, x + width, y + height};
}

ws::Image draw_dev_mark(std::int32_t width, std::int32_t height, std::uint32_t dpi, std::string_view label) {
    ws::Image image = ws::Image::blank(width, height);
    const double radius = dm_px(dpi, 10);
    const double half_w = width / 2.0, half_h = height / 2.0;
    const double dot_r = dm_px(dpi, 6) / 2.0;
    const double dot_cx = dm_px(dpi, 8) + dot_r, dot_cy = half_h;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const double cx = x + 0.5, cy = y + 0.5;
            // Signed distance to the rounded rectangle that fills the bitmap.
            const double qx = std::abs(cx - half_w) - (half_w - radius);
            const double qy = std::abs(cy - half_h) - (half_h - radius);
            const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
            // Negative inside, zero on the outline, positive outside. The next line makes it edge
            // coverage: a pixel centre on the outline gets 0.5, one half a pixel outside gets 0.
            const double d = outside + std::min(std::max(qx, qy), 0.0) - radius;
            const double cover = std::clamp(0.5 - d, 0.0, 1.0);
            const auto a = std::uint32_t(std::lround(cover * 255));
            std::uint32_t p = (a << 24) | (std::uint32_t(dm_premultiply(0xC6, a)) << 16) |
                              (std::uint32_t(dm_premultiply(0x28, a)) << 8) | dm_premultiply(0x28, a);
            const double dot = std::clamp(0.5 - (std::hypot(cx - dot_cx, cy - dot_cy) - dot_r), 0.0, 1.0);
            if (dot > 0) {
                const auto da = std::uint32_t(std::lround(dot * 255));
                p = dm_over((da << 24) | (da << 16) | (da << 8) | da, p);
            }
            image.pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] = p;
        }
    }
    ws::Canvas canvas(image);
    ws::Font font;
    // 11 points in whole pixels: at 96 DPI (1056 + 36) / 72 = 15.
    font.size_px = double((std::int64_t(dpi) * 11 + 36) / 72);
    font.weight = 500;  // medium
    const double left = dm_px(dpi, 18);
    canvas.draw_text(label, ws::RectF{left, 0, std::max(0.0, width - dm_px(dpi, 8) - left), double(height)}, font,
                     ws::Color::rgb(0xFFFFFF), ws::TEXT_LEFT | ws::TEXT_VCENTER | ws::TEXT_SINGLE_LINE);
    return image;
}

std::optional<ws::Hwnd> dev_service_mark(ws::Hwnd host) {
    const auto host_window = window_host()->find(host);
    if (!host_window) return std::nullopt;
    if (auto e = dm_entry_of(*host_window); e && ws::is_window(e->mark)) return e->mark;
    return std::nullopt;
}

void remove_dev_service_mark(HostWindow& host) {
    // The record goes first, so a repeated call finds nothing and does nothing.
    const auto removed = host.take<DevMarkEntry>();
    if (removed && ws::is_window(removed->mark)) (void)ws::destroy_window(removed->mark);
}

void raise_dev_service_mark(ws::Hwnd host) {
    if (auto mark = dev_service_mark(host))
        (void)ws::set_window_pos(*mark, ws::HWND_TOP, 0, 0, 0, 0, ws::SWP_NOACTIVATE | ws::SWP_NOMOVE | ws::SWP_NOSIZE);
}

void update_dev_service_mark(HostWindow& host_window) {
    const auto host = host_window.handle();
    if (!ws::is_window(host)) return;
    // Only top-level, unowned windows carry a mark.
    if (ws::get_window(host, ws::GW_OWNER) != ws::Hwnd::Null || ws::parent(host) != ws::Hwnd::Null) return;
    const auto label = dev_mark_label(current_dev_mark_inputs());
    if (!label || !ws::is_window_visible(host) || ws::is_iconic(host)) return remove_dev_service_mark(host_window);
    const std::uint32_t dpi = std::max<std::uint32_t>(ws::dpi_for_window(host), 1);
    const auto rect = dev_mark_rect(ws::window_rect(host), dpi, *label);
    if (!rect) return remove_dev_service_mark(host_window);
    constexpr std::uint32_t kShow = ws::SWP_SHOWWINDOW | ws::SWP_NOACTIVATE;
    // A mark of the wanted size is moved and shown with the pixels it has. A DPI change from 96 to
    // 120 turns a width of 114 into 143 and takes the path below instead.
    if (auto e = dm_entry_of(host_window); e && e->width == rect->width() && e->height == rect->height() && ws::is_window(e->mark)) {
        (void)ws::set_window_pos(e->mark, ws::HWND_TOP, rect->left, rect->top, rect->width(), rect->height(), kShow);
        return;
    }
    remove_dev_service_mark(host_window);
    if (!dm_ensure_class()) return;
    ws::CreateParams params;
    params.class_name = std::string(kDevMarkClass);
    params.title = std::string(kDevMarkTitle);
    params.style = ws::WS_POPUP;
    params.ex_style = kDevMarkExStyle;
    params.x = rect->left, params.y = rect->top, params.width = rect->width(), params.height = rect->height();
    params.owner = host;
    auto mark = ws::create_window(params);
    if (!mark) return;
    const auto image = draw_dev_mark(rect->width(), rect->height(), dpi, *label);
    // The window is not recorded yet, so remove_dev_service_mark could not find it: a failure here
    // must destroy it.
    if (!ws::update_layered_window(*mark, image, ws::Point{rect->left, rect->top})) {
        (void)ws::destroy_window(*mark);
        return;
    }
    host_window.with<DevMarkEntry>([&](DevMarkEntry& e) { e = DevMarkEntry{*mark, rect->width(), rect->height()}; });
    log::info(kDevMarkLog, "dev service mark shown");
    (void)ws::set_window_pos(*mark, ws::HWND_TOP, rect->left, rect->top, rect->width(), rect->height(), kShow);
}

}  // namespace orvane::windows
