// The host's window backend: the top-level windows of our own window system.
#include <charconv>

#include <fmt/format.h>

#include "orvane/control_runtime/app_platform.h"
#include "ostrel/winsys/compositor.h"
#include "ostrel/winsys/window_parts.h"
#include "ostrel/winsys/window_system.h"

namespace orvane::control_runtime {
namespace {

namespace ws = ostrel::winsys;

// Ids are the handle value in decimal, the form that hwnd_of reads back.
std::string id_of(ws::Hwnd hwnd) { return std::to_string(static_cast<std::uintptr_t>(hwnd)); }

// The whole text must be a decimal number that fits. Empty text, " 12", "12a" and an overflowing
// value all give the null handle, which the callers pass on to the window system.
ws::Hwnd hwnd_of(std::string_view id) {
    std::uintptr_t value = 0;
    const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
    if (ec != std::errc() || end != id.data() + id.size()) return ws::Hwnd::Null;
    return static_cast<ws::Hwnd>(value);
}

// Returns true when a content source took the event. On false nothing was delivered and post()
// must send the message to the window itself; this covers keyboard messages, which lie outside the
// mouse range.
bool deliver_to_content(const PostedMessage& m) {
    if (m.message < ws::WM_MOUSEMOVE || m.message > ws::WM_MOUSEHWHEEL) return false;
    const ws::Hwnd hwnd = hwnd_of(m.window_id);
    const ws::Point point{ws::lparam_x(ws::LParam(m.lparam)), ws::lparam_y(ws::LParam(m.lparam))};
    // Wheel messages carry a screen point, the others a client point.
    const bool wheel = m.message == ws::WM_MOUSEWHEEL || m.message == ws::WM_MOUSEHWHEEL;
    // The hit test takes a screen point, so client points are converted first.
    const ws::Point screen = wheel ? point : ws::client_to_screen(hwnd, point);
    const auto content = ws::content_at_point(hwnd, screen);
    if (!content) return false;
    // The high word of a wheel message is a signed amount: 0xff880000 gives -120. For the other
    // messages it is read unsigned.
    const auto data = wheel ? ws::high_word_signed(ws::WParam(m.wparam))
                            : std::int32_t((m.wparam >> 16) & 0xFFFF);
    // Only wheel and X button messages define the high word as data. Elsewhere it may hold
    // something unrelated, such as a marker, so the event gets 0.
    const bool x_button = m.message >= ws::WM_XBUTTONDOWN && m.message <= ws::WM_XBUTTONDBLCLK;
    const auto event = ws::mouse_message_event(m.message, ws::low_word(ws::WParam(m.wparam)), x_button || wheel ? data : 0,
                                               content->second);
    if (!event) return false;
    content->first->pointer(*event);
    return true;
}

// Keeps no state of its own: ids are resolved to handles anew on each call.
class WindowSystemBackend final : public WindowBackend {
public:
    std::vector<BackendWindow> windows() override {
        std::vector<BackendWindow> out;
        // Read once before the loop, so all entries are compared with the same foreground window.
        const ws::Hwnd foreground = ws::foreground_window();
        for (const ws::Hwnd hwnd : ws::top_level_windows()) {
            // A menu bar or a page's popup is a part of its owner, not a window of its own.
            if (ws::is_part_of_owner(hwnd)) continue;
            const ws::Rect client = ws::client_rect(hwnd);
            const bool minimised = ws::is_iconic(hwnd);
            BackendWindow w;
            w.id = id_of(hwnd);
            w.title = ws::window_text(hwnd);
            w.visible = ws::is_window_visible(hwnd) && !minimised;
            w.foreground = hwnd == foreground;
            // A minimised window's client area counts as empty.
            w.width = minimised ? 0 : std::uint32_t(std::max(client.width(), 0));
            // Clamping comes before the cast, since a height of -1 would turn into 4294967295.
            w.height = minimised ? 0 : std::uint32_t(std::max(client.height(), 0));
            out.push_back(std::move(w));
        }
        return out;
    }

    std::expected<std::vector<std::uint8_t>, PlatformError> capture_png(const std::string& id) override {
        auto png = ws::screenshot_png(hwnd_of(id));
        if (!png) return std::unexpected(PlatformError::platform(fmt::format("window capture failed: {}", ws::to_string(png.error()))));
        return std::move(*png);
    }

    // Goes through screen coordinates to express the point in the child's own client area. With no
    // child under the point, the given id and point come back unchanged.
    std::pair<std::string, ClientPoint> child_at(const std::string& id, ClientPoint point) override {
        const ws::Hwnd root = hwnd_of(id);
        const ws::Point screen = ws::client_to_screen(root, {point.x, point.y});
        const ws::Hwnd child = ws::window_from_point_in(root, screen);
        if (child == ws::Hwnd::Null || child == root) return {id, point};
        const ws::Point local = ws::screen_to_client(child, screen);
        return {id_of(child), {local.x, local.y}};
    }

    ClientPoint client_to_screen(const std::string& id, ClientPoint point) override {
        const ws::Point screen = ws::client_to_screen(hwnd_of(id), {point.x, point.y});
        return {screen.x, screen.y};
    }

    // The focused window counts only if its root is the given window; otherwise input goes to the
    // window itself, not to another window that happens to hold the focus.
    std::string focus_window(const std::string& id) override {
        const ws::Hwnd focused = ws::focus();
        if (focused != ws::Hwnd::Null && ws::root(focused) == hwnd_of(id)) return id_of(focused);
        return id;
    }

    std::expected<void, PlatformError> post(const PostedMessage& m) override {
        // A page drawn as a content layer of the window is no window of its
        // own: mouse messages over it go to its source, as the display's input would.
        if (deliver_to_content(m)) return {};
        // Reached when no content source took the message; a false result is reported as a window
        // that is gone.
        if (ws::post_message(hwnd_of(m.window_id), m.message, ws::WParam(m.wparam), ws::LParam(m.lparam))) return {};
        return std::unexpected(PlatformError::platform(fmt::format("PostMessageW failed: window {} is gone", m.window_id)));
    }
};

}  // namespace

std::shared_ptr<WindowBackend> window_system_backend() { return std::make_shared<WindowSystemBackend>(); }

}  // namespace orvane::control_runtime
