#pragma once
// Where a web view is shown. Every web view is created with a host window of
// its own; these flows show it as a surface laid out in the current host
// window, as a popup covering a narrow current host window (cover mode), as a
// float over the current host window, as a standalone window, or hide it back
// in its own window, keeping the registries the layout pass reads in step.
// The host backend's presenting and hiding operations call them.
//
// Failures are the backend's texts: "WebView handler not found for {webtag}",
// "SetWindowPos failed: {error}", "no window registered for {webtag}",
// "GetWindowRect failed: {error}", "invalid window content size {w}x{h}".
//
// Threads: any thread. The flows that change windows run on the web-view UI
// thread, which owns every host window (the window system changes a window
// only on its own thread); a caller elsewhere waits, letting messages sent to
// its own thread through. Web-view commands go through the command bridge.
#include <chrono>
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ostrel/winsys/types.h>
#include <ostrel/winsys/window_system.h>

#include <orvane/windows/host_backend.h>

#include "orvane/webview/ui_thread.h"
#include "host/surface_registries.h"

namespace orvane::windows {

// Host windows belong to the web-view UI thread, and the window system changes
// a window only on its own thread: a flow that changes windows runs there while
// the caller waits, letting messages sent to its own thread through. A flow
// dropped unrun answers "WebView UI thread did not reply".
template <class F>
auto on_ui_thread(F flow) -> decltype(flow()) {
    using R = decltype(flow());
    auto reply = std::make_shared<std::promise<R>>();
    auto answer = reply->get_future();
    // The task alone holds the promise, so that dropping it unrun ends the wait.
    webview::run_on_ui_thread([reply = std::move(reply), flow = std::move(flow)]() mutable { reply->set_value(flow()); });
    while (answer.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        ostrel::winsys::Message peeked;
        (void)ostrel::winsys::peek_message(peeked, ostrel::winsys::Hwnd::Null, 0, 0, ostrel::winsys::PM_NOREMOVE);
    }
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return std::unexpected(WebViewError::web_view("WebView UI thread did not reply"));
    }
}

// "SetWindowPos failed: {error}".
WebViewError set_window_pos_failed(ostrel::winsys::Error e);

// Logical width below which a surface covers the current host window.
inline constexpr std::int32_t kCoverModeWidth = 600;

// Whether a host window whose client area is `client_width` device pixels
// wide is covered (cover mode), at the thread's DPI scale.
bool cover_mode_applies(std::int32_t client_width);

// Operations 1 to 3: `overlay` (operation 3) lays the surface over the others
// and never covers the window.
BackendResult present_surface(std::string_view webtag, std::string_view title, std::string_view surface_id,
                              std::uint8_t edge, std::uint32_t preferred_width, std::uint32_t preferred_height,
                              bool overlay);

// Operation 27 (and the fallback of 1 to 3 and 30): shows the web view as the
// main of a host window; `companions` are web views of the same page instance.
BackendResult present_in_host_window(std::string_view webtag, std::string_view title, bool activate,
                                     std::vector<std::string> companions);

// The current host window when it passes the candidate check (usable, a host
// window, visible); none otherwise.
std::optional<WindowHandle> checked_current_host_window();

// Live web views of the webtag's app and instance, other than the webtag,
// with at most one "#" suffix in their page part, not placed as surfaces.
std::vector<std::string> webtag_companions(std::string_view webtag);

// Operations 8 and 9.
BackendResult present_float(FloatEntry entry);
// The float's rectangle in `area` at `scale` (logical lengths × scale, rounded).
ostrel::winsys::Rect float_rect(const ostrel::winsys::Rect& area, const FloatEntry& entry, double scale);

// Operations 28 and 29.
BackendResult present_standalone(std::string_view webtag, std::string_view title, bool activate,
                                 std::optional<std::int32_t> width, std::optional<std::int32_t> height,
                                 bool frameless);

// Operation 13: the window grows or shrinks so its surface gets this logical size.
BackendResult resize_surface_content(std::string_view webtag, std::int32_t width, std::int32_t height);

// Operation 26.
std::expected<SurfaceWindowInfo, WebViewError> surface_window_info(std::string_view webtag);

// Operation 31.
BackendResult hide_surface_window(std::string_view webtag);

// Operation 19: places the tray popup at the tray icon and shows it; true when
// the showing was posted.
bool show_tray_popup();
// The popup's rectangle next to `anchor` inside `work`: centred on it, below
// it when there is less room above than below and too little above, else above.
ostrel::winsys::Rect tray_popup_rect(const ostrel::winsys::Rect& anchor, const ostrel::winsys::Rect& work,
                                     std::int32_t width, std::int32_t height);

}  // namespace orvane::windows
