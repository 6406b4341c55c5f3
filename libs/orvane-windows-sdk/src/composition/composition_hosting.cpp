#include "composition/composition_hosting.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <ostrel/winsys/edit.h>
#include <ostrel/winsys/webview_content.h>
#include <ostrel/winsys/window_system.h>
#include <ostrel/winsys/x11/presenter.h>

#include <orvane/webview/command_bridge.h>
#include <orvane/webview/composition.h>
#include <orvane/webview/engine.h>
#include <orvane/webview/input.h>

#include <nlohmann/json.hpp>

#include <atomic>

#include "composition/composition_host.h"
#include "composition/key_translation.h"
#include "host/host_window.h"
#include "orvane/log/logging.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using webview::UnitResult;

// Sends a command and lets its reply go: input and focus are never waited for
// inside a window procedure.
void post_unanswered(const webview::WebViewAddress& view, webview::WebViewCommand command) {
    webview::post_webview_command(view.queue, view.ui_key, std::move(command));
}

// The engine's side of one web view: mouse input goes to the page as trusted
// input (through the content's worker), drags as DevTools drag events.
class EngineSurfaceController final : public SurfaceController {
public:
    EngineSurfaceController(webview::WebViewAddress view, std::string webtag, std::uint64_t native_identity)
        : view_(std::move(view)), webtag_(std::move(webtag)), native_identity_(native_identity) {}

    void set_content(std::shared_ptr<ws::WebViewContent> content) {
        std::lock_guard lock(mutex_);
        content_ = std::move(content);
        // Shown before its content was made: live from the start.
        if (content_ && visible_.load()) content_->set_live(ws::x11::display_configured());
    }
    std::shared_ptr<ws::WebViewContent> content() {
        std::lock_guard lock(mutex_);
        return content_;
    }
    std::string_view webtag() const override { return webtag_; }

    UnitResult send_mouse_input(std::uint32_t kind, std::uint32_t keys, std::int32_t data, ws::Point point) override {
        const auto event = ws::mouse_message_event(kind, keys, data, point);
        if (!event) return {};
        if (event->kind == ws::ContentPointerEvent::Kind::Down) find_keys_ = false;
        auto target = content();
        if (!target) return std::unexpected(webview::WebViewError::web_view("the web view has no surface"));
        target->pointer(*event);
        return {};
    }

    UnitResult send_pointer_input(const ws::ContentPointerEvent& event) override {
        if (event.kind == ws::ContentPointerEvent::Kind::Down) find_keys_ = false;
        auto target = content();
        if (!target) return std::unexpected(webview::WebViewError::web_view("the web view has no surface"));
        target->pointer(event);
        return {};
    }

    // Keys reach the page as the engine's trusted key events; a character
    // follows its key-down as its own event, as the window messages do. A
    // key-down is offered to the host's accelerators first, then to the keys
    // a browser window handles itself; the character of a key either took
    // does not reach the page.
    void send_key_input(std::uint32_t message, std::uint32_t code) override {
        SurfaceKey key{SurfaceKeyKind::Char, code, current_modifiers()};
        if (message == ws::WM_KEYDOWN || message == ws::WM_SYSKEYDOWN) {
            key.kind = SurfaceKeyKind::Down;
            key.repeat = code == last_down_;
            last_down_ = code;
            // Pressed in the window again below, or this time for the page.
            if (code == pressed_in_window_) pressed_in_window_ = 0;
            swallow_char_ =
                offer_accelerator(code) || run_find_key(code, key.modifiers) || run_browser_key(code, key.modifiers);
            if (swallow_char_) return;
        } else if (message == ws::WM_KEYUP || message == ws::WM_SYSKEYUP) {
            if (code == last_down_) last_down_ = 0;
            if (find_keys_) return;
            // Its release went to the browser's window with its press: the
            // page has had it once already.
            if (code == pressed_in_window_) {
                pressed_in_window_ = 0;
                return;
            }
            key.kind = SurfaceKeyKind::Up;
        } else {
            if (std::exchange(swallow_char_, false)) return;
            // A surrogate pair arrives as two units; the engine takes whole characters.
            if (code >= 0xD800 && code <= 0xDBFF) {
                pending_high_ = char16_t(code);
                return;
            }
            if (code >= 0xDC00 && code <= 0xDFFF) {
                if (!pending_high_) return;
                key.code = 0x10000 + ((std::uint32_t(*pending_high_) - 0xD800) << 10) + (code - 0xDC00);
            }
            pending_high_.reset();
        }
        auto params = engine_key_event(key);
        if (!params) return;
        send_page_input("Input.dispatchKeyEvent", params->dump());
    }

    // Behind the pointer events sent before it, when the page has a surface.
    void send_page_input(std::string method, std::string params) {
        if (auto target = content()) {
            target->key(std::move(method), std::move(params));
            return;
        }
        auto [tx, rx] = messaging::oneshot<std::expected<std::string, webview::WebViewError>>();
        post_unanswered(view_, webview::command::CallDevToolsMethod{std::move(method), std::move(params), std::move(tx)});
    }

    // A composition shows in the page's field as the engine's own does; a
    // commit is typed as text.
    void send_ime_input(std::string_view text, bool committed) override {
        nlohmann::ordered_json params;
        params["text"] = std::string(text);
        std::string_view method = "Input.insertText";
        if (!committed) {
            method = "Input.imeSetComposition";
            const auto length = ws::utf8_to_utf16(text).size();
            params["selectionStart"] = length;
            params["selectionEnd"] = length;
        }
        send_page_input(std::string(method), params.dump());
    }

    void move_focus() override {
        auto [tx, rx] = messaging::oneshot<UnitResult>();
        post_unanswered(view_, webview::command::Focus{std::move(tx)});
    }

    void set_visible(bool visible) override {
        // A hidden page is not screenshotted again until it shows, and sends
        // live frames only while shown on a display (headless, frames are
        // taken when asked for).
        visible_.store(visible);
        auto target = content();
        if (!target) return;
        target->set_live(visible && ws::x11::display_configured());
        if (visible) target->request_refresh();
    }

    UnitResult drag(DragEventKind kind, ws::Point point, const DragData& data, std::uint32_t key_state) override {
        static constexpr const char* types[] = {"dragEnter", "dragOver", "dragCancel", "drop"};
        // The engine's modifier bits: 2 control, 8 shift.
        const int modifiers = ((key_state & ws::MK_CONTROL) ? 2 : 0) | ((key_state & ws::MK_SHIFT) ? 8 : 0);
        const auto params = webview::drag_event_params(types[int(kind)], point.x, point.y, data.items, data.files,
                                                       data.operations, modifiers);
        auto [tx, rx] = messaging::oneshot<std::expected<std::string, webview::WebViewError>>();
        post_unanswered(view_, webview::command::CallDevToolsMethod{"Input.dispatchDragEvent", params.dump(),
                                                                    std::move(tx)});
        return {};
    }

private:
    // The accelerator offer of the web view's key-down event (on this, its UI thread).
    bool offer_accelerator(std::uint32_t vk) {
        return webview::report_engine_event({webtag_, native_identity_, webview::EngineAcceleratorKey{true, vk}}).handled;
    }

    bool run_browser_key(std::uint32_t vk, KeyModifiers modifiers) {
        const auto browser_key = match_browser_key(vk, modifiers);
        if (!browser_key) return false;
        auto [tx, rx] = messaging::oneshot<UnitResult>();
        switch (*browser_key) {
        case BrowserKey::Reload: post_unanswered(view_, webview::command::Reload{std::move(tx)}); break;
        case BrowserKey::Back: post_unanswered(view_, webview::command::GoBack{std::move(tx)}); break;
        case BrowserKey::Forward: post_unanswered(view_, webview::command::GoForward{std::move(tx)}); break;
        case BrowserKey::Find:
            // The find bar it opens takes the keys that follow.
            find_keys_ = true;
            press_in_window(vk, modifiers);
            break;
        case BrowserKey::Zoom:
        case BrowserKey::DeveloperTools: press_in_window(vk, modifiers); break;
        }
        return true;
    }

    void press_in_window(std::uint32_t vk, KeyModifiers modifiers) {
        pressed_in_window_ = vk;
        auto [tx, rx] = messaging::oneshot<UnitResult>();
        post_unanswered(view_, webview::command::PressWindowKey{window_key_code(vk), modifiers.ctrl, modifiers.shift,
                                                                modifiers.alt, std::move(tx)});
    }

    // While the find bar has the keys, each key-down goes to the browser's
    // window as a person's key there (which types its character too); Escape
    // closes the bar and gives the keys back to the page.
    bool run_find_key(std::uint32_t vk, KeyModifiers modifiers) {
        if (!find_keys_) return false;
        if (vk == ws::VK_SHIFT || vk == ws::VK_CONTROL || vk == ws::VK_MENU) return true;  // pressed with the key
        if (vk == ws::VK_ESCAPE) find_keys_ = false;
        press_in_window(vk, modifiers);
        return true;
    }

    webview::WebViewAddress view_;
    std::string webtag_;
    std::uint64_t native_identity_ = 0;
    std::uint32_t last_down_ = 0;  // the window's thread only, as the three below
    std::uint32_t pressed_in_window_ = 0;  // pressed and released in the browser's window
    bool swallow_char_ = false;
    // The find bar has the keys: from a find key until Escape or a press on the page.
    std::atomic<bool> find_keys_{false};
    std::mutex mutex_;
    std::shared_ptr<ws::WebViewContent> content_;
    std::atomic<bool> visible_{false};
    std::optional<char16_t> pending_high_;  // the window's thread only
};

class HostCompositionHosting final : public webview::CompositionHosting {
public:
    bool hosts(const webview::CompositionTarget& view) override { return host_for(view) != nullptr; }

    UnitResult update_bounds(const webview::CompositionTarget& view, webview::WebViewBounds bounds,
                             const std::optional<webview::CornerStyle>& style) override {
        auto* host = host_for(view);
        auto applied = update_composition_bounds(*host, {bounds.left, bounds.top, bounds.right, bounds.bottom}, style);
        if (applied) request_frame(*host);
        return applied;
    }

    UnitResult set_visible(const webview::CompositionTarget& view, bool visible) override {
        return set_composition_visible(*host_for(view), visible);
    }

    UnitResult show_surface(const webview::CompositionTarget& view) override {
        auto* host = host_for(view);
        auto shown = show_composition_surface(*host);
        if (shown) request_frame(*host);
        return shown;
    }

    UnitResult reparent(const webview::CompositionTarget& view, WindowHandle parent) override {
        return reparent_composition_surface(*host_for(view), to_hwnd(parent));
    }

    void release(std::uint64_t native_identity) override {
        auto it = hosts_.find(native_identity);
        if (it == hosts_.end()) return;
        if (it->second) destroy_composition_host(*it->second);
        hosts_.erase(it);
    }

private:
    static void request_frame(CompositionHost& host) {
        if (auto content = std::dynamic_pointer_cast<ws::WebViewContent>(host.content)) content->request_refresh();
    }

    // The web view's host, made at its first command in a host window; null
    // while it is windowed or its parent is no window of ours.
    CompositionHost* host_for(const webview::CompositionTarget& view) {
        if (auto it = hosts_.find(view.native_identity); it != hosts_.end()) return it->second.get();
        if (!webview::composition_hosting_requested(std::getenv("ORVANE_WEBVIEW_COMPOSITION"))) {
            hosts_.emplace(view.native_identity, nullptr);
            return nullptr;
        }
        const ws::Hwnd parent = to_hwnd(view.parent);
        if (!ws::is_window(parent)) return nullptr;  // asked again at its next command
        ensure_ui_window_pump();
        auto controller = std::make_shared<EngineSurfaceController>(view.address, view.webtag, view.native_identity);
        auto made = create_composition_host(parent, controller, [controller, address = view.address](ws::Hwnd surface) {
            auto content = std::make_shared<ws::WebViewContent>(address, surface);
            controller->set_content(content);
            return std::shared_ptr<ws::ContentSource>(content);
        });
        if (!made) {
            log::warn(kCompositionLogTarget, "composition hosting of {} failed: {}", view.webtag, to_string(made.error()));
            hosts_.emplace(view.native_identity, nullptr);
            return nullptr;
        }
        return hosts_.emplace(view.native_identity, std::move(*made)).first->second.get();
    }

    // UI thread only: no lock.
    std::unordered_map<std::uint64_t, std::unique_ptr<CompositionHost>> hosts_;
};

}  // namespace

void install_composition_hosting() {
    webview::install_composition_hosting(std::make_shared<HostCompositionHosting>());
    install_drawn_page_focus([](ws::Hwnd window) {
        if (const auto surface = drawn_page_surface(window); surface && ws::focus() != *surface)
            (void)ws::set_focus(*surface);
    });
}

}  // namespace orvane::windows
