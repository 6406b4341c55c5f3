#pragma once
// What the app. methods ask of the platform: the host's own top-level windows,
// a capture of one, and mouse and key input posted to them as window messages
// (nothing system-wide is synthesised).
//
// A WindowBackend is the window system's side (list, capture, child lookup,
// post); the operations below hold the rules: which windows are listed and in
// what order, which window a request targets, and the exact message sequences
// of each mouse and key action, with their pauses.
//
// Errors are platform::PlatformError; the methods pass their display texts on.
// Threads: any thread; the backend must tolerate concurrent calls.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/platform_error.h"
#include "orvane/control_runtime/argument_records.h"
#include "orvane/control_runtime/result_records.h"

namespace orvane::control_runtime {

using platform::PlatformError;

// One top-level window of this process as the window system sees it.
struct BackendWindow {
    std::string id;  // unsigned decimal
    std::string title;
    bool visible = false;  // shown and not minimised
    bool foreground = false;
    bool hosts_live_webview = false;
    std::uint32_t width = 0, height = 0;  // client area
};

struct ClientPoint {
    std::int32_t x = 0, y = 0;
    friend bool operator==(const ClientPoint&, const ClientPoint&) = default;
};

struct PostedMessage {
    std::string window_id;
    std::uint32_t message = 0;
    std::uint64_t wparam = 0;
    std::int64_t lparam = 0;
    friend bool operator==(const PostedMessage&, const PostedMessage&) = default;
};

class WindowBackend {
public:
    virtual ~WindowBackend() = default;
    // This process's top-level windows, any order.
    virtual std::vector<BackendWindow> windows() = 0;
    // The window's content as PNG (its pixel size may differ from the client area).
    virtual std::expected<std::vector<std::uint8_t>, PlatformError> capture_png(const std::string& id) = 0;
    // The deepest visible, enabled child under `point` (client pixels of `id`)
    // and the point in its client pixels; the window itself when there is none.
    virtual std::pair<std::string, ClientPoint> child_at(const std::string& id, ClientPoint point) = 0;
    virtual ClientPoint client_to_screen(const std::string& id, ClientPoint point) = 0;
    // The window that has the keyboard focus in the thread of `id`, or `id`.
    virtual std::string focus_window(const std::string& id) = 0;
    // Posts one message; a refusal is Platform "PostMessageW failed: {system error}".
    virtual std::expected<void, PlatformError> post(const PostedMessage& message) = 0;
};

// The registered control server's backend (control_server.h; the host
// installs it); none before, and then every operation of the app. methods
// fails with "platform is not initialized".
void install_window_backend(std::shared_ptr<WindowBackend> backend);
std::shared_ptr<WindowBackend> current_window_backend();
// The host's backend: the top-level windows of this process's window system,
// captured as composed frames.
std::shared_ptr<WindowBackend> window_system_backend();

// The marker that tags input this program injected: in the high word of a
// mouse message's wParam, and in bits 32 to 47 of a key message's lParam.
inline constexpr std::uint16_t kInjectedInputMarker = 0x4F56;

// Waits between posted messages; the methods sleep on the call's own runtime.
using Pause = std::function<void(std::chrono::milliseconds)>;

// Windows with a non-empty client area: the foreground window first, then
// visible ones, then by title, then by id (numerically). `focused` and `main`
// are true for the foreground window.
std::vector<WindowInfo> list_process_windows(WindowBackend& backend);

// A given id (blanks trimmed) must be a decimal number naming a window of this
// process: InvalidParameter "window id must be a numeric HWND, got {id}" or
// "window id is not a live HWND: {id}". Without one: a visible window hosting a
// live web view, else the foreground window, else the first visible one;
// Platform "no visible Linux app window available to screenshot" when none.
std::expected<BackendWindow, PlatformError> resolve_target_window(WindowBackend& backend,
                                                                  const std::optional<std::string>& window_id);
// The resolved window as listed; Platform "resolved window {id} disappeared"
// when it is not (an empty client area).
std::expected<WindowInfo, PlatformError> resolve_window_info(WindowBackend& backend,
                                                             const std::optional<std::string>& window_id);

// Performs one mouse action on the target window; gives (window id, action name).
// A point (rounded to pixels) outside the window's client area is refused
// before anything is posted: InvalidParameter "point ({x}, {y}) is outside
// window {id}, whose content area is {w}x{h}".
std::expected<std::pair<std::string, std::string>, PlatformError> send_mouse_action(
    WindowBackend& backend, const std::optional<std::string>& window_id, const AppMouseAction& action,
    const Pause& pause);

struct KeyboardOutcome {
    std::string window_id;
    std::string action;                            // "type" or "press"
    std::optional<std::string> modifier_reliability;  // "best_effort" for a press with modifiers
};
// Types text or presses one key (US key table). A key that is neither a known
// name nor one character the table can type fails with Platform
// "unknown key '{key}'" before anything is posted.
std::expected<KeyboardOutcome, PlatformError> press_key_by_name(WindowBackend& backend,
                                                                const AppKeyboardRequest& request);

// Bringing a window to the front: this build has none.
std::expected<WindowInfo, PlatformError> raise_window(WindowBackend& backend,
                                                      const std::optional<std::string>& window_id);

}  // namespace orvane::control_runtime
