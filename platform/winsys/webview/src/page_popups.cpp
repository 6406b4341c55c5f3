#include "page_popups.h"
#include "x_buttons.h"

#include <ostrel/winsys/window_parts.h>
#include <ostrel/winsys/window_system.h>
#include <ostrel/winsys/x11/keysyms.h>
#include <ostrel/winsys/x11/presenter.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace ostrel::winsys {

namespace {

constexpr std::string_view kPopupClass = "OstrelPagePopup";
constexpr std::uint32_t kEscapeKeysym = 0xFF1B;

// One popup as a window of ours; the window's user data points here.
struct Mirror {
    Hwnd hwnd = Hwnd::Null;
    std::shared_ptr<orvane::webview::PopupInput> input;
    // A menu the person opened takes the keys while it is shown, as the
    // browser's own menu grabs them on its display.
    bool menu = false;
    Hwnd focused_before = Hwnd::Null;
    bool closing = false;  // we end it: losing the keys then says nothing to the browser
    // Keys and buttons pressed through it and not yet let go: a menu that
    // closes on a key-down (Escape, Return) goes before the key-up reaches
    // it, and a key left down on the browser's display stops its next menu.
    std::set<std::uint32_t> keys_down;
    std::set<int> buttons_down;
};

LResult popup_proc(Hwnd hwnd, std::uint32_t msg, WParam w, LParam l) {
    auto* mirror = reinterpret_cast<Mirror*>(user_data(hwnd));
    if (!mirror || !mirror->input) return def_window_proc(hwnd, msg, w, l);
    switch (msg) {
        case WM_MOUSEMOVE:
            mirror->input->pointer(lparam_x(l), lparam_y(l), 0, false);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_MBUTTONUP:
        case WM_RBUTTONUP: {
            const bool press = msg == WM_LBUTTONDOWN || msg == WM_MBUTTONDOWN || msg == WM_RBUTTONDOWN;
            const int button = x_button_of(msg);
            if (press) mirror->buttons_down.insert(button);
            else mirror->buttons_down.erase(button);
            mirror->input->pointer(lparam_x(l), lparam_y(l), button, press);
            return 0;
        }
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATE;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYUP:
            if (const auto keysym = x11::keysym_for_vk(static_cast<std::uint32_t>(w))) {
                const bool press = msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN;
                if (press) mirror->keys_down.insert(keysym);
                else mirror->keys_down.erase(keysym);
                mirror->input->key(keysym, press);
            }
            return 0;
        case WM_KILLFOCUS:
            // The keys went elsewhere (a click on the host, another window): the
            // menu closes, as the browser's does when its window loses them.
            if (mirror->menu && !mirror->closing) {
                mirror->input->key(kEscapeKeysym, true);
                mirror->input->key(kEscapeKeysym, false);
            }
            return 0;
        default:
            return def_window_proc(hwnd, msg, w, l);
    }
}

bool register_popup_class() {
    if (class_registered(kPopupClass)) return true;
    WindowClass c;
    c.name = std::string(kPopupClass);
    c.style = CS_PARTOFOWNER;  // the browser's popup, shown for the page
    c.proc = popup_proc;
    return register_class(std::move(c)).has_value() || class_registered(kPopupClass);
}

}  // namespace

struct PagePopups::State {
    Hwnd window = Hwnd::Null;
    // Where the page's layer lies on the screen, from the last pointer event.
    std::optional<Point> layer_origin;
    bool right_pressed = false;  // since the last popup came
    std::map<std::uint32_t, std::unique_ptr<Mirror>> mirrors;
    // A closed popup's window, hidden, for the next popup: a new window costs
    // the display a window, its memory and its first drawing surface before
    // its first picture shows.
    Hwnd spare = Hwnd::Null;
    bool ending = false;
    // The mirrors that may leave the screen from any thread the moment their
    // popup closes: those that do not hold the keys.
    std::mutex going_mutex;
    std::map<std::uint32_t, Hwnd> may_go_at_once;

    void set_may_go_at_once(std::uint32_t id, Hwnd hwnd) {
        std::lock_guard lock(going_mutex);
        if (hwnd == Hwnd::Null) may_go_at_once.erase(id);
        else may_go_at_once[id] = hwnd;
    }

    void end(Mirror& mirror) {
        mirror.closing = true;
        // What it pressed is let go where it was pressed, as the person's own
        // key-up now goes to the page.
        if (mirror.input) {
            for (const std::uint32_t keysym : std::exchange(mirror.keys_down, {})) mirror.input->key(keysym, false);
            const Point at = screen_to_client(mirror.hwnd, cursor_pos());
            for (const int button : std::exchange(mirror.buttons_down, {})) mirror.input->pointer(at.x, at.y, button, false);
        }
        const bool had_keys = mirror.menu && focus() == mirror.hwnd;
        (void)set_user_data(mirror.hwnd, 0);
        if (is_window(mirror.hwnd)) {
            if (spare == Hwnd::Null && !ending) {
                (void)show_window(mirror.hwnd, SW_HIDE);
                spare = mirror.hwnd;
            } else {
                (void)destroy_window(mirror.hwnd);
            }
        }
        if (had_keys && is_window(mirror.focused_before)) (void)set_focus(mirror.focused_before);
    }

    // A window for a new popup at `at` and of `image`'s size, not yet shown.
    std::optional<Hwnd> take_window(const Image& image, Point at) {
        // The picture's update gives it its place and size.
        if (const Hwnd kept = std::exchange(spare, Hwnd::Null); kept != Hwnd::Null && is_window(kept)) return kept;
        if (!register_popup_class()) return std::nullopt;
        CreateParams params;
        params.class_name = std::string(kPopupClass);
        params.style = WS_POPUP;
        params.ex_style = WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE;
        params.x = at.x;
        params.y = at.y;
        params.width = image.width;
        params.height = image.height;
        params.owner = root(window);
        auto hwnd = create_window(params);
        if (!hwnd) return std::nullopt;
        return *hwnd;
    }

    void apply(orvane::webview::ScreencastPopup popup) {
        auto it = mirrors.find(popup.id);
        if (!popup.shown || !popup.pixels || popup.width <= 0 || popup.height <= 0) {
            if (it == mirrors.end()) return;
            set_may_go_at_once(popup.id, Hwnd::Null);
            end(*it->second);
            mirrors.erase(it);
            return;
        }
        // A view may be shown by more than one content (a hidden host window
        // keeps one too): the popup goes where the person's pointer is.
        if (!is_window(window) || !layer_origin) return;
        const Point at{layer_origin->x + popup.x, layer_origin->y + popup.y};
        Image image;
        image.width = popup.pixels->width;
        image.height = popup.pixels->height;
        // The engine hands the one picture to every content showing the view:
        // taken only when no other holds it (fresh words fault a page every
        // 4 KiB, a third of a millisecond for a menu), else copied, as one
        // that took it left the others their old picture.
        if (popup.pixels.use_count() == 1) image.pixels = std::move(popup.pixels->pixels);
        else image.pixels = popup.pixels->pixels;
        if (image.empty() || image.pixels.size() != std::size_t(image.width) * std::size_t(image.height)) return;
        if (it == mirrors.end()) {
            auto hwnd = take_window(image, at);
            if (!hwnd) return;
            auto mirror = std::make_unique<Mirror>();
            mirror->input = popup.input;
            mirror->hwnd = *hwnd;
            (void)set_user_data(*hwnd, reinterpret_cast<std::uintptr_t>(mirror.get()));
            (void)update_layered_window(*hwnd, std::move(image), at);
            (void)set_window_pos(*hwnd, HWND_TOPMOST, 0, 0, 0, 0,
                                 SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            if (right_pressed) {
                mirror->menu = true;
                mirror->focused_before = focus();
                (void)set_focus(*hwnd);
            }
            right_pressed = false;
            if (!mirror->menu) set_may_go_at_once(popup.id, *hwnd);
            mirrors.emplace(popup.id, std::move(mirror));
            return;
        }
        Mirror& mirror = *it->second;
        mirror.input = popup.input;  // it knows the popup's place, which may have moved
        const Rect now = window_rect(mirror.hwnd);
        if (now.left != at.x || now.top != at.y || now.width() != image.width || now.height() != image.height)
            (void)set_window_pos(mirror.hwnd, HWND_TOPMOST, at.x, at.y, image.width, image.height, SWP_NOACTIVATE);
        (void)update_layered_window(mirror.hwnd, std::move(image), at);
    }

    void end_all() {
        {
            std::lock_guard lock(going_mutex);
            may_go_at_once.clear();
        }
        ending = true;
        for (auto& [id, mirror] : mirrors) end(*mirror);
        mirrors.clear();
        if (is_window(spare)) (void)destroy_window(spare);
        spare = Hwnd::Null;
    }
};

PagePopups::PagePopups(Hwnd window) : state_(std::make_shared<State>()) { state_->window = window; }

PagePopups::~PagePopups() {
    // A window that went took its popups (owned windows) with it.
    if (is_window(state_->window)) (void)post_task(state_->window, [state = state_] { state->end_all(); });
}

void PagePopups::pointer_seen(const ContentPointerEvent& event, Point at) {
    if (event.pointer != ContentPointerEvent::Pointer::Mouse) return;
    // A leave comes as a move outside the page (onto a popup shown above it,
    // say): it tells nothing of where the page lies, and taken as a point on
    // it, it sent the open popup off by the pointer's place.
    if (event.x < 0 || event.y < 0) return;
    state_->layer_origin = Point{at.x - static_cast<std::int32_t>(event.x), at.y - static_cast<std::int32_t>(event.y)};
    if (event.kind == ContentPointerEvent::Kind::Down) state_->right_pressed = event.button == ContentPointerEvent::Button::Right;
}

void PagePopups::show(orvane::webview::ScreencastPopup popup) {
    if (state_->window == Hwnd::Null) return;
    if (!popup.shown) {
        // The browser's display shows what lay beneath at once; so does the
        // person's, rather than after this window's thread wakes to end it.
        std::lock_guard lock(state_->going_mutex);
        if (auto it = state_->may_go_at_once.find(popup.id); it != state_->may_go_at_once.end())
            (void)x11::hide_presented_window_now(it->second);
    }
    (void)post_task(state_->window, [state = state_, popup = std::move(popup)]() mutable { state->apply(std::move(popup)); });
}

}  // namespace ostrel::winsys
