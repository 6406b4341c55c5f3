/*
 * Adapts an X11 offscreen display to the engine's BrowserDisplay interface. Calls from the engine
 * go down to the X display with their areas turned into rectangles and points, while frames and
 * popups come back up through callbacks that turn them into the engine's types. One display object
 * is shared by the cursor follower and the browser-window mirrors, and start_browser_display joins
 * them in order: display, optional clipboard bridge, wrapper, cursor.
 */
#include <ostrel/winsys/browser_display.h>

#include "browser_windows.h"

#include <ostrel/winsys/x11/clipboard_bridge.h>
#include <ostrel/winsys/x11/engine_cursor.h>
#include <ostrel/winsys/x11/keysyms.h>
#include <ostrel/winsys/x11/offscreen_display.h>

#include <orvane/webview/browser_display.h>

#include <mutex>
#include <utility>
#include <vector>

namespace ostrel::winsys {

namespace {

namespace wv = orvane::webview;

// Owns the X display's watch for the engine, for window pixels and popups alike; letting go of
// this object lets go of that watch.
class Watch final : public wv::DisplayWatch {
public:
    explicit Watch(std::unique_ptr<x11::OffscreenDisplay::Watch> watch) : watch_(std::move(watch)) {}
    void set_area(wv::DisplayArea area) override {
        watch_->set_area(Rect::from_xywh(area.x, area.y, area.width, area.height));
    }

private:
    std::unique_ptr<x11::OffscreenDisplay::Watch> watch_;
};

class Display final : public wv::BrowserDisplay {
public:
    Display(std::shared_ptr<x11::OffscreenDisplay> display, std::unique_ptr<x11::ClipboardBridge> clipboard)
        : display_(std::move(display)), clipboard_(std::move(clipboard)) {}
    std::string name() const override { return display_->name(); }
    std::filesystem::path authority() const override { return display_->authority(); }
    bool alive() const override { return display_->alive(); }
    std::unique_ptr<wv::DisplayWatch> watch(std::int32_t left, std::int32_t top, wv::DisplayArea area,
                                            std::function<void(wv::DisplayFrame)> sink) override {
        auto watch = display_->watch(Point{left, top}, Rect::from_xywh(area.x, area.y, area.width, area.height),
                                     [sink = std::move(sink)](x11::OffscreenDisplay::Frame frame) {
                                         std::optional<wv::DisplayArea> changed;
                                         // An unset changed area stays unset rather than becoming
                                         // an empty one. Edges become a size: left 10 and right
                                         // 310 give x 10 and width 300.
                                         if (frame.changed)
                                             changed = wv::DisplayArea{frame.changed->left, frame.changed->top,
                                                                       frame.changed->width(), frame.changed->height()};
                                         sink(wv::DisplayFrame{frame.width, frame.height, std::move(frame.pixels), changed});
                                     });
        return std::make_unique<Watch>(std::move(watch));
    }
    bool point_at(std::int32_t left, std::int32_t top, std::int32_t x, std::int32_t y) override {
        // Without a cursor follower this answers false and nothing is asked of the display.
        return cursor_ && cursor_->point_at(Point{left, top}, Point{x, y});
    }
    // The browser's cursor is shown over its pages from now on.
    void follow_cursor() {
        auto cursor = x11::EngineCursor::start(
            {display_->name(), display_->authority(), [](CursorId id, std::shared_ptr<const CursorImage> image) {
                 set_content_cursor(id, std::move(image));
             }});
        // A failed start is not reported: cursor_ stays null and point_at keeps answering false.
        if (cursor) cursor_ = std::move(*cursor);
    }
    std::unique_ptr<wv::DisplayWatch> watch_popups(std::function<void(wv::DisplayPopup)> sink) override {
        auto watch = display_->watch_popups([sink = std::move(sink)](x11::OffscreenDisplay::Popup popup) {
            wv::DisplayPopup out{popup.window,
                                 {popup.rect.left, popup.rect.top, popup.rect.width(), popup.rect.height()},
                                 popup.shown,
                                 {popup.frame.width, popup.frame.height, std::move(popup.frame.pixels)}};
            sink(std::move(out));
        });
        return std::make_unique<Watch>(std::move(watch));
    }
    void show_other_windows(std::function<bool(wv::DisplayArea)> is_page) override {
        // Held over both the check and the start, so two callers at once cannot start two sets of
        // windows.
        std::lock_guard lock(windows_mutex_);
        // The first call that starts them decides the predicate; later ones change nothing. If the
        // start gave null, a later call tries again.
        if (windows_ || !is_page) return;
        // The predicate is turned round: BrowserWindows asks which windows to show, the engine
        // says which are pages. It runs on the display's thread, not the caller's.
        windows_ = BrowserWindows::start(display_, [is_page = std::move(is_page)](Rect r) {
            return !is_page({r.left, r.top, r.width(), r.height()});
        });
    }
    void send_pointer(std::int32_t x, std::int32_t y, int button, bool press) override {
        // The point is in the display's own coordinates; button 0 stands for a move without a
        // button.
        display_->send_pointer(Point{x, y}, button, press);
    }
    void send_key(std::uint32_t keysym, bool press) override { display_->send_key(keysym, press); }
    bool press_in_window(std::int32_t left, std::int32_t top, std::uint32_t vk, bool ctrl, bool shift,
                         bool alt) override {
        const std::uint32_t keysym = x11::keysym_for_vk(vk);
        // A key without a keysym is refused before the focus moves. The shortcut names no window,
        // so the focus has to be set first.
        if (keysym == 0 || !display_->focus_window_at(Point{left, top})) return false;
        display_->send_shortcut(keysym, ctrl, shift, alt);
        return true;
    }
    bool button_in_window(std::int32_t left, std::int32_t top, std::int32_t x, std::int32_t y, int button,
                          bool press) override {
        return display_->button_in_window(Point{left, top}, Point{x, y}, button, press);
    }

private:
    // Members are destroyed in reverse order of declaration, so this one must stay first for the
    // others to go before it.
    std::shared_ptr<x11::OffscreenDisplay> display_;
    std::unique_ptr<x11::EngineCursor> cursor_;  // goes before the display
    std::unique_ptr<x11::ClipboardBridge> clipboard_;  // goes before the display
    std::mutex windows_mutex_;
    std::unique_ptr<BrowserWindows> windows_;  // goes before the display
};

}  // namespace

std::shared_ptr<wv::BrowserDisplay> start_browser_display(const std::filesystem::path& authority_folder,
                                                          const std::string& person_display) {
    x11::OffscreenDisplay::Options options;
    options.authority_folder = authority_folder;
    auto display = x11::OffscreenDisplay::start(std::move(options));
    if (!display) return nullptr;
    std::unique_ptr<x11::ClipboardBridge> clipboard;
    if (!person_display.empty()) {
        // The bridge reads the name and authority here, before the display is moved into the
        // wrapper below.
        auto bridge = x11::ClipboardBridge::start({(*display)->name(), (*display)->authority(), person_display});
        if (bridge) clipboard = std::move(*bridge);
    }
    auto made = std::make_shared<Display>(std::move(*display), std::move(clipboard));
    // cursor_ is set without a lock, so this runs before the display is handed to any caller.
    made->follow_cursor();
    return made;
}

}  // namespace ostrel::winsys
