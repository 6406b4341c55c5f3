/*
 * Declares a backend that fills in the whole window interface with fixed answers, so code written
 * against the interface runs unchanged when there are no windows. The result type tells callers
 * what to expect: a BackendResult separates failure from success, a bool says whether something
 * was found or done, and an optional is empty when there is no window to describe. The class adds
 * no fields, so it has no setup step and no order of calls.
 */
#pragma once
// The host backend of a window host that has no windows yet: showing a window
// is not supported; asking about windows finds none.
#include <orvane/windows/host_backend.h>

namespace orvane::windows::detail {

// Final and without state of its own: one instance can answer for any number of keys, because it
// remembers none of them.
class HeadlessHostBackend final : public WindowsHostBackend {
public:
    // The three docking calls fail alike, whatever the anchor; callers need a path that works
    // without a docked window.
    BackendResult attach_docked_window(std::string_view webtag, std::string_view title,
                                       std::string_view anchor_surface_id) override;
    BackendResult attach_docked_window_sized(std::string_view webtag, std::string_view title,
                                             std::string_view anchor_surface_id, std::uint8_t edge,
                                             std::optional<std::int32_t> width) override;
    BackendResult attach_docked_window_forced(std::string_view webtag, std::string_view title,
                                              std::string_view anchor_surface_id, std::uint8_t edge) override;
    BackendResult present_surface(std::string_view key) override;
    // False here keeps callers from choosing the group way of presenting.
    bool prefers_group_present() override;
    std::optional<std::string> main_window_owner_key() override;
    BackendResult present_surface_with(std::string_view key, std::string text) override;
    BackendResult show_floating_window(std::string_view webtag, double width, double height, double width_fraction,
                                       double height_fraction, std::uint8_t placement) override;
    BackendResult show_floating_window_anchored(std::string_view webtag, double width, double height,
                                                double width_fraction, double height_fraction,
                                                std::uint8_t placement,
                                                std::optional<std::string_view> anchor_key) override;
    // Does nothing and reports nothing, as do the other void methods.
    void focus_webview(std::string_view key) override;
    void focus_main_webview() override;
    BackendResult configure_surface_interaction(std::string_view webtag, bool close_button, bool dismiss_on_outside,
                                                bool modal) override;
    // Width and height must both be at least 1; a smaller value gives a different error from the
    // unsupported one.
    BackendResult set_window_content_size(std::string_view key, std::int32_t width, std::int32_t height) override;
    BackendResult restore_group_main() override;
    BackendResult show_native_surface(std::string_view surface_id, std::string_view label, std::string_view message,
                                      std::uint8_t flag) override;
    // Succeeds without a matching surface, so closing twice is no error.
    BackendResult close_surface(std::string_view surface_id) override;
    bool close_webview_surface(std::string_view webtag) override;
    bool hide_tray_float() override;
    void show_tray_float() override;
    BackendResult set_native_surface_message(std::string_view surface_id, std::string_view message) override;
    bool set_surface_items(std::string_view surface_id, std::vector<SurfaceItem> items) override;
    bool set_native_surface_flag(std::string_view surface_id, std::uint8_t flag) override;
    bool invalidate_surface(std::string_view surface_id) override;
    // Stays false even after a show call, since those calls fail and record nothing.
    bool is_surface_shown(std::string_view surface_id) override;
    // Empty for any key; callers must not take a geometry for granted.
    std::optional<WindowGeometry> window_geometry_for_key(std::string_view key) override;
    // Fails with an error that repeats the key, so the caller's log shows which window was asked
    // for.
    std::expected<CaptureTarget, WebViewError> capture_target(std::string_view key) override;
    BackendResult show_webview_window(std::string_view webtag, std::string_view title, std::uint8_t flag) override;
    BackendResult open_surface_window(std::string_view webtag, std::string_view title, std::uint8_t mode,
                                      std::optional<std::int32_t> width,
                                      std::optional<std::int32_t> height) override;
    BackendResult open_surface_window_ex(std::string_view webtag, std::string_view title, std::uint8_t mode,
                                         std::optional<std::int32_t> width, std::optional<std::int32_t> height,
                                         bool frameless) override;
    BackendResult present_webview_with_slide(std::string_view webtag, std::string_view title, std::uint8_t flag,
                                             std::uint8_t slide) override;
    BackendResult hide_webview_window(std::string_view webtag) override;
    // True for any handle but the null one; it does not mean that a layout took place.
    bool request_layout(WindowHandle window) override;
    std::optional<ScreenGeometry> main_window_screen_geometry() override;
    // Takes ownership of the task and drops it without running it.
    bool post_window_task(WindowHandle window, WindowTask task) override;
    void refresh_surface_layout(std::string_view surface_id) override;
    bool invalidate_surface_chrome(std::string_view surface_id) override;
};

}  // namespace orvane::windows::detail
