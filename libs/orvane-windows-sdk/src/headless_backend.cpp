/*
 * Answers the host backend's calls for a host without windows. Requests to show something fail
 * with an unsupported error that names the operation, requests to hide or close succeed at once,
 * and questions get an empty or negative answer. Nothing is stored and no call changes the answer
 * of a later one, so callers may use the methods in any order. A few methods look at their
 * arguments first, to tell a bad request from an unsupported one or to name the key in the error.
 */
#include "headless_backend.h"

#include <fmt/format.h>

namespace orvane::windows::detail {
namespace {

// Wraps the error so that each caller can return it directly as its result. The name passed should
// match the method, since it is what tells the caller which request failed.
BackendResult unsupported(const char* operation) { return std::unexpected(WebViewError::unsupported(operation)); }

}  // namespace

// Operations that would put a window on screen.

BackendResult HeadlessHostBackend::attach_docked_window(std::string_view, std::string_view, std::string_view) {
    return unsupported("attach_docked_window");
}
BackendResult HeadlessHostBackend::attach_docked_window_sized(std::string_view, std::string_view, std::string_view,
                                                              std::uint8_t, std::optional<std::int32_t>) {
    // The edge and the optional width are not checked, so any value ends in the same error.
    return unsupported("attach_docked_window_sized");
}
BackendResult HeadlessHostBackend::attach_docked_window_forced(std::string_view, std::string_view, std::string_view,
                                                               std::uint8_t) {
    return unsupported("attach_docked_window_forced");
}
BackendResult HeadlessHostBackend::present_surface(std::string_view) { return unsupported("present_surface"); }
BackendResult HeadlessHostBackend::present_surface_with(std::string_view, std::string) {
    // The text is taken by value and dropped when the call returns.
    return unsupported("present_surface_with");
}
BackendResult HeadlessHostBackend::show_floating_window(std::string_view, double, double, double, double,
                                                        std::uint8_t) {
    return unsupported("show_floating_window");
}
BackendResult HeadlessHostBackend::show_floating_window_anchored(std::string_view, double, double, double, double,
                                                                 std::uint8_t, std::optional<std::string_view>) {
    return unsupported("show_floating_window_anchored");
}
BackendResult HeadlessHostBackend::configure_surface_interaction(std::string_view, bool, bool, bool) {
    return unsupported("configure_surface_interaction");
}
BackendResult HeadlessHostBackend::set_window_content_size(std::string_view, std::int32_t width, std::int32_t height) {
    // The size is checked before the missing support is reported, so a caller's mistake shows up
    // here as well: 0x600 gives "invalid window content size 0x600", while 800x600 goes on to the
    // unsupported error. The smallest size that passes is 1x1.
    if (width < 1 || height < 1) {
        return std::unexpected(WebViewError::web_view(fmt::format("invalid window content size {}x{}", width, height)));
    }
    return unsupported("set_window_content_size");
}
BackendResult HeadlessHostBackend::show_native_surface(std::string_view, std::string_view, std::string_view,
                                                       std::uint8_t) {
    return unsupported("show_native_surface");
}
BackendResult HeadlessHostBackend::show_webview_window(std::string_view, std::string_view, std::uint8_t) {
    return unsupported("show_webview_window");
}
BackendResult HeadlessHostBackend::open_surface_window(std::string_view, std::string_view, std::uint8_t,
                                                       std::optional<std::int32_t>, std::optional<std::int32_t>) {
    return unsupported("open_surface_window");
}
BackendResult HeadlessHostBackend::open_surface_window_ex(std::string_view, std::string_view, std::uint8_t,
                                                          std::optional<std::int32_t>, std::optional<std::int32_t>,
                                                          bool) {
    return unsupported("open_surface_window_ex");
}
BackendResult HeadlessHostBackend::present_webview_with_slide(std::string_view, std::string_view, std::uint8_t,
                                                              std::uint8_t) {
    return unsupported("present_webview_with_slide");
}

// Operations whose goal already holds when there are no windows.

BackendResult HeadlessHostBackend::restore_group_main() { return {}; }
// Closing succeeds for any id, known or not, so cleanup code can call it without checking first.
BackendResult HeadlessHostBackend::close_surface(std::string_view) { return {}; }
BackendResult HeadlessHostBackend::set_native_surface_message(std::string_view, std::string_view) { return {}; }
BackendResult HeadlessHostBackend::hide_webview_window(std::string_view) { return {}; }
// The focus calls have no result, so a caller cannot learn from them that nothing was focused.
void HeadlessHostBackend::focus_webview(std::string_view) {}
void HeadlessHostBackend::focus_main_webview() {}
void HeadlessHostBackend::show_tray_float() {}
void HeadlessHostBackend::refresh_surface_layout(std::string_view) {}

// Questions about windows: there are none.

bool HeadlessHostBackend::prefers_group_present() { return false; }
std::optional<std::string> HeadlessHostBackend::main_window_owner_key() { return std::nullopt; }
// Unlike close_surface, this reports false, since there was no surface to close.
bool HeadlessHostBackend::close_webview_surface(std::string_view) { return false; }
bool HeadlessHostBackend::hide_tray_float() { return false; }
// The items are discarded, and false tells the caller that no surface took them.
bool HeadlessHostBackend::set_surface_items(std::string_view, std::vector<SurfaceItem>) { return false; }
bool HeadlessHostBackend::set_native_surface_flag(std::string_view, std::uint8_t) { return false; }
bool HeadlessHostBackend::invalidate_surface(std::string_view) { return false; }
bool HeadlessHostBackend::is_surface_shown(std::string_view) { return false; }
std::optional<WindowGeometry> HeadlessHostBackend::window_geometry_for_key(std::string_view) { return std::nullopt; }
// This is a web view error with the key in its text, not an unsupported one: key "main" gives "no
// window registered for main".
std::expected<CaptureTarget, WebViewError> HeadlessHostBackend::capture_target(std::string_view key) {
    return std::unexpected(WebViewError::web_view(fmt::format("no window registered for {}", key)));
}
// Only the null handle is refused; any other handle is accepted, though no layout follows.
bool HeadlessHostBackend::request_layout(WindowHandle window) { return window != WindowHandle::Null; }
std::optional<ScreenGeometry> HeadlessHostBackend::main_window_screen_geometry() { return std::nullopt; }
// The task is not run; false is the caller's sign that it will not happen, so nothing should wait
// for its effects.
bool HeadlessHostBackend::post_window_task(WindowHandle, WindowTask) { return false; }
bool HeadlessHostBackend::invalidate_surface_chrome(std::string_view) { return false; }

}  // namespace orvane::windows::detail
