#pragma once
// The window host's WindowsHostBackend: the one way platform services and the
// shell reach host windows. It holds no state of its own: every operation
// works on the window host's registries and windows, and the presenting and
// hiding operations run the presentation flows (presentation.h).
//
// Threads: every operation may be called from any thread; window work that
// must run on a window's own thread is posted there.
#include <orvane/windows/host_backend.h>

namespace orvane::windows {

class WindowsHostBackendImpl final : public WindowsHostBackend {
public:
    BackendResult present_declared_surface(std::string_view webtag, std::string_view title,
                                           std::string_view surface_id) override;
    BackendResult present_surface_with_edge(std::string_view webtag, std::string_view title,
                                            std::string_view surface_id, std::uint8_t edge,
                                            std::uint32_t preferred_width, std::uint32_t preferred_height) override;
    BackendResult present_aside_surface(std::string_view webtag, std::string_view title, std::string_view surface_id,
                                        std::uint8_t edge) override;
    BackendResult present_group_main(std::string_view webtag) override;
    bool group_main_preferred() override;
    std::optional<std::string> main_window_owner_key() override;
    BackendResult present_group_main_for(std::string_view webtag, std::string discarded) override;
    BackendResult present_float_surface(std::string_view webtag, double width, double height, double width_fraction,
                                        double height_fraction, FloatPlacement placement) override;
    BackendResult present_anchored_float_surface(std::string_view webtag, double width, double height,
                                                 double width_fraction, double height_fraction,
                                                 FloatPlacement placement,
                                                 std::optional<std::string_view> anchor_item_id) override;
    void focus_surface_webview(std::string_view webtag) override;
    void focus_main_window_webview() override;
    BackendResult configure_surface_interaction(std::string_view webtag, bool close_button, bool dismiss_on_outside,
                                                bool modal) override;
    BackendResult resize_surface_content(std::string_view webtag, std::int32_t width, std::int32_t height) override;
    BackendResult restore_main_group() override;
    BackendResult register_native_surface(std::string_view surface_id, std::string_view title,
                                          std::string_view message, std::uint8_t kind) override;
    BackendResult close_surface(std::string_view surface_id) override;
    bool forget_surface_placement(std::string_view webtag) override;
    bool hide_tray_popup() override;
    bool show_tray_popup() override;
    BackendResult set_native_surface_text(std::string_view surface_id, std::string_view text) override;
    bool set_native_panel_items(std::string_view surface_id, std::vector<NativePanelItem> items) override;
    bool set_surface_keeps_below_visible(std::string_view surface_id, bool keeps_below_visible) override;
    bool repaint_chrome_item(std::string_view item_id) override;
    bool is_surface_open(std::string_view surface_id) override;
    std::optional<SurfaceGeometry> surface_geometry(std::string_view webtag) override;
    std::expected<SurfaceWindowInfo, WebViewError> surface_window_info(std::string_view webtag) override;
    BackendResult present_in_host_window(std::string_view webtag, std::string_view title, bool activate) override;
    BackendResult present_standalone_window(std::string_view webtag, std::string_view title, bool activate,
                                            std::optional<std::int32_t> width,
                                            std::optional<std::int32_t> height) override;
    BackendResult present_standalone_window_styled(std::string_view webtag, std::string_view title, bool activate,
                                                   std::optional<std::int32_t> width,
                                                   std::optional<std::int32_t> height, bool frameless) override;
    BackendResult navigate_with_slide(std::string_view webtag, std::string_view title, bool activate,
                                      std::uint8_t slide_direction) override;
    BackendResult hide_surface_window(std::string_view webtag) override;
    bool relayout_window(std::optional<WindowHandle> window) override;
    std::optional<ScreenSurfaceGeometry> current_surface_screen_geometry() override;
    bool post_to_window_thread(WindowHandle window, WindowTask task) override;
    void layout_surface_window(std::string_view webtag) override;
    bool repaint_surface_header(std::string_view item_id) override;
};

// The edge of a surface id: the one the shell records for it, else that of the
// host-declared surface with that id, else 1.
std::uint8_t surface_edge_for(std::string_view surface_id);

}  // namespace orvane::windows
