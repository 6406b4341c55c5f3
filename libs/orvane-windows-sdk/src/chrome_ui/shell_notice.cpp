#include "chrome_ui/shell_notice.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/constants.h>
#include <ostrel/winsys/window_system.h>

#include "host/host_window.h"
#include "host/window_host.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/windows/chrome/drawing.h"
#include "orvane/windows/chrome/support.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using chrome::scale_by_dpi;

constexpr std::string_view kNoticeLog = "orvane_windows_sdk::window_host";
constexpr std::int32_t kMargin = 48;
constexpr std::int32_t kMaxWidth = 380;
constexpr std::int32_t kMinWidth = 220;
constexpr std::int32_t kMinClientHeight = 136;
constexpr std::int32_t kCornerRadius = 12;

struct NoticeEntry {
    ws::Hwnd notice = ws::Hwnd::Null;
    ws::Hwnd owner = ws::Hwnd::Null;
};

// An owner window's notice is a record of the owner's HostWindow.
std::optional<ws::Hwnd> owner_of_notice(ws::Hwnd notice) {
    for (const auto& w : window_host()->windows()) {
        bool owns = false;
        w->with_existing<NoticeEntry>([&](const NoticeEntry& entry) { owns = entry.notice == notice; });
        if (owns) return w->handle();
    }
    return std::nullopt;
}

void forget_notice(ws::Hwnd notice) {
    if (const auto owner = owner_of_notice(notice)) (void)window_host()->take<NoticeEntry>(*owner);
}

void dismiss_notice(ws::Hwnd owner) {
    const auto removed = window_host()->take<NoticeEntry>(owner);
    if (removed && ws::is_window(removed->notice)) (void)ws::destroy_window(removed->notice);
}

ws::LResult notice_proc(ws::Hwnd hwnd, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    switch (msg) {
        case ws::WM_ERASEBKGND: return 1;
        case ws::WM_MOUSEACTIVATE: return ws::MA_NOACTIVATE;
        case ws::WM_TIMER:
            if (w != kShellNoticeTimerId) break;
            [[fallthrough]];
        case ws::WM_LBUTTONUP:
            if (auto owner = owner_of_notice(hwnd)) dismiss_notice(*owner);
            return 0;
        case ws::WM_NCDESTROY: forget_notice(hwnd); break;
        default: break;
    }
    return ws::def_window_proc(hwnd, msg, w, l);
}

bool register_notice_class() {
    if (ws::class_registered(kShellNoticeClass)) return true;
    auto registered = ws::register_class({std::string(kShellNoticeClass), 0, &notice_proc, std::nullopt,
                                          ws::CursorId::Arrow});
    if (!registered && registered.error() != ws::Error::ClassExists) {
        log::error(kNoticeLog, "shell notice class registration failed: {}", ws::to_string(registered.error()));
        return false;
    }
    return true;
}

std::uint32_t notice_opaque(std::uint32_t rgb) { return 0xFF000000u | (rgb & 0xFFFFFFu); }

// Everything outside the four corner squares becomes opaque; inside them the
// alpha is the coverage of a circle of `radius`, the colour multiplied by it.
void apply_round_corner_alpha(ws::Image& image, std::int32_t radius) {
    const std::int32_t w = image.width, h = image.height;
    const double r = radius;
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            std::uint32_t& p = image.pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)];
            const bool left = x < radius, right = x >= w - radius, top = y < radius, bottom = y >= h - radius;
            if (!((left || right) && (top || bottom))) {
                p |= 0xFF000000u;
                continue;
            }
            const double cx = left ? r : w - r, cy = top ? r : h - r;
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            const auto k = std::uint32_t(std::clamp(r - d + 0.5, 0.0, 1.0) * 255.0);
            auto ch = [&](int shift) { return ((k * ((p >> shift) & 0xFF) + 127) / 255) << shift; };
            p = k << 24 | ch(16) | ch(8) | ch(0);
        }
    }
}

}  // namespace

std::optional<ws::Rect> shell_notice_rect(std::int32_t client_width, std::int32_t client_height) {
    if (client_width - kMargin < kMinWidth || client_height < kMinClientHeight) return std::nullopt;
    const std::int32_t width = std::min(client_width - kMargin, kMaxWidth);
    const std::int32_t x = (client_width - width) / 2;
    const std::int32_t y = std::clamp(scale_by_dpi(32) + 12, 24, client_height - 112);
    return ws::Rect::from_xywh(x, y, width, kShellNoticeHeight);
}

ws::Image render_shell_notice(std::int32_t width, std::string_view title, std::string_view message,
                              const chrome::ChromePalette& palette) {
    constexpr std::int32_t h = kShellNoticeHeight;
    ws::Image image = ws::Image::blank(std::max(width, 1), h);
    ws::Canvas canvas(image);
    const std::int32_t radius = scale_by_dpi(kCornerRadius), border = scale_by_dpi(1);
    chrome::fill_rounded_rect(canvas, {0, 0, width, h}, radius, notice_opaque(palette.separator));
    chrome::fill_rounded_rect(canvas, {border, border, width - border, h - border}, radius - border,
                              notice_opaque(palette.surface_background));

    const std::int32_t diameter = scale_by_dpi(30);
    const ws::Rect badge{scale_by_dpi(14), (h - diameter) / 2, scale_by_dpi(14) + diameter, (h + diameter) / 2};
    chrome::fill_rounded_rect(canvas, badge, diameter / 2, notice_opaque(palette.control_background));
    chrome::draw_chrome_text(canvas, "!", badge, palette.accent, ws::TEXT_CENTER);

    const std::int32_t text_left = badge.right + scale_by_dpi(12);
    const std::int32_t text_right = std::max(text_left, width - scale_by_dpi(14));
    chrome::draw_chrome_text(canvas, title, {text_left, 9, text_right, 44}, palette.foreground);
    const ws::Rect box{text_left, 36, text_right, h - scale_by_dpi(9)};
    if (!message.empty() && box.width() > 0 && box.height() > 0)
        canvas.draw_text(message, ws::RectF::from(box), chrome::chrome_font(), ws::Color::rgb(palette.muted_foreground),
                         ws::TEXT_WORD_BREAK | ws::TEXT_END_ELLIPSIS);
    apply_round_corner_alpha(image, kCornerRadius);
    return image;
}

void post_shell_notice(WindowHandle owner, std::string title, std::string message) {
    if (base::is_blank(title) && base::is_blank(message)) return;
    (void)post_window_task(owner, [owner, title = std::move(title), message = std::move(message)] {
        show_shell_notice(owner, title, message);
    });
}

void show_shell_notice(WindowHandle owner_handle, const std::string& title, const std::string& message) {
    const ws::Hwnd owner = to_hwnd(owner_handle);
    dismiss_notice(owner);
    if (!ws::is_window(owner)) return;
    const ws::Rect client = ws::client_rect(owner);
    chrome::WindowDpiScope dpi(owner);
    const auto rect = shell_notice_rect(client.width(), client.height());
    if (!rect) return;
    const ws::Point origin = ws::client_to_screen(owner, {0, 0});
    const ws::Point at{origin.x + rect->left, origin.y + rect->top};

    (void)register_notice_class();
    ws::CreateParams params;
    params.class_name = std::string(kShellNoticeClass);
    params.style = ws::WS_POPUP;
    params.ex_style = ws::WS_EX_NOACTIVATE | ws::WS_EX_LAYERED | ws::WS_EX_TOOLWINDOW;
    params.x = at.x;
    params.y = at.y;
    params.width = rect->width();
    params.height = rect->height();
    params.owner = owner;
    auto notice = ws::create_window(params);
    if (!notice) {
        log::warn(kNoticeLog, "shell notice creation failed: {}", ws::to_string(notice.error()));
        return;
    }
    window_host()->put(owner, NoticeEntry{*notice, owner});
    (void)ws::update_layered_window(*notice, render_shell_notice(rect->width(), title, message, chrome::chrome_palette()),
                                    at);
    (void)ws::set_window_pos(*notice, ws::HWND_TOP, at.x, at.y, rect->width(), rect->height(),
                             ws::SWP_SHOWWINDOW | ws::SWP_NOACTIVATE);
    (void)ws::set_timer(*notice, kShellNoticeTimerId, kShellNoticeMillis);
}

void dismiss_shell_notice(WindowHandle owner) { dismiss_notice(to_hwnd(owner)); }

std::optional<WindowHandle> shell_notice_of(WindowHandle owner) {
    std::optional<WindowHandle> notice;
    if (const auto host_window = window_host()->find(to_hwnd(owner)))
        host_window->with_existing<NoticeEntry>([&](const NoticeEntry& entry) { notice = to_handle(entry.notice); });
    return notice;
}

}  // namespace orvane::windows
