/*
 * Shows a window's browser tabs as a bottom sheet in a layered popup laid over the owner's client
 * area. Toggling computes the layout, paints it once into an image, and stores layout and popup
 * handle as a record on the owner's HostWindow. That record is the only link between the two
 * windows: the procedure searches the host windows for it to learn whose popup was clicked, and
 * tests the click against the same rectangles that were painted. A click on a row, its close mark
 * or the scrim removes the switcher; a row or close mark also dispatches a tab event to the owner.
 */
#include "chrome_ui/compact_tab_switcher.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <nlohmann/json.hpp>
#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/constants.h>
#include <ostrel/winsys/window_system.h>

#include "chrome_ui/chrome_input.h"
#include "host/host_window.h"
#include "host/window_host.h"
#include "orvane/log/logging.h"
#include "orvane/windows/chrome/drawing.h"
#include "orvane/windows/chrome/events.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

constexpr std::string_view kSwitcherLog = "orvane_windows_sdk::window_host";
constexpr std::int32_t kRowHeight = 40;
constexpr std::int32_t kSheetChrome = 52;  // title band and bottom margin
// Shared by the fill and the alpha pass in render_compact_switcher, so that the transparent
// corners follow the painted curve.
constexpr std::int32_t kSheetRadius = 18;
// Tied to the 166 in render_compact_switcher: 89 + 166 = 255, which lets the corner ramp end fully
// opaque.
constexpr std::uint8_t kScrimAlpha = 89;

// The layout is in the popup's client pixels, as are the clicks compared with it; `window` is what
// switcher_proc matches to find the owner.
struct SwitcherState {
    SwitcherLayout layout;
    ws::Rect whole;
    ws::Hwnd window = ws::Hwnd::Null;
};

// An owner window's open switcher is a record of the owner's HostWindow.
void remove_switcher(ws::Hwnd owner) {
    // Taking the record out first makes a second call do nothing. The popup may already be gone,
    // since Windows destroys owned windows along with their owner.
    const auto removed = window_host()->take<SwitcherState>(owner);
    if (removed && ws::is_window(removed->window)) (void)ws::destroy_window(removed->window);
}

void dispatch_switcher_event(ws::Hwnd owner, ChromeEvent event) {
    const auto key = window_owner_key(to_handle(owner));
    if (!key) return;
    dispatch_chrome_command(*key, owner, 0, 0, std::move(event));
}

ws::LResult switcher_proc(ws::Hwnd hwnd, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    if (msg == ws::WM_ERASEBKGND) return 1;
    // Keeps the activation where it is; the click itself still arrives, unlike with
    // MA_NOACTIVATEANDEAT.
    if (msg == ws::WM_MOUSEACTIVATE) return ws::MA_NOACTIVATE;
    if (msg != ws::WM_LBUTTONUP) return ws::def_window_proc(hwnd, msg, w, l);
    const std::int32_t x = ws::lparam_x(l), y = ws::lparam_y(l);
    std::optional<ws::Hwnd> owner;
    std::optional<std::pair<std::string, bool>> hit;  // tab id, close
    bool in_sheet = false;
    for (const auto& w : window_host()->windows()) {
        w->with_existing<SwitcherState>([&](const SwitcherState& state) {
            if (state.window != hwnd) return;
            owner = w->handle();
            for (const auto& row : state.layout.rows) {
                // The close mark lies inside its row, so it has to be tested first or it would
                // never be hit.
                if (chrome::rect_contains_point(row.close, x, y)) hit = {row.tab_id, true};
                else if (chrome::rect_contains_point(row.row, x, y)) hit = {row.tab_id, false};
                if (hit) break;
            }
            in_sheet = chrome::rect_contains_point(state.layout.sheet, x, y);
        });
        if (owner) break;
    }
    if (!owner) return 0;
    if (hit) {
        // `hit` and `owner` are copies, so they stay valid once the record is gone. A click on the
        // sheet beside the rows reaches neither branch and leaves the switcher open.
        remove_switcher(*owner);
        nlohmann::ordered_json payload;
        payload["tab_id"] = hit->first;
        payload["compact_group"] = true;
        dispatch_switcher_event(*owner, chrome_event_with_payload(
                                            chrome::chrome_event_new(hit->second ? "browser.tab.close" : "browser.tab.click"),
                                            std::move(payload)));
    } else if (!in_sheet) {
        remove_switcher(*owner);
    }
    return 0;
}

bool register_switcher_class() {
    if (ws::class_registered(kTabSwitcherClass)) return true;
    auto registered =
        ws::register_class({std::string(kTabSwitcherClass), 0, &switcher_proc, std::nullopt, ws::CursorId::Arrow});
    // ClassExists is as good as success, since the class can then be used.
    if (!registered && registered.error() != ws::Error::ClassExists) {
        log::error(kSwitcherLog, "phone tab switcher class registration failed: {}", ws::to_string(registered.error()));
        return false;
    }
    return true;
}

// Adds a full alpha byte, so 0x123456 becomes 0xFF123456.
std::uint32_t switcher_opaque(std::uint32_t rgb) { return 0xFF000000u | (rgb & 0xFFFFFFu); }

}  // namespace

// The sheet is as tall as its rows need, up to three fifths of the height and at least
// kSheetChrome. At height 800, 3 items want 3 * 40 + 52 = 172, so top is 628 and the rows start at
// 664, 704 and 744. 20 items want 852 and are held to 480: top is 320, and 10 rows fit from 356
// before the next would pass 792.
SwitcherLayout compact_switcher_layout(const std::vector<SwitcherItem>& items, std::int32_t width,
                                       std::int32_t height) {
    // 64-bit, so a large item count or height cannot overflow before the limits apply.
    const std::int64_t wanted = std::int64_t(items.size()) * kRowHeight + kSheetChrome;
    const auto sheet_height =
        std::int32_t(std::max<std::int64_t>(std::min<std::int64_t>(std::int64_t(height) * 3 / 5, wanted), kSheetChrome));
    const std::int32_t top = std::max(height - sheet_height, 0);
    SwitcherLayout out{{0, top, width, height}, {}};
    std::int32_t y = top + 36;
    for (const auto& item : items) {
        if (y + kRowHeight > height - 8) break;
        out.rows.push_back({item.tab_id, item.title, {8, y, width - 8, y + kRowHeight},
                            {width - 44, y + 6, width - 16, y + 34}, item.presented});
        y += kRowHeight;
    }
    return out;
}

ws::Image render_compact_switcher(const SwitcherLayout& layout, std::int32_t width, std::int32_t height,
                                  const chrome::ChromePalette& palette) {
    ws::Image image = ws::Image::blank(width, height);
    std::fill(image.pixels.begin(), image.pixels.end(), 0xFF000000u);
    {
        // The canvas has its own scope, so it is gone before the loop below edits the same pixels.
        ws::Canvas canvas(image);
        const ws::Rect& sheet = layout.sheet;
        chrome::fill_rounded_rect(canvas, sheet, kSheetRadius, switcher_opaque(palette.surface_background));
        // Squares off the two lower corners again, as the sheet ends at the window's bottom edge.
        chrome::fill_rect_solid(canvas, {sheet.left, std::max(sheet.top, sheet.bottom - kSheetRadius), sheet.right, sheet.bottom},
                                palette.surface_background);
        chrome::draw_chrome_text(canvas, "Tabs", {16, sheet.top + 6, width - 16, sheet.top + 36}, palette.foreground);
        for (const auto& row : layout.rows) {
            if (row.presented) chrome::fill_rounded_rect(canvas, row.row, 8, switcher_opaque(palette.control_background));
            chrome::draw_chrome_text(canvas, row.title, {row.row.left + 10, row.row.top, row.close.left - 8, row.row.bottom},
                                     row.presented ? palette.foreground : palette.muted_foreground);
            chrome::draw_chrome_text(canvas, "\u2715", row.close, palette.muted_foreground, ws::TEXT_CENTER);
        }
    }
    // The scrim above the sheet, the sheet opaque but for its two rounded top corners.
    const std::int32_t top = layout.sheet.top;
    const double r = kSheetRadius;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint32_t alpha = 255;
            if (y < top) {
                alpha = kScrimAlpha;
            } else if (y < top + kSheetRadius && (x < kSheetRadius || x >= width - kSheetRadius)) {
                // Coverage is measured from the pixel's centre to the corner circle's centre, with
                // a ramp one pixel wide. At the outermost pixel d is about 24.7 against r = 18, so
                // coverage is 0 and alpha stays 89 like the scrim; from d = 17.5 inwards it is
                // 255.
                const double cx = x < kSheetRadius ? r : width - r;
                const double d = std::hypot(x + 0.5 - cx, y + 0.5 - (top + r));
                alpha = kScrimAlpha + std::uint32_t(std::clamp(r - d + 0.5, 0.0, 1.0) * 166.0);
            }
            std::uint32_t& p = image.pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
            if (alpha == 255) continue;
            // Layered windows take premultiplied colour, so each channel is scaled by alpha, with
            // 127 added to round: 255 at alpha 89 gives 89.
            auto ch = [&](int shift) { return ((alpha * ((p >> shift) & 0xFF) + 127) / 255) << shift; };
            p = alpha << 24 | ch(16) | ch(8) | ch(0);
        }
    }
    return image;
}

void toggle_compact_tab_switcher(std::vector<SwitcherItem> items, WindowHandle owner_handle) {
    const ws::Hwnd owner = to_hwnd(owner_handle);
    // An open switcher makes this call a close, whatever `items` holds.
    if (compact_tab_switcher_of(owner_handle)) {
        log::debug(kSwitcherLog, "closing existing compact browser tab switcher owner={}", std::uintptr_t(owner));
        remove_switcher(owner);
        return;
    }
    if (items.empty() || !ws::is_window(owner)) return;
    const ws::Rect client = ws::client_rect(owner);
    const std::int32_t width = client.width(), height = client.height();
    auto layout = compact_switcher_layout(items, width, height);

    (void)register_switcher_class();
    ws::CreateParams params;
    params.class_name = std::string(kTabSwitcherClass);
    params.style = ws::WS_POPUP;
    params.ex_style = ws::WS_EX_NOACTIVATE | ws::WS_EX_LAYERED | ws::WS_EX_TOOLWINDOW;
    params.x = 0;
    params.y = 0;
    params.width = width;
    params.height = height;
    params.owner = owner;
    auto window = ws::create_window(params);
    if (!window) {
        log::warn(kSwitcherLog, "phone tab switcher creation failed: {}", ws::to_string(window.error()));
        return;
    }
    // A popup is positioned in screen pixels. It was created hidden at 0, 0 and is first shown by
    // set_window_pos, already painted and in place.
    const ws::Point at = ws::client_to_screen(owner, {0, 0});
    if (width > 0 && height > 0)
        (void)ws::update_layered_window(*window, render_compact_switcher(layout, width, height, chrome::chrome_palette()),
                                        at);
    // Counted before the layout is moved into the record; it is the number of rows that fit, not
    // of items.
    const std::size_t row_count = layout.rows.size();
    // Stored before the popup is shown, because switcher_proc ignores clicks on a window it finds
    // no record for.
    window_host()->put(owner, SwitcherState{std::move(layout), client, *window});
    (void)ws::set_window_pos(*window, ws::HWND_TOP, at.x, at.y, width, height, ws::SWP_SHOWWINDOW | ws::SWP_NOACTIVATE);
    log::debug(kSwitcherLog, "created compact browser tab switcher owner={} window={} size={}x{} tabs={}",
               std::uintptr_t(owner), std::uintptr_t(*window), width, height, row_count);
}

std::optional<WindowHandle> compact_tab_switcher_of(WindowHandle owner) {
    std::optional<WindowHandle> switcher;
    if (const auto host_window = window_host()->find(to_hwnd(owner)))
        host_window->with_existing<SwitcherState>([&](const SwitcherState& s) { switcher = to_handle(s.window); });
    return switcher;
}

void remove_compact_tab_switcher(WindowHandle owner) { remove_switcher(to_hwnd(owner)); }

}  // namespace orvane::windows
